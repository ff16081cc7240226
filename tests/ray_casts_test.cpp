// NearestRayHitJob and AllRayHitsJob: the front-face test's cases, the walk's order (ties, a
// leaf listed twice, the near child by the direction's sign), the empty hierarchies, every
// output byte against the literal stackless walk over a table of adversarial scenes, then
// randomized scenes built by the host's builder against a brute-force reference, and against
// Embree where it is installed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "geometry_scenes.h"
#include "scatter/ray_casts.h"
#include "scatter_host/lists.h"
#include "support/compare.h"
#include "support/memory_checked.h"

#ifdef SCATTER_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

namespace scatter {
namespace {

using test::ray;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Scene {
    std::vector<HierarchyNode> nodes;
    std::vector<HierarchyTriangle> triangles;
};

HierarchyTriangle triangle(Float3 a, Float3 b, Float3 c, Float3 normal, int32_t tag = 0) {
    return {a, b, c, normal, tag};
}
// The unit triangle in the z = 0 plane, front side +z.
HierarchyTriangle unit_triangle(Float3 normal = {0, 0, 1}, int32_t tag = 0x1234) {
    return triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, normal, tag);
}

HierarchyNode leaf(int32_t index, int32_t parent, int32_t tri, const HierarchyTriangle& t) {
    const Float3 lo = {std::min({t.corner0.x, t.corner1.x, t.corner2.x}),
                       std::min({t.corner0.y, t.corner1.y, t.corner2.y}),
                       std::min({t.corner0.z, t.corner1.z, t.corner2.z})};
    const Float3 hi = {std::max({t.corner0.x, t.corner1.x, t.corner2.x}),
                       std::max({t.corner0.y, t.corner1.y, t.corner2.y}),
                       std::max({t.corner0.z, t.corner1.z, t.corner2.z})};
    HierarchyNode n = test::hierarchy_node(index, parent, lo, hi);
    n.triangle = tri;
    n.isLeaf = 1;
    n.child0 = n.child1 = 12345;  // never read
    return n;
}
HierarchyNode interior(int32_t index, int32_t parent, int32_t c0, int32_t c1, int32_t axis) {
    HierarchyNode n = test::hierarchy_node(index, parent, {-10, -10, -10}, {10, 10, 10});
    n.child0 = c0;
    n.child1 = c1;
    n.splitAxis = axis;
    return n;
}

// Root (node 0) with leaf 1 (triangle a) as child0 and leaf 2 (triangle b) as child1.
Scene two_leaves(const HierarchyTriangle& a, const HierarchyTriangle& b, int32_t axis) {
    return {{interior(0, 0, 1, 2, axis), leaf(1, 0, 0, a), leaf(2, 0, 1, b)}, {a, b}};
}
Scene one_leaf_twice(const HierarchyTriangle& t) {
    return {{interior(0, 0, 1, 1, 0), leaf(1, 0, 0, t)}, {t}};
}
Scene built(const test::Mesh& mesh) {
    host::TriangleHierarchy h = host::TriangleHierarchy::build(mesh.soup());
    return {{h.nodes().begin(), h.nodes().end()}, {h.triangles().begin(), h.triangles().end()}};
}

// What the host fills hits and lastHits with, to see which ones a job wrote.
RayHit untouched() {
    RayHit h{};
    h.distance = -7.0f;
    h.tag = 0xEE;
    h.zero[0] = 0xEE;
    return h;
}
RayHit empty_hit() {
    RayHit h{};
    h.distance = -1.0f;
    return h;
}

bool same(const RayHit& a, const RayHit& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Nearest {
    std::vector<RayHit> hits, lastHits;
};

// NearestRayHitJob in every build under every schedule (all must agree).
Nearest nearest(Scene& scene, std::vector<RayRecord> rays) {
    const size_t n = rays.size();
    const std::vector<uint8_t> out =
        test::same_everywhere("NearestRayHitJob", [&](JobEntry e, const host::Schedule& s) {
            std::vector<RayHit> hits(n, untouched()), last(n, untouched());
            NearestRayHitRecord r{host::view(rays), host::view(hits), host::view(scene.nodes),
                                  host::view(scene.triangles), host::view(last)};
            test::host().run_parallel(e, r, int32_t(n), s);
            hits.insert(hits.end(), last.begin(), last.end());
            return test::bytes_of(hits);
        });
    Nearest result{std::vector<RayHit>(n), std::vector<RayHit>(n)};
    if (n > 0) {
        std::memcpy(result.hits.data(), out.data(), n * sizeof(RayHit));
        std::memcpy(result.lastHits.data(), out.data() + n * sizeof(RayHit), n * sizeof(RayHit));
    }
    return result;
}

struct AllHits {
    std::vector<RayHit> hits, lastHits;
};

AllHits all_hits(Scene& scene, std::vector<RayRecord> rays) {
    const size_t n = rays.size();
    AllHits result;
    test::same_in_all_builds("AllRayHitsJob", [&](JobEntry e) {
        host::List<RayHit> hits(test::host());
        std::vector<RayHit> last(n, untouched());
        AllRayHitsRecord r{host::view(rays), hits.ref(), host::view(scene.nodes),
                           host::view(scene.triangles), host::view(last)};
        test::host().run_single(e, r);
        result = {hits.to_vector(), last};
        std::vector<RayHit> all = result.hits;
        all.insert(all.end(), last.begin(), last.end());
        return test::bytes_of(all);
    });
    return result;
}

RayHit hit_at(Float3 p, Float3 n, float d, uint8_t tag) {
    RayHit h{};
    h.point = p;
    h.normal = n;
    h.distance = d;
    h.tag = tag;
    return h;
}

// ---- The front-face test ----------------------------------------------------------------

TEST(RayCasts, FrontFaceTestCases) {
    struct Case {
        const char* what;
        Float3 normal;
        RayRecord ray;
        bool hits;
        RayHit expected;
    };
    const RayHit down = hit_at({0.2f, 0.2f, 0}, {0, 0, 1}, 1.0f, 0x34);
    const Case cases[] = {
        {"from the front, unit direction", {0, 0, 1}, ray({0.2f, 0.2f, 1}, {0, 0, -1}), true, down},
        {"the normal's length does not count",
         {0, 0, 5},
         ray({0.2f, 0.2f, 1}, {0, 0, -1}),
         true,
         down},
        {"distance is the ray parameter",
         {0, 0, 1},
         ray({0.2f, 0.2f, 1}, {0, 0, -2}),
         true,
         hit_at({0.2f, 0.2f, 0}, {0, 0, 1}, 0.5f, 0x34)},
        {"pointing away", {0, 0, 1}, ray({0.2f, 0.2f, 1}, {0, 0, 2}), false, {}},
        {"from the back", {0, 0, 1}, ray({0.2f, 0.2f, -1}, {0, 0, 1}), false, {}},
        {"parallel to the plane", {0, 0, 1}, ray({-1, 0.2f, 0}, {1, 0, 0}), false, {}},
        {"line misses the triangle", {0, 0, 1}, ray({0.8f, 0.8f, 1}, {0, 0, -1}), false, {}},
        {"through a corner", {0, 0, 1}, ray({1, 0, 1}, {0, 0, -1}), false, {}},
        {"along an edge's line", {0, 0, 1}, ray({0.5f, 0, 1}, {0, 0, -1}), false, {}},
        {"slanted, negative zero components",
         {0, 0, 1},
         ray({0.1f, 0.1f, 2}, {-0.0f, 0.05f, -1}),
         true,
         hit_at({0.1f, 0.1f + 2.0f * 0.05f, 0}, {0, 0, 1}, 2.0f, 0x34)},
        {"NaN direction", {0, 0, 1}, ray({0.2f, 0.2f, 1}, {kNaN, 0, -1}), false, {}},
        {"NaN origin", {0, 0, 1}, ray({0.2f, kNaN, 1}, {0, 0, -1}), false, {}},
        {"direction whose length is infinite",
         {0, 0, 1},
         ray({0.2f, 0.2f, 1}, {0, 0, -kInf}),
         true,
         hit_at({0.2f, 0.2f, kNaN}, {0, 0, 1}, 0.0f, 0x34)},
    };
    for (const Case& c : cases) {
        Scene scene = one_leaf_twice(unit_triangle(c.normal));
        const Nearest n = nearest(scene, {c.ray});
        const AllHits a = all_hits(scene, {c.ray});
        if (!c.hits) {
            EXPECT_TRUE(same(n.hits[0], untouched())) << c.what;
            EXPECT_TRUE(same(n.lastHits[0], untouched())) << c.what;
            EXPECT_TRUE(a.hits.empty()) << c.what;
            continue;
        }
        if (std::isnan(c.expected.point.z)) {
            // 0 * infinity: the point is NaN where the direction is infinite.
            EXPECT_EQ(n.hits[0].distance, 0.0f) << c.what;
            EXPECT_TRUE(std::isnan(n.hits[0].point.z)) << c.what;
            continue;
        }
        EXPECT_TRUE(same(n.hits[0], c.expected)) << c.what;
        EXPECT_TRUE(same(n.lastHits[0], c.expected)) << c.what;
        // The leaf is listed twice, so every hit comes twice.
        ASSERT_EQ(a.hits.size(), 2u) << c.what;
        EXPECT_TRUE(same(a.hits[0], c.expected)) << c.what;
        EXPECT_TRUE(same(a.hits[1], c.expected)) << c.what;
    }
}

TEST(RayCasts, SwitchedOffRaysGetTheEmptyHitOrNothing) {
    Scene scene = one_leaf_twice(unit_triangle());
    const std::vector<RayRecord> rays = {ray({0.2f, 0.2f, 1}, {0, 0, -1}, 0),
                                         ray({0.2f, 0.2f, 1}, {0, 0, -1}, -5),
                                         ray({0.2f, 0.2f, 1}, {0, 0, -1}, 0)};
    const Nearest n = nearest(scene, rays);
    EXPECT_TRUE(same(n.hits[0], empty_hit()));
    EXPECT_TRUE(same(n.lastHits[0], untouched()));
    EXPECT_EQ(n.hits[1].distance, 1.0f);  // any nonzero value casts
    EXPECT_TRUE(same(n.hits[2], empty_hit()));
    const AllHits a = all_hits(scene, rays);
    EXPECT_EQ(a.hits.size(), 2u);
    EXPECT_TRUE(same(a.lastHits[0], untouched()));
    EXPECT_TRUE(same(a.lastHits[2], untouched()));
    // Switched-off rays read no node: a host may pass no hierarchy with them.
    Scene none;
    const std::vector<RayRecord> off = {rays[0], rays[2]};
    EXPECT_TRUE(same(nearest(none, off).hits[1], empty_hit()));
    EXPECT_TRUE(all_hits(none, off).hits.empty());
}

TEST(RayCasts, ARayThroughASharedEdgeHitsNeitherTriangle) {
    // A quad split along its diagonal; the ray passes exactly through the diagonal.
    const HierarchyTriangle lower = triangle({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 1}, 1);
    const HierarchyTriangle upper = triangle({0, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, 2);
    Scene scene = two_leaves(lower, upper, 0);
    const std::vector<RayRecord> rays = {ray({0.5f, 0.5f, 1}, {0, 0, -1}),
                                         ray({0.6f, 0.4f, 1}, {0, 0, -1}),
                                         ray({0.4f, 0.6f, 1}, {0, 0, -1})};
    const Nearest n = nearest(scene, rays);
    EXPECT_TRUE(same(n.hits[0], untouched()));
    EXPECT_EQ(n.hits[1].tag, 1);
    EXPECT_EQ(n.hits[2].tag, 2);
    EXPECT_EQ(all_hits(scene, rays).hits.size(), 2u);
}

// ---- The walk's order ---------------------------------------------------------------------

TEST(RayCasts, EqualDistancesKeepTheFirstFoundAndTheNearChildComesFirst) {
    // Two copies of one triangle: equally near. Which comes first is decided by the sign of
    // the direction along the root's split axis (x): not negative (also -0) visits child0.
    const HierarchyTriangle a = unit_triangle({0, 0, 1}, 0xA1);
    const HierarchyTriangle b = unit_triangle({0, 0, 2}, 0xB2);
    Scene scene = two_leaves(a, b, 0);
    struct Case {
        const char* what;
        float dx;
        uint8_t first, second;
    } cases[] = {{"positive x", 0.01f, 0xA1, 0xB2},
                 {"zero x", 0.0f, 0xA1, 0xB2},
                 {"negative zero x", -0.0f, 0xA1, 0xB2},
                 {"negative x", -0.01f, 0xB2, 0xA1}};
    for (const Case& c : cases) {
        const RayRecord r = ray({0.2f, 0.2f, 1}, {c.dx, 0, -1});
        const Nearest n = nearest(scene, {r});
        EXPECT_EQ(n.hits[0].tag, c.first) << c.what;
        EXPECT_EQ(n.lastHits[0].tag, c.second) << c.what;
        const AllHits all = all_hits(scene, {r});
        ASSERT_EQ(all.hits.size(), 2u) << c.what;
        EXPECT_EQ(all.hits[0].tag, c.first) << c.what;
        EXPECT_EQ(all.hits[1].tag, c.second) << c.what;
        EXPECT_EQ(all.hits[0].distance, all.hits[1].distance) << c.what;
    }
}

TEST(RayCasts, NearerHitsReplaceFartherOnesAndLastHitsKeepsTheLastFound) {
    // child0 is visited first but lies farther along the ray.
    const HierarchyTriangle far = triangle({0, 0, -1}, {1, 0, -1}, {0, 1, -1}, {0, 0, 1}, 1);
    const HierarchyTriangle near = triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2);
    Scene scene = two_leaves(far, near, 2);  // split on z; dz < 0 visits child1 (near) first
    const Nearest down = nearest(scene, {ray({0.2f, 0.2f, 1}, {0, 0, -1})});
    EXPECT_EQ(down.hits[0].tag, 2);
    EXPECT_EQ(down.lastHits[0].tag, 1);
    scene.nodes[0].splitAxis = 0;  // dx = 0: child0 (far) first, then the nearer one
    const Nearest flipped = nearest(scene, {ray({0.2f, 0.2f, 1}, {0, 0, -1})});
    EXPECT_EQ(flipped.hits[0].tag, 2);
    EXPECT_EQ(flipped.lastHits[0].tag, 2);
}

TEST(RayCasts, EmptyHierarchiesFindNothing) {
    const HierarchyTriangle t = unit_triangle();
    Scene selfChild = {{interior(0, 0, 0, 0, 0)}, {t}};
    // Only the near child is checked: child1 is a real leaf, but rays with dx >= 0 start at
    // child0, the root itself.
    Scene nearIsSelf = {{interior(0, 0, 0, 1, 0), leaf(1, 0, 0, t)}, {t}};
    HierarchyNode rootLeaf = leaf(0, 0, 0, t);
    Scene leafRoot = {{rootLeaf}, {t}};
    for (Scene* scene : {&selfChild, &nearIsSelf, &leafRoot}) {
        const RayRecord r = ray({0.2f, 0.2f, 1}, {0, 0, -1});
        const Nearest n = nearest(*scene, {r});
        EXPECT_TRUE(same(n.hits[0], untouched()));
        EXPECT_TRUE(same(n.lastHits[0], untouched()));
        EXPECT_TRUE(all_hits(*scene, {r}).hits.empty());
    }
}

TEST(RayCasts, TheSlabTestEntersEveryBoxTheLineCrosses) {
    // One leaf whose box is set apart from its triangle, and axis-parallel rays (inverse
    // components infinite): the box alone decides whether the triangle is tested.
    struct Case {
        const char* what;
        Float3 lo, hi;
        bool found;
    } cases[] = {
        {"box around the triangle", {0, 0, 0}, {1, 1, 0}, true},
        {"box beside the line along x", {0.3f, 0, 0}, {1, 1, 0}, false},
        {"box beside the line along y", {0, -1, 0}, {1, 0.1f, 0}, false},
        {"line in the box's min x plane (0 * inf is passed over)", {0.2f, 0, 0}, {1, 1, 0}, true},
        {"line in the box's max x plane", {0, 0, 0}, {0.2f, 1, 0}, true},
        {"box behind the origin: the interval is not clipped", {0, 0, 6}, {1, 1, 7}, true},
        {"box beyond the triangle along the ray", {0, 0, -9}, {1, 1, -8}, true},
    };
    for (const Case& c : cases) {
        Scene scene = one_leaf_twice(unit_triangle());
        scene.nodes[1].boundsMin = c.lo;
        scene.nodes[1].boundsMax = c.hi;
        const Nearest n = nearest(scene, {ray({0.2f, 0.2f, 5}, {0, -0.0f, -1})});
        EXPECT_EQ(n.hits[0].distance, c.found ? 5.0f : -7.0f) << c.what;
    }
}

// ---- Against the brute-force reference -------------------------------------------------

// Hits of the same ray as sortable bytes.
std::vector<std::vector<uint8_t>> sorted_records(const std::vector<RayHit>& hits) {
    std::vector<std::vector<uint8_t>> out;
    for (const RayHit& h : hits)
        out.emplace_back(reinterpret_cast<const uint8_t*>(&h),
                         reinterpret_cast<const uint8_t*>(&h) + sizeof h);
    std::sort(out.begin(), out.end());
    return out;
}

// The hit point lies at least `margin` inside its leaf box (and so inside every box above
// it): the slab tests cannot lose it to rounding.
bool well_inside(const RayHit& h, const HierarchyTriangle& t, float margin) {
    const float lo[3] = {std::min({t.corner0.x, t.corner1.x, t.corner2.x}),
                         std::min({t.corner0.y, t.corner1.y, t.corner2.y}),
                         std::min({t.corner0.z, t.corner1.z, t.corner2.z})};
    const float hi[3] = {std::max({t.corner0.x, t.corner1.x, t.corner2.x}),
                         std::max({t.corner0.y, t.corner1.y, t.corner2.y}),
                         std::max({t.corner0.z, t.corner1.z, t.corner2.z})};
    const float p[3] = {h.point.x, h.point.y, h.point.z};
    for (int k = 0; k < 3; ++k)
        if (hi[k] - lo[k] > 2 * margin && !(p[k] > lo[k] + margin && p[k] < hi[k] - margin))
            return false;
    return true;
}

// Every ray's hits equal the reference's (as a set, with the nearest one and the last one
// among them) wherever `exact` says the slab tests cannot drop one; elsewhere the walk's hits
// are a subset. Returns how many rays were compared exactly.
int compare_with_reference(Scene& scene, const std::vector<RayRecord>& rays, bool allExact,
                           float margin) {
    const Nearest n = nearest(scene, rays);
    const AllHits all = all_hits(scene, rays);
    size_t cursor = 0;
    int exactRays = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
        const std::vector<test::ReferenceHit> ref = test::reference_hits(rays[i], scene.triangles);
        bool exact = allExact;
        if (!exact) {
            exact = true;
            for (const test::ReferenceHit& r : ref)
                exact = exact && well_inside(r.hit, scene.triangles[size_t(r.triangle)], margin);
        }
        std::vector<RayHit> refHits;
        for (const test::ReferenceHit& r : ref) refHits.push_back(r.hit);
        const auto refSorted = sorted_records(refHits);
        // This ray's part of the list: as many as the walk found, which lastHits tells apart
        // from the next ray's only through the reference; take the reference's count when
        // exact and otherwise the longest prefix that is a subset.
        size_t count = 0;
        if (exact) {
            count = ref.size();
        } else {
            while (cursor + count < all.hits.size() &&
                   std::binary_search(refSorted.begin(), refSorted.end(),
                                      sorted_records({all.hits[cursor + count]})[0]) &&
                   count < ref.size())
                ++count;
        }
        if (cursor + count > all.hits.size()) {
            ADD_FAILURE() << "ray " << i << ": fewer hits listed than the reference has";
            return exactRays;
        }
        const std::vector<RayHit> mine(all.hits.begin() + ptrdiff_t(cursor),
                                       all.hits.begin() + ptrdiff_t(cursor + count));
        cursor += count;
        if (exact) {
            ++exactRays;
            EXPECT_EQ(sorted_records(mine), refSorted) << "ray " << i;
        }
        if (ref.empty()) {
            EXPECT_TRUE(same(n.hits[i], untouched())) << "ray " << i;
            EXPECT_TRUE(same(n.lastHits[i], untouched())) << "ray " << i;
            continue;
        }
        float best = std::numeric_limits<float>::max();
        for (const RayHit& h : refHits) best = std::min(best, h.distance);
        if (exact) {
            EXPECT_EQ(n.hits[i].distance, best) << "ray " << i;
        }
        if (!same(n.hits[i], untouched())) {
            EXPECT_TRUE(std::binary_search(refSorted.begin(), refSorted.end(),
                                           sorted_records({n.hits[i]})[0]))
                << "ray " << i;
        }
        if (exact && !mine.empty()) {
            EXPECT_TRUE(same(n.lastHits[i], mine.back())) << "ray " << i;
            EXPECT_TRUE(same(all.lastHits[i], mine.back())) << "ray " << i;
        }
    }
    EXPECT_EQ(cursor, all.hits.size());
    return exactRays;
}

TEST(RayCasts, HeightFieldDownRaysMatchTheReferenceExactly) {
    // Straight-down rays: every slab test is exact, so the walk finds every reference hit.
    // Origins on grid lines and vertices run along edges and through corners.
    const test::Mesh mesh = test::height_field(24, 1.0f, 0.5f, 11);
    Scene scene = built(mesh);
    std::vector<RayRecord> rays = test::down_rays(1500, 24.0f, 50.0f, 3);
    for (int k = 0; k <= 24; k += 3) {
        rays.push_back(ray({float(k), 50, 7.5f}, {0, -1, 0}));
        rays.push_back(ray({float(k), 50, float(k)}, {0, -1, 0}));
        rays.push_back(ray({float(k) + 0.25f, 50, float(k) + 0.25f}, {-0.0f, -1, -0.0f}));
    }
    rays.push_back(ray({-1, 50, 3}, {0, -1, 0}));
    rays.push_back(ray({3, -50, 3}, {0, 1, 0}));  // from below: back faces only
    EXPECT_EQ(compare_with_reference(scene, rays, true, 0.0f), int(rays.size()));
}

TEST(RayCasts, RandomSoupsMatchTheReference) {
    struct Case {
        const char* what;
        int triangles;
        float extent;
    } cases[] = {{"small triangles", 3000, 0.6f}, {"large overlapping triangles", 400, 4.0f}};
    for (const Case& c : cases) {
        const test::Mesh mesh = test::random_soup(c.triangles, 10.0f, c.extent, 5);
        Scene scene = built(mesh);
        const std::vector<RayRecord> rays = test::random_rays(1500, 10.0f, 9);
        const int exact = compare_with_reference(scene, rays, false, 1e-3f);
        EXPECT_GT(exact, 1400) << c.what;
    }
}

TEST(RayCasts, SlantedRaysOverAHeightField) {
    const test::Mesh mesh = test::height_field(32, 0.5f, 0.3f, 2);
    Scene scene = built(mesh);
    std::vector<RayRecord> rays = test::random_rays(1500, 16.0f, 4);
    for (RayRecord& r : rays) r.origin.y = 8.0f + r.origin.y;
    EXPECT_GT(compare_with_reference(scene, rays, false, 1e-3f), 1400);
}

// ---- Against the literal walk --------------------------------------------------------------
// The library may find the walk's hits however it likes, but every byte it writes must be the
// literal walk's: the nearest hit among ties, lastHits and the list order included.

// A hierarchy of any shape over the triangles: each interior node splits its triangles at a
// random point, often one off either end (so chains run deep), with its children in either
// order and a random split axis; boxes enclose exactly.
Scene random_shape(std::vector<HierarchyTriangle> tris, uint32_t seed, int chainPercent) {
    Scene scene;
    scene.triangles = std::move(tris);
    std::mt19937 rng(seed);
    std::vector<int32_t> order(scene.triangles.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = int32_t(k);
    std::shuffle(order.begin(), order.end(), rng);
    // Builds [begin, end) of order under `parent`; returns the node's index.
    const auto build = [&](auto&& self, size_t begin, size_t end, int32_t parent) -> int32_t {
        const int32_t index = int32_t(scene.nodes.size());
        if (end - begin == 1) {
            const int32_t t = order[begin];
            scene.nodes.push_back(leaf(index, parent, t, scene.triangles[size_t(t)]));
            return index;
        }
        scene.nodes.push_back(interior(index, parent, 0, 0, int32_t(rng() % 3)));
        const size_t n = end - begin;
        size_t mid = begin + 1 + rng() % (n - 1);
        if (int(rng() % 100) < chainPercent) mid = rng() % 2 ? begin + 1 : end - 1;
        int32_t a = self(self, begin, mid, index), b = self(self, mid, end, index);
        if (rng() % 2) std::swap(a, b);
        HierarchyNode& node = scene.nodes[size_t(index)];
        node.child0 = a;
        node.child1 = b;
        const HierarchyNode &x = scene.nodes[size_t(a)], &y = scene.nodes[size_t(b)];
        node.boundsMin = {std::min(x.boundsMin.x, y.boundsMin.x),
                          std::min(x.boundsMin.y, y.boundsMin.y),
                          std::min(x.boundsMin.z, y.boundsMin.z)};
        node.boundsMax = {std::max(x.boundsMax.x, y.boundsMax.x),
                          std::max(x.boundsMax.y, y.boundsMax.y),
                          std::max(x.boundsMax.z, y.boundsMax.z)};
        return index;
    };
    build(build, 0, order.size(), 0);
    return scene;
}

std::vector<HierarchyTriangle> triangles_of(const test::Mesh& mesh) {
    return built(mesh).triangles;
}

// Rays that find the walk's corners: through vertices and along edges (axis-parallel, so they
// meet them exactly), grazing along edges and within planes, from inside node boxes, with
// zero, negative-zero, NaN, infinite, tiny and huge direction components, NaN and infinite
// origins, and switched off.
std::vector<RayRecord> adversarial_rays(const Scene& scene, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    const HierarchyNode& root = scene.nodes[0];
    const Float3 lo = root.boundsMin, hi = root.boundsMax;
    const Float3 extent = test::sub3(hi, lo);
    const float largest = std::max({extent.x, extent.y, extent.z});
    const Float3 size = {std::max(extent.x, 0.5f * largest), std::max(extent.y, 0.5f * largest),
                         std::max(extent.z, 0.5f * largest)};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), signed_unit(-1.0f, 1.0f);
    const auto anywhere = [&] {
        return Float3{lo.x + size.x * (1.5f * unit(rng) - 0.25f),
                      lo.y + size.y * (1.5f * unit(rng) - 0.25f),
                      lo.z + size.z * (1.5f * unit(rng) - 0.25f)};
    };
    const auto any_direction = [&] {
        return Float3{signed_unit(rng), signed_unit(rng), signed_unit(rng)};
    };
    const auto corner = [&](const HierarchyTriangle& t, int k) {
        return k == 0 ? t.corner0 : k == 1 ? t.corner1 : t.corner2;
    };
    const float special[] = {0.0f, -0.0f, kNaN, kInf, -kInf, 1e-30f, -1e30f, 1e-40f};
    std::vector<RayRecord> rays;
    for (int i = 0; i < n; ++i) {
        const HierarchyTriangle& t = scene.triangles[rng() % scene.triangles.size()];
        const Float3 a = corner(t, int(rng() % 3)), b = corner(t, int(rng() % 3));
        const float away = (0.5f + unit(rng)) * std::max({size.x, size.y, size.z, 1.0f});
        const int axis = int(rng() % 3);
        const float sign = rng() % 2 ? 1.0f : -1.0f;
        Float3 dir = {0, 0, 0};
        (&dir.x)[axis] = sign;
        RayRecord r = ray(anywhere(), any_direction());
        switch (rng() % 8) {
            case 0: break;
            case 1:  // through a vertex, along an axis
            case 2: {  // through an edge's midpoint
                Float3 p = a;
                if (rng() % 2) p = {0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z)};
                r.origin = p;
                (&r.origin.x)[axis] = (&p.x)[axis] - sign * away;
                r.direction = dir;
                break;
            }
            case 3:  // along an edge's line, or in the triangle's plane
                r.origin = a;
                r.direction = test::sub3(b, a);
                if (rng() % 2) {
                    const Float3 c = corner(t, int(rng() % 3));
                    r.origin = {a.x - 0.5f * (c.x - a.x), a.y - 0.5f * (c.y - a.y),
                                a.z - 0.5f * (c.z - a.z)};
                }
                break;
            case 4: {  // from inside a node's box
                const HierarchyNode& node = scene.nodes[rng() % scene.nodes.size()];
                r.origin = {0.5f * (node.boundsMin.x + node.boundsMax.x),
                            0.5f * (node.boundsMin.y + node.boundsMax.y),
                            0.5f * (node.boundsMin.z + node.boundsMax.z)};
                break;
            }
            case 5:  // special direction components
                for (int k = 0; k < 3; ++k)
                    if (rng() % 2) (&r.direction.x)[k] = special[rng() % std::size(special)];
                break;
            case 6:  // special origin components
                (&r.origin.x)[axis] = rng() % 2 ? kNaN : sign * kInf;
                break;
            default:
                r.enabled = rng() % 2 ? 0 : int32_t(rng());
        }
        rays.push_back(r);
    }
    return rays;
}

