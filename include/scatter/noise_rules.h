// Noise rules: NoiseScaleJob, NoisePointWeightJob, NoisePointCutJob, NoisySegmentRejectJob, NoisyAreaRejectJob.
#pragma once

#include "scatter/abi.h"
