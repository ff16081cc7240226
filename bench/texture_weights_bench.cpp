// The texture weight jobs over a 2048 x 2048 map of 8 layers (128 MiB), all workers.
//
// - normalize / locked_normalize: range-unit jobs, one pixel (8 weights) a range, against a
//   memcpy of the same bytes (read and written once) on the same pool in the same iteration
//   (job_over_memcpy: job time / memcpy time; the target is memcpy / job >= 60%).
// - host_ranges: an empty range-unit job over the same map: only the host's range hand-out,
//   per_range_ns per range per worker.
// - in_cache: each normalisation on one worker over 16384 pixels (512 KiB, in the core's
//   L2) paired with the empty range-unit job over the same pixels: per_pixel_ns is the job's
//   time a pixel, host_ns the hand-out's a range, library_ns the difference (the job's own
//   share without the memory traffic).
// - blend: WeightBlendJob over the same map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "paired_runs.h"
#include "reference_jobs.h"
#include "scatter/texture_weights.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

// Times the weight normalisers and the blend on one shared map whose 8 layers lie side by side for
// each pixel. Two schedules carry the runs: units hands out one pixel at a time, streaming hands
// out large blocks for the memcpy and the blend. The normalisers are timed paired with a second
// job, a memcpy on the full map or an empty job on a small copy, and the counters come from the
// two times. The normalisers write their weights in place, so later runs start from what earlier
// ones left.
constexpr int32_t kSide = 2048;
constexpr int32_t kLayers = 8;
// 33,554,432 weights, which fits the int32_t counts the jobs take.
constexpr int32_t kWeights = kSide * kSide * kLayers;

struct WeightMap {
    std::vector<float> weights, newWeights, mask, copy;
    // One flag a layer: layers 0 and 4 are locked and are the two left out of normalized.
    std::vector<int32_t> normalized{0, 1, 1, 1, 0, 1, 1, 1}, locked{1, 0, 0, 0, 1, 0, 0, 0};
    WeightMap()
        : weights(size_t(kWeights)),
          newWeights(size_t(kWeights)),
          mask(size_t(kSide) * kSide),
          copy(size_t(kWeights)) {
        std::mt19937 rng(2);
        // Eight weights averaging 0.125 sum to about 1 a pixel before normalising.
        std::uniform_real_distribution<float> w(0.0f, 0.25f);
        for (float& x : weights) x = w(rng);
        for (float& x : newWeights) x = w(rng);
        for (float& x : mask) x = w(rng) * 4.0f;
    }
};

WeightMap& map() {
    static WeightMap m;
    return m;
}

host::Schedule units(int workers) {
    host::Schedule s;
    s.units = true;
    // One range is one pixel, so no pixel's weights are split between workers; the full map makes
    // 4,194,304 ranges.
    s.batch = kLayers;
    s.workers = workers;
    return s;
}

host::Schedule streaming(int workers) {
    host::Schedule s;
    // 65,536 weights a range, 512 ranges for the map, so the hand-out hardly counts.
    s.batch = 1 << 16;
    s.workers = workers;
    return s;
}

// The job is found by name alone, so the caller must pair it with its own record type.
template <class Record>
void against_memcpy(benchmark::State& state, const char* job, test::Build build, Record record) {
    const int workers = int(state.range(0));
    const JobEntry e = test::entry(build, job);
    bench::CopyRecord copy{reinterpret_cast<const uint8_t*>(map().weights.data()),
                           reinterpret_cast<uint8_t*>(map().copy.data()), sizeof(float)};
    const bench::PairedTimes t = bench::paired(
        state, [&] { test::host().run_parallel(e, record, kWeights, units(workers)); },
        [&] { test::host().run_parallel(&bench::copy_job, copy, kWeights, streaming(workers)); });
    // 268 MB a run, so 0.020 s reads as 13.4 GB/s for the job and for the memcpy alike.
    const double bytes = double(kWeights) * sizeof(float) * 2;  // read and written
    state.counters["job_GBps"] = bytes / t.first * 1e-9;
    state.counters["memcpy_GBps"] = bytes / t.second * 1e-9;
    state.counters["memcpy_over_job"] = t.second / t.first;
    // Worker time, not elapsed time: 0.010 s on 8 workers is 2.4 ns a pixel elapsed and 19 ns a
    // pixel per worker.
    state.counters["per_pixel_ns_per_worker"] =
        t.first / (double(kWeights) / kLayers) * 1e9 * workers;
}

void normalize(benchmark::State& state, test::Build build) {
    WeightNormalizeRecord r{host::view(map().weights), 0};
    against_memcpy(state, "WeightNormalizeJob", build, r);
}