// Runs of rays cast side by side (as rays in grid order are), which the library may walk
// together: runs of any length, so they start and end anywhere in a group; a shared direction
// (often straight down) with, here and there, a ray whose signs differ, a NaN, zero or
// negative-zero component, or a ray switched off; origins close together or far apart (paths
// that part at the root); and runs where all rays meet the first leaf but one, which meets the
// last.
std::vector<RayRecord> coherent_rays(const Scene& scene, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    const Float3 lo = scene.nodes[0].boundsMin, hi = scene.nodes[0].boundsMax;
    const Float3 extent = test::sub3(hi, lo);
    const float size = std::max({extent.x, extent.y, extent.z, 1e-30f});
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), signed_unit(-1.0f, 1.0f);
    const auto centre = [](const HierarchyTriangle& t) {
        return Float3{(t.corner0.x + t.corner1.x + t.corner2.x) / 3.0f,
                      (t.corner0.y + t.corner1.y + t.corner2.y) / 3.0f,
                      (t.corner0.z + t.corner1.z + t.corner2.z) / 3.0f};
    };
    // The first and the last leaf in the node array.
    const HierarchyTriangle* first = nullptr;
    const HierarchyTriangle* last = nullptr;
    for (const HierarchyNode& node : scene.nodes)
        if (node.isLeaf == 1) {
            last = &scene.triangles[size_t(node.triangle)];
            if (first == nullptr) first = last;
        }
    const float special[] = {0.0f, -0.0f, kNaN};
    std::vector<RayRecord> rays;
    while (int(rays.size()) < n) {
        const int length = 1 + int(rng() % 12);
        const bool down = rng() % 2;
        Float3 dir = down ? Float3{0.0f, -1.0f, 0.0f}
                          : Float3{signed_unit(rng), signed_unit(rng), signed_unit(rng)};
        const float spread = size * (rng() % 3 == 0 ? 0.3f : 0.01f);
        const Float3 step = {spread * signed_unit(rng), 0.0f, spread * signed_unit(rng)};
        Float3 o = {lo.x + extent.x * unit(rng), hi.y + 0.5f * size, lo.z + extent.z * unit(rng)};
        if (!down) o = {o.x, lo.y + extent.y * unit(rng), o.z};
        const bool firstAndLast = down && first != nullptr && rng() % 4 == 0;
        const int odd = int(rng() % unsigned(length));
        for (int j = 0; j < length; ++j) {
            RayRecord r = ray({o.x + float(j) * step.x, o.y, o.z + float(j) * step.z}, dir);
            if (firstAndLast) {
                const Float3 c = centre(j == odd ? *last : *first);
                r.origin = {c.x, hi.y + 0.5f * size, c.z};
            }
            switch (rng() % 16) {
                case 0: (&r.direction.x)[rng() % 3] = special[rng() % 3]; break;
                case 1: (&r.direction.x)[rng() % 3] *= -1.0f; break;
                case 2: r.enabled = 0; break;
                default: break;
            }
            rays.push_back(r);
        }
    }
    return rays;
}

