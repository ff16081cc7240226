// The host's triangle hierarchy builder: every invariant the walks rely on, on soups and
// height fields; the empty and one-triangle hierarchies; the same arrays from any thread
// count; and a clear error for each kind of bad mesh.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry_scenes.h"
#include "scatter_host/triangle_hierarchy.h"

namespace scatter {
namespace {

using host::TriangleHierarchy;

struct Bounds {
    float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    float hi[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity()};
};

// Every `a` other than 0 or 1 reads z, so a bad axis would pass unnoticed here. check_subtree
// therefore asserts that splitAxis lies in 0..2 before centroid2 uses it.
float axis_of(const Float3& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

// Checks the subtree at `index` and returns the triangles under it (their twice-centroids
// along every axis, for the split order check, in `centroids`).
void check_subtree(const TriangleHierarchy& h, int32_t index, std::vector<int32_t>& leaves,
                   std::vector<int>& depthOf, int depth) {
    // Iterative, like the walks: a lopsided tree may be deep.
    struct Item {
        int32_t node;
        int depth;
    };
    std::vector<Item> stack{{index, depth}};
    const auto& nodes = h.nodes();
    while (!stack.empty()) {
        const Item it = stack.back();
        stack.pop_back();
        const HierarchyNode& n = nodes[size_t(it.node)];
        // A failed ASSERT returns from this function only. The caller notices a walk cut short by
        // comparing the number of leaves with the number of triangles.
        ASSERT_EQ(n.index, it.node);
        if (n.isLeaf == 1) {
            const HierarchyTriangle& t = h.triangles()[size_t(n.triangle)];
            for (int a = 0; a < 3; ++a) {
                const float c[3] = {axis_of(t.corner0, a), axis_of(t.corner1, a),
                                    axis_of(t.corner2, a)};
                // Exact comparison is right here: min and max return one of their inputs without
                // rounding, so a leaf's box must equal the extremes of its corners, with no
                // padding.
                EXPECT_EQ(axis_of(n.boundsMin, a), *std::min_element(c, c + 3));
                EXPECT_EQ(axis_of(n.boundsMax, a), *std::max_element(c, c + 3));
            }
            leaves.push_back(n.triangle);
            depthOf.push_back(it.depth);
            continue;
        }
        ASSERT_GE(n.splitAxis, 0);
        ASSERT_LE(n.splitAxis, 2);
        const HierarchyNode& c0 = nodes[size_t(n.child0)];
        const HierarchyNode& c1 = nodes[size_t(n.child1)];
        ASSERT_EQ(c0.parent, n.index);
        ASSERT_EQ(c1.parent, n.index);
        for (int a = 0; a < 3; ++a) {
            // An inner box is the exact union of its children's boxes. With the leaf check above,
            // this ties every box up to the root to the triangle corners.
            EXPECT_EQ(axis_of(n.boundsMin, a),
                      std::min(axis_of(c0.boundsMin, a), axis_of(c1.boundsMin, a)));
            EXPECT_EQ(axis_of(n.boundsMax, a),
                      std::max(axis_of(c0.boundsMax, a), axis_of(c1.boundsMax, a)));
        }
        // child1 goes on first so that child0 is popped first. Leaves then come out from the lower
        // side to the upper, which the caller's leaves[i] == i check depends on.
        stack.push_back({n.child1, it.depth + 1});
        stack.push_back({n.child0, it.depth + 1});
    }
}

// Twice the box centre of each triangle along `axis`: what the split orders by.
float centroid2(const HierarchyTriangle& t, int axis) {
    const float c[3] = {axis_of(t.corner0, axis), axis_of(t.corner1, axis),
                        axis_of(t.corner2, axis)};
    // The sum is left unhalved, since halving would not change the order. Corners at 0, 1 and 0
    // give 0 + 1 = 1 for a centre at 0.5.
    return *std::min_element(c, c + 3) + *std::max_element(c, c + 3);
}

// Needs a mesh of at least two triangles: the empty and one-triangle hierarchies have shapes of
// their own, tested separately, and with n = 0 the unsigned 2 * n - 1 below would wrap.
void check_hierarchy(const TriangleHierarchy& h, const test::Mesh& mesh) {
    const size_t n = mesh.indices.empty() ? mesh.positions.size() / 3 : mesh.indices.size() / 3;
    ASSERT_EQ(h.triangles().size(), n);
    // A binary tree with one triangle a leaf has n leaves and n - 1 inner nodes, so 5000 triangles
    // give 9999 nodes.
    ASSERT_EQ(h.nodes().size(), 2 * n - 1);
    std::vector<int32_t> leaves;
    std::vector<int> depth;
    check_subtree(h, 0, leaves, depth, 0);
    // Every triangle in exactly one leaf, stored in leaf order.
    ASSERT_EQ(leaves.size(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(leaves[i], int32_t(i));
    // Each stored triangle is its source triangle, with its normal and tag.
    std::vector<int32_t> seen(h.source_triangles().begin(), h.source_triangles().end());
    // Sorted, the source indices must read 0..n-1, which proves a permutation: {2, 0, 1} passes,
    // while {0, 0, 2} fails at position 1. This is asserted because the loop below indexes the
    // mesh with them.
    std::sort(seen.begin(), seen.end());
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], int32_t(i));
    for (size_t i = 0; i < n; ++i) {
        const HierarchyTriangle& t = h.triangles()[i];
        const size_t s = size_t(h.source_triangles()[i]);
        // Without indices a triangle owns three consecutive positions; with them it owns three
        // consecutive indices. Corner 1 of source triangle 2 is entry 7 of either array.
        const auto corner = [&](int k) {
            return mesh.indices.empty() ? mesh.positions[3 * s + size_t(k)]
                                        : mesh.positions[size_t(mesh.indices[3 * s + size_t(k)])];
        };
        const Float3 c0 = corner(0), c2 = corner(2);
        // Twelve bytes are the three floats. Comparing bits is stricter than ==, which would let
        // -0 pass for 0.
        EXPECT_EQ(std::memcmp(&t.corner0, &c0, 12), 0);
        EXPECT_EQ(std::memcmp(&t.corner2, &c2, 12), 0);
        const Float3 nrm =
            test::cross3(test::sub3(t.corner1, t.corner0), test::sub3(t.corner2, t.corner0));
        EXPECT_EQ(std::memcmp(&t.normal, &nrm, 12), 0);
        EXPECT_EQ(t.tag, mesh.tags.empty() ? 0 : int32_t(mesh.tags[s]));
    }
    // The lower side of every split is child0: node order is depth first, so a node's
    // triangles are a contiguous range of the triangle array.
    const auto& nodes = h.nodes();
    // For each node, the start and length of its range in the triangle array.
    std::vector<int32_t> first(nodes.size()), count(nodes.size());
    // Walking backwards fills both children before their parent, because depth first order gives a
    // child the higher index. With leaves at nodes 1, 3 and 4 under inner nodes 0 and 2, node 2
    // gets first 1, count 2, and the root gets first 0, count 3.
    for (size_t k = nodes.size(); k-- > 0;) {
        const HierarchyNode& nd = nodes[k];
        if (nd.isLeaf == 1) {
            first[k] = nd.triangle, count[k] = 1;
        } else {
            first[k] = first[size_t(nd.child0)];
            count[k] = count[size_t(nd.child0)] + count[size_t(nd.child1)];
            EXPECT_EQ(first[size_t(nd.child1)], first[k] + count[size_t(nd.child0)]);
        }
    }
    for (size_t k = 0; k < nodes.size(); ++k) {
        const HierarchyNode& nd = nodes[k];
        if (nd.isLeaf == 1) continue;
        float lowMax = -std::numeric_limits<float>::infinity();
        float highMin = std::numeric_limits<float>::infinity();
        const size_t c0 = size_t(nd.child0), c1 = size_t(nd.child1);
        // Each inner node scans its whole range again, so the cost is the sum of the leaf depths:
        // small for a balanced tree, quadratic in n for a lopsided one.
        for (int32_t i = first[c0]; i < first[c0] + count[c0]; ++i)
            lowMax = std::max(lowMax, centroid2(h.triangles()[size_t(i)], nd.splitAxis));
        for (int32_t i = first[c1]; i < first[c1] + count[c1]; ++i)
            highMin = std::min(highMin, centroid2(h.triangles()[size_t(i)], nd.splitAxis));
        // Equal centroids may fall on both sides of a split, so this cannot be a strict
        // comparison: a mesh of identical triangles has lowMax == highMin at every node.
        EXPECT_LE(lowMax, highMin) << "node " << k;
    }
}

TEST(TriangleHierarchy, MeetsEveryInvariantTheWalksRelyOn) {
    const test::Mesh meshes[] = {
        test::height_field(40, 1.0f, 0.4f, 1),
        test::random_soup(5000, 100.0f, 3.0f, 2),
        test::random_soup(3, 1.0f, 1.0f, 3),
        test::random_soup(2, 1.0f, 1.0f, 4),
    };
    for (const test::Mesh& m : meshes) {
        const TriangleHierarchy h = TriangleHierarchy::build(m.soup());
        check_hierarchy(h, m);
    }
}

TEST(TriangleHierarchy, DegenerateDistributions) {
    // All triangles at one place (no split separates their centroids), and triangles spaced
    // exponentially (a lopsided tree).
    test::Mesh same;
    // Every copy has the same twice-centroid, (1, 1, 0), yet the builder must still divide them
    // down to single leaves, 1999 nodes in all.
    for (int i = 0; i < 1000; ++i)
        same.positions.insert(same.positions.end(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    test::Mesh spread;
    for (int i = 0; i < 120; ++i) {
        // x runs from 2^-60 to 2^59, all finite floats. The centroids differ along x only, each
        // double the one before, so a cut near the middle of the range separates just a triangle
        // or two.
        const float x = std::ldexp(1.0f, i - 60);
        spread.positions.insert(spread.positions.end(), {{x, 0, 0}, {x, 1, 0}, {x, 0, 1}});
    }
    for (const test::Mesh* m : {&same, &spread})
        check_hierarchy(TriangleHierarchy::build(m->soup()), *m);
}

TEST(TriangleHierarchy, NoTriangleAndOneTriangle) {
    const TriangleHierarchy empty = TriangleHierarchy::build({});
    // Even with no triangles there is a root to read. Its child links hold 0, the root's own
    // index, which no real child can have.
    ASSERT_EQ(empty.nodes().size(), 1u);
    EXPECT_EQ(empty.nodes()[0].index, 0);
    EXPECT_EQ(empty.nodes()[0].child0, 0);
    EXPECT_EQ(empty.nodes()[0].child1, 0);
    EXPECT_NE(empty.nodes()[0].isLeaf, 1);
    EXPECT_TRUE(empty.triangles().empty());

    const std::vector<Float3> corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<uint8_t> tag = {9};
    const TriangleHierarchy one = TriangleHierarchy::build({corners, {}, tag});
    // One triangle gives two nodes, not 2 * 1 - 1: an inner root whose two links both name the
    // single leaf, node 1.
    ASSERT_EQ(one.nodes().size(), 2u);
    const HierarchyNode& root = one.nodes()[0];
    EXPECT_NE(root.isLeaf, 1);
    EXPECT_EQ(root.child0, 1);
    EXPECT_EQ(root.child1, 1);
    EXPECT_EQ(root.splitAxis, 0);
    EXPECT_EQ(one.nodes()[1].isLeaf, 1);
    EXPECT_EQ(one.nodes()[1].parent, 0);
    EXPECT_EQ(one.triangles()[0].tag, 9);
    // The edges (1, 0, 0) and (0, 1, 0) cross to (0, 0, 1), which also fixes the sign that the
    // corner order gives.
    EXPECT_EQ(one.triangles()[0].normal.z, 1.0f);
}

TEST(TriangleHierarchy, TheSameArraysFromAnyThreadCount) {
    const test::Mesh m = test::random_soup(60000, 100.0f, 2.0f, 8);
    const TriangleHierarchy a = TriangleHierarchy::build(m.soup(), {1});
    const TriangleHierarchy b = TriangleHierarchy::build(m.soup(), {7});
    // Asserted first, because memcmp reads a's byte count from both arrays. It compares whole
    // structs, so fields a node does not use must also come out the same for every thread count.
    ASSERT_EQ(a.nodes().size(), b.nodes().size());
    EXPECT_EQ(
        std::memcmp(a.nodes().data(), b.nodes().data(), a.nodes().size() * sizeof(HierarchyNode)),
        0);
    EXPECT_EQ(std::memcmp(a.triangles().data(), b.triangles().data(),
                          a.triangles().size() * sizeof(HierarchyTriangle)),
              0);
    // One check serves both builds, since a's arrays have just been compared with b's byte for
    // byte.
    check_hierarchy(b, m);
}

TEST(TriangleHierarchy, BadMeshesAreRefusedByName) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Float3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<Float3> pNaN = {{0, 0, 0}, {1, nan, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<Float3> pInf = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, -inf}};
    // Two triangles over four vertices. Vertex 3 is used only as corner 1 of triangle 1, which is
    // where the infinite corner must be reported; vertex 1 is in both, and the NaN case expects
    // its first use, triangle 0.
    const std::vector<int32_t> ok = {0, 1, 2, 1, 3, 2};
    // The bad value is entry 4, and 4 / 3 = 1 with remainder 1, hence triangle 1 corner 1 in the
    // message. In `negative` it is entry 3, hence corner 0.
    const std::vector<int32_t> high = {0, 1, 2, 1, 4, 2};
    const std::vector<int32_t> negative = {0, 1, 2, -1, 3, 2};
    const std::vector<int32_t> five = {0, 1, 2, 1, 3};
    const std::vector<uint8_t> oneTag = {1};
    struct Case {
        const char* what;
        host::TriangleSoup soup;
        const char* message;
    } cases[] = {
        {"NaN corner", {pNaN, ok, {}}, "triangle 0 corner 1 is NaN or infinite"},
        {"infinite corner", {pInf, ok, {}}, "triangle 1 corner 1 is NaN or infinite"},
        {"index past the vertices",
         {p, high, {}},
         "triangle 1 corner 1: vertex index 4 is outside 0..3"},
        {"negative index",
         {p, negative, {}},
         "triangle 1 corner 0: vertex index -1 is outside 0..3"},
        {"indices not in threes", {p, five, {}}, "5 indices is not a multiple of 3"},
        {"corners not in threes", {p, {}, {}}, "4 corners is not a multiple of 3"},
        {"tag count", {p, ok, oneTag}, "1 tags for 2 triangles"},
    };
    for (const Case& c : cases) {
        try {
            TriangleHierarchy::build(c.soup);
            // Reached only when build returns without throwing. An exception of another type
            // passes the catch below and fails the test too.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const host::HostError& e) {
            EXPECT_EQ(e.code(), host::HostErrorCode::bad_mesh) << c.what;
            // A substring search, so the error may put other text around the expected words.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace scatter
