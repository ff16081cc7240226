// The ray casts (nearest hit, all hits) over fuzzed rays and hierarchies the host builds from
// fuzzed triangle soups (none, one, many, degenerate ones), plus the two empty hierarchies.
// Besides the two builds agreeing, every output byte must be the literal walk's (the
// stackless walk by parent links, one node per step, in the tests' scene header).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/geometry_scenes.h"

#include "scatter_host/triangle_hierarchy.h"
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

struct Hierarchy {
    ArrayView<HierarchyNode> nodes;
    ArrayView<HierarchyTriangle> triangles;
};

// Finite corners (the host refuses others), often on a coarse lattice so that triangles
// share edges and rays graze them.
float corner(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? float(in.ConsumeIntegralInRange<int>(-4, 4))
                            : in.ConsumeFloatingPointInRange<float>(-50.0f, 50.0f);
}

Hierarchy hierarchy(Run& run) {
    FuzzedDataProvider& in = run.in;
    const int32_t triangles = any_length(in, 24);
    std::vector<Float3> corners(size_t(triangles) * 3);
    for (Float3& c : corners) c = {corner(in), corner(in), corner(in)};
    std::vector<uint8_t> tags(static_cast<size_t>(triangles));
    for (uint8_t& t : tags) t = in.ConsumeIntegral<uint8_t>();
    host::TriangleHierarchy h = host::TriangleHierarchy::build({corners, {}, tags}, {.threads = 1});
    Hierarchy out;
    out.nodes = run.array<HierarchyNode>(int32_t(h.nodes().size()));
    std::copy(h.nodes().begin(), h.nodes().end(), out.nodes.data);
    out.triangles = run.array<HierarchyTriangle>(int32_t(h.triangles().size()));
    std::copy(h.triangles().begin(), h.triangles().end(), out.triangles.data);
    if (!h.nodes().empty() && in.ConsumeIntegralInRange<int>(0, 15) == 0)
        out.nodes.data[0].isLeaf = 1;  // a root flagged a leaf: the empty hierarchy
    for (int32_t i = 0; i < out.triangles.length; ++i)  // any normal length, sometimes flipped
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
            out.triangles.data[i].normal = any_float3(in);
    return out;
}

RayRecord ray(FuzzedDataProvider& in) {
    RayRecord r{};
    r.origin = any_float3(in, -60, 60);
    r.direction = in.ConsumeBool() ? Float3{0, -1, 0} : any_float3(in, -1, 1);
    r.enabled = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? any_int(in) : 1;
    return r;
}

template <class T>
std::vector<T> vector_of(ArrayView<T> v) {
    return std::vector<T>(v.data, v.data + v.length);
}

void expect_literal(const char* what, const void* expected, const void* got, size_t bytes) {
    if (bytes == 0 || std::memcmp(expected, got, bytes) == 0) return;
    std::fprintf(stderr, "ray casts: %s differ from the literal walk\n", what);
    std::abort();
}

void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    const bool all = in.ConsumeBool();
    const Hierarchy h = hierarchy(run);
    const int32_t n = any_length(in, 48);
    if (all) {
        AllRayHitsRecord r{};
        r.rays = run.array<RayRecord>(n, ray);
        r.hits = run.list_of(any_length(in, 3), any_bytes<RayHit>);
        r.nodes = h.nodes;
        r.triangles = h.triangles;
        r.lastHits = run.array<RayHit>(n, any_bytes<RayHit>);
        std::vector<RayHit> list(r.hits.list->data, r.hits.list->data + r.hits.list->length);
        std::vector<RayHit> last = vector_of(r.lastHits);
        test::literal_all_hits(vector_of(h.nodes), vector_of(h.triangles), vector_of(r.rays),
                               list, last);
        run.single("AllRayHitsJob", r);
        // A growth the harness makes fail stops the list early: it then holds a prefix of the
        // literal walk's (the exact stopping point is the tests' business).
        const size_t listed = size_t(r.hits.list->length);
        if (listed > list.size()) {
            std::fprintf(stderr, "ray casts: %zu hits listed, the literal walk lists %zu\n",
                         listed, list.size());
            std::abort();
        }
        expect_literal("listed hits", list.data(), r.hits.list->data, listed * sizeof(RayHit));
        if (listed == list.size())
            expect_literal("lastHits", last.data(), r.lastHits.data, last.size() * sizeof(RayHit));
    } else {
        NearestRayHitRecord r{};
        r.rays = run.array<RayRecord>(n, ray);
        r.hits = run.array<RayHit>(n, any_bytes<RayHit>);
        r.nodes = h.nodes;
        r.triangles = h.triangles;
        r.lastHits = run.array<RayHit>(n, any_bytes<RayHit>);
        // Often runs of rays that share a direction, as rays cast side by side do, now and
        // then one that does not, or one with a component's sign flipped (0 to -0).
        if (in.ConsumeBool())
            for (int32_t i = 1; i < n; ++i) {
                const int pick = in.ConsumeIntegralInRange<int>(0, 7);
                if (pick == 0) continue;
                Float3& d = r.rays.data[i].direction;
                d = r.rays.data[i - 1].direction;
                if (pick == 1) {
                    float& c = (&d.x)[in.ConsumeIntegralInRange<int>(0, 2)];
                    c = -c;
                }
            }
        const int32_t count = any_count(in, n);
        std::vector<RayRecord> rays = vector_of(r.rays);
        rays.resize(size_t(count));
        std::vector<RayHit> hits = vector_of(r.hits), last = vector_of(r.lastHits);
        test::literal_nearest(vector_of(h.nodes), vector_of(h.triangles), rays, hits, last);
        run.parallel("NearestRayHitJob", r, count);
        expect_literal("hits", hits.data(), r.hits.data, hits.size() * sizeof(RayHit));
        expect_literal("lastHits", last.data(), r.lastHits.data, last.size() * sizeof(RayHit));
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
