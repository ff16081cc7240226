// The noise rules: baseline against wide on one worker with the candidates in L2 (paired runs,
// so the ratio comes from the same moments), and all workers over 16M candidates.
//
// The library exposes the noise only through its rules, so the noise's own rate is measured
// through the cheapest rule over each kind: NoisePointWeightJob for classic noise (a gather of
// x and z, the noise, one multiply per point) and NoisySegmentRejectJob for simplex noise (the
// noise, one segment distance, one compare). Their evaluations/s are candidates/s; the noise
// is most of the work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench_support.h"
#include "paired_runs.h"
#include "scatter/noise_rules.h"
#include "scatter_host/geometry.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

constexpr float kInfiniteWeight = __builtin_inff();
constexpr int32_t kInL2 = 8 << 10;          // 8K candidates: 96 KiB of positions
constexpr int32_t kBeyondCache = 16 << 20;  // 16M candidates

host::Schedule schedule_for(int workers, int32_t count) {
    return bench::in_l2_or_pool(workers, count, kInL2);
}

// A seeded candidate set on [-100, 100]^2, scales 1: one candidate in ten already rejected,
// or with liveOneIn only one in liveOneIn alive (a set late in a chain of rules).
struct Candidates {
    host::List<Float3> positions{test::host()};
    host::List<uint8_t> rejected{test::host()};
    host::List<Float3> scales{test::host()};
    std::vector<WeightedPoint> points;

    explicit Candidates(int32_t n, uint32_t liveOneIn = 0) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> ground(-100.0f, 100.0f);
        const size_t size = static_cast<size_t>(n);
        std::vector<Float3> p(size), s(size, Float3{1.0f, 1.0f, 1.0f});
        std::vector<uint8_t> r(size);
        points.resize(size);
        for (size_t i = 0; i < size; ++i) {
            p[i] = {ground(rng), 0.0f, ground(rng)};
            r[i] = liveOneIn > 0 ? rng() % liveOneIn != 0 : rng() % 10 == 0;
            // Infinite weights: repeated runs never shrink one to 0, so every run computes the
            // noise of every point.
            points[i] = {p[i], kInfiniteWeight, int32_t(i), 0.0f};
        }
        positions.assign(p);
        rejected.assign(r);
        scales.assign(s);
    }
};

Candidates& candidates(int32_t n) { return bench::set_of_size<Candidates>(n, kInL2, kBeyondCache); }
Candidates& mostly_rejected() {
    static Candidates c(kInL2, 16);
    return c;
}

// Both factors 1, so that repeated runs leave the scales as they are; the work is the same.
NoiseScaleRecord noise_scale_record(Candidates& c) {
    return {
        c.rejected.ref(), c.positions.ref(), c.scales.ref(), 12.0f, 0, {3.5f, -1.25f}, 1.0f, 1.0f};
}

// Infinite weights, which the rule processes and a noise above 0 leaves infinite, so that
// repeated runs do the same work (finite ones would be multiplied down to 0, which the rule
// skips).
NoisePointWeightRecord point_weight_record(Candidates& c) {
    return {host::view(c.points), 12.0f, 0, {3.5f, -1.25f}};
}

// A 16-vertex star and its 16 edges.
struct Area {
    std::vector<Float2> polygon;
    std::vector<EdgeSegment> edges;
    Area() {
        const uint32_t n = 16;
        for (uint32_t k = 0; k < n; ++k) {
            const double angle = 6.283185307179586 * k / n;
            const double radius = k % 2 ? 25.0 : 60.0;
            polygon.push_back({float(radius * std::cos(angle)), float(radius * std::sin(angle))});
        }
        edges = host::outline(polygon);
    }
};
Area& area() {
    static Area a;
    return a;
}

// Margins below 0, so that repeated runs reject only what is inside the polygon (which the
// first run rejects for good) and the work stays the same run after run.
NoisyAreaRejectRecord area_record(Candidates& c) {
    return {c.positions.ref(),
            c.rejected.ref(),
            host::view(area().polygon),
            host::view(area().edges),
            -4.0f,
            -1.0f,
            20.0f};
}
NoisySegmentRejectRecord segment_record(Candidates& c) {
    const EdgeSegment segment{{-60, -45}, {60, 45}, {0, 0}, {0.8f, 0.6f}, 75.0f, 0};
    return {c.positions.ref(), c.rejected.ref(), segment, -4.0f, -1.0f, 20.0f, 0.0f};
}

