// Two runs alternated within every benchmark iteration and timed one by one, so that drift
// and load from the rest of the machine fall on both alike; the best time of each is kept.
// The ratio targets of the candidate jobs are read from these pairs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace scatter::bench {

struct PairedTimes {
    double first = std::numeric_limits<double>::infinity();   // seconds
    double second = std::numeric_limits<double>::infinity();  // seconds
};

template <class First, class Second>
PairedTimes paired(benchmark::State& state, First&& first, Second&& second) {
    using Clock = std::chrono::steady_clock;
    PairedTimes t;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        first();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        second();
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        t.first = std::min(t.first, std::chrono::duration<double>(t1 - t0).count());
        t.second = std::min(t.second, std::chrono::duration<double>(t2 - t1).count());
    }
    return t;
}

}  // namespace scatter::bench