TEST(RayCasts, EveryByteIsTheLiteralWalks) {
    struct Case {
        const char* what;
        Scene scene;
        bool findsHits = true;
    };
    std::vector<Case> cases;
    const test::Mesh heights = test::height_field(20, 1.0f, 0.5f, 31);
    cases.push_back({"height field", built(heights)});
    test::Mesh flat = test::height_field(12, 1.0f, 0.0f, 32);
    for (Float3& p : flat.positions) p.y = 0.0f;
    test::Mesh twice = flat;  // every triangle twice: coplanar, equally near, duplicates
    twice.indices.insert(twice.indices.end(), flat.indices.begin(), flat.indices.end());
    twice.tags.insert(twice.tags.end(), flat.tags.begin(), flat.tags.end());
    for (uint8_t& tag : twice.tags) tag = uint8_t(tag + 1);
    cases.push_back({"coplanar and duplicate triangles", built(twice)});
    cases.push_back({"overlapping soup", built(test::random_soup(600, 10.0f, 4.0f, 33))});
    {
        Scene tilted = built(test::random_soup(600, 10.0f, 2.0f, 34));
        std::mt19937 rng(35);
        std::uniform_real_distribution<float> tilt(-1.0f, 1.0f);
        const float scales[] = {1e-20f, 1e-3f, 1.0f, 7.0f, 1e20f};
        for (HierarchyTriangle& t : tilted.triangles) {
            const float k = scales[rng() % std::size(scales)];
            t.normal = {k * (t.normal.x + tilt(rng)), k * (t.normal.y + tilt(rng)),
                        k * (t.normal.z + tilt(rng))};
        }
        cases.push_back({"tilted normals of any length", tilted});
    }
    // Edge products of 1e38 and more overflow: nothing is hit there, as written.
    for (float scale : {1e18f, 1e8f, 1e-18f}) {
        test::Mesh m = test::random_soup(400, 10.0f, 2.0f, 36);
        for (Float3& p : m.positions) p = {p.x * scale, p.y * scale, p.z * scale};
        cases.push_back({scale > 1 ? "huge coordinates" : "tiny coordinates", built(m),
                         scale < 1e10f});
    }
    {
        // An interior node over two leaves lists the first one twice.
        Scene doubled = built(test::random_soup(300, 10.0f, 2.0f, 37));
        int changed = 0;
        for (HierarchyNode& n : doubled.nodes)
            if (n.isLeaf != 1 && doubled.nodes[size_t(n.child0)].isLeaf == 1 &&
                doubled.nodes[size_t(n.child1)].isLeaf == 1 && changed++ % 3 == 0)
                n.child1 = n.child0;
        ASSERT_GT(changed, 10);
        cases.push_back({"leaves listed twice", doubled});
    }
    {
        // Interior nodes with the root as a child: the walk ends there, or after the other
        // child's subtree.
        Scene rootChild = built(heights);
        int changed = 0;
        for (HierarchyNode& n : rootChild.nodes)
            if (n.isLeaf != 1 && n.index > 40 && changed++ % 25 == 0) n.child1 = 0;
        cases.push_back({"the root as a child", rootChild});
    }
    cases.push_back({"deep chains, any child order",
                     random_shape(triangles_of(test::random_soup(400, 10.0f, 3.0f, 38)), 39, 85)});
    {
        // A chain as deep as the stack twice over, every box on every down ray's line: walks
        // whose stack fills.
        std::vector<HierarchyTriangle> stacked;
        for (int k = 0; k < 100; ++k) {
            const float y = 0.1f * float(k);
            stacked.push_back(triangle({0, y, 0}, {0, y, 10}, {10, y, 0}, {0, 1, 0}, k));
        }
        cases.push_back({"a stack of triangles in one deep chain", random_shape(stacked, 44, 100)});
    }
    cases.push_back({"random shapes over a height field",
                     random_shape(triangles_of(test::height_field(10, 1.0f, 0.5f, 40)), 41, 30)});
    for (Case& c : cases) {
        const std::vector<RayRecord> rays = adversarial_rays(c.scene, 1500, 42);
        std::vector<RayHit> hits(rays.size(), untouched()), last(rays.size(), untouched());
        test::literal_nearest(c.scene.nodes, c.scene.triangles, rays, hits, last);
        const Nearest n = nearest(c.scene, rays);
        EXPECT_TRUE(test::same_value(hits, n.hits)) << c.what;
        EXPECT_TRUE(test::same_value(last, n.lastHits)) << c.what;
        std::vector<RayHit> list, allLast(rays.size(), untouched());
        test::literal_all_hits(c.scene.nodes, c.scene.triangles, rays, list, allLast);
        const AllHits a = all_hits(c.scene, rays);
        EXPECT_TRUE(test::same_value(list, a.hits)) << c.what;
        EXPECT_TRUE(test::same_value(allLast, a.lastHits)) << c.what;
        // Runs of rays side by side, cast by themselves (as a grid of rays would be).
        const std::vector<RayRecord> runs = coherent_rays(c.scene, 3000, 43);
        std::vector<RayHit> runHits(runs.size(), untouched()), runLast(runs.size(), untouched());
        test::literal_nearest(c.scene.nodes, c.scene.triangles, runs, runHits, runLast);
        const Nearest r = nearest(c.scene, runs);
        EXPECT_TRUE(test::same_value(runHits, r.hits)) << c.what;
        EXPECT_TRUE(test::same_value(runLast, r.lastHits)) << c.what;
        // The set finds what it is for: hits, ties and misses alike.
        size_t found = 0;
        for (const RayHit& h : hits) found += !same(h, untouched()) && h.distance != -1.0f;
        EXPECT_EQ(found > rays.size() / 50, c.findsHits) << c.what << ": " << found;
        EXPECT_GE(list.size(), found) << c.what;
    }
}

