// The box fitting jobs: the strict footprint test, the column query over the hierarchy's
// leaves (the empty hierarchy, a leaf listed twice, a hierarchy too deep for recursion, random
// hierarchies from the host's builder against every leaf), the height range merge on both
// exports, and the heightmap window (clamped reads, windows that do not fit int32, sign of
// zero against the literal window loop).
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "geometry_scenes.h"
#include "scatter/box_fitting.h"
#include "scatter_host/lists.h"
#include "support/compare.h"

namespace scatter {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

BoundsBox box(float cx, float cy, float cz, float ex, float ey, float ez) {
    return {{cx, cy, cz}, {ex, ey, ez}};
}
// Marks a box that has no height range yet: a centre y below the -99999 threshold in reference_fit
// and a height extent of minus infinity.
BoundsBox unset_box(float cx, float cz, float ex, float ez) {
    return box(cx, -100000.0f, cz, ex, -kInf, ez);
}

// Turns the raw bytes that the helpers compare back into boxes. The length must be a whole
// multiple of the box size, because the copy is sized by the input and the vector by the division.
// An empty input skips the copy, so memcpy is not handed a null pointer.
std::vector<BoundsBox> boxes_of(const std::vector<uint8_t>& bytes) {
    std::vector<BoundsBox> out(bytes.size() / sizeof(BoundsBox));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// Compares bits, not values: a NaN equals the same NaN, and -0 differs from +0. The checks for
// untouched boxes and for the sign of zero depend on both.
bool same_box(const BoundsBox& a, const BoundsBox& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Each job in every build under every schedule; all must agree.
std::vector<BoundsBox> fit_to_hierarchy(std::vector<BoundsBox> boxes,
                                        std::vector<HierarchyNode> nodes, GroundRect bounds) {
    return boxes_of(
        test::same_everywhere("FitBoundsToHierarchyJob", [&](JobEntry e, const host::Schedule& s) {
            // The job writes its boxes in place, so each run needs a fresh copy; otherwise the
            // next schedule would start from the last one's result.
            std::vector<BoundsBox> b = boxes;
            FitBoundsToHierarchyRecord r{host::view(b), host::view(nodes), bounds};
            test::host().run_parallel(e, r, int32_t(b.size()), s);
            return test::bytes_of(b);
        }));
}

std::vector<BoundsBox> merge(const char* job, std::vector<BoundsBox> boxes, GroundRect bounds,
                             float minY, float maxY) {
    return boxes_of(test::same_everywhere(job, [&](JobEntry e, const host::Schedule& s) {
        std::vector<BoundsBox> b = boxes;
        MergeHeightRangeRecord r{host::view(b), bounds, minY, maxY};
        test::host().run_parallel(e, r, int32_t(b.size()), s);
        return test::bytes_of(b);
    }));
}

// A height grid stored row by row: sample (x, z) is at index x + z * width, and its world height
// is the sample times scale.y plus position.y. Nothing ties width and height to the length of
// heights, which HeightmapCases uses to describe maps without samples.
struct Heightmap {
    std::vector<float> heights;
    int32_t width = 0, height = 0;
    Float3 scale = {1, 1, 1};
    Float3 position = {0, 0, 0};
};

std::vector<BoundsBox> fit_to_heightmap(std::vector<BoundsBox> boxes, Heightmap map,
                                        GroundRect bounds, float minTopHeight) {
    return boxes_of(
        test::same_everywhere("FitBoundsToHeightmapJob", [&](JobEntry e, const host::Schedule& s) {
            std::vector<BoundsBox> b = boxes;
            // Filled by position. Scale and position share a type and stand on either side of
            // bounds, so exchanging them would still compile.
            FitBoundsToHeightmapRecord r{host::view(map.heights),
                                         host::view(b),
                                         map.width,
                                         map.height,
                                         map.scale,
                                         bounds,
                                         map.position,
                                         minTopHeight};
            test::host().run_parallel(e, r, int32_t(b.size()), s);
            return test::bytes_of(b);
        }));
}

// ---- The footprint test ---------------------------------------------------------------------

TEST(BoxFitting, BoxesThatOnlyTouchTheRegionAreLeftAlone) {
    const GroundRect region = {0, 0, 10, 10};
    // Footprints 2 x 2: touching each edge from outside, and just overlapping it.
    const std::vector<BoundsBox> boxes = {
        box(-1, 1, 5, 1, 1, 1),   box(11, 1, 5, 1, 1, 1),    box(5, 1, -1, 1, 1, 1),
        box(5, 1, 11, 1, 1, 1),   box(-0.9f, 1, 5, 1, 1, 1), box(5, 1, 10.9f, 1, 1, 1),
        box(5, 1, 5, kNaN, 1, 1),
    };
    // By index: the first four end exactly at 0 or 10, boxes 4 and 5 reach 0.1 inside (x -1.9 to
    // 0.1, z 9.9 to 11.9), and the NaN extent makes the last one's comparison false.
    const bool changed[] = {false, false, false, false, true, true, false};
    const auto check = [&](const char* job, const std::vector<BoundsBox>& out) {
        for (size_t i = 0; i < boxes.size(); ++i)
            EXPECT_EQ(!same_box(out[i], boxes[i]), changed[i]) << job << ", box " << i;
    };
    check("MergeHeightRangeJob", merge("MergeHeightRangeJob", boxes, region, -50, 50));
    // One node that is both root and leaf. It reaches far beyond the region in x and z, so the
    // column query finds it for each overlapping box and the footprint test alone decides the
    // outcome.
    HierarchyNode leaf{};
    leaf.boundsMin = {-100, 20, -100};
    leaf.boundsMax = {100, 30, 100};
    leaf.isLeaf = 1;
    check("FitBoundsToHierarchyJob", fit_to_hierarchy(boxes, {leaf}, region));
    // Flat at 40, unlike the boxes' own y 0 to 2, so a fitted box must differ. The very low
    // minTopHeight keeps the height condition from hiding that.
    Heightmap map{std::vector<float>(16 * 16, 40.0f), 16, 16};
    check("FitBoundsToHeightmapJob", fit_to_heightmap(boxes, map, region, -1e9f));
}

// ---- FitBoundsToHierarchyJob ---------------------------------------------------------------

HierarchyNode leaf_node(int32_t index, int32_t parent, Float3 lo, Float3 hi) {
    HierarchyNode n = test::hierarchy_node(index, parent, lo, hi);
    n.isLeaf = 1;
    return n;
}
// The box holds the x and z of the leaves used here, so the walk is not cut short. Its y range
// plays no part in the column query: the deep chain has leaves far above 1000 that must still
// count.
HierarchyNode interior_node(int32_t index, int32_t parent, int32_t c0, int32_t c1) {
    HierarchyNode n =
        test::hierarchy_node(index, parent, {-1000, -1000, -1000}, {1000, 1000, 1000});
    n.child0 = c0;
    n.child1 = c1;
    return n;
}

TEST(BoxFitting, HierarchyColumnCases) {
    // Leaves spanning y 2..5 and 4..9 under x, z in [0, 2]; a third far away.
    const std::vector<HierarchyNode> nodes = {
        interior_node(0, 0, 1, 2), leaf_node(1, 0, {0, 2, 0}, {1, 5, 1}), interior_node(2, 0, 3, 4),
        leaf_node(3, 2, {1, 4, 1}, {2, 9, 2}), leaf_node(4, 2, {50, -7, 50}, {51, 70, 51})};
    const GroundRect region = {-100, -100, 200, 200};
    struct Case {
        const char* what;
        BoundsBox in;
        // For the first case the two leaves join to y 2 to 9, so the centre is (2 + 9) / 2 = 5.5
        // and the extent (9 - 2) / 2 = 3.5.
        float centerY, extentY;
    } cases[] = {
        {"unset box over both leaves", unset_box(1, 1, 0.5f, 0.5f), 5.5f, 3.5f},
        {"set box inside their range", box(1, 4, 1, 0.5f, 1, 0.5f), 5.5f, 3.5f},
        {"set box widens the range", box(1, 0, 1, 0.5f, 1, 0.5f), 4.0f, 5.0f},
        {"column touching leaf 3 only at x = 2", unset_box(2.5f, 1.5f, 0.5f, 0.25f), 6.5f, 2.5f},
        {"unset box over no leaf keeps the marking", unset_box(20, 20, 1, 1), -100000.0f, -kInf},
        {"set box over no leaf keeps its extent", box(20, 3, 20, 1, 2, 1), 3.0f, 2.0f},
        {"centre y -99999 counts as unset", box(20, -99999, 20, 1, 2, 1), -100000.0f, -kInf},
        {"NaN footprint: the column excludes nothing", box(kNaN, -100000, 1, 1, -kInf, 1), 0, 0},
    };
    std::vector<BoundsBox> in;
    for (const Case& c : cases) in.push_back(c.in);
    const std::vector<BoundsBox> out = fit_to_hierarchy(in, nodes, region);
    // Stops one short: the last case carries zeros as placeholders and is compared as a whole box
    // after the loop.
    for (size_t i = 0; i + 1 < std::size(cases); ++i) {
        EXPECT_EQ(out[i].center.y, cases[i].centerY) << cases[i].what;
        EXPECT_EQ(out[i].extents.y, cases[i].extentY) << cases[i].what;
        EXPECT_EQ(out[i].center.x, in[i].center.x);
        EXPECT_EQ(out[i].extents.z, in[i].extents.z);
    }
    // A NaN x fails the footprint test (every comparison with it is false): unchanged.
    EXPECT_TRUE(same_box(out.back(), in.back()));
}

TEST(BoxFitting, EmptyHierarchiesAndRepeatedChildren) {
    const GroundRect region = {-100, -100, 200, 200};
    const std::vector<BoundsBox> in = {unset_box(0, 0, 5, 5), box(0, 3, 0, 5, 1, 5)};
    // The empty hierarchy: a root whose children are itself (its box is not a leaf's).
    HierarchyNode root = interior_node(0, 0, 0, 0);
    std::vector<BoundsBox> out = fit_to_hierarchy(in, {root}, region);
    EXPECT_EQ(out[0].center.y, -100000.0f);
    EXPECT_EQ(out[0].extents.y, -kInf);
    EXPECT_TRUE(same_box(out[1], in[1]));
    // One leaf listed twice; and a root whose child0 is itself but child1 is a leaf.
    const HierarchyNode l = leaf_node(1, 0, {-1, 1, -1}, {1, 2, 1});
    // Joining a range with itself changes nothing, so a leaf visited twice must count as once. In
    // the second hierarchy child0 is the root's own index, and a walk that followed it would
    // return to the root without end.
    for (const auto& nodes : {std::vector<HierarchyNode>{interior_node(0, 0, 1, 1), l},
                              std::vector<HierarchyNode>{interior_node(0, 0, 0, 1), l}}) {
        out = fit_to_hierarchy(in, nodes, region);
        EXPECT_EQ(out[0].center.y, 1.5f);
        EXPECT_EQ(out[0].extents.y, 0.5f);
        // The joined range is 1 to 4: centre (1 + 4) / 2 and extent (4 - 1) / 2.
        EXPECT_EQ(out[1].center.y, 2.5f);  // [1, 2] joined with [2, 4]... and [2, 4] itself
        EXPECT_EQ(out[1].extents.y, 1.5f);
    }
}

TEST(BoxFitting, AHierarchyDeeperThanAnyStackIsWalked) {
    // A chain 400000 nodes deep: every interior node's child0 is a leaf, child1 the next node.
    const int32_t depth = 400000;
    std::vector<HierarchyNode> nodes;
    // Each pass adds an interior node at index 2k and its leaf at 2k + 1. The interior node's
    // child1, 2k + 2, is the slot the next pass fills, so the order of the pushes must stay.
    for (int32_t k = 0; k < depth; ++k) {
        const int32_t self = int32_t(nodes.size());
        nodes.push_back(interior_node(self, k == 0 ? 0 : self - 2, self + 1, self + 2));
        nodes.push_back(leaf_node(self + 1, self, {0, float(k), 0}, {1, float(k) + 0.5f, 1}));
    }
    // Closes the chain at index 800000, which the last interior node, 799998, already names as
    // child1. This leaf has the lowest range, so a walk that gives up early misses the minimum.
    nodes.push_back(
        leaf_node(int32_t(nodes.size()), int32_t(nodes.size()) - 2, {0, -1, 0}, {1, 0, 1}));
    std::vector<BoundsBox> b = {unset_box(0.5f, 0.5f, 0.1f, 0.1f)};
    FitBoundsToHierarchyRecord r{host::view(b), host::view(nodes), {-10, -10, 20, 20}};
    for (test::Build build : test::builds()) {
        // The record was built once and views b, so the reset puts one box over one box and the
        // storage stays where it was.
        b = {unset_box(0.5f, 0.5f, 0.1f, 0.1f)};
        test::host().run_parallel(test::entry(build, "FitBoundsToHierarchyJob"), r, 1);
        // The deepest leaf gives -1 and the one before it 399999.5. The results, 199999.25 and
        // 200000.25, are exact in float, so EXPECT_EQ can compare them.
        const float lo = -1, hi = float(depth - 1) + 0.5f;
        EXPECT_EQ(b[0].center.y, (lo + hi) * 0.5f) << name_of(build);
        EXPECT_EQ(b[0].extents.y, (hi - lo) * 0.5f) << name_of(build);
    }
}

// The column query as written: every leaf in depth-first order (the builder stores nodes in
// that order), touching counts, NaN excludes nothing.
BoundsBox reference_fit(BoundsBox b, std::span<const HierarchyNode> nodes) {
    const float minX = b.center.x - b.extents.x, maxX = b.center.x + b.extents.x;
    const float minZ = b.center.z - b.extents.z, maxZ = b.center.z + b.extents.z;
    // Starts inverted so that the first leaf in the column sets both ends. With no leaf and an
    // unset box, hi - lo overflows to minus infinity, which leads to the marking at the end.
    float lo = kMax, hi = -kMax;
    for (const HierarchyNode& n : nodes) {
        if (n.isLeaf != 1) continue;
        // Strict comparisons give both rules: equal edges and NaN edges make the test for a gap
        // false, so the leaf stays in.
        if (n.boundsMin.x > maxX || minX > n.boundsMax.x || n.boundsMin.z > maxZ ||
            minZ > n.boundsMax.z)
            continue;
        // On a tie the earlier value stays. As +0 and -0 compare equal, the leaf order can decide
        // the sign of a zero, and same_box sees that bit.
        if (lo > n.boundsMin.y) lo = n.boundsMin.y;
        if (n.boundsMax.y > hi) hi = n.boundsMax.y;
    }
    if (b.center.y > -99999.0f) {
        const float own = b.center.y - b.extents.y, top = b.center.y + b.extents.y;
        lo = (own < lo || lo != lo) ? own : lo;
        hi = (top > hi || hi != hi) ? top : hi;
    }
    b.extents.y = (hi - lo) * 0.5f;
    // Reads the extent just written, so it has to follow that line. Twice the extent is the full
    // height, and minus infinity there means the range was still inverted.
    b.center.y = 2.0f * b.extents.y <= -kInf ? -100000.0f : (lo + hi) * 0.5f;
    return b;
}

TEST(BoxFitting, RandomHierarchiesMatchTheLeafByLeafQuery) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> at(-2.0f, 34.0f), size(0.01f, 4.0f), y(-5, 5);
    for (const test::Mesh& mesh :
         {test::height_field(32, 1.0f, 0.5f, 3), test::random_soup(2000, 32.0f, 1.5f, 4)}) {
        const host::TriangleHierarchy h = host::TriangleHierarchy::build(mesh.soup());
        std::vector<BoundsBox> boxes;
        for (int i = 0; i < 3000; ++i) {
            const float ex = size(rng), ez = size(rng);
            // The order in which these arguments draw from rng is up to the compiler. The expected
            // values are computed from the finished boxes, so the order does not affect the
            // outcome.
            boxes.push_back(i % 3 == 0 ? unset_box(at(rng), at(rng), ex, ez)
                                       : box(at(rng), y(rng), at(rng), ex, size(rng), ez));
        }
        const GroundRect region = {0, 0, 30, 30};
        const std::vector<BoundsBox> out =
            fit_to_hierarchy(boxes, {h.nodes().begin(), h.nodes().end()}, region);
        for (size_t i = 0; i < boxes.size(); ++i) {
            const BoundsBox& b = boxes[i];
            // The far edge is near edge plus full width, whereas the column in reference_fit uses
            // centre plus extent. The two can round differently, and mixing them up could flip a
            // box that ends close to the region's edge.
            const float lx = b.center.x - b.extents.x, lz = b.center.z - b.extents.z;
            const bool over =
                lx + 2 * b.extents.x > 0 && 30 > lx && lz + 2 * b.extents.z > 0 && 30 > lz;
            const BoundsBox expected = over ? reference_fit(b, h.nodes()) : b;
            EXPECT_TRUE(same_box(out[i], expected)) << "box " << i;
        }
    }
}

// ---- MergeHeightRangeJob ----------------------------------------------------------------

TEST(BoxFitting, MergeHeightRangeOnBothExports) {
    const GroundRect region = {-10, -10, 20, 20};
    const std::vector<BoundsBox> in = {
        box(0, 2.5f, 0, 1, 7.5f, 1),       // [-5, 10] with [0, 20]: [-5, 20]
        unset_box(0, 0, 1, 1),             // unset: [0, 20]
        box(0, 10, 0, 1, 20, 1),           // [-10, 30] holds the range already
        box(0, -100000, 0, 1, 100030, 1),  // unset, top 30 above maxY: [0, 30]
    };
    // An unset box gives up its bottom, but its top is still compared: the last box has top
    // -100000 + 100030 = 30, above maxY 20, and ends as [0, 30], while its bottom of -200030 does
    // not count.
    const float expected[][2] = {{-5, 20}, {0, 20}, {-10, 30}, {0, 30}};
    // The job's two exports, each in every build under every schedule.
    const auto a = merge("ea8f6f5790de4b9af322275878ae38ce", in, region, 0, 20);
    const auto b = merge("cc6752b0f88d641a41226cc6796fc52b", in, region, 0, 20);
    EXPECT_TRUE(test::same_bytes(test::bytes_of(a), test::bytes_of(b)));
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(a[i].center.y - a[i].extents.y, expected[i][0]) << "box " << i;
        EXPECT_EQ(a[i].center.y + a[i].extents.y, expected[i][1]) << "box " << i;
    }
}

// ---- FitBoundsToHeightmapJob --------------------------------------------------------------

// The window loop as written, x-major over the unclamped window, reads clamped to the map.
BoundsBox reference_heightmap(BoundsBox b, const Heightmap& m, float minTopHeight) {
    const float sx = m.scale.x, sz = m.scale.z;
    // NaN or a value outside int32 becomes INT32_MIN, as the x86 conversion instruction returns.
    // The result is 64 bits wide, so the sums below cannot wrap.
    const auto to_int = [](float v) {
        return (v >= -2147483648.0f && v < 2147483648.0f) ? int64_t(v) : int64_t(INT32_MIN);
    };
    // The window starts at the sample at or before the near edge and ends the rounded-up width
    // further on, both included. With position 0, centre 1.5, extent 0.5 and spacing 1 that is
    // floor(1) = 1 to 1 + ceil(1) = 2.
    const int64_t x0 = to_int(std::floor((b.center.x - b.extents.x - m.position.x) / sx));
    const int64_t z0 = to_int(std::floor((b.center.z - b.extents.z - m.position.z) / sz));
    const int64_t x1 = x0 + to_int(std::ceil(2 * b.extents.x / sx));
    const int64_t z1 = z0 + to_int(std::ceil(2 * b.extents.z / sz));
    float lo = kMax, hi = -kMax;
    for (int64_t x = x0; x <= x1; ++x)
        for (int64_t z = z0; z <= z1; ++z) {
            const int64_t cx = std::clamp<int64_t>(x, 0, m.width - 1);
            const int64_t cz = std::clamp<int64_t>(z, 0, m.height - 1);
            // The scale is applied before the comparison, because a negative one swaps highest and
            // lowest and flips the sign of a zero.
            const float v = m.heights[size_t(cx + cz * m.width)] * m.scale.y;
            // A NaN sample fails both comparisons and is passed over, and of two equal zeros the
            // first one met stays.
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    // The top is compared in world height. If the window held nothing but NaN, hi is still -kMax,
    // so the minimums used here leave the box as it was.
    if (minTopHeight > hi + m.position.y) return b;
    // The sampled range replaces the old one; unlike in the hierarchy fit, the box's own height is
    // not joined in.
    b.center.y = (hi + lo) * 0.5f + m.position.y;
    b.extents.y = (hi - lo) * 0.5f;
    return b;
}

TEST(BoxFitting, HeightmapWindowsMatchTheLiteralLoop) {
    // Samples of both zero signs, NaN and small integers: which zero is kept depends on the
    // x-major order of the window loop.
    std::mt19937 rng(5);
    // Half the entries are zeros, split evenly between the signs, so windows often have a zero as
    // an extreme and show which one was kept.
    const float values[] = {0.0f, -0.0f, 0.0f, -0.0f, 1.0f, -1.0f, 2.0f, kNaN};
    Heightmap map;
    map.width = 37;
    map.height = 23;
    for (int i = 0; i < map.width * map.height; ++i) map.heights.push_back(values[rng() % 8]);
    std::uniform_real_distribution<float> at(-6.0f, 50.0f), size(0.0f, 3.0f);
    for (Float3 scale : {Float3{1, 1, 1}, Float3{0.75f, -2, 1.25f}}) {
        map.scale = scale;
        map.position = {-1.5f, 0.0f, 2.0f};
        std::vector<BoundsBox> boxes;
        for (int i = 0; i < 3000; ++i)
            boxes.push_back(box(at(rng), 0, at(rng), size(rng), 1, size(rng)));
        boxes.push_back(box(-40, 0, -40, 1, 1, 1));  // left of and below the map: corner sample
        boxes.push_back(box(10, 0, 60, 2, 1, 2));    // beyond the last row
        const GroundRect region = {-100, -100, 200, 200};
        // The first minimum lets through a window with at least one real sample; 0.5 turns away
        // those whose scaled top lies below it, as position.y is 0 here.
        for (float minTop : {-1e9f, 0.5f}) {
            const std::vector<BoundsBox> out = fit_to_heightmap(boxes, map, region, minTop);
            for (size_t i = 0; i < boxes.size(); ++i)
                EXPECT_TRUE(same_box(out[i], reference_heightmap(boxes[i], map, minTop)))
                    << "box " << i << ", minTopHeight " << minTop;
        }
    }
}

TEST(BoxFitting, HeightmapCases) {
    Heightmap map;
    map.width = 4;
    map.height = 3;
    // Row z holds z * 10 + x.
    for (int z = 0; z < 3; ++z)
        for (int x = 0; x < 4; ++x) map.heights.push_back(float(z * 10 + x));
    map.position = {0, 100, 0};
    // So large that even the widest boxes overlap it. An unchanged box is then due to its window
    // or to minTopHeight, not to the footprint test.
    const GroundRect region = {-1e30f, -1e30f, 3e30f, 3e30f};
    const BoundsBox inside = box(1.5f, 0, 1.5f, 0.5f, 1, 0.5f);  // samples x 1..2, z 1..2
    // Expected heights are written out by hand: reference_heightmap visits the window sample by
    // sample, which is not practical for boxes a billion samples wide.
    struct Case {
        const char* what;
        BoundsBox in;
        Float3 scale;
        float minTop;
        // In the wrapping case the start, about 2.0e9, and the width, 2e8, each fit int32, but
        // their sum passes 2147483647. The extent of -2 puts the window's end, 3 - 4 = -1, before
        // its start.
        bool changed;
        float lo, hi;  // world heights when changed
    } cases[] = {
        {"a 2 x 2 window plus the upper row and column", inside, {1, 1, 1}, -1e9f, true, 111, 122},
        {"minTopHeight above every sample", inside, {1, 1, 1}, 1000, false, 0, 0},
        {"footprint left of the map reads the first column",
         box(-10, 0, 0.5f, 1, 1, 0.25f),
         {1, 1, 1},
         -1e9f,
         true,
         100,
         110},
        {"a box a billion samples wide reads the map once",
         box(0, 0, 0, 1e9f, 1, 1e9f),
         {1, 1, 1},
         -1e9f,
         true,
         100,
         123},
        {"a box whose window does not fit int32",
         box(0, 0, 0, 1e20f, 1, 1e20f),
         {1, 1, 1},
         -1e9f,
         false,
         0,
         0},
        {"a box far away reads the last sample",
         box(1e9f, 0, 1e9f, 1, 1, 1),
         {1, 1, 1},
         -1e9f,
         true,
         123,
         123},
        {"spacing 0: the window does not fit int32", inside, {0, 1, 1}, -1e9f, false, 0, 0},
        {"spacing -0", inside, {1, 1, -0.0f}, -1e9f, false, 0, 0},
        {"NaN spacing", inside, {kNaN, 1, 1}, -1e9f, false, 0, 0},
        {"a box beyond int32 windows", box(3e9f, 0, 0, 1, 1, 1), {1, 1, 1}, -1e9f, false, 0, 0},
        {"an extent whose window end wraps",
         box(2.1e9f, 0, 0, 1e8f, 1, 1),
         {1, 1, 1},
         -1e9f,
         false,
         0,
         0},
        {"a negative extent: no window", box(1, 0, 1, -2, 1, 1), {1, 1, 1}, -1e9f, false, 0, 0},
    };
    for (const Case& c : cases) {
        Heightmap m = map;
        m.scale = c.scale;
        const BoundsBox out = fit_to_heightmap({c.in}, m, region, c.minTop)[0];
        if (!c.changed) {
            EXPECT_TRUE(same_box(out, c.in)) << c.what;
            continue;
        }
        EXPECT_EQ(out.center.y - out.extents.y, c.lo) << c.what;
        EXPECT_EQ(out.center.y + out.extents.y, c.hi) << c.what;
        EXPECT_EQ(out.center.x, c.in.center.x) << c.what;
        EXPECT_EQ(out.extents.x, c.in.extents.x) << c.what;
    }
    // A map with no samples reads nothing.
    for (auto [w, h] :
         {std::pair{0, 3}, std::pair{4, 0}, std::pair{-4, 3}, std::pair{INT32_MIN, 1}}) {
        // The heights list keeps its 12 samples, so the sizes alone say that the map is empty.
        Heightmap m = map;
        m.width = w;
        m.height = h;
        EXPECT_TRUE(same_box(fit_to_heightmap({inside}, m, region, -1e9f)[0], inside))
            << w << "x" << h;
    }
}

}  // namespace
}  // namespace scatter