void noise_scale(benchmark::State& state, test::Build build) {
    bench::run_rule<kInL2>(state, "NoiseScaleJob", build,
                           noise_scale_record(candidates(int32_t(state.range(0)))));
}
void noisy_area_reject(benchmark::State& state, test::Build build) {
    bench::run_rule<kInL2>(state, "NoisyAreaRejectJob", build,
                           area_record(candidates(int32_t(state.range(0)))));
}
void classic_evaluations(benchmark::State& state, test::Build build) {
    Candidates& c = candidates(kInL2);
    bench::run_rule<kInL2>(state, "NoisePointWeightJob", build, point_weight_record(c));
}
void simplex_evaluations(benchmark::State& state, test::Build build) {
    bench::run_rule<kInL2>(state, "NoisySegmentRejectJob", build,
                           segment_record(candidates(kInL2)));
}

// The candidate rules over a set with 15 in 16 candidates rejected, one worker, in L2.
void mostly_rejected_noise_scale(benchmark::State& state, test::Build build) {
    bench::run_rule<kInL2>(state, "NoiseScaleJob", build, noise_scale_record(mostly_rejected()));
}
void mostly_rejected_segment_reject(benchmark::State& state, test::Build build) {
    bench::run_rule<kInL2>(state, "NoisySegmentRejectJob", build,
                           segment_record(mostly_rejected()));
}
void mostly_rejected_area_reject(benchmark::State& state, test::Build build) {
    bench::run_rule<kInL2>(state, "NoisyAreaRejectJob", build, area_record(mostly_rejected()));
}

void in_l2(benchmark::internal::Benchmark* b) {
    b->Args({kInL2, 1})->UseRealTime()->Unit(benchmark::kMicrosecond);
}
void sizes_and_workers(benchmark::internal::Benchmark* b) {
    bench::one_and_all_workers(b, kInL2, kBeyondCache, benchmark::kMillisecond);
}

SCATTER_BENCHMARK_BUILDS(classic_evaluations, in_l2);
SCATTER_BENCHMARK_BUILDS(simplex_evaluations, in_l2);
SCATTER_BENCHMARK_BUILDS(mostly_rejected_noise_scale, in_l2);
SCATTER_BENCHMARK_BUILDS(mostly_rejected_segment_reject, in_l2);
SCATTER_BENCHMARK_BUILDS(mostly_rejected_area_reject, in_l2);
SCATTER_BENCHMARK_BUILDS(noise_scale, sizes_and_workers);
SCATTER_BENCHMARK_BUILDS(noisy_area_reject, sizes_and_workers);

// The wide build over the baseline build, one worker, candidates in L2, runs alternated.
template <class Record>
void wide_over_baseline(benchmark::State& state, const char* job, Record record) {
    const JobEntry baseline = test::entry(test::Build::baseline, job);
    const JobEntry wide = test::entry(test::Build::wide, job);
    const host::Schedule s = schedule_for(1, kInL2);
    const auto t = bench::paired(
        state, [&] { test::host().run_parallel(baseline, record, kInL2, s); },
        [&] { test::host().run_parallel(wide, record, kInL2, s); });
    state.counters["baseline_Mps"] = kInL2 / t.first / 1e6;
    state.counters["wide_Mps"] = kInL2 / t.second / 1e6;
    state.counters["speedup"] = t.first / t.second;
}
void noise_scale_wide_over_baseline(benchmark::State& state) {
    wide_over_baseline(state, "NoiseScaleJob", noise_scale_record(candidates(kInL2)));
}
void noisy_area_reject_wide_over_baseline(benchmark::State& state) {
    wide_over_baseline(state, "NoisyAreaRejectJob", area_record(candidates(kInL2)));
}
void classic_wide_over_baseline(benchmark::State& state) {
    Candidates& c = candidates(kInL2);
    wide_over_baseline(state, "NoisePointWeightJob", point_weight_record(c));
}
void simplex_wide_over_baseline(benchmark::State& state) {
    wide_over_baseline(state, "NoisySegmentRejectJob", segment_record(candidates(kInL2)));
}
BENCHMARK(classic_wide_over_baseline)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(simplex_wide_over_baseline)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(noise_scale_wide_over_baseline)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(noisy_area_reject_wide_over_baseline)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace scatter