class RayCastLists : public test::MemoryChecked {};

TEST_F(RayCastLists, AllHitsStopsAtTheFirstGrowthThatFails) {
    const test::Mesh mesh = test::height_field(16, 1.0f, 0.2f, 7);
    Scene scene = built(mesh);
    std::vector<RayRecord> rays = test::down_rays(200, 14.0f, 5.0f, 1);
    for (RayRecord& r : rays) r.direction = {0.3f, -1, 0.2f};
    const AllHits complete = all_hits(scene, rays);
    ASSERT_GT(complete.hits.size(), 8u);
    // The ray of each listed hit.
    std::vector<size_t> rayOf;
    for (size_t i = 0; i < rays.size(); ++i)
        rayOf.insert(rayOf.end(), all_hits(scene, {rays[i]}).hits.size(), i);
    ASSERT_EQ(rayOf.size(), complete.hits.size());
    for (int k : {1, 2, 3}) {
        // Blocks of 2 hits (64 bytes), then 4, 8: the k-th growth fails when appending hit
        // `kept`, whose ray then keeps it in lastHits; later rays are not cast.
        const size_t kept = k == 1 ? 0 : size_t(1) << (k - 1);
        const size_t failedRay = rayOf[kept];
        for (test::Build build : test::builds()) {
            host::List<RayHit> hits(test::host());
            std::vector<RayHit> last(rays.size(), untouched());
            AllRayHitsRecord r{host::view(rays), hits.ref(), host::view(scene.nodes),
                               host::view(scene.triangles), host::view(last)};
            test::host().fail_allocation(k);
            test::host().run_single(test::entry(build, "AllRayHitsJob"), r);
            test::host().clear_allocation_failure();
            const std::vector<RayHit> got = hits.to_vector();
            ASSERT_EQ(got.size(), kept) << name_of(build);
            for (size_t j = 0; j < kept; ++j) EXPECT_TRUE(same(got[j], complete.hits[j]));
            for (size_t i = 0; i < rays.size(); ++i) {
                const RayHit expected = i < failedRay    ? complete.lastHits[i]
                                        : i == failedRay ? complete.hits[kept]
                                                         : untouched();
                EXPECT_TRUE(same(last[i], expected))
                    << name_of(build) << ", k " << k << ", ray " << i;
            }
        }
    }
}

