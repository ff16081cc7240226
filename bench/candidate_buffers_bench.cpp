// The candidate buffer jobs: baseline against wide on one worker with the data in L2, all
// workers far beyond the last-level cache against a memcpy of the same bytes on the same
// pool, and scaling over 1..N workers.
//
// Bytes are counted per candidate over the arrays a job streams (ResetMasksJob and
// ApplyMarksJob: rejected + the second mask, 2 bytes), and the reference memcpy copies the
// same number of bytes per index: their bytes/s compare directly.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "candidate_sets.h"
#include "paired_runs.h"
#include "reference_jobs.h"
#include "scatter/candidate_buffers.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

constexpr int32_t kInL2 = bench::kCandidatesInL2;  // 128 KiB of two byte masks
constexpr int32_t kBeyondCache = bench::kCandidatesBeyondCache;  // 32 MiB of two byte masks
using bench::count_bytes;
using bench::quarter_rejected;
const auto schedule_for = bench::candidate_schedule;

void reset_masks(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0));
    std::vector<uint8_t> rejected(static_cast<size_t>(count)), keep(static_cast<size_t>(count));
    ResetMasksRecord record{{rejected.data(), count, 0}, {keep.data(), count, 0}};
    const JobEntry e = test::entry(build, "ResetMasksJob");
    const host::Schedule s = schedule_for(int(state.range(1)), count);
    for (auto _ : state) {
        test::host().run_parallel(e, record, count, s);
        benchmark::ClobberMemory();
    }
    count_bytes(state, count, 2);
}

// keepMarked false over a steady state: after the first run every survivor's mark is 0 and
// every later run does the same work (both masks read and written in every block).
void apply_marks(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0));
    host::List<uint8_t> rejected(test::host(), quarter_rejected(count));
    std::vector<uint8_t> marks0(static_cast<size_t>(count));
    std::mt19937 g(6);
    for (auto& m : marks0) m = g() % 8 == 0 ? 1 : 0;
    host::List<uint8_t> marks(test::host(), marks0);
    ApplyMarksRecord record{rejected.ref(), marks.ref(), 0};
    const JobEntry e = test::entry(build, "ApplyMarksJob");
    const host::Schedule s = schedule_for(int(state.range(1)), count);
    for (auto _ : state) {
        test::host().run_parallel(e, record, count, s);
        benchmark::ClobberMemory();
    }
    count_bytes(state, count, 2);
}

void apply_keep_mask(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0));
    host::List<uint8_t> rejected(test::host(), quarter_rejected(count));
    host::List<uint8_t> keep(test::host(), std::vector<uint8_t>(size_t(count), 1));
    ApplyKeepMaskRecord record{rejected.ref(), keep.ref()};
    const JobEntry e = test::entry(build, "ApplyKeepMaskJob");
    const host::Schedule s = schedule_for(int(state.range(1)), count);
    for (auto _ : state) {
        test::host().run_parallel(e, record, count, s);
        benchmark::ClobberMemory();
    }
    count_bytes(state, count, 2);
}

void clear_placement_records(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0)) / 40;  // the same 80-byte blocks as 2 x 40
    std::vector<PlacementRecord> placements(static_cast<size_t>(count));
    ClearPlacementRecordsRecord record{{placements.data(), count, 0}};
    const JobEntry e = test::entry(build, "ClearPlacementRecordsJob");
    const host::Schedule s = schedule_for(int(state.range(1)), count);
    for (auto _ : state) {
        test::host().run_parallel(e, record, count, s);
        benchmark::ClobberMemory();
    }
    count_bytes(state, count, 80);
}

void copy_interleaved(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0)) / 2;  // 8 bytes (source + target) per index
    std::vector<float> source(size_t(count), 1.0f), target(static_cast<size_t>(count));
    CopyInterleavedRecord record{{target.data(), count, 0}, {source.data(), count, 0}, {}, 4, 1};
    const JobEntry e = test::entry(build, "CopyInterleavedJob");
    const host::Schedule s = schedule_for(int(state.range(1)), count);
    for (auto _ : state) {
        test::host().run_parallel(e, record, count, s);
        benchmark::ClobberMemory();
    }
    count_bytes(state, count, 8);
}

// The yardstick: memcpy of 2 bytes per index on the same pool and schedule.
void memcpy_2_bytes_per_index(benchmark::State& state) {
    const int32_t count = int32_t(state.range(0));
    std::vector<uint8_t> source(size_t(count) * 2, 1), target(size_t(count) * 2);
    bench::CopyRecord record{source.data(), target.data(), 2};
    const host::Schedule s = schedule_for(int(state.range(1)), count);
    for (auto _ : state) {
        test::host().run_parallel(&bench::copy_job, record, count, s);
        benchmark::ClobberMemory();
    }
    count_bytes(state, count, 2);
}

