// Triangle hierarchy records, rays and hits; NearestRayHitJob and AllRayHitsJob.
#pragma once

#include "scatter/abi.h"
