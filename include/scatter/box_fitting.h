// Box height fitting: FitBoundsToHierarchyJob, MergeHeightRangeJob, FitBoundsToHeightmapJob.
#pragma once

#include "scatter/abi.h"
