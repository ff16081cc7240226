// Runs alternated within every benchmark iteration and timed one by one, so that drift and
// load from the rest of the machine fall on all alike; the best time of each is kept.
// The ratio targets of the candidate jobs are read from these pairs: a job in both builds, and
// a job against a reference that moves the same bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <string>

#include "support/library.h"

namespace scatter::bench {

// Runs alternated within every iteration and timed one by one; the best time of each, in
// seconds, in the order given. Each run is called with a slot in [0, number of runs), and the
// order and the slots rotate from one iteration to the next: a run that writes the slot's
// output array thus meets every array and every predecessor (a run after regular stores meets
// their dirty lines; two arrays of the same size need not be equally fast to write).
template <class... Runs>
std::array<double, sizeof...(Runs)> best_times_rotating(benchmark::State& state, Runs&&... runs) {
    using Clock = std::chrono::steady_clock;
    constexpr size_t kRuns = sizeof...(Runs);
    const std::array<std::function<void(size_t)>, kRuns> all{std::function<void(size_t)>(runs)...};
    std::array<double, kRuns> best;
    best.fill(std::numeric_limits<double>::infinity());
    size_t turn = 0;
    for (auto _ : state) {
        for (size_t j = 0; j < kRuns; ++j) {
            const size_t k = (turn + j) % kRuns;
            const auto t0 = Clock::now();
            all[k]((k + turn) % kRuns);
            benchmark::ClobberMemory();
            best[k] = std::min(best[k], std::chrono::duration<double>(Clock::now() - t0).count());
        }
        ++turn;
    }
    return best;
}

// The same for runs that take no slot.
template <class... Runs>
std::array<double, sizeof...(Runs)> best_times(benchmark::State& state, Runs&&... runs) {
    return best_times_rotating(state, [&runs](size_t) { runs(); }...);
}

struct PairedTimes {
    double first;   // seconds
    double second;  // seconds
};

template <class First, class Second>
PairedTimes paired(benchmark::State& state, First&& first, Second&& second) {
    const auto t = best_times(state, first, second);
    return {t[0], t[1]};
}

// One job in both builds on the same data, alternated: baseline_us, wide_us and speedup.
template <class Record>
void wide_over_baseline(benchmark::State& state, const char* job, Record& record, int32_t count,
                        const host::Schedule& schedule) {
    const JobEntry baseline = test::entry(test::Build::baseline, job);
    const JobEntry wide = test::entry(test::Build::wide, job);
    const PairedTimes t = paired(
        state, [&] { test::host().run_parallel(baseline, record, count, schedule); },
        [&] { test::host().run_parallel(wide, record, count, schedule); });
    state.counters["baseline_us"] = t.first * 1e6;
    state.counters["wide_us"] = t.second * 1e6;
    state.counters["speedup"] = t.first / t.second;
}

// The exported job against a reference job (for example copy_job over as many bytes) on the
// same schedule, alternated: job_GBps, <name>_GBps and job_over_<name> (the reference's time
// over the job's), for `bytes` bytes per run.
template <class Record, class Reference, class ReferenceRecord>
void against_reference(benchmark::State& state, const char* job, Record& record, int32_t count,
                       const host::Schedule& schedule, double bytes, const char* name,
                       Reference reference, ReferenceRecord& referenceRecord) {
    const JobEntry e = test::entry(test::Build::exported, job);
    const PairedTimes t = paired(
        state, [&] { test::host().run_parallel(e, record, count, schedule); },
        [&] { test::host().run_parallel(reference, referenceRecord, count, schedule); });
    state.counters["job_GBps"] = bytes / t.first / 1e9;
    state.counters[std::string(name) + "_GBps"] = bytes / t.second / 1e9;
    state.counters["job_over_" + std::string(name)] = t.second / t.first;
}

}  // namespace scatter::bench
