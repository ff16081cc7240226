// The map and layer rules over fuzzed maps (sizes below 1 included), channels, ranges,
// tilings and ground rectangles.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

// Keeps a pixel view together with the size it was made for, so that callers copy all three values
// as one set.
struct Map {
    ArrayView<MapPixel> pixels;
    int32_t width, height;
};

// The grid call picks the width and height and returns the cell count, from which the pixels are
// then allocated. Taking the sizes from one map and the pixels from another would break that
// match.
Map map(Run& run) {
    Map m{};
    const int32_t cells = run.grid(m.width, m.height, 10);
    m.pixels = run.array<MapPixel>(cells, any_bytes<MapPixel>);
    return m;
}

// The last two values may be negative, so rectangles of negative extent are covered.
GroundRect rect(FuzzedDataProvider& in) {
    return {any_float(in), any_float(in), any_float(in, -10, 200), any_float(in, -10, 200)};
}

// Channel numbers start one below zero and go up to 4.
int32_t channel(FuzzedDataProvider& in) { return any_int(in, -1, 4); }

// Fills the fields that the four tiled map records have in common: the map with its size, then
// inversion, channel, ground rectangle and tiling. It draws from the input, so its place among a
// case's other assignments is part of the input format. A record passed here must have fields of
// exactly these names.
template <class R>
void tiled(Run& run, R& r) {
    FuzzedDataProvider& in = run.in;
    const Map m = map(run);
    r.map = m.pixels;
    r.mapWidth = m.width;
    r.mapHeight = m.height;
    r.invert = in.ConsumeIntegral<uint8_t>();
    r.channel = channel(in);
    r.area = rect(in);
    // The two tiling factors are independent and may be zero, negative or fractional.
    r.tiling = any_float2(in, -4, 8);
}

// Cases 0 to 3 fill their own lists and leave the map to tiled(), case 4 takes a map without
// tiling, and the last two job numbers need no map at all. Positions are drawn from -50 to 250,
// wider than the rectangle sizes, so points inside and outside the rectangle both occur.
void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    const int job = in.ConsumeIntegralInRange<int>(0, 6);
    const int32_t n = any_length(in, 160);
    const int32_t count = any_count(in, n);
    switch (job) {
        case 0: {
            MapRangeRejectRecord r{};
            r.positions = run.float3_list(n, -50, 250);
            r.rejected = run.flag_list(n);
            tiled(run, r);
            // Both limits are free draws that reach beyond 0 and 1, so the range can be empty: a
            // minimum of 0.8 with a maximum of 0.3, for example.
            r.minValue = any_float(in, -0.5f, 1.5f);
            r.maxValue = any_float(in, -0.5f, 1.5f);
            run.parallel("MapRangeRejectJob", r, count);
            break;
        }
        case 1: {
            MapRangeMarkRecord r{};
            r.positions = run.float3_list(n, -50, 250);
            // Marks and rejections are separate lists of the same length, each with its own
            // starting flags.
            r.marks = run.flag_list(n);
            r.rejected = run.flag_list(n);
            tiled(run, r);
            r.minValue = any_float(in, -0.5f, 1.5f);
            r.maxValue = any_float(in, -0.5f, 1.5f);
            run.parallel("MapRangeMarkJob", r, count);
            break;
        }
        case 2: {
            MapScaleRecord r{};
            r.positions = run.float3_list(n, -50, 250);
            r.rejected = run.flag_list(n);
            r.scales = run.float3_list(n, -2, 2);
            tiled(run, r);
            r.multiplier = any_float(in, -4, 4);
            run.parallel("MapScaleJob", r, count);
            break;
        }
        case 3: {
            MapPointWeightRecord r{};
            // Builds the points in place with the wide position range of the other map cases.
            r.points = run.list_of(n, [](FuzzedDataProvider& p) {
                return WeightedPoint{any_float3(p, -50, 250), any_float(p, -1, 2), any_int(p),
                                     any_float(p)};
            });
            tiled(run, r);
            r.multiplier = any_float(in, -4, 4);
            run.parallel("MapPointWeightJob", r, count);
            break;
        }
        case 4: {
            GridMapMarkRecord r{};
            r.rejected = run.flag_list(n);
            r.marks = run.flag_list(n);
            r.positions = run.float3_list(n, -50, 250);
            // This record has no area, tiling or inversion, so it calls map() directly and copies
            // the pixels and their size itself. The three must come from the same Map.
            const Map m = map(run);
            r.map = m.pixels;
            r.mapWidth = m.width;
            r.mapHeight = m.height;
            r.minValue = any_float(in, -0.5f, 1.5f);
            r.maxValue = any_float(in, -0.5f, 1.5f);
            r.channel = channel(in);
            r.gridOrigin = any_float3(in);
            // Cell sizes may be zero or negative on either axis.
            r.cellSize = any_float2(in, -2, 30);
            r.markOutside = in.ConsumeIntegral<uint8_t>();
            run.parallel("GridMapMarkJob", r, count);
            break;
        }
        default: {
            LayerRuleRecord r{};
            r.layers = run.list_of(n, [](FuzzedDataProvider& p) {
                // Half the layers come from 0 to 9, which makes repeated layers likely; the other
                // half can be any byte up to 255.
                return p.ConsumeBool() ? p.ConsumeIntegralInRange<uint8_t>(0, 9)
                                       : p.ConsumeIntegral<uint8_t>();
            });
            r.rejected = run.flag_list(n);
            // Fills the flags in place through the reference. Each is a full byte, so nonzero
            // values other than 1 occur.
            for (uint8_t& f : r.layerFlags) f = in.ConsumeIntegral<uint8_t>();
            // Jobs 5 and 6 both arrive in this branch with the same record, and the number drawn
            // above decides which rule runs.
            run.parallel(job == 5 ? "LayerExcludeJob" : "LayerIncludeJob", r, count);
            break;
        }
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
