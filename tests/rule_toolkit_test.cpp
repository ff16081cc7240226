// The rule toolkit (rules/toolkit.h), tested directly in a namespace of its own: the candidate
// skip, the max-combine, the curve lookups, the half-open rectangle and the ground geometry.
// Each operation is checked against a literal transcription of its rule (below) or against
// hand-worked values, over tables that include NaN, signed zeros, ties and boundaries.
#define SCATTER_NS toolkit_test
#include "rules/toolkit.h"
#undef SCATTER_NS

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "scatter_host/geometry.h"
#include "support/floats.h"

namespace scatter {
namespace {

using test::bits;
using test::kInf;
using test::kNaN;

namespace tk = scatter::toolkit_test;

// ---- Literal transcriptions, written with the C library -------------------------------------

int32_t ref_curve_index(int32_t n, float t) {
    const float x = t * float(n);
    const float r = std::nearbyint(x);  // default rounding: nearest, ties to even
    int32_t k = (r >= -2147483648.0f && r < 2147483648.0f) ? int32_t(r) : INT32_MIN;
    if (k < 0)
        k = 0;
    else if (k >= n)
        k = n - 1;
    return k;
}
float ref_nearest(const std::vector<float>& s, float t) {
    if (s.empty()) return 0.0f;
    return s[size_t(ref_curve_index(int32_t(s.size()), t))];
}
float ref_interpolated(const std::vector<float>& s, float t) {
    const int32_t n = int32_t(s.size());
    if (n == 0) return 0.0f;
    const int32_t k = ref_curve_index(n, t);
    if (k == n - 1) return s[size_t(n - 1)];
    const float c = std::isnan(t) ? 1.0f : (t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t));
    const float p = float(n - 1) * c;
    return s[size_t(k)] + (s[size_t(k) + 1] - s[size_t(k)]) * (p - std::floor(p));
}
bool ref_contains(const std::vector<Float2>& v, float px, float pz) {
    const size_t n = v.size();
    bool inside = false;
    Float2 prev = v[n - 1];
    for (size_t k = 0; k < n; ++k) {
        const Float2 cur = v[k];
        Float2 lo = cur, hi = prev;
        if (cur.x > prev.x) lo = prev, hi = cur;
        if ((px <= cur.x) != (px <= prev.x))
            if ((px - lo.x) * (hi.y - lo.y) > (hi.x - lo.x) * (pz - lo.y)) inside = !inside;
        prev = cur;
    }
    return inside;
}

// t values that reach every branch of the lookups: ties, both clamps, zeros, NaN, infinities,
// the int32 limits of t * n, and a seeded spread over and around [0, 1].
std::vector<float> lookup_arguments() {
    std::vector<float> t = {
        0.0f,       -0.0f,      1.0f,          0.5f,          0.125f,       0.375f,      0.625f,
        0.875f,     0.999f,     -1e-7f,        -0.2f,         -0.5f,        1.2f,        7.0f,
        1e10f,      -1e10f,     kNaN,          -kNaN,         kInf,         -kInf,       1.4e-45f,
        8388608.0f, 8388609.0f, 2147483520.0f, 2147483648.0f, 536870880.0f, 536870912.0f};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> spread(-0.25f, 1.25f);
    for (int i = 0; i < 2000; ++i) t.push_back(spread(rng));
    for (int k = 0; k <= 64; ++k) t.push_back(float(k) / 64.0f);  // exact ties for small n
    return t;
}

// ---- The candidate loop ---------------------------------------------------------------------

TEST(RuleToolkit, OnlyARejectedByteOfExactlyOneIsRejected) {
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(tk::is_alive(uint8_t(b)), b != 1) << b;
        EXPECT_EQ(tk::reject_if(uint8_t(b), true), 1) << b;
        EXPECT_EQ(tk::reject_if(uint8_t(b), false), b) << b;
    }
}

