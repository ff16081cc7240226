// The distance and area rules: baseline against wide on one worker with the candidates in L2,
// CircleRejectJob and DistanceScaleJob over 16M candidates on 1..N workers against a memcpy of
// the same bytes on the same pool, and PolygonInfluenceJob's cost per candidate by vertex count.
//
// Bytes per candidate are what the rule reads plus what it writes: CircleRejectJob reads a
// position and a rejected byte and writes the byte (14); DistanceScaleJob reads a scale, a
// rejected byte and a distance and writes the scale (29). The memcpy yardstick copies that
// many bytes per index, and both report those bytes per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench_support.h"
#include "reference_jobs.h"
#include "scatter/distance_rules.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

constexpr int32_t kInL2 = 8 << 10;          // 8K candidates: at most 232 KiB of lists
constexpr int32_t kBeyondCache = 16 << 20;  // 16M candidates: 224 MiB and 464 MiB
constexpr int64_t kCircleRejectBytes = 12 + 1 + 1;
constexpr int64_t kDistanceScaleBytes = 12 + 1 + 4 + 12;

host::Schedule schedule_for(int workers, int32_t count) {
    return bench::in_l2_or_pool(workers, count, kInL2);
}

// A seeded candidate set on [-10, 10]^2, one candidate in ten already rejected.
struct Candidates {
    host::List<Float3> positions{test::host()};
    host::List<uint8_t> rejected{test::host()};
    host::List<float> weightsA{test::host()};
    host::List<float> weightsB{test::host()};
    host::List<Float3> scales{test::host()};
    host::List<float> distances{test::host()};

    explicit Candidates(int32_t n) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> ground(-10.0f, 10.0f);
        std::uniform_real_distribution<float> distance(0.0f, 20.0f);
        const size_t size = static_cast<size_t>(n);
        std::vector<Float3> p(size), s(size, Float3{1.0f, 2.0f, 0.5f});
        std::vector<uint8_t> r(size);
        std::vector<float> w(size, 0.0f), d(size);
        for (size_t i = 0; i < size; ++i) {
            p[i] = {ground(rng), 0.0f, ground(rng)};
            r[i] = rng() % 10 == 0;
            d[i] = distance(rng);
        }
        positions.assign(p);
        rejected.assign(r);
        weightsA.assign(w);
        weightsB.assign(w);
        scales.assign(s);
        distances.assign(d);
    }
};

Candidates& candidates(int32_t n) { return bench::set_of_size<Candidates>(n, kInL2, kBeyondCache); }

void circle_reject(benchmark::State& state, test::Build build) {
    Candidates& c = candidates(int32_t(state.range(0)));
    bench::run_rule<kInL2>(
        state, "CircleRejectJob", build,
        CircleRejectRecord{c.positions.ref(), c.rejected.ref(), 4.0f, {1.0f, 0.0f, -2.0f}},
        kCircleRejectBytes);
}

void distance_scale(benchmark::State& state, test::Build build) {
    Candidates& c = candidates(int32_t(state.range(0)));
    // Both factors 1, so that repeated runs leave the scales as they are (no drift into
    // subnormals); the work per candidate is the same for any factors.
    bench::run_rule<kInL2>(state, "DistanceScaleJob", build,
                           DistanceScaleRecord{c.scales.ref(), c.rejected.ref(), c.distances.ref(),
                                               10.0f, 1.0f, 1.0f, 0},
                           kDistanceScaleBytes);
}

void circle_influence(benchmark::State& state, test::Build build) {
    Candidates& c = candidates(int32_t(state.range(0)));
    static std::vector<float> curve = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f};
    bench::run_rule<kInL2>(state, "CircleInfluenceJob", build,
                           CircleInfluenceRecord{c.rejected.ref(),
                                                 c.positions.ref(),
                                                 c.weightsA.ref(),
                                                 c.weightsB.ref(),
                                                 host::view(curve),
                                                 1.0f,
                                                 1.0f,
                                                 6.0f,
                                                 {0.0f, 0.0f, 0.0f}},
                           12 + 1 + 2 * 8);
}

