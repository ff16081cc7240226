// The job entry contract: the work-stealing loop every parallel job runs, written once.
#pragma once

#include <cstdint>

#include "runtime/build.h"
#include "runtime/host_calls.h"

namespace scatter::SCATTER_NS {

// Asks the host for ranges until it has none left for this worker, skipping empty ones, and
// hands each [begin, end) to `per_range`. Parallel jobs process the indices of a range in
// increasing order; range-unit jobs treat the range as one unit of work.
template <class PerRange>
inline void for_each_range(void* rangeBlock, int32_t jobIndex, PerRange&& per_range) {
    const auto next_range = rt::engine_calls.getWorkStealingRange;
    int32_t begin = 0;
    int32_t end = 0;
    while ((next_range(rangeBlock, jobIndex, &begin, &end) & 0xFF) != 0) {
        if (begin < end) per_range(begin, end);
    }
}

// Candidates per block of the jobs that work a range in blocks: a block's inputs and
// per-point states stay in L1.
inline constexpr int32_t kBlock = 256;

// Calls per_block(first, count) for the blocks of [begin, end) in order, count <= kBlock. The
// next block starts at first + count <= end, so a range ending at INT32_MAX does not overflow
// (stepping by kBlock would pass it).
template <class PerBlock>
inline void for_each_block(int32_t begin, int32_t end, PerBlock&& per_block) {
    for (int32_t b = begin; b < end;) {
        const int32_t count = end - b < kBlock ? end - b : kBlock;
        per_block(b, count);
        b += count;
    }
}

template <class Record>
inline const Record& record_of(const void* record) {
    return *static_cast<const Record*>(record);
}

}  // namespace scatter::SCATTER_NS
