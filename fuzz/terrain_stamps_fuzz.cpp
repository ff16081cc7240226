// The polygon stamps over fuzzed grids, polygons, soft-edge segments, curves, bounds and the
// host's Perlin noise.
#include "scatter_host/geometry.h"
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

// The start is drawn in its own statement because the order in which function arguments are
// evaluated is unspecified. One segment in four then gets a direction that need not agree with its
// end points.
EdgeSegment segment(FuzzedDataProvider& in) {
    const Float2 start = any_float2(in);
    EdgeSegment s = host::edge_segment(start, any_float2(in));
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) s.direction = any_float2(in, -1, 1);
    s.excluded = in.ConsumeIntegralInRange<int32_t>(0, 3) == 0 ? any_int(in) : 0;
    return s;
}

// T cannot be deduced from the arguments, so callers name it. The array is allocated at its real
// length first; a negative length, one time in 16, changes only what the job is told.
template <class T, class Fill>
ArrayView<T> view(Run& run, int32_t max, Fill fill) {
    ArrayView<T> v = run.array<T>(any_length(run.in, max), fill);
    if (run.in.ConsumeIntegralInRange<int>(0, 15) == 0) v.length = negative_length(run.in);
    return v;
}

ArrayView<Float2> polygon(Run& run) {
    return view<Float2>(run, 12, [](FuzzedDataProvider& p) { return any_float2(p); });
}
ArrayView<float> curve(Run& run) {
    return view<float>(run, 24, [](FuzzedDataProvider& p) { return any_float(p, -0.5f, 1.5f); });
}

// The last two values reach down to -10, so a rectangle can be empty or inverted.
GroundRect rect(FuzzedDataProvider& in) {
    return {any_float(in), any_float(in), any_float(in, -10, 300), any_float(in, -10, 300)};
}

void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    if (in.ConsumeBool()) {
        // Unlike the zeroed record in the other branch, this one starts from raw bytes, so its
        // array views are wild until assigned below.
        PolygonMaskStampRecord r = any_bytes<PolygonMaskStampRecord>(in);
        const int32_t cells = run.grid(r.resolutionX, r.resolutionZ, 14);
        r.values = run.floats(cells, -1, 2);
        r.polygon = polygon(run);
        // Drawn separately from the polygon, so the segments need not follow its outline or match
        // its number of points.
        r.edges = view<EdgeSegment>(run, 8, segment);
        r.falloffCurve = curve(run);
        r.terrainSize = any_float3(in, -10, 200);
        r.terrainPosition = any_float3(in);
        r.bounds = rect(in);
        r.useNoise = in.ConsumeIntegral<uint8_t>();
        r.noiseScale = any_float(in, -10, 100);
        r.falloffDistance = any_float(in, -5, 50);
        r.addMode = in.ConsumeIntegral<uint8_t>();
        const int32_t count = any_count(in, cells);
        run.parallel("PolygonMaskStampJob", r, count);
    } else {
        // Starting from zeros leaves any field not assigned below at a fixed value in both builds.
        PolygonWeightStampRecord r{};
        const int32_t n = any_length(in, 120);
        r.points = run.array<WeightedPoint>(n, [](FuzzedDataProvider& p) {
            return WeightedPoint{any_float3(p), any_float(p, -1, 2), any_int(p), any_float(p)};
        });
        r.addCurve = curve(run);
        r.eraseCurve = curve(run);
        r.polygon = polygon(run);
        r.edges = view<EdgeSegment>(run, 8, segment);
        r.addMode = in.ConsumeIntegral<uint8_t>();
        r.useNoise = in.ConsumeIntegral<uint8_t>();
        r.noiseScale = any_float(in, -10, 100);
        r.falloffDistance = any_float(in, -5, 50);
        r.bounds = rect(in);
        // Capped by the number of points, so the job is never asked to run past the array.
        const int32_t count = any_count(in, n);
        run.parallel("PolygonWeightStampJob", r, count);
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
