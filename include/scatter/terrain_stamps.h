// Terrain grid and polygon stamps: PolygonMaskStampJob, PolygonWeightStampJob.
#pragma once

#include "scatter/abi.h"
