/*
 * Builds its inputs in local vectors, hands the library's jobs views of them and reads the results
 * straight back from the same vectors. The mask from the first stage decides where sand enters the
 * weight map, and the terrain samples from the fourth drive the rock and snow layers. One weight
 * array runs through the blend, a normalise, the two layer jobs and a second normalise, so the
 * stages depend on their order. Input building and result counting stay outside the timed lambdas,
 * except for the clearing of the mask.
 */
#include "terrain_step.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "demo.h"
#include "scatter/terrain_analysis.h"
#include "scatter/terrain_stamps.h"
#include "scatter/texture_weights.h"
#include "scatter_host/lists.h"

namespace scatter::demo {

namespace {

constexpr int32_t kSide = 2048;  // grid cells and weight map pixels a side
constexpr int32_t kLayers = 4;   // texture layers: grass, rock, sand, snow
// Samples a side, not cells: 1025 samples enclose 1024 intervals, which is why the spacing below
// divides by one less.
constexpr int32_t kHeightmap = 1025;
constexpr float kTerrain = 2048.0f;  // world units a side
constexpr float kHeight = 600.0f;

// Derives an edge's midpoint, unit direction and half length from its end points; the y of a
// Float2 holds world z here. The points must differ, since a zero length would divide by zero.
// From (0, 0) to (6, 8) the length is 10, giving midpoint (3, 4), direction (0.6, 0.8) and half
// length 5.
EdgeSegment edge(Float2 a, Float2 b) {
    const float dx = b.x - a.x, dz = b.y - a.y, length = std::sqrt(dx * dx + dz * dz);
    return {
        a, b, {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}, {dx / length, dz / length}, length * 0.5f,
        0};
}

void report(const char* job, double seconds, const char* what) {
    std::printf("  %-26s %8.2f ms  %s\n", job, seconds * 1e3, what);
}

}  // namespace

void terrain_step(host::Host& host, const host::Library& library) {
    // 4,194,304 cells; even times the four layers this is 16,777,216, well within int32_t.
    const int32_t cells = kSide * kSide;
    std::printf("Terrain editing, a %d x %d grid and a %d-layer weight map on %d workers\n", kSide,
                kSide, kLayers, host.workers());

    // A lake outline of 64 vertices with a soft edge on every side.
    std::vector<Float2> lake;
    // The radius swings between 260 and 340 in five lobes around (1100, 900), so the whole outline
    // lies inside the 2048-unit terrain.
    for (int k = 0; k < 64; ++k) {
        const double a = 6.283185307179586 * k / 64;
        const double r = 300.0 + 40.0 * std::sin(5.0 * a);
        lake.push_back({float(1100.0 + r * std::cos(a)), float(900.0 + r * std::sin(a))});
    }
    std::vector<EdgeSegment> edges;
    // The modulo closes the outline: the last edge joins vertex 63 back to vertex 0.
    for (int k = 0; k < 64; ++k) edges.push_back(edge(lake[size_t(k)], lake[size_t((k + 1) % 64)]));
    std::vector<float> falloff = {0.0f, 0.3f, 0.6f, 0.85f, 1.0f};
    float minX = 1e30f, minZ = 1e30f, maxX = -1e30f, maxZ = -1e30f;
    for (const Float2& v : lake) {
        minX = std::fmin(minX, v.x), maxX = std::fmax(maxX, v.x);
        minZ = std::fmin(minZ, v.y), maxZ = std::fmax(maxZ, v.y);
    }
    const GroundRect bounds{minX, minZ, maxX - minX + 1.0f, maxZ - minZ + 1.0f};

    host::Schedule schedule;
    schedule.batch = 1 << 14;

    // 1. The lake into the terrain mask.
    std::vector<float> mask(size_t(cells), 0.0f);
    PolygonMaskStampRecord stamp{};
    stamp.values = host::view(mask);
    stamp.polygon = host::view(lake);
    stamp.edges = host::view(edges);
    stamp.falloffCurve = host::view(falloff);
    stamp.resolutionX = stamp.resolutionZ = kSide;
    stamp.terrainSize = {kTerrain, kHeight, kTerrain};
    stamp.bounds = bounds;
    stamp.useNoise = 1;
    stamp.noiseScale = 23.0f;
    stamp.falloffDistance = 40.0f;
    stamp.addMode = 1;
    const JobEntry stampJob = library.job("PolygonMaskStampJob");
    // Each repetition clears the mask first, so no run starts from the result of the one before;
    // the clear is part of the measured time.
    const double stampTime = best_seconds(3, [&] {
        std::fill(mask.begin(), mask.end(), 0.0f);
        host.run_parallel(stampJob, stamp, cells, schedule);
    });
    int64_t full = 0, band = 0;
    // Cells still at exactly 0 enter neither count; a value of 0.4 goes to the band and 1.0 to the
    // full cells.
    for (float v : mask) full += v >= 1.0f, band += v > 0.0f && v < 1.0f;
    char line[128];
    std::snprintf(line, sizeof line, "%lld cells at 1, %lld in the soft edge", (long long)full,
                  (long long)band);
    report("PolygonMaskStampJob", stampTime, line);

    // 2. A texture weight map: grass everywhere, then sand blended in by the lake mask.
    std::vector<float> weights(size_t(cells) * kLayers, 0.0f), sand(weights.size(), 0.0f);
    // Weights are interleaved by pixel: layer l of pixel p sits at p * kLayers + l. For pixel 3,
    // grass is element 12 and sand, layer 2, is element 14.
    for (int32_t p = 0; p < cells; ++p) {
        weights[size_t(p) * kLayers] = 1.0f;
        sand[size_t(p) * kLayers + 2] = 1.0f;
    }
    WeightBlendRecord blend{
        host::view(weights), host::view(sand), host::view(mask), kSide, kSide, kLayers};
    const double blendTime = best_seconds(
        1, [&] { host.run_parallel(library, "WeightBlendJob", blend, cells * kLayers, schedule); });
    report("WeightBlendJob", blendTime, "sand blended in by the mask");

    // 3. Normalise every pixel, one pixel a range.
    host::Schedule units;
    units.units = true;
    // Four consecutive floats are one pixel's layers, and they have to be summed together before
    // any of them can be divided.
    units.batch = kLayers;
    // This record runs again after the rock and snow jobs, so the weights vector must not be
    // resized in between.
    WeightNormalizeRecord normalize{host::view(weights), 0};
    const double normalizeTime = best_seconds(1, [&] {
        host.run_parallel(library, "WeightNormalizeJob", normalize, cells * kLayers, units);
    });
    report("WeightNormalizeJob", normalizeTime, "every pixel sums to 1");

    // 4. The terrain: rolling hills with a steep ridge, sampled at every cell.
    std::vector<float> heights(size_t(kHeightmap) * kHeightmap);
    // Heights are fractions that stay between 0.1 and 0.9: the hills give 0.35 plus or minus 0.25
    // and the ridge adds up to 0.3. The ridge runs along z, centred on column 700, and has dropped
    // to about 0.11 at 40 columns to either side.
    for (int32_t z = 0; z < kHeightmap; ++z)
        for (int32_t x = 0; x < kHeightmap; ++x)
            heights[size_t(z) * kHeightmap + size_t(x)] =
                float(0.35 + 0.25 * std::sin(x * 0.012) * std::cos(z * 0.009) +
                      0.3 * std::exp(-std::pow((x - 700.0) / 40.0, 2.0)));
    std::vector<TerrainSample> samples(static_cast<size_t>(cells));
    TerrainSampleRecord sampling{};
    sampling.samples = host::view(samples);
    sampling.heights = host::view(heights);
    sampling.resolutionX = sampling.resolutionZ = kSide;
    sampling.heightmapWidth = sampling.heightmapHeight = kHeightmap;
    // 2048 / 1024 gives 2 world units between samples, so the last sample falls exactly on the
    // terrain's far edge.
    sampling.sampleSpacing = {kTerrain / (kHeightmap - 1), 0.0f, kTerrain / (kHeightmap - 1)};
    sampling.heightScale = kHeight;
    const double sampleTime = best_seconds(
        3, [&] { host.run_parallel(library, "TerrainSampleJob", sampling, cells, schedule); });
    float steepest = 0.0f;
    for (const TerrainSample& s : samples) steepest = std::fmax(steepest, s.slopeDegrees);
    std::snprintf(line, sizeof line, "steepest slope %.1f degrees", steepest);
    report("TerrainSampleJob", sampleTime, line);

    // 5. Rock on the steep slopes, snow on the heights (with noise); then normalise again.
    std::vector<float> rockSlope = {0.0f, 0.0f, 0.6f, 1.0f, 1.0f}, rockHeight = {1.0f};
    std::vector<float> snowSlope = {1.0f, 0.7f, 0.0f}, snowHeight = {0.0f, 0.0f, 0.0f, 0.5f, 1.0f};
    // The curves come in by reference because the record keeps views of them; views of by-value
    // copies would dangle once the lambda returned.
    auto layer_record = [&](int32_t layer, std::vector<float>& slope, std::vector<float>& height) {
        LayerWeightByTerrainRecord r{};
        r.weights = host::view(weights);
        r.samples = host::view(samples);
        r.heightCurve = host::view(height);
        r.slopeCurve = host::view(slope);
        r.mapRows = r.mapColumns = kSide;
        r.layerCount = kLayers;
        r.layerIndex = layer;
        // Only snow, layer 3, turns the noise on; the scale below is filled in for rock as well.
        r.useNoise = layer == 3;
        r.noiseScale = 60.0f;
        r.strength = 1.0f;
        r.heightRange = kHeight;
        r.terrainSize = {kTerrain, kHeight, kTerrain};
        return r;
    };
    LayerWeightByTerrainRecord rock = layer_record(1, rockSlope, rockHeight);
    LayerWeightByTerrainRecord snow = layer_record(3, snowSlope, snowHeight);
    const double rockTime = best_seconds(1, [&] {
        host.run_parallel(library, "LayerWeightByTerrainJob", rock, cells * kLayers, schedule);
    });
    report("LayerWeightByTerrainJob", rockTime, "rock by slope");
    const double snowTime = best_seconds(1, [&] {
        host.run_parallel(library, "LayerWeightByTerrainJob", snow, cells * kLayers, schedule);
    });
    report("LayerWeightByTerrainJob", snowTime, "snow by height, with noise");
    // The layer jobs ran after the first normalise, so the pixels are brought back to a sum of 1
    // before the cover is totalled.
    const double renormalizeTime = best_seconds(1, [&] {
        host.run_parallel(library, "WeightNormalizeJob", normalize, cells * kLayers, units);
    });
    double totals[kLayers] = {};
    // The remainder recovers the layer from the interleaved index: element 14 gives 14 % 4 = 2,
    // sand. Dividing a total by the cell count then gives that layer's average share.
    for (size_t i = 0; i < weights.size(); ++i) totals[i % kLayers] += weights[i];
    std::snprintf(line, sizeof line, "cover: grass %.0f%%, rock %.0f%%, sand %.0f%%, snow %.0f%%",
                  100.0 * totals[0] / cells, 100.0 * totals[1] / cells, 100.0 * totals[2] / cells,
                  100.0 * totals[3] / cells);
    report("WeightNormalizeJob", renormalizeTime, line);
    std::printf("\n");
}

}  // namespace scatter::demo