// NearestRayHitJob gathers a worker's rays, probes whether they come as neighbours, sorts
// them by direction signs and origin, and walks them in that order (or range by range): the
// bytes must be those of the literal walk for sets larger than the probe, whatever their keys.
TEST_F(RayCastLists, NearestHitsInWhateverOrderTheRaysAreWalked) {
    Scene scene = built(test::height_field(24, 1.0f, 0.5f, 51));
    const int n = 10000;  // the probe, then a full gather
    std::mt19937 rng(52);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), signed_unit(-1.0f, 1.0f);
    const auto grid = [&] {
        std::vector<RayRecord> rays;
        for (int k = 0; k < n; ++k)
            rays.push_back(
                ray({24.0f * float(k % 100) / 100.0f, 8.0f, 24.0f * float(k / 100) / 100.0f},
                    {0.0f, -1.0f, 0.0f}));
        return rays;
    };
    struct Case {
        const char* what;
        std::vector<RayRecord> rays;
    };
    std::vector<Case> cases;
    cases.push_back({"grid order", grid()});
    {
        std::vector<RayRecord> r = grid();
        std::shuffle(r.begin(), r.end(), rng);
        for (size_t i = 0; i < r.size(); i += 9) r[i].enabled = 0;
        cases.push_back({"random order, some switched off", r});
    }
    cases.push_back(
        {"one ray, many times (one key)",
         std::vector<RayRecord>(size_t(n), ray({7.3f, 8.0f, 9.1f}, {0.1f, -1.0f, 0.2f}))});
    {
        // Directions of every sign (and 0, -0, NaN, infinite components); origins spread, on
        // one point, or NaN, infinite and huge, which clamp to an edge of the key.
        const float odd[] = {kNaN, kInf, -kInf, 3e38f, -3e38f, 0.0f, -0.0f};
        std::vector<RayRecord> r;
        for (int k = 0; k < n; ++k) {
            RayRecord q = ray({24.0f * unit(rng), 2.0f * unit(rng), 24.0f * unit(rng)},
                              {signed_unit(rng), signed_unit(rng), signed_unit(rng)});
            if (k % 5 == 0) (&q.origin.x)[rng() % 3] = odd[rng() % std::size(odd)];
            if (k % 7 == 0) (&q.direction.x)[rng() % 3] = odd[rng() % std::size(odd)];
            r.push_back(q);
        }
        cases.push_back({"any signs, odd origins", r});
    }
    cases.push_back({"a single ray", {ray({5.5f, 8.0f, 6.5f}, {0.0f, -1.0f, 0.0f})}});
    cases.push_back({"origins at infinity only",
                     std::vector<RayRecord>(50, ray({kInf, -kInf, kNaN}, {0.0f, -1.0f, 0.0f}))});
    int64_t failedBefore = test::host().memory_stats().failed_mallocs;
    for (Case& c : cases) {
        std::vector<RayHit> hits(c.rays.size(), untouched()), last(c.rays.size(), untouched());
        test::literal_nearest(scene.nodes, scene.triangles, c.rays, hits, last);
        const Nearest got = nearest(scene, c.rays);
        EXPECT_TRUE(test::same_value(hits, got.hits)) << c.what;
        EXPECT_TRUE(test::same_value(last, got.lastHits)) << c.what;
        // Without the scratch block for sorting the rays are walked as they come: the same.
        for (test::Build build : test::builds()) {
            std::vector<RayHit> h(c.rays.size(), untouched()), l(c.rays.size(), untouched());
            NearestRayHitRecord r{host::view(c.rays), host::view(h), host::view(scene.nodes),
                                  host::view(scene.triangles), host::view(l)};
            host::Schedule one;
            one.workers = 1;
            test::host().fail_allocation(1);
            test::host().run_parallel(test::entry(build, "NearestRayHitJob"), r,
                                      int32_t(c.rays.size()), one);
            EXPECT_EQ(test::host().memory_stats().failed_mallocs, failedBefore + 1) << c.what;
            test::host().clear_allocation_failure();
            EXPECT_TRUE(test::same_value(hits, h)) << c.what;
            EXPECT_TRUE(test::same_value(last, l)) << c.what;
            ++failedBefore;
        }
    }
    size_t found = 0;
    for (const RayHit& h : nearest(scene, cases[1].rays).hits) found += h.distance > 0.0f;
    EXPECT_GT(found, size_t(n) / 2);  // the set finds hits
}