TEST(RuleToolkit, MaxCombineTakesTheNewValueOnlyOverNaNOrWhenGreater) {
    const float nanB = __builtin_bit_cast(float, 0x7FC00123u);  // a second, telling NaN
    struct Case {
        float stored, value, expected;
    } cases[] = {
        {0.3f, 0.5f, 0.5f},  {0.5f, 0.3f, 0.5f},    {kNaN, 0.3f, 0.3f},   {0.3f, kNaN, 0.3f},
        {kNaN, nanB, nanB},  {-0.0f, 0.0f, -0.0f},  {0.0f, -0.0f, 0.0f},  {-kInf, -1e38f, -1e38f},
        {kInf, 1e38f, kInf}, {-1.0f, -kInf, -1.0f}, {kNaN, -kInf, -kInf},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bits(tk::max_combine(c.stored, c.value)), bits(c.expected))
            << "stored " << c.stored << ", value " << c.value;
}

TEST(RuleToolkit, StoredArithmeticTakesTheFirstOperandsNaN) {
    const float nanA = __builtin_bit_cast(float, 0x7FC00AAAu);
    const float nanB = __builtin_bit_cast(float, 0xFFC00BBBu);
    const float signalling = __builtin_bit_cast(float, 0x7F800CCCu);
    struct Case {
        float a, b;
        uint32_t expected;
    } cases[] = {
        {nanA, nanB, 0x7FC00AAAu},       {nanB, nanA, 0xFFC00BBBu},  // both NaN: the first one's
        {signalling, nanB, 0x7FC00CCCu},                             // quieted
        {2.0f, nanB, 0xFFC00BBBu},       {signalling, 2.0f, 0x7FC00CCCu}, {3.0f, 0.5f, bits(1.5f)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bits(tk::mul(c.a, c.b)), c.expected)
            << std::hex << bits(c.a) << " * " << bits(c.b);
        const uint32_t sum = c.expected == bits(1.5f) ? bits(3.5f) : c.expected;
        EXPECT_EQ(bits(tk::add(c.a, c.b)), sum) << std::hex << bits(c.a) << " + " << bits(c.b);
    }
}

// ---- Curves ---------------------------------------------------------------------------------

TEST(RuleToolkit, NearestLookupRoundsTiesToEvenAndSendsNaNAndHugeArgumentsToSampleZero) {
    const std::vector<float> s = {10.0f, 11.0f, 12.0f, 13.0f};
    struct Case {
        float t;
        float expected;
    } cases[] = {
        {0.375f, 12.0f},  // x = 1.5 rounds to 2
        {0.625f, 12.0f},  // x = 2.5 rounds to 2
        {0.125f, 10.0f},  // x = 0.5 rounds to 0
        {0.875f, 13.0f},  // x = 3.5 rounds to 4, clamped to 3
        {1.0f, 13.0f},         {-1e-7f, 10.0f}, {-0.2f, 10.0f}, {-0.0f, 10.0f},
        {kNaN, 10.0f},         {kInf, 10.0f},   {-kInf, 10.0f}, {1e10f, 10.0f},
        {536870880.0f, 13.0f},  // x just below 2^31: an int32, clamped to the last sample
        {536870912.0f, 10.0f},  // x = 2^31: outside int32, so sample 0
        {805306368.0f, 10.0f},  // x = 1.5 * 2^31: outside int32, inside uint32
    };
    for (const Case& c : cases)
        EXPECT_EQ(tk::curve_nearest(s.data(), 4, c.t), c.expected) << "t = " << c.t;
    for (float t : {0.0f, 0.5f, 1.0f, kNaN, -kInf, 1e30f})
        EXPECT_EQ(tk::curve_nearest(s.data(), 1, t), 10.0f) << "one sample, t = " << t;
}