// One worker in L2 and all workers beyond the cache, for every job.
void l2_and_beyond(benchmark::internal::Benchmark* b) {
    b->Args({kInL2, 0});
    b->Args({kBeyondCache, test::host().workers()});
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}
// The streaming jobs also over 1..N workers beyond the cache.
void scaling(benchmark::internal::Benchmark* b) {
    const int all = test::host().workers();
    b->Args({kInL2, 0});
    for (int w = 1; w < all; w *= 2) b->Args({kBeyondCache, w});
    b->Args({kBeyondCache, all});
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// ---- Targets, from paired runs ----------------------------------------------------------

// ApplyMarksJob on one worker with its masks in L2: the baseline and the wide build.
void apply_marks_wide_over_baseline(benchmark::State& state) {
    const int32_t count = kInL2;
    host::List<uint8_t> rejected(test::host(), quarter_rejected(count));
    host::List<uint8_t> marks(test::host(), std::vector<uint8_t>(static_cast<size_t>(count), 0));
    ApplyMarksRecord record{rejected.ref(), marks.ref(), 0};
    const JobEntry baseline = test::entry(test::Build::baseline, "ApplyMarksJob");
    const JobEntry wide = test::entry(test::Build::wide, "ApplyMarksJob");
    const host::Schedule s = schedule_for(0, count);
    const auto t = bench::paired(
        state, [&] { test::host().run_parallel(baseline, record, count, s); },
        [&] { test::host().run_parallel(wide, record, count, s); });
    state.counters["baseline_us"] = t.first * 1e6;
    state.counters["wide_us"] = t.second * 1e6;
    state.counters["speedup"] = t.first / t.second;
}
BENCHMARK(apply_marks_wide_over_baseline)->UseRealTime()->Unit(benchmark::kMicrosecond);

// All workers, 16M candidates: the exported job against memcpy of its 2 bytes per candidate.
template <class Record>
void against_memcpy(benchmark::State& state, const char* job, Record& record, int32_t count) {
    std::vector<uint8_t> source(static_cast<size_t>(count) * 2, 1),
        target(static_cast<size_t>(count) * 2);
    bench::CopyRecord copy{source.data(), target.data(), 2};
    const JobEntry e = test::entry(test::Build::exported, job);
    const host::Schedule s = schedule_for(test::host().workers(), count);
    const auto t = bench::paired(
        state, [&] { test::host().run_parallel(e, record, count, s); },
        [&] { test::host().run_parallel(&bench::copy_job, copy, count, s); });
    const double bytes = 2.0 * count;
    state.counters["job_GBps"] = bytes / t.first / 1e9;
    state.counters["memcpy_GBps"] = bytes / t.second / 1e9;
    state.counters["job_over_memcpy"] = t.second / t.first;
}
void reset_masks_against_memcpy(benchmark::State& state) {
    const int32_t count = kBeyondCache;
    std::vector<uint8_t> rejected(static_cast<size_t>(count)), keep(static_cast<size_t>(count));
    ResetMasksRecord record{{rejected.data(), count, 0}, {keep.data(), count, 0}};
    against_memcpy(state, "ResetMasksJob", record, count);
}
void apply_marks_against_memcpy(benchmark::State& state) {
    const int32_t count = kBeyondCache;
    host::List<uint8_t> rejected(test::host(), quarter_rejected(count));
    host::List<uint8_t> marks(test::host(), std::vector<uint8_t>(static_cast<size_t>(count), 0));
    ApplyMarksRecord record{rejected.ref(), marks.ref(), 0};
    against_memcpy(state, "ApplyMarksJob", record, count);
}
BENCHMARK(reset_masks_against_memcpy)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(apply_marks_against_memcpy)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- Per job: one worker in L2, all workers beyond the cache, scaling ---------------------

BENCHMARK_CAPTURE(reset_masks, baseline, test::Build::baseline)->Apply(l2_and_beyond);
BENCHMARK_CAPTURE(reset_masks, wide, test::Build::wide)->Apply(scaling);
BENCHMARK_CAPTURE(apply_marks, baseline, test::Build::baseline)->Apply(l2_and_beyond);
BENCHMARK_CAPTURE(apply_marks, wide, test::Build::wide)->Apply(scaling);
BENCHMARK_CAPTURE(apply_keep_mask, baseline, test::Build::baseline)->Apply(l2_and_beyond);
BENCHMARK_CAPTURE(apply_keep_mask, wide, test::Build::wide)->Apply(l2_and_beyond);
BENCHMARK_CAPTURE(clear_placement_records, baseline, test::Build::baseline)->Apply(l2_and_beyond);
BENCHMARK_CAPTURE(clear_placement_records, wide, test::Build::wide)->Apply(l2_and_beyond);
BENCHMARK_CAPTURE(copy_interleaved, baseline, test::Build::baseline)->Apply(l2_and_beyond);
BENCHMARK_CAPTURE(copy_interleaved, wide, test::Build::wide)->Apply(l2_and_beyond);
BENCHMARK(memcpy_2_bytes_per_index)->Apply(scaling);

}  // namespace
}  // namespace scatter
