// Terrain sampling and layer weights by terrain over fuzzed heightmaps (sizes below 1, or
// larger than the heights, included), curves, noise and curvature settings.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

// The negative length, in about one curve of 16, is set only after the floats are allocated, so
// the data pointer and its guard bytes still belong to a real array.
ArrayView<float> curve(Run& run) {
    ArrayView<float> c = run.floats(any_length(run.in, 24), -0.5f, 1.5f);
    if (run.in.ConsumeIntegralInRange<int>(0, 15) == 0) c.length = negative_length(run.in);
    return c;
}

// Braces draw the two values left to right whatever the compiler, so a saved input keeps its
// meaning.
TerrainSample sample(FuzzedDataProvider& in) { return {any_float(in), any_float(in, -1, 91)}; }

void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    if (in.ConsumeBool()) {
        // Raw bytes reach the fields not set below, but they also fill the array views with wild
        // pointers, so each view must be assigned before the job runs.
        TerrainSampleRecord r = any_bytes<TerrainSampleRecord>(in);
        const int32_t cells = run.grid(r.resolutionX, r.resolutionZ, 12);
        r.samples = run.array<TerrainSample>(cells, sample);
        const int32_t points = run.grid(r.heightmapWidth, r.heightmapHeight, 12);
        // The heights: as many as the map has, or fewer (the job then writes nothing).
        r.heights = run.floats(in.ConsumeIntegralInRange<int>(0, 7) == 0
                                   ? in.ConsumeIntegralInRange<int32_t>(0, points)
                                   : points);
        r.sampleSpacing = any_float3(in, -2, 10);
        r.heightScale = any_float(in, -10, 100);
        // Never more than the cells, so a grid with a side below 1 runs over nothing.
        const int32_t count = any_count(in, cells);
        run.parallel("TerrainSampleJob", r, count);
        return;
    }
    LayerWeightByTerrainRecord r = any_bytes<LayerWeightByTerrainRecord>(in);
    const int32_t pixels = run.grid(r.mapColumns, r.mapRows, 10);
    r.layerCount = in.ConsumeIntegralInRange<int>(0, 9) == 0
                       ? -in.ConsumeIntegralInRange<int32_t>(0, 2)
                       : in.ConsumeIntegralInRange<int32_t>(1, 4);
    // The upper bound falls back to 0 when there are no layers, because FuzzedDataProvider aborts
    // on a range whose minimum exceeds its maximum.
    r.layerIndex =
        in.ConsumeIntegralInRange<int>(0, 9) == 0
            ? any_int(in, -2, 6)
            : in.ConsumeIntegralInRange<int32_t>(0, r.layerCount > 0 ? r.layerCount - 1 : 0);
    // A layer index outside the pixel's layers would write another pixel's weight: a host
    // never sends it, so it stays inside [0, layerCount).
    if (r.layerCount > 0 && (r.layerIndex < 0 || r.layerIndex >= r.layerCount)) r.layerIndex = 0;
    // One weight per pixel and layer: 6 pixels of 3 layers give 18, and with a layer count of -2
    // still 6, so the array never gets a negative size.
    const int32_t n = pixels * (r.layerCount > 0 ? r.layerCount : 1);
    r.weights = run.floats(n, -0.5f, 1.5f);
    // Half the time this may be shorter than the pixels while the count still comes from n, so the
    // job can reach pixels that have no sample.
    r.samples =
        run.array<TerrainSample>(in.ConsumeBool() ? pixels : any_length(in, pixels), sample);
    const int32_t points = run.grid(r.curvatureMapWidth, r.curvatureMapHeight, 10);
    r.curvatureHeights = run.floats(in.ConsumeIntegralInRange<int>(0, 7) == 0
                                        ? in.ConsumeIntegralInRange<int32_t>(0, points)
                                        : points);
    r.heightCurve = curve(run);
    r.slopeCurve = curve(run);
    // A whole byte rather than a bool, so flag values other than 0 and 1 occur too.
    r.useNoise = in.ConsumeIntegral<uint8_t>();
    r.noiseScale = any_float(in, -10, 100);
    r.strength = any_float(in, -2, 3);
    r.noiseOffsetX = any_float(in);
    r.noiseOffsetZ = any_float(in);
    r.invertNoise = in.ConsumeIntegral<uint8_t>();
    r.heightRange = any_float(in, -10, 100);
    r.heightOffset = any_float(in);
    r.heightMin = any_float(in);
    r.curvatureSpacing = any_float(in, -2, 10);
    r.curvatureHeightScale = any_float(in, -10, 100);
    r.selectConcave = in.ConsumeIntegral<uint8_t>();
    r.selectConvex = in.ConsumeIntegral<uint8_t>();
    r.averageNeighbours = in.ConsumeIntegral<uint8_t>();
    r.curvatureRange = any_float(in, -2, 10);
    r.curvatureRadius = any_float(in, -2, 30);
    r.multiplyCurvature = any_int(in, -1, 2);
    r.terrainSize = any_float3(in, -10, 200);
    r.terrainPosition = any_float3(in);
    // Counted in weights, not pixels, so a run may stop partway through a pixel's layers.
    const int32_t count = any_count(in, n);
    run.parallel("LayerWeightByTerrainJob", r, count);
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