TEST(RayCasts, AllHitsListsRaysInOrderWhateverTheirWalksCost) {
    // Rays whose walks differ widely in length and hit count (up to 40 layers of large
    // triangles, more than a walk holds before its turn): the list is in ray order.
    test::Mesh mesh = test::random_soup(3000, 10.0f, 1.5f, 12);
    for (int k = 0; k < 40; ++k) {
        const float z = 0.25f * float(k);
        mesh.positions.insert(mesh.positions.end(), {{0, 0, z}, {10, 0, z}, {0, 10, z}});
        mesh.tags.push_back(uint8_t(k));
    }
    Scene scene = built(mesh);
    std::vector<RayRecord> rays = test::random_rays(300, 10.0f, 13);
    for (size_t i = 0; i < rays.size(); i += 3) rays[i].direction = {0.01f, 0.02f, -1};
    for (size_t i = 0; i < rays.size(); i += 7) rays[i].enabled = 0;
    const AllHits all = all_hits(scene, rays);
    std::vector<RayHit> oneByOne;
    for (const RayRecord& r : rays) {
        const AllHits single = all_hits(scene, {r});
        oneByOne.insert(oneByOne.end(), single.hits.begin(), single.hits.end());
    }
    EXPECT_TRUE(test::same_value(oneByOne, all.hits));
    EXPECT_GT(all.hits.size(), 1500u);
}

