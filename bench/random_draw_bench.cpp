// The random draw and threshold jobs: baseline against wide on one worker with the data in
// L2, all workers far beyond the last-level cache against a memcpy of the same bytes on the
// same pool, and ThresholdRejectJob over a fully rejected set against a plain read of its
// rejected bytes.
//
// ThresholdRejectJob's bytes are counted as 5 per candidate (rejected + values), and the
// reference memcpy copies 5 bytes per index; over an all-rejected set the job's bytes are the
// rejected bytes alone, against a read of those bytes.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_support.h"
#include "candidate_sets.h"
#include "paired_runs.h"
#include "reference_jobs.h"
#include "scatter/random_draw.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

constexpr int32_t kInL2 = bench::kCandidatesInL2;  // 320 KiB of values and rejected bytes
constexpr int32_t kBeyondCache = bench::kCandidatesBeyondCache;  // 80 MiB
using bench::quarter_rejected;
using bench::timed_parallel;
const auto schedule_for = bench::candidate_schedule;

std::vector<float> uniform_values(int32_t count) {
    std::mt19937 g(7);
    std::vector<float> v(static_cast<size_t>(count));
    for (auto& x : v) x = float(g() % 10000) / 10000.0f;
    return v;
}
std::vector<int32_t> cursors(int32_t count) {
    std::mt19937 g(8);
    std::vector<int32_t> c(static_cast<size_t>(count));
    for (auto& x : c) x = int32_t(g() % 1000000);
    return c;
}
std::vector<float>& random_table() {
    static std::vector<float> t = [] {
        std::vector<float> v(10000);
        for (int i = 0; i < 10000; ++i) v[size_t(i)] = float((i * 7919) % 10000) / 10000.0f;
        return v;
    }();
    return t;
}

// range(2): 1 = every candidate rejected (bytes counted: the rejected bytes only).
// Otherwise a quarter rejected and a tenth of the rest rejected by the threshold on the first
// run; later runs see the same outcome and do the same work.
void threshold_reject(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0));
    const bool allRejected = state.range(2) == 1;
    host::List<uint8_t> rejected(test::host(), allRejected ? std::vector<uint8_t>(size_t(count), 1)
                                                           : quarter_rejected(count));
    host::List<float> values(test::host(), uniform_values(count));
    ThresholdRejectRecord record{rejected.ref(), values.ref(), 0.1f, 1};
    timed_parallel(state, test::entry(build, "ThresholdRejectJob"), record, count,
                   schedule_for(int(state.range(1)), count), allRejected ? 1 : 5);
}

void probability_scale(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0));
    auto& h = test::host();
    host::List<uint8_t> rejected(h, quarter_rejected(count));
    host::List<float> probabilities(h, std::vector<float>(size_t(count), 2.0f));  // all kept
    host::List<float> factors(h, std::vector<float>(size_t(count), 1.0f));
    host::List<Float3> scales(h, std::vector<Float3>(size_t(count), Float3{1, 1, 1}));
    host::List<int32_t> cursor(h, cursors(count));
    ProbabilityScaleRecord record{rejected.ref(), probabilities.ref(),
                                  factors.ref(),  scales.ref(),
                                  cursor.ref(),   {random_table().data(), 10000, 0}};
    timed_parallel(state, test::entry(build, "ProbabilityScaleJob"), record, count,
                   schedule_for(int(state.range(1)), count), 1 + 4 + 4 + 12 + 4);
}

void random_value(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0));
    auto& h = test::host();
    host::List<int32_t> cursor(h, cursors(count));
    host::List<float> output(h, std::vector<float>(static_cast<size_t>(count)));
    host::List<uint8_t> rejected(h, quarter_rejected(count));
    RandomValueRecord record{
        cursor.ref(), output.ref(), rejected.ref(), {random_table().data(), 10000, 0}, 0.25f};
    timed_parallel(state, test::entry(build, "RandomValueJob"), record, count,
                   schedule_for(int(state.range(1)), count), 1 + 4 + 4);
}

void point_probability(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0));
    std::vector<WeightedPoint> points(static_cast<size_t>(count));
    const auto c = cursors(count);
    for (int32_t i = 0; i < count; ++i) points[size_t(i)] = {{0, 0, 0}, 2.0f, c[size_t(i)], 0};
    PointProbabilityRecord record{
        {points.data(), count, 0}, {random_table().data(), 10000, 0}, 1.0f};
    timed_parallel(state, test::entry(build, "PointProbabilityJob"), record, count,
                   schedule_for(int(state.range(1)), count), sizeof(WeightedPoint));
}

// The yardstick for streaming: memcpy of 5 bytes per index on the same pool and schedule.
void memcpy_5_bytes_per_index(benchmark::State& state) {
    const int32_t count = int32_t(state.range(0));
    std::vector<uint8_t> source(size_t(count) * 5, 1), target(size_t(count) * 5);
    bench::CopyRecord record{source.data(), target.data(), 5};
    timed_parallel(state, &bench::copy_job, record, count, schedule_for(int(state.range(1)), count),
                   5);
}

