// Box height fitting: to a host-built hierarchy's column, to a height range (both exports)
// and to a heightmap, over fuzzed boxes, bounds, spacings and maps.
#include <vector>

#include "scatter_host/triangle_hierarchy.h"
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

// About one box in six has its centre height overwritten after the draw. The second vector starts
// at -2, so negative components reach the jobs too.
BoundsBox box(FuzzedDataProvider& in) {
    BoundsBox b{any_float3(in, -60, 60), any_float3(in, -2, 30)};
    if (in.ConsumeIntegralInRange<int>(0, 5) == 0) b.center.y = -100000.0f;  // unset
    return b;
}

// The last two values are side lengths and can fall to -10, so empty and inverted rectangles
// occur.
GroundRect rect(FuzzedDataProvider& in) {
    return {any_float(in, -60, 60), any_float(in, -60, 60), any_float(in, -10, 120),
            any_float(in, -10, 120)};
}

// Half the draws snap to multiples of 8 from -32 to 32, which makes repeated corners and flat or
// degenerate triangles likely.
float corner(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? float(in.ConsumeIntegralInRange<int>(-4, 4)) * 8.0f
                            : in.ConsumeFloatingPointInRange<float>(-50.0f, 50.0f);
}

void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    // 0 fits to a hierarchy, 3 to a heightmap; 1 and 2 share one record and differ only in the
    // export run.
    const int job = in.ConsumeIntegralInRange<int>(0, 3);
    const int32_t n = any_length(in, 64);
    const int32_t count = any_count(in, n);
    if (job == 0) {
        const int32_t triangles = any_length(in, 24);
        std::vector<Float3> corners(size_t(triangles) * 3);
        for (Float3& c : corners) c = {corner(in), corner(in), corner(in)};
        host::TriangleHierarchy h =
            host::TriangleHierarchy::build({corners, {}, {}}, {.threads = 1});
        FitBoundsToHierarchyRecord r{};
        r.boxes = run.array<BoundsBox>(n, box);
        // Sized from the built hierarchy, since the copy below fills exactly that many nodes.
        r.nodes = run.array<HierarchyNode>(int32_t(h.nodes().size()));
        std::copy(h.nodes().begin(), h.nodes().end(), r.nodes.data);
        r.bounds = rect(in);
        run.parallel("FitBoundsToHierarchyJob", r, count);
    } else if (job == 3) {
        FitBoundsToHeightmapRecord r{};
        // Comes before the heights, whose length is the sample count returned here.
        const int32_t samples = run.grid(r.heightmapWidth, r.heightmapHeight, 14);
        r.heights = run.floats(samples, -10, 10);
        r.boxes = run.array<BoundsBox>(n, box);
        r.heightmapScale = any_float3(in, -2, 10);
        r.bounds = rect(in);
        r.terrainPosition = any_float3(in, -30, 30);
        r.minTopHeight = any_float(in, -20, 20);
        run.parallel("FitBoundsToHeightmapJob", r, count);
    } else {
        MergeHeightRangeRecord r{};
        r.boxes = run.array<BoundsBox>(n, box);
        r.bounds = rect(in);
        // Drawn independently of maxY, so the range may be inverted, such as 20 to -20.
        r.minY = any_float(in, -50, 50);
        r.maxY = any_float(in, -50, 50);
        // The two exports of the same job.
        run.parallel(
            job == 1 ? "cc6752b0f88d641a41226cc6796fc52b" : "ea8f6f5790de4b9af322275878ae38ce", r,
            count);
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