TEST(RuleToolkit, InterpolatedLookupBlendsFromTwoDifferentRoundings) {
    const std::vector<float> s = {0.0f, 10.0f, 20.0f, 40.0f};
    struct Case {
        float t;
        float expected;
    } cases[] = {
        {0.5f, 30.0f},    // base 2 from round(2), fraction 0.5 from 3 * 0.5: midpoint of 2 and 3
        {0.375f, 22.5f},  // base 2 from round(1.5), fraction 0.125 from 1.125
        {0.25f, 17.5f},   // base 1 from round(1), fraction 0.75 from 0.75
        {0.875f, 40.0f},  // base rounds to the last sample: no blend
        {1.0f, 40.0f},   {-0.1f, 0.0f}, {-0.0f, 0.0f},
        {kNaN, 0.0f},  // base 0, and the clamp takes NaN to 1: fraction of 3.0 is 0
        {kInf, 0.0f},  // base 0 (no int32), fraction 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(tk::curve_interpolated(s.data(), 4, c.t), c.expected) << "t = " << c.t;
}

TEST(RuleToolkit, CurveLookupsMatchTheirRulesBitForBit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> sample(-5.0f, 5.0f);
    for (int32_t n : {1, 2, 3, 4, 7, 100}) {
        std::vector<float> s(size_t(n) + 1);
        for (float& v : s) v = sample(rng);
        s.resize(size_t(n));
        const SampledCurve curve{s.data(), n, 0};
        for (float t : lookup_arguments()) {
            ASSERT_EQ(bits(tk::curve_nearest(curve, t)), bits(ref_nearest(s, t)))
                << "n = " << n << ", t = " << t;
            ASSERT_EQ(bits(tk::curve_interpolated(curve, t)), bits(ref_interpolated(s, t)))
                << "n = " << n << ", t = " << t;
        }
    }
}

TEST(RuleToolkit, EmptyOrNegativeLengthCurvesReadAsZeroWithoutTouchingSamples) {
    for (int32_t n : {0, -1, INT32_MIN}) {
        const SampledCurve curve{nullptr, n, 0};
        for (float t : {0.0f, 0.5f, 1.0f, kNaN, -1.0f}) {
            EXPECT_EQ(bits(tk::curve_nearest(curve, t)), bits(0.0f)) << n;
            EXPECT_EQ(bits(tk::curve_interpolated(curve, t)), bits(0.0f)) << n;
        }
    }
}

// ---- Ground geometry ------------------------------------------------------------------------

TEST(RuleToolkit, GroundRectIsHalfOpen) {
    const GroundRect r{2.0f, -1.0f, 4.0f, 3.0f};  // x in [2, 6), z in [-1, 2)
    struct Case {
        float x, z;
        bool inside;
    } cases[] = {
        {2.0f, -1.0f, true}, {5.999999f, 1.999999f, true}, {6.0f, 0.0f, false},
        {3.0f, 2.0f, false}, {1.999999f, 0.0f, false},     {3.0f, -1.000001f, false},
        {kNaN, 0.0f, false}, {3.0f, kNaN, false},          {kInf, 0.0f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tk::in_ground_rect(r, c.x, c.z), c.inside) << c.x << ", " << c.z;
    EXPECT_FALSE(tk::in_ground_rect({0.0f, 0.0f, 0.0f, 1.0f}, 0.0f, 0.5f)) << "zero width";
    EXPECT_FALSE(tk::in_ground_rect({0.0f, 0.0f, -1.0f, 1.0f}, -0.5f, 0.5f)) << "negative width";
    EXPECT_TRUE(tk::in_ground_rect({-0.0f, 0.0f, 1.0f, 1.0f}, 0.0f, -0.0f)) << "signed zeros";
}

TEST(RuleToolkit, SegmentNearestPointClampsToTheEndsWithTheExactEndOnTheEnd) {
    // The ends are taken from the host's fields, never derived: here they sit off the line
    // (at z = +-0.5), so each result shows which branch gave it.
    const EdgeSegment s = {{0.0f, -0.5f}, {10.0f, 0.5f}, {5.0f, 0.0f}, {1.0f, 0.0f}, 5.0f, 0};
    struct Case {
        Float2 p, expected;
    } cases[] = {
        {{3.0f, 4.0f}, {3.0f, 0.0f}},   {{9.999999f, 4.0f}, {9.999999f, 0.0f}},
        {{12.0f, 1.0f}, {10.0f, 0.5f}}, {{-2.0f, 1.0f}, {0.0f, -0.5f}},
        {{10.0f, 3.0f}, {10.0f, 0.5f}},  // t = halfLength: end
        {{0.0f, 3.0f}, {0.0f, -0.5f}},   // t = -halfLength: start
        {{kNaN, 1.0f}, {0.0f, -0.5f}},   // NaN t: start
        {{kInf, 0.0f}, {10.0f, 0.5f}},  {{-kInf, 0.0f}, {0.0f, -0.5f}},
    };
    for (const Case& c : cases) {
        const Float2 q = tk::segment_nearest_point(c.p, s);
        EXPECT_EQ(bits(q.x), bits(c.expected.x)) << c.p.x << ", " << c.p.y;
        EXPECT_EQ(bits(q.y), bits(c.expected.y)) << c.p.x << ", " << c.p.y;
    }
    // Inside the segment the point is centre + direction * t, as the host's fields give it.
    const EdgeSegment d = host::edge_segment({1.0f, 1.0f}, {4.0f, 5.0f});  // direction (0.6, 0.8)
    const Float2 p{5.0f, 0.0f};
    const float t = (p.x - d.center.x) * d.direction.x + (p.y - d.center.y) * d.direction.y;
    const Float2 q = tk::segment_nearest_point(p, d);
    EXPECT_EQ(bits(q.x), bits(d.center.x + d.direction.x * t));
    EXPECT_EQ(bits(q.y), bits(d.center.y + d.direction.y * t));
}

TEST(RuleToolkit, EdgeDistanceSkipsExcludedSegmentsUnlessAllAreTaken) {
    const Float2 p{5.0f, 1.0f};
    std::vector<EdgeSegment> s = {
        host::edge_segment({0.0f, 4.0f}, {10.0f, 4.0f}),     // 3 away
        host::edge_segment({0.0f, 0.0f}, {10.0f, 0.0f}, 1),  // 1 away, excluded
        host::edge_segment({20.0f, 1.0f}, {30.0f, 1.0f}),    // 15 away, to its start
        host::edge_segment({kNaN, 0.0f}, {kNaN, 1.0f}),      // NaN distance: never taken
    };
    EXPECT_EQ(tk::edge_distance(p, s.data(), 4), 3.0f);
    EXPECT_EQ(tk::edge_distance_all(p, s.data(), 4), 1.0f);
    s[1].excluded = -7;  // any nonzero value excludes
    EXPECT_EQ(tk::edge_distance(p, s.data(), 4), 3.0f);
    EXPECT_EQ(tk::edge_distance(p, s.data() + 3, 1), 3.4028235e38f) << "only a NaN distance";
    EXPECT_EQ(tk::edge_distance(p, s.data(), 0), 3.4028235e38f) << "no segment";
    EXPECT_EQ(tk::edge_distance(p, s.data() + 1, 1), 3.4028235e38f) << "all excluded";
    // A distance of exactly 0 (the point on a segment) is taken.
    EXPECT_EQ(bits(tk::edge_distance({5.0f, 4.0f}, s.data(), 1)), bits(0.0f));
}

TEST(RuleToolkit, HostZeroLengthSegmentIsItsPointWithNoNaNField) {
    const EdgeSegment s = host::edge_segment({2.0f, 3.0f}, {2.0f, 3.0f});
    EXPECT_EQ(bits(s.direction.x), bits(0.0f));
    EXPECT_EQ(bits(s.direction.y), bits(0.0f));
    EXPECT_EQ(bits(s.halfLength), bits(0.0f));
    const struct {
        Float2 p;
        float d;
    } cases[] = {{{5.0f, 7.0f}, 5.0f}, {{2.0f, 3.0f}, 0.0f}, {{-1.0f, -1.0f}, 5.0f}};
    for (const auto& c : cases) EXPECT_EQ(tk::edge_distance(c.p, &s, 1), c.d) << c.p.x;
}

TEST(RuleToolkit, EdgeDistanceOverEverySegmentReadsOnlyTheFirst36BytesOfEach) {
    // The last entry ends after its halfLength: reading its `excluded` would leave the
    // allocation (AddressSanitizer reports it).
    const EdgeSegment s[2] = {host::edge_segment({0.0f, 4.0f}, {10.0f, 4.0f}),
                              host::edge_segment({0.0f, 0.0f}, {10.0f, 0.0f}, 1)};
    std::vector<uint8_t> block(40 + 36);
    std::memcpy(block.data(), s, block.size());
    const auto* entries = reinterpret_cast<const EdgeSegment*>(block.data());
    EXPECT_EQ(tk::edge_distance_all({5.0f, 1.0f}, entries, 2), 1.0f);
}

TEST(RuleToolkit, CrossingTestFollowsTheEvenOddRule) {
    const std::vector<Float2> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_TRUE(tk::polygon_contains(square.data(), 4, 5.0f, 5.0f));
    EXPECT_FALSE(tk::polygon_contains(square.data(), 4, 15.0f, 5.0f));
    EXPECT_FALSE(tk::polygon_contains(square.data(), 4, kNaN, 5.0f));
    EXPECT_FALSE(tk::polygon_contains(square.data(), 4, 5.0f, kNaN));
    // Fewer than three vertices contain nothing: the first two of a triangle that holds the
    // point do not (and no vertex is read for a count of 0).
    const std::vector<Float2> triangle = {{0, 0}, {10, 10}, {10, 0}};
    EXPECT_TRUE(tk::polygon_contains(triangle.data(), 3, 5.0f, 4.0f));
    for (uint32_t n : {0u, 1u, 2u})
        EXPECT_FALSE(tk::polygon_contains(triangle.data(), n, 5.0f, 4.0f)) << n;

    // Against the literal rule: a concave outline, its reversed winding, and a self-crossing
    // star, over a grid that puts points exactly on vertices and edges, plus zeros and NaN.
    std::vector<std::vector<Float2>> polygons = {
        {{0, 0}, {8, 0}, {8, 8}, {4, 3}, {0, 8}},
        {{0, 8}, {4, 3}, {8, 8}, {8, 0}, {0, 0}},
        {{4, 0}, {6, 8}, {0, 3}, {8, 3}, {2, 8}},
        {{-0.0f, -0.0f}, {3, 0}, {0, 3}},
    };
    for (const auto& poly : polygons) {
        for (float x = -1.0f; x <= 9.0f; x += 0.5f)
            for (float z = -1.0f; z <= 9.0f; z += 0.5f)
                ASSERT_EQ(tk::polygon_contains(poly.data(), uint32_t(poly.size()), x, z),
                          ref_contains(poly, x, z))
                    << x << ", " << z;
        for (Float2 p : {Float2{-0.0f, 1.0f}, Float2{0.0f, -0.0f}, Float2{kNaN, 1.0f},
                         Float2{1.0f, kNaN}, Float2{kInf, 1.0f}})
            EXPECT_EQ(tk::polygon_contains(poly.data(), uint32_t(poly.size()), p.x, p.y),
                      ref_contains(poly, p.x, p.y));
    }
    EXPECT_EQ(tk::polygon_vertex_count({nullptr, -5, 0}), 0u);
    EXPECT_EQ(tk::polygon_vertex_count({nullptr, 7, 0}), 7u);
}

}  // namespace
}  // namespace scatter