// The yardstick for the fully rejected set: a plain read of every byte.
void read_rejected_bytes(benchmark::State& state) {
    const int32_t count = int32_t(state.range(0));
    std::vector<uint8_t> bytes(size_t(count), 1), sink(256);
    bench::ReadRecord record{bytes.data(), sink.data()};
    timed_parallel(state, &bench::read_job, record, count, schedule_for(int(state.range(1)), count), 1);
}

void l2_and_beyond(benchmark::internal::Benchmark* b) {
    b->Args({kInL2, 0, 0});
    b->Args({kBeyondCache, test::host().workers(), 0});
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}
// ThresholdRejectJob also over 1..N workers beyond the cache, and over an all-rejected set.
void threshold_cases(benchmark::internal::Benchmark* b) {
    bench::sizes_and_workers(b, kInL2, 0, kBeyondCache, benchmark::kMicrosecond, {0});
    b->Args({kInL2, 0, 1});
    b->Args({kBeyondCache, test::host().workers(), 1});
}
void reference_cases(benchmark::internal::Benchmark* b) {
    bench::sizes_and_workers(b, kInL2, 0, kBeyondCache, benchmark::kMicrosecond);
}

// ---- Targets, from paired runs ----------------------------------------------------------

struct ThresholdSet {
    host::List<uint8_t> rejected;
    host::List<float> values;
    ThresholdRejectRecord record;
    ThresholdSet(int32_t count, bool allRejected)
        : rejected(test::host(), allRejected ? std::vector<uint8_t>(static_cast<size_t>(count), 1)
                                             : quarter_rejected(count)),
          values(test::host(), uniform_values(count)),
          record{rejected.ref(), values.ref(), 0.1f, 1} {}
};

// One worker, data in L2: the baseline and the wide build.
void threshold_reject_wide_over_baseline(benchmark::State& state) {
    ThresholdSet set(kInL2, false);
    bench::wide_over_baseline(state, "ThresholdRejectJob", set.record, kInL2,
                              schedule_for(0, kInL2));
}
BENCHMARK(threshold_reject_wide_over_baseline)->UseRealTime()->Unit(benchmark::kMicrosecond);

// All workers, 16M candidates: the exported job against memcpy of its 5 bytes per candidate
// (range(0) 0), and against the same copy with streaming stores (1).
void threshold_reject_against_memcpy(benchmark::State& state) {
    const int32_t count = kBeyondCache;
    ThresholdSet set(count, false);
    std::vector<uint8_t> source(static_cast<size_t>(count) * 5, 1),
        target(static_cast<size_t>(count) * 5);
    bench::CopyRecord copy{source.data(), target.data(), 5};
    const bool streamed = state.range(0) == 1;
    bench::against_reference(state, "ThresholdRejectJob", set.record, count,
                             schedule_for(test::host().workers(), count), 5.0 * count,
                             streamed ? "stream_copy" : "memcpy",
                             streamed ? &bench::stream_copy_job : &bench::copy_job, copy);
}
BENCHMARK(threshold_reject_against_memcpy)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A fully rejected set against a plain read of its rejected bytes: range(0) candidates,
// range(1) workers (0: one worker on the calling thread).
void threshold_reject_all_rejected_against_read(benchmark::State& state) {
    const int32_t count = int32_t(state.range(0));
    ThresholdSet set(count, true);
    std::vector<uint8_t> sink(256);
    bench::ReadRecord read{set.rejected.header().data, sink.data()};
    const JobEntry e = test::entry(test::Build::exported, "ThresholdRejectJob");
    const host::Schedule s = schedule_for(int(state.range(1)), count);
    const auto t = bench::paired(
        state, [&] { test::host().run_parallel(e, set.record, count, s); },
        [&] { test::host().run_parallel(&bench::read_job, read, count, s); });
    state.counters["job_us"] = t.first * 1e6;
    state.counters["read_us"] = t.second * 1e6;
    state.counters["job_over_read"] = t.first / t.second;
}
BENCHMARK(threshold_reject_all_rejected_against_read)
    ->Args({kInL2, 0})
    ->Args({kBeyondCache, 0})
    ->Args({kBeyondCache, test::host().workers()})
    ->Args({4 * kBeyondCache, test::host().workers()})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// ---- Per job: one worker in L2, all workers beyond the cache, scaling ---------------------

SCATTER_BENCHMARK_BUILDS(threshold_reject, threshold_cases);
BENCHMARK(memcpy_5_bytes_per_index)->Apply(reference_cases);
BENCHMARK(read_rejected_bytes)
    ->Args({kInL2, 0})
    ->Args({kBeyondCache, test::host().workers()})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
SCATTER_BENCHMARK_BUILDS(probability_scale, l2_and_beyond);
SCATTER_BENCHMARK_BUILDS(random_value, l2_and_beyond);
SCATTER_BENCHMARK_BUILDS(point_probability, l2_and_beyond);

}  // namespace
}  // namespace scatter