#ifdef SCATTER_HAVE_EMBREE

struct EmbreeFilterData {
    const std::vector<HierarchyTriangle>* triangles;
};

// Rejects hits on the back side: the front-face test accepts only rays arriving from the side
// the triangle's normal points to.
void front_faces_only(const RTCFilterFunctionNArguments* args) {
    const auto* data = static_cast<const EmbreeFilterData*>(args->geometryUserPtr);
    for (unsigned k = 0; k < args->N; ++k) {
        if (args->valid[k] != -1) continue;
        const unsigned prim = RTCHitN_primID(args->hit, args->N, k);
        const HierarchyTriangle& t = (*data->triangles)[prim];
        const Float3 d = {RTCRayN_dir_x(args->ray, args->N, k),
                          RTCRayN_dir_y(args->ray, args->N, k),
                          RTCRayN_dir_z(args->ray, args->N, k)};
        if (!(test::dot3(t.normal, d) < 0.0f)) args->valid[k] = 0;
    }
}

TEST(RayCasts, AgreeWithEmbreeAwayFromEdges) {
    const test::Mesh mesh = test::random_soup(20000, 10.0f, 0.5f, 21);
    Scene scene = built(mesh);
    const std::vector<RayRecord> rays = test::random_rays(4000, 10.0f, 22);
    const Nearest mine = nearest(scene, rays);

    RTCDevice device = rtcNewDevice("threads=1");
    ASSERT_NE(device, nullptr);
    RTCScene es = rtcNewScene(device);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v =
        static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                    3 * sizeof(float), 3 * scene.triangles.size()));
    auto* ix = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned),
                                scene.triangles.size()));
    for (size_t t = 0; t < scene.triangles.size(); ++t) {
        const Float3 c[3] = {scene.triangles[t].corner0, scene.triangles[t].corner1,
                             scene.triangles[t].corner2};
        for (int k = 0; k < 3; ++k) {
            v[9 * t + 3 * k] = c[k].x, v[9 * t + 3 * k + 1] = c[k].y, v[9 * t + 3 * k + 2] = c[k].z;
            ix[3 * t + k] = unsigned(3 * t + k);
        }
    }
    EmbreeFilterData data{&scene.triangles};
    rtcSetGeometryUserData(g, &data);
    rtcSetGeometryIntersectFilterFunction(g, front_faces_only);
    rtcCommitGeometry(g);
    rtcAttachGeometry(es, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(es);

    int compared = 0, onlyMine = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh{};
        rh.ray.org_x = rays[i].origin.x, rh.ray.org_y = rays[i].origin.y,
        rh.ray.org_z = rays[i].origin.z;
        rh.ray.dir_x = rays[i].direction.x, rh.ray.dir_y = rays[i].direction.y;
        rh.ray.dir_z = rays[i].direction.z;
        rh.ray.tnear = 0.0f;
        rh.ray.tfar = std::numeric_limits<float>::infinity();
        rh.ray.mask = ~0u;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(es, &context, &rh);
        if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) {
            // Nothing in front: the walk finds nothing either, or only a hit at an edge.
            if (!same(mine.hits[i], untouched())) ++onlyMine;
            continue;
        }
        const float u = rh.hit.u, w = rh.hit.v;
        const float edge = std::min({u, w, 1.0f - u - w});
        if (edge < 1e-4f) continue;  // near an edge the two may disagree
        ++compared;
        const HierarchyTriangle& t = scene.triangles[rh.hit.primID];
        const float nl = std::sqrt(test::dot3(t.normal, t.normal));
        EXPECT_EQ(mine.hits[i].normal.x, t.normal.x / nl) << "ray " << i;
        EXPECT_EQ(mine.hits[i].normal.y, t.normal.y / nl) << "ray " << i;
        EXPECT_EQ(mine.hits[i].normal.z, t.normal.z / nl) << "ray " << i;
        EXPECT_EQ(mine.hits[i].tag, uint8_t(t.tag)) << "ray " << i;
        // Relative 1e-5, except where the origin almost touches the plane (t far below the
        // scene's unit), where both distances are differences of nearly equal numbers.
        EXPECT_NEAR(mine.hits[i].distance, rh.ray.tfar, 1e-5f * std::max(rh.ray.tfar, 1.0f))
            << "ray " << i;
    }
    EXPECT_GT(compared, 2000);
    EXPECT_LT(onlyMine, 10);  // a hit on an edge Embree passes by
    rtcReleaseScene(es);
    rtcReleaseDevice(device);
}

#endif  // SCATTER_HAVE_EMBREE

}  // namespace
}  // namespace scatter
