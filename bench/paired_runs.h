// Two runs alternated within every benchmark iteration and timed one by one, so that drift
// and load from the rest of the machine fall on both alike; the best time of each is kept.
// The ratio targets of the candidate jobs are read from these pairs: a job in both builds, and
// a job against a reference that moves the same bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

#include "support/library.h"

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
