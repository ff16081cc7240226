// Height and slope rules: HeightRuleJob, SlopeRuleJob, RelativeHeightRuleJob.
#pragma once

#include "scatter/abi.h"
