// Texture weight blending and normalisation: WeightBlendJob, LockedWeightNormalizeJob, WeightNormalizeJob.
#pragma once

#include "scatter/abi.h"
