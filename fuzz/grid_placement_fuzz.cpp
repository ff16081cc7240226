// Grid points and terrain placement over fuzzed grids, cursors, offsets, jitter, height
// fields (resolutions below 1 included) and placement memory.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

// Builds the input points for terrain placement only. The grid branch starts its points from raw
// bytes instead.
WeightedPoint point(FuzzedDataProvider& in) {
    return {any_float3(in, -20, 120), any_float(in, -1, 2), any_cursor(in), any_float(in)};
}

// One bool picks between the two jobs after n and count are drawn, so both size their points from
// the same pair of values.
void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    const int32_t n = any_length(in, 120);
    const int32_t count = any_count(in, n);
    if (in.ConsumeBool()) {
        // The record begins as raw bytes, pointers included, so points and randomTable must be
        // replaced before the job runs. A new field that holds a pointer needs its own assignment
        // here, or the job would follow a random address.
        GridPointsRecord r = any_bytes<GridPointsRecord>(in);
        r.points = run.array<WeightedPoint>(n, any_bytes<WeightedPoint>);
        r.randomTable = run.random_table();
        r.gridOrigin = any_float3(in);
        // The last two values may be negative, which gives bounds of negative extent.
        r.bounds = {any_float(in), any_float(in), any_float(in, -10, 200), any_float(in, -10, 200)};
        r.cursorBase = any_cursor(in);
        r.pointWeight = any_float(in, -1, 2);
        r.cursorOffset = any_cursor(in);
        r.useOffset = in.ConsumeIntegral<uint8_t>();
        // Minimum and maximum are independent draws, so a reversed pair such as 3 and -2 occurs.
        r.offsetMin = any_float(in, -5, 5);
        r.offsetMax = any_float(in, -5, 5);
        r.useJitter = in.ConsumeIntegral<uint8_t>();
        r.cellSize = any_float(in, -2, 20);
        // Zero and negative column counts are included, and nothing ties the columns to n or
        // count.
        r.columns = any_int(in, -3, 20);
        r.cursorRowStride = any_int(in, -100, 100);
        run.parallel("GridPointsJob", r, count);
    } else {
        TerrainPlacementRecord r = any_bytes<TerrainPlacementRecord>(in);
        // Sets both resolutions in the record and returns the number of cells that the height
        // buffer needs. It has to come after any_bytes, which would overwrite the resolutions, and
        // before the heights are sized from its result.
        const int32_t cells = run.grid(r.heightResolutionX, r.heightResolutionZ, 16);
        r.heights = run.floats(cells, -10, 10);
        r.points = run.array<WeightedPoint>(n, point);
        run.candidate_lists(r, n);
        r.sampleSpacing = any_float3(in, -2, 10);
        r.terrainSize = any_float3(in, -10, 120);
        r.heightScale = any_float(in, -10, 100);
        r.terrainPosition = any_float3(in, -20, 20);
        r.layer = in.ConsumeIntegral<uint8_t>();
        run.parallel("TerrainPlacementJob", r, count);
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
