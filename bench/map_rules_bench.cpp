// The map and layer rules: baseline against wide on one worker with the candidates in L2, and
// on all workers over 16M candidates against a memcpy of the bytes the rule reads and writes
// on the same pool (ratio = memcpy time / rule time; the target is at least 0.5).
//
// Bytes per candidate: MapRangeRejectJob reads a position and a rejected byte and writes the
// byte (14); MapRangeMarkJob and GridMapMarkJob read a position, a rejected byte and a mark and
// write the mark (15); MapScaleJob reads a position, a rejected byte and a scale and writes the
// scale (37); MapPointWeightJob reads a 24-byte point and writes its weight (28); the layer
// rules read a layer and a rejected byte and write the byte (3). The map itself (256 x 256
// pixels, 256 KiB) stays in cache and is not counted.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_support.h"
#include "reference_jobs.h"
#include "scatter/map_rules.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

constexpr int32_t kInL2 = 8 << 10;
constexpr int32_t kBeyondCache = 16 << 20;
constexpr int32_t kMapSide = 256;
constexpr float kGround = 100.0f;  // candidates on [0, 100)^2, one tile of the map over it

host::Schedule schedule_for(int workers, int32_t count) {
    return bench::in_l2_or_pool(workers, count, kInL2);
}

struct Candidates {
    host::List<Float3> positions{test::host()};
    host::List<uint8_t> rejected{test::host()};
    host::List<uint8_t> marks{test::host()};
    host::List<Float3> scales{test::host()};
    host::List<uint8_t> layers{test::host()};
    host::List<WeightedPoint> points{test::host()};

    explicit Candidates(int32_t n) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> ground(0.0f, kGround);
        const size_t size = size_t(n);
        std::vector<Float3> p(size);
        std::vector<uint8_t> r(size), l(size);
        std::vector<WeightedPoint> w(size);
        for (size_t i = 0; i < size; ++i) {
            p[i] = {ground(rng), 0.0f, ground(rng)};
            r[i] = rng() % 10 == 0;
            l[i] = uint8_t(rng() % 9);
            w[i] = {p[i], 1.0f, int32_t(i), 0.0f};
        }
        positions.assign(p);
        rejected.assign(r);
        marks.assign(std::vector<uint8_t>(size, 0));
        scales.assign(std::vector<Float3>(size, Float3{1.0f, 1.0f, 1.0f}));
        layers.assign(l);
        points.assign(w);
    }
};

Candidates& candidates(int32_t n) { return bench::set_of_size<Candidates>(n, kInL2, kBeyondCache); }

// A painted mask: soft blobs in red, its inverse in green, alpha 255.
std::vector<MapPixel>& map() {
    static std::vector<MapPixel> pixels = [] {
        std::vector<MapPixel> m(size_t(kMapSide) * kMapSide);
        std::mt19937 rng(2);
        for (int32_t r = 0; r < kMapSide; ++r)
            for (int32_t c = 0; c < kMapSide; ++c) {
                const uint8_t v = uint8_t(rng() % 256);
                m[size_t(r) * kMapSide + c] = {255, v, uint8_t(255 - v), 0};
            }
        return m;
    }();
    return pixels;
}

const GroundRect kArea{0.0f, 0.0f, kGround, kGround};

// A tiled rule's record with the fields of the map: the whole map, one tile over kArea.
template <class Record>
Record on_map(Record r, uint8_t invert, int32_t channel, Float2 tiling) {
    r.map = host::view(map());
    r.invert = invert;
    r.channel = channel;
    r.mapWidth = kMapSide;
    r.mapHeight = kMapSide;
    r.area = kArea;
    r.tiling = tiling;
    return r;
}

void map_range_reject(benchmark::State& state, test::Build build) {
    Candidates& c = candidates(int32_t(state.range(0)));
    // A range no byte reaches: the rejected bytes stay as they are from run to run, the work
    // per candidate is the same.
    MapRangeRejectRecord r{};
    r.positions = c.positions.ref();
    r.rejected = c.rejected.ref();
    r.minValue = 2.0f;
    r.maxValue = 3.0f;
    bench::run_rule<kInL2>(state, "MapRangeRejectJob", build, on_map(r, 0, 0, {1.0f, 1.0f}), 14);
}

