// Grid points and terrain placement: GridPointsJob, TerrainPlacementJob.
#pragma once

#include "scatter/abi.h"
