// Job records of the candidate buffer jobs.
#pragma once

#include "scatter/abi.h"

namespace scatter {

// FillOnesJob (parallel): values[i] = 1.0.
struct FillOnesRecord {
    ArrayView<float> values;  // only the data pointer is read
};
static_assert(offsetof(FillOnesRecord, values) == 0);
static_assert(sizeof(FillOnesRecord) == 16);

}  // namespace scatter
