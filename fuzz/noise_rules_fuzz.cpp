// The noise rules (classic and simplex noise) over fuzzed positions, scales, offsets,
// margins, segments and polygons.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

// Serves both point weight and point cut. Coordinates run to 1000 either way, so negative noise
// coordinates are covered as well.
WeightedPoint point(FuzzedDataProvider& in) {
    return {any_float3(in, -1000, 1000), any_float(in, -1, 2), any_int(in), any_float(in)};
}

// Every case resolves its candidates from n and passes count to a parallel run. The first three
// place points far out, to 1000 either way, while the segment and area cases use the default
// position range, the one their shapes are drawn with too.
void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    const int job = in.ConsumeIntegralInRange<int>(0, 4);
    const int32_t n = any_length(in, 160);
    const int32_t count = any_count(in, n);
    switch (job) {
        case 0: {
            NoiseScaleRecord r{};
            r.rejected = run.flag_list(n);
            r.positions = run.float3_list(n, -1000, 1000);
            r.scales = run.float3_list(n, -2, 2);
            // The range crosses zero, so a scale near 0 and a negative scale are possible.
            r.noiseScale = any_float(in, -10, 100);
            r.invert = in.ConsumeIntegral<uint8_t>();
            r.noiseOffset = any_float2(in, -1000, 1000);
            // The two ends are not ordered, so minScale may be the larger one.
            r.minScale = any_float(in, -2, 2);
            r.maxScale = any_float(in, -2, 2);
            run.parallel("NoiseScaleJob", r, count);
            break;
        }
        case 1: {
            NoisePointWeightRecord r{};
            r.points = run.array<WeightedPoint>(n, point);
            r.noiseScale = any_float(in, -10, 100);
            r.invert = in.ConsumeIntegral<uint8_t>();
            r.noiseOffset = any_float2(in, -1000, 1000);
            run.parallel("NoisePointWeightJob", r, count);
            break;
        }
        case 2: {
            NoisePointCutRecord r{};
            r.points = run.array<WeightedPoint>(n, point);
            // Goes half a unit beyond 0 and 1, so thresholds outside that interval are tried too.
            r.threshold = any_float(in, -0.5f, 1.5f);
            r.noiseScale = any_float(in, -10, 100);
            r.invert = in.ConsumeIntegral<uint8_t>();
            r.noiseOffset = any_float2(in, -1000, 1000);
            run.parallel("NoisePointCutJob", r, count);
            break;
        }
        case 3: {
            NoisySegmentRejectRecord r{};
            r.positions = run.float3_list(n);
            r.rejected = run.flag_list(n);
            r.segment = any_segment(in);
            // Margins are independent and may be negative or reversed, such as a minimum of 12
            // with a maximum of 4.
            r.minMargin = any_float(in, -5, 20);
            r.maxMargin = any_float(in, -5, 20);
            r.noiseScale = any_float(in, -10, 100);
            r.bandWidth = any_float(in, -5, 50);
            run.parallel("NoisySegmentRejectJob", r, count);
            break;
        }
        default: {
            NoisyAreaRejectRecord r{};
            r.positions = run.float3_list(n);
            r.rejected = run.flag_list(n);
            // Polygon and edges are drawn separately, with lengths of their own. The edges are not
            // the sides of this polygon, so the job may get 5 corners with 9 unrelated edges, or
            // edges without corners.
            r.polygon = run.array<Float2>(any_length(in, 16),
                                          [](FuzzedDataProvider& p) { return any_float2(p); });
            // Sets a negative length on the finished view in one case out of sixteen; an exhausted
            // input also ends up here, since the provider then returns 0.
            if (in.ConsumeIntegralInRange<int>(0, 15) == 0) r.polygon.length = negative_length(in);
            r.edges = run.array<EdgeSegment>(any_length(in, 12), any_segment);
            // Has its own draw, so either view can have a negative length while the other is
            // normal, and about one run in 256 has both.
            if (in.ConsumeIntegralInRange<int>(0, 15) == 0) r.edges.length = negative_length(in);
            r.minMargin = any_float(in, -5, 20);
            r.maxMargin = any_float(in, -5, 20);
            r.noiseScale = any_float(in, -10, 100);
            run.parallel("NoisyAreaRejectJob", r, count);
            break;
        }
    }
}

}  // namespace

// The functions above sit in an unnamed namespace, so names such as point and target can be reused
// by the other fuzz targets without clashing.
SCATTER_FUZZ_TARGET(target)