void segment_influence(benchmark::State& state, test::Build build) {
    Candidates& c = candidates(int32_t(state.range(0)));
    const EdgeSegment segment{{-6, -4.5f}, {6, 4.5f}, {0, 0}, {0.8f, 0.6f}, 7.5f, 0};
    bench::run_rule<kInL2>(
        state, "SegmentInfluenceJob", build,
        SegmentInfluenceRecord{c.rejected.ref(), c.positions.ref(), c.weightsA.ref(),
                               c.weightsB.ref(), 1.0f, 1.0f, segment, 3.0f},
        12 + 1 + 2 * 8);
}

// The yardsticks: a copy of as many bytes per index with memcpy, and with streaming stores.
void memcpy_on_pool(benchmark::State& state, int64_t bytesPerIndex) {
    bench::copy_on_pool<&bench::copy_job>(
        state, bytesPerIndex, schedule_for(int(state.range(1)), int32_t(state.range(0))));
}
void stream_copy_on_pool(benchmark::State& state, int64_t bytesPerIndex) {
    bench::copy_on_pool<&bench::stream_copy_job>(
        state, bytesPerIndex, schedule_for(int(state.range(1)), int32_t(state.range(0))));
}

void in_l2(benchmark::internal::Benchmark* b) {
    b->Args({kInL2, 1})->UseRealTime()->Unit(benchmark::kMicrosecond);
}
void sizes_and_workers(benchmark::internal::Benchmark* b) {
    bench::sizes_and_workers(b, kInL2, 1, kBeyondCache, benchmark::kMicrosecond);
}

SCATTER_BENCHMARK_BUILDS(circle_reject, sizes_and_workers);
BENCHMARK_CAPTURE(memcpy_on_pool, circle_reject_bytes, kCircleRejectBytes)
    ->Apply(sizes_and_workers);
BENCHMARK_CAPTURE(stream_copy_on_pool, circle_reject_bytes, kCircleRejectBytes)
    ->Apply(sizes_and_workers);
SCATTER_BENCHMARK_BUILDS(distance_scale, sizes_and_workers);
BENCHMARK_CAPTURE(memcpy_on_pool, distance_scale_bytes, kDistanceScaleBytes)
    ->Apply(sizes_and_workers);
BENCHMARK_CAPTURE(stream_copy_on_pool, distance_scale_bytes, kDistanceScaleBytes)
    ->Apply(sizes_and_workers);
SCATTER_BENCHMARK_BUILDS(circle_influence, in_l2);
SCATTER_BENCHMARK_BUILDS(segment_influence, in_l2);

// PolygonInfluenceJob walks every edge for every candidate: one worker, the candidates in L2,
// a star outline of 4 to 1024 vertices. per_candidate is the time per candidate.
void polygon_influence(benchmark::State& state, test::Build build) {
    const uint32_t n = uint32_t(state.range(0));
    std::vector<Float2> polygon;
    for (uint32_t k = 0; k < n; ++k) {
        const double angle = 6.283185307179586 * k / n;
        const double radius = k % 2 ? 5.0 : 9.0;
        polygon.push_back({float(radius * std::cos(angle)), float(radius * std::sin(angle))});
    }
    Candidates& c = candidates(kInL2);
    PolygonInfluenceRecord record{c.rejected.ref(),
                                  c.positions.ref(),
                                  c.weightsA.ref(),
                                  c.weightsB.ref(),
                                  host::view(polygon),
                                  1.0f,
                                  1.0f};
    bench::timed_parallel(state, test::entry(build, "PolygonInfluenceJob"), record, kInL2,
                          schedule_for(1, kInL2), 0);
    state.counters["per_candidate"] =
        benchmark::Counter(double(state.iterations()) * kInL2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void vertex_counts(benchmark::internal::Benchmark* b) {
    b->Arg(4)->Arg(64)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);
}
SCATTER_BENCHMARK_BUILDS(polygon_influence, vertex_counts);

}  // namespace
}  // namespace scatter
