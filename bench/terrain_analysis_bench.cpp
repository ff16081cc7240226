// LayerWeightByTerrainJob over 2048 x 2048 pixels of a 4-layer map (one layer written), with
// host noise and the curvature factor over a 2048 x 2048 curvature map, baseline and wide,
// one worker and all workers. Each iteration also runs a host job that makes the same Perlin
// calls (the same arguments) on the same workers: perlin_ns is the host's share per pixel,
// library_ns the rest. TerrainSampleJob over a 2048 x 2048 grid of a 1025 x 1025 heightmap.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench_support.h"
#include "paired_runs.h"
#include "reference_jobs.h"
#include "scatter/terrain_analysis.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

// Times two terrain jobs on made-up maps held in one Terrain, which is filled on first use and
// shared by the benchmarks from then on. layer_record points the weight job at those arrays, and
// run_layer_weights times it paired with noise_job over the same index range, so that subtracting
// the two leaves the job's cost without the Perlin calls or the range hand-out. The small-map
// variant changes only sizes in the record and goes down the same path. terrain_samples runs
// unpaired and writes the shared samples.
constexpr int32_t kSide = 2048;
constexpr int32_t kLayers = 4;
constexpr int32_t kPixels = kSide * kSide;

struct Terrain {
    std::vector<float> weights = std::vector<float>(size_t(kPixels) * kLayers, 0.0f);
    std::vector<TerrainSample> samples = std::vector<TerrainSample>(size_t(kPixels));
    std::vector<float> curvature = std::vector<float>(size_t(kPixels));
    std::vector<float> heights = std::vector<float>(size_t(1025) * 1025);
    std::vector<float> heightCurve{0.0f, 0.4f, 1.0f, 0.6f, 0.2f},
        slopeCurve{1.0f, 0.8f, 0.3f, 0.0f};
    Terrain() {
        // Sine times cosine lies in [-1, 1], so the heights lie in [0, 1].
        for (int32_t z = 0; z < 1025; ++z)
            for (int32_t x = 0; x < 1025; ++x)
                heights[size_t(z) * 1025 + size_t(x)] =
                    float(std::sin(x * 0.01) * std::cos(z * 0.013) * 0.5 + 0.5);
        // A fixed seed gives the same maps in each process; samples are drawn before curvature,
        // and swapping the loops would change both.
        std::mt19937 rng(4);
        std::uniform_real_distribution<float> h(0.0f, 1.0f), slope(0.0f, 60.0f);
        // Braces evaluate left to right, so the height is drawn before the slope. Heights up to
        // 600 match heightRange in layer_record.
        for (TerrainSample& s : samples) s = {h(rng) * 600.0f, slope(rng)};
        for (float& c : curvature) c = h(rng);
    }
};

Terrain& terrain() {
    static Terrain t;
    return t;
}

host::Schedule schedule_for(int workers) { return bench::worker_schedule(workers, 1 << 14); }

// Starts value-initialised, so the position and noise offsets that noise_job reads but this
// doesn't set have their default values.
LayerWeightByTerrainRecord layer_record() {
    Terrain& t = terrain();
    LayerWeightByTerrainRecord r{};
    r.weights = host::view(t.weights);
    r.samples = host::view(t.samples);
    r.curvatureHeights = host::view(t.curvature);
    r.heightCurve = host::view(t.heightCurve);
    r.slopeCurve = host::view(t.slopeCurve);
    r.mapRows = r.mapColumns = kSide;
    r.layerCount = kLayers;
    // With four layers to a pixel, this layer's weights are elements 1, 5, 9 and so on.
    r.layerIndex = 1;
    r.useNoise = 1;
    r.noiseScale = 40.0f;
    r.strength = 1.0f;
    r.heightRange = 600.0f;
    r.curvatureMapWidth = r.curvatureMapHeight = kSide;
    r.curvatureSpacing = 1.0f;
    r.curvatureHeightScale = 600.0f;
    r.selectConvex = 1;
    r.curvatureRange = 5.0f;
    r.curvatureRadius = 2.0f;
    r.terrainSize = {2048.0f, 600.0f, 2048.0f};
    return r;
}

