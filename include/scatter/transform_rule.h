// The transform rule: TransformRuleJob.
#pragma once

#include "scatter/abi.h"
