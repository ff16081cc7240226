// What the candidate job benchmarks share: the two sizes, the schedule for a worker count,
// the byte counters and a partly rejected mask.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench_support.h"
#include "scatter_host/schedule.h"

namespace scatter::bench {

inline constexpr int32_t kCandidatesInL2 = 64 << 10;
inline constexpr int32_t kCandidatesBeyondCache = 16 << 20;

// workers 0: one worker on the calling thread (no pool wake-up in the figure).
inline host::Schedule candidate_schedule(int workers, int32_t count) {
    return worker_schedule(workers, count > kCandidatesInL2 ? 1 << 16 : 1 << 14);
}

inline void count_bytes(benchmark::State& state, int32_t count, int64_t bytesPerIndex) {
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * int64_t(count) * bytesPerIndex);
}

// A quarter of the candidates rejected, at random, so no block is passed over whole.
inline std::vector<uint8_t> quarter_rejected(int32_t count) {
    std::mt19937 g(5);
    std::vector<uint8_t> r(static_cast<size_t>(count));
    for (auto& x : r) x = g() % 4 == 0 ? 1 : 0;
    return r;
}

}  // namespace scatter::bench