void locked_normalize(benchmark::State& state, test::Build build) {
    LockedWeightNormalizeRecord r{
        host::view(map().weights), 0, {}, host::view(map().normalized), host::view(map().locked)};
    against_memcpy(state, "LockedWeightNormalizeJob", build, r);
}

void empty_job(void*, void*, void*, void* rangeBlock, int32_t jobIndex) {
    static const auto next = bench::next_range_service();
    int32_t begin = 0, end = 0;
    while (next(rangeBlock, jobIndex, &begin, &end) & 0xFF) benchmark::DoNotOptimize(begin);
}

void host_ranges(benchmark::State& state) {
    const int workers = int(state.range(0));
    // run_parallel wants a record to pass on; empty_job never looks at it.
    int record = 0;
    double best = 1e30;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        test::host().run_parallel(&empty_job, record, kWeights, units(workers));
        // The fastest pass is kept, as other load on the machine mostly adds time.
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["per_range_ns"] = best / (double(kWeights) / kLayers) * workers * 1e9;
}

constexpr int32_t kCachedPixels = 16384;

template <class Record>
void in_cache(benchmark::State& state, const char* job, test::Build build, Record record) {
    // A private copy, so these runs leave the shared map as it was; it has to outlive the paired
    // runs, since the record views it.
    std::vector<float> weights(map().weights.begin(),
                               map().weights.begin() + kCachedPixels * kLayers);
    record.weights = host::view(weights);
    const JobEntry e = test::entry(build, job);
    int empty = 0;
    const bench::PairedTimes t = bench::paired(
        state, [&] { test::host().run_parallel(e, record, kCachedPixels * kLayers, units(1)); },
        [&] { test::host().run_parallel(&empty_job, empty, kCachedPixels * kLayers, units(1)); });
    // With one range a pixel and one worker, the same divisor gives time a pixel and time a range,
    // and no scaling by workers is needed.
    state.counters["per_pixel_ns"] = t.first / kCachedPixels * 1e9;
    state.counters["host_ns"] = t.second / kCachedPixels * 1e9;
    state.counters["library_ns"] = (t.first - t.second) / kCachedPixels * 1e9;
}

void normalize_in_cache(benchmark::State& state, test::Build build) {
    in_cache(state, "WeightNormalizeJob", build, WeightNormalizeRecord{{}, 0});
}

void locked_normalize_in_cache(benchmark::State& state, test::Build build) {
    in_cache(state, "LockedWeightNormalizeJob", build,
             LockedWeightNormalizeRecord{
                 {}, 0, {}, host::view(map().normalized), host::view(map().locked)});
}

void blend(benchmark::State& state, test::Build build) {
    const int workers = int(state.range(0));
    WeightMap& m = map();
    // The blend gets copy in place of weights, so it starts from zeros unless a memcpy run has
    // filled it.
    WeightBlendRecord r{
        host::view(m.copy), host::view(m.newWeights), host::view(m.mask), kSide, kSide, kLayers};
    const JobEntry e = test::entry(build, "WeightBlendJob");
    for (auto _ : state) {
        test::host().run_parallel(e, r, kWeights, streaming(workers));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWeights) * 12);
}

void all_workers(benchmark::internal::Benchmark* b) {
    // On a pool of 4 or 8 workers the last argument repeats an earlier one.
    b->Arg(1)
        ->Arg(4)
        ->Arg(8)
        ->Arg(test::host().workers())
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(normalize, baseline, test::Build::baseline)->Apply(all_workers);
BENCHMARK_CAPTURE(normalize, wide, test::Build::wide)->Apply(all_workers);
BENCHMARK_CAPTURE(locked_normalize, baseline, test::Build::baseline)->Apply(all_workers);
BENCHMARK_CAPTURE(locked_normalize, wide, test::Build::wide)->Apply(all_workers);
BENCHMARK(host_ranges)->Apply(all_workers);
// No worker argument: in_cache fixes the schedule at one worker.
BENCHMARK_CAPTURE(normalize_in_cache, baseline, test::Build::baseline)->UseRealTime();
BENCHMARK_CAPTURE(normalize_in_cache, wide, test::Build::wide)->UseRealTime();
BENCHMARK_CAPTURE(locked_normalize_in_cache, baseline, test::Build::baseline)->UseRealTime();
BENCHMARK_CAPTURE(locked_normalize_in_cache, wide, test::Build::wide)->UseRealTime();
BENCHMARK_CAPTURE(blend, baseline, test::Build::baseline)->Apply(all_workers);
BENCHMARK_CAPTURE(blend, wide, test::Build::wide)->Apply(all_workers);

}  // namespace
}  // namespace scatter
