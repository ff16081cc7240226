// Terrain analysis: TerrainSampleJob, LayerWeightByTerrainJob.
#pragma once

#include "scatter/abi.h"
