// What every benchmark shares: the timed loop with its counters, and the registration of one
// benchmark function per build (baseline and wide, side by side in one run).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "reference_jobs.h"
#include "support/library.h"

namespace scatter::bench {

using Shape = void (*)(benchmark::internal::Benchmark*);

// The timed loop: body() once per iteration, then a memory clobber so that its stores count;
// `items` items and `bytes` bytes (none when 0) are reported per iteration.
template <class Body>
void timed(benchmark::State& state, int64_t items, int64_t bytes, Body&& body) {
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * items);
    if (bytes != 0) state.SetBytesProcessed(state.iterations() * bytes);
}

// The single-thread yardstick of a single-shot job: a memcpy of `bytes` bytes, reported as
// `items` items.
inline void timed_memcpy(benchmark::State& state, int64_t items, void* target, const void* source,
                         size_t bytes) {
    timed(state, items, int64_t(bytes), [&] { std::memcpy(target, source, bytes); });
}

// `workers` workers in batches of `batch` indices; workers 0: one worker on the calling thread
// (no pool wake-up in the figure).
inline host::Schedule worker_schedule(int workers, int32_t batch) {
    host::Schedule s;
    s.batch = batch;
    if (workers == 0)
        s.on_caller = true;
    else
        s.workers = workers;
    return s;
}

// The schedule of a rule over a candidate set that is either in L2 (`count` <= `inL2`: the job
// alone on the calling thread, in one batch, without a pool hand-over) or far beyond the cache
// (`workers` workers, batches of 64K).
inline host::Schedule in_l2_or_pool(int workers, int32_t count, int32_t inL2) {
    host::Schedule s;
    if (count <= inL2) {
        s.on_caller = true;
        s.batch = count;
    } else {
        s.workers = workers;
        s.batch = 1 << 16;
    }
    return s;
}

// One lazily built set of each of the two sizes a rule benchmark runs over: `n` is inL2 or
// beyondCache (any other size gets the larger set).
template <class Set>
Set& set_of_size(int32_t n, int32_t inL2, int32_t beyondCache) {
    static Set small(inL2);
    if (n == inL2) return small;
    static Set large(beyondCache);
    return large;
}

// A parallel job (an entry of the library or a host-side reference job) over `count` indices
// on the schedule, bytesPerIndex bytes counted per index.
template <class Entry, class Record>
void timed_parallel(benchmark::State& state, Entry entry, Record& record, int32_t count,
                    const host::Schedule& schedule, int64_t bytesPerIndex) {
    timed(state, count, int64_t(count) * bytesPerIndex,
          [&] { test::host().run_parallel(entry, record, count, schedule); });
}

// A rule's export of `build` over state.range(0) candidates on state.range(1) workers, on the
// schedule in_l2_or_pool gives for a set of kInL2 candidates in L2; bytesPerCandidate bytes
// counted per candidate.
template <int32_t kInL2, class Record>
void run_rule(benchmark::State& state, const char* job, test::Build build, Record record,
              int64_t bytesPerCandidate = 0) {
    const int32_t count = int32_t(state.range(0));
    timed_parallel(state, test::entry(build, job), record, count,
                   in_l2_or_pool(int(state.range(1)), count, kInL2), bytesPerCandidate);
}

// The yardstick of a streaming rule: kCopy (copy_job for memcpy, stream_copy_job for streaming
// stores) over state.range(0) indices of `bytesPerIndex` bytes each on the schedule, counted as
// those bytes per index.
template <void (*kCopy)(void*, void*, void*, void*, int32_t)>
void copy_on_pool(benchmark::State& state, int64_t bytesPerIndex, const host::Schedule& schedule) {
    const int32_t count = int32_t(state.range(0));
    static std::vector<uint8_t> source, target;
    source.resize(size_t(count) * size_t(bytesPerIndex), 1);
    target.resize(source.size(), 0);
    CopyRecord record{source.data(), target.data(), bytesPerIndex};
    timed_parallel(state, kCopy, record, count, schedule, bytesPerIndex);
}

// The sizes and worker counts of a streaming benchmark: {inL2, l2Workers} (one worker on data
// in L2), then {beyondCache, w} for w = 1, 2, 4 ... and all workers; each with the `extra`
// arguments after them. Real time, in `unit`.
inline void sizes_and_workers(benchmark::internal::Benchmark* b, int64_t inL2, int l2Workers,
                              int64_t beyondCache, benchmark::TimeUnit unit,
                              std::initializer_list<int64_t> extra = {}) {
    const auto args = [&](int64_t size, int64_t workers) {
        std::vector<int64_t> a{size, workers};
        a.insert(a.end(), extra);
        b->Args(a);
    };
    const int all = test::host().workers();
    args(inL2, l2Workers);
    for (int w = 1; w < all; w *= 2) args(beyondCache, w);
    args(beyondCache, all);
    b->UseRealTime()->Unit(unit);
}

// The sizes and worker counts of a benchmark that only shows the pool's gain: {inL2, 1}, then
// {beyondCache, 1} and {beyondCache, all workers}. Real time, in `unit`.
inline void one_and_all_workers(benchmark::internal::Benchmark* b, int64_t inL2,
                                int64_t beyondCache, benchmark::TimeUnit unit) {
    const int all = test::host().workers();
    b->Args({inL2, 1});
    b->Args({beyondCache, 1});
    b->Args({beyondCache, all});
    b->UseRealTime()->Unit(unit);
}

// Registers fn(state, build) twice, as "<name>/baseline" and "<name>/wide", each shaped by
// its Shape (the wide one by `shape` too unless given).
template <class Fn>
int for_both_builds(const char* name, Fn fn, Shape shape, Shape wideShape = nullptr) {
    const std::pair<test::Build, const char*> builds[] = {{test::Build::baseline, "baseline"},
                                                          {test::Build::wide, "wide"}};
    for (const auto& [build, suffix] : builds) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
            (std::string(name) + "/" + suffix).c_str(),
            [fn, build = build](benchmark::State& state) { fn(state, build); });
        (build == test::Build::wide && wideShape != nullptr ? wideShape : shape)(b);
    }
    return 0;
}

}  // namespace scatter::bench

// At namespace scope: SCATTER_BENCHMARK_BUILDS(fill_ones, sizes) registers
// fill_ones/baseline and fill_ones/wide.
#define SCATTER_BENCHMARK_BUILDS(fn, ...)           \
    [[maybe_unused]] static const int fn##_builds = \
        ::scatter::bench::for_both_builds(#fn, fn, __VA_ARGS__)