void map_range_mark(benchmark::State& state, test::Build build) {
    Candidates& c = candidates(int32_t(state.range(0)));
    MapRangeMarkRecord r{};
    r.positions = c.positions.ref();
    r.marks = c.marks.ref();
    r.rejected = c.rejected.ref();
    r.minValue = 0.5f;
    r.maxValue = 1.0f;
    bench::run_rule<kInL2>(state, "MapRangeMarkJob", build, on_map(r, 0, 0, {2.0f, 2.0f}), 15);
}

void map_scale(benchmark::State& state, test::Build build) {
    Candidates& c = candidates(int32_t(state.range(0)));
    // The alpha channel inverted: 256 - 255 = 1, times 256 keeps every scale as it is.
    MapScaleRecord r{};
    r.positions = c.positions.ref();
    r.rejected = c.rejected.ref();
    r.scales = c.scales.ref();
    r.multiplier = 256.0f;
    bench::run_rule<kInL2>(state, "MapScaleJob", build, on_map(r, 1, 3, {1.0f, 1.0f}), 37);
}

void map_point_weight(benchmark::State& state, test::Build build) {
    Candidates& c = candidates(int32_t(state.range(0)));
    MapPointWeightRecord r{};
    r.points = c.points.ref();
    r.multiplier = 256.0f;
    bench::run_rule<kInL2>(state, "MapPointWeightJob", build, on_map(r, 1, 3, {1.0f, 1.0f}), 28);
}

void grid_map_mark(benchmark::State& state, test::Build build) {
    Candidates& c = candidates(int32_t(state.range(0)));
    const float cell = kGround / kMapSide;
    bench::run_rule<kInL2>(state, "GridMapMarkJob", build,
                           GridMapMarkRecord{c.rejected.ref(),
                                             c.marks.ref(),
                                             c.positions.ref(),
                                             host::view(map()),
                                             0.5f,
                                             1.0f,
                                             1,
                                             kMapSide,
                                             kMapSide,
                                             {cell * 0.5f, 0.0f, cell * 0.5f},
                                             {cell, cell},
                                             1},
                           15);
}

void layer_rule(benchmark::State& state, test::Build build, const char* job) {
    Candidates& c = candidates(int32_t(state.range(0)));
    // Layers 0..8 on the candidates; none flagged for the exclusion, every one for the
    // inclusion, so only layer 8 would go and the rejected bytes settle after one run.
    const uint8_t flag = job[5] == 'I' ? 1 : 0;
    bench::run_rule<kInL2>(
        state, job, build,
        LayerRuleRecord{
            c.layers.ref(), c.rejected.ref(), {flag, flag, flag, flag, flag, flag, flag, flag}},
        3);
}
void layer_exclude(benchmark::State& state, test::Build build) {
    layer_rule(state, build, "LayerExcludeJob");
}
void layer_include(benchmark::State& state, test::Build build) {
    layer_rule(state, build, "LayerIncludeJob");
}

void memcpy_on_pool(benchmark::State& state, int64_t bytesPerIndex) {
    bench::copy_on_pool<&bench::copy_job>(
        state, bytesPerIndex, schedule_for(int(state.range(1)), int32_t(state.range(0))));
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({kInL2, 1})->Args({kBeyondCache, test::host().workers()});
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}
void beyond_cache(benchmark::internal::Benchmark* b) {
    b->Args({kBeyondCache, test::host().workers()})->UseRealTime()->Unit(benchmark::kMicrosecond);
}

SCATTER_BENCHMARK_BUILDS(map_range_reject, sizes);
BENCHMARK_CAPTURE(memcpy_on_pool, bytes_14, int64_t{14})->Apply(beyond_cache);
SCATTER_BENCHMARK_BUILDS(map_range_mark, sizes);
SCATTER_BENCHMARK_BUILDS(grid_map_mark, sizes);
BENCHMARK_CAPTURE(memcpy_on_pool, bytes_15, int64_t{15})->Apply(beyond_cache);
SCATTER_BENCHMARK_BUILDS(map_scale, sizes);
BENCHMARK_CAPTURE(memcpy_on_pool, bytes_37, int64_t{37})->Apply(beyond_cache);
SCATTER_BENCHMARK_BUILDS(map_point_weight, sizes);
BENCHMARK_CAPTURE(memcpy_on_pool, bytes_28, int64_t{28})->Apply(beyond_cache);
SCATTER_BENCHMARK_BUILDS(layer_exclude, sizes);
SCATTER_BENCHMARK_BUILDS(layer_include, sizes);
BENCHMARK_CAPTURE(memcpy_on_pool, bytes_3, int64_t{3})->Apply(beyond_cache);

}  // namespace
}  // namespace scatter