// The Perlin calls LayerWeightByTerrainJob makes, one per pixel, with the same arguments.
struct NoiseRecord {
    // A copy of the record the timed job gets, so a changed map size reaches the Perlin arguments
    // too.
    LayerWeightByTerrainRecord layer;
    float sink;
};
void noise_job(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    auto& r = *static_cast<NoiseRecord*>(record);
    static const auto next = bench::next_range_service();
    static const auto perlin = reinterpret_cast<host_service::PerlinNoise>(
        host::Host::resolver()(host_service::kPerlinNoise));
    const float cellX = r.layer.terrainSize.x / float(r.layer.mapRows);
    const float cellZ = r.layer.terrainSize.z / float(r.layer.mapColumns);
    int32_t begin = 0, end = 0;
    float sum = 0.0f;
    while (next(rangeBlock, jobIndex, &begin, &end) & 0xFF) {
        for (int32_t i = begin; i < end; ++i) {
            // The range counts weights, not pixels, to draw the same ranges as the timed job;
            // three indexes of four do nothing.
            if (i % kLayers != r.layer.layerIndex) continue;
            // Index 8201 is layer 1 of pixel 2050, which is column 2 of row 1 in a map 2048 wide.
            const int32_t p = i / kLayers, col = p % r.layer.mapColumns,
                          row = p / r.layer.mapColumns;
            sum += perlin((float(col) * cellX + r.layer.terrainPosition.x + r.layer.noiseOffsetX) /
                              r.layer.noiseScale,
                          (r.layer.terrainPosition.z + float(row) * cellZ + r.layer.noiseOffsetZ) /
                              r.layer.noiseScale);
        }
    }
    benchmark::DoNotOptimize(sum);
}

void run_layer_weights(benchmark::State& state, test::Build build, LayerWeightByTerrainRecord r,
                       int workers) {
    NoiseRecord noise{r, 0.0f};
    const JobEntry e = test::entry(build, "LayerWeightByTerrainJob");
    const host::Schedule s = schedule_for(workers);
    // Read from the record, so the small map gets a small count: 256 x 256 x 4 = 262,144 weights,
    // against 16,777,216 for the full one.
    const int32_t pixels = r.mapRows * r.mapColumns;
    const int32_t count = pixels * kLayers;
    const bench::PairedTimes t = bench::paired(
        state, [&] { test::host().run_parallel(e, r, count, s); },
        [&] { test::host().run_parallel(&noise_job, noise, count, s); });
    // Times are seconds for the whole map. 0.010 s for 4,194,304 pixels gives 419 Mpixels/s and a
    // job_ns of 2.38; with 0.004 s of noise, perlin_ns is 0.95 and library_ns 1.43. None is scaled
    // by the worker count.
    state.counters["Mpixels_per_s"] = pixels / t.first * 1e-6;
    state.counters["job_ns"] = t.first / pixels * 1e9;
    state.counters["perlin_ns"] = t.second / pixels * 1e9;
    state.counters["library_ns"] = (t.first - t.second) / pixels * 1e9;
}

void layer_weights(benchmark::State& state, test::Build build) {
    run_layer_weights(state, build, layer_record(), int(state.range(0)));
}

// The same on the calling thread over 256 x 256 pixels and a 256 x 256 curvature map (the
// job's arrays in L2): short runs, whose best time is steadier on a loaded machine.
void layer_weights_in_cache(benchmark::State& state, test::Build build) {
    LayerWeightByTerrainRecord r = layer_record();
    r.mapRows = r.mapColumns = 256;
    r.curvatureMapWidth = r.curvatureMapHeight = 256;
    // Shrinks with the map, so a cell stays one unit wide and neighbouring pixels keep the same
    // noise step.
    r.terrainSize = {256.0f, 600.0f, 256.0f};
    run_layer_weights(state, build, r, 0);
}

void terrain_samples(benchmark::State& state, test::Build build) {
    Terrain& t = terrain();
    TerrainSampleRecord r{};
    r.samples = host::view(t.samples);
    r.heights = host::view(t.heights);
    r.resolutionX = r.resolutionZ = kSide;
    r.heightmapWidth = r.heightmapHeight = 1025;
    r.sampleSpacing = {2.0f, 0.0f, 2.0f};
    r.heightScale = 600.0f;
    const JobEntry e = test::entry(build, "TerrainSampleJob");
    const host::Schedule s = schedule_for(int(state.range(0)));
    for (auto _ : state) {
        test::host().run_parallel(e, r, kPixels, s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void workers(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(test::host().workers())->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Registered ahead of terrain_samples, which overwrites the random samples these read.
BENCHMARK_CAPTURE(layer_weights, baseline, test::Build::baseline)->Apply(workers);
BENCHMARK_CAPTURE(layer_weights, wide, test::Build::wide)->Apply(workers);
BENCHMARK_CAPTURE(layer_weights_in_cache, baseline, test::Build::baseline)->UseRealTime();
BENCHMARK_CAPTURE(layer_weights_in_cache, wide, test::Build::wide)->UseRealTime();
BENCHMARK_CAPTURE(terrain_samples, baseline, test::Build::baseline)->Apply(workers);
BENCHMARK_CAPTURE(terrain_samples, wide, test::Build::wide)->Apply(workers);

}  // namespace
}  // namespace scatter
