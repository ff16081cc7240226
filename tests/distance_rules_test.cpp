// The distance and area rules through their exports: CircleRejectJob, CircleInfluenceJob,
// PolygonInfluenceJob, SegmentInfluenceJob and DistanceScaleJob. Every run goes through every
// build and schedule (same_everywhere), which must agree bit for bit. Small hand-worked
// fixtures pin the rules' boundaries; seeded candidate sets full of NaN, signed zeros,
// infinities and every kind of rejected byte are checked against a scalar reference of each
// rule built on the toolkit (whose operations rule_toolkit_test checks against their rules).
#define SCATTER_NS rules_reference
#include "rules/toolkit.h"
#undef SCATTER_NS

#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "scatter/distance_rules.h"
#include "scatter_host/lists.h"
#include "scatter_host/geometry.h"
#include "support/compare.h"
#include "support/floats.h"

namespace scatter {
namespace {

using test::bits;
using test::kInf;
using test::kNaN;

namespace ref = scatter::rules_reference;

// A signalling NaN: a rule that passes a value through arithmetic would quiet it.
const float kSignallingNaN = __builtin_bit_cast(float, 0x7F800123u);

// ---- Candidates -----------------------------------------------------------------------------

struct Candidates {
    std::vector<Float3> positions;
    std::vector<uint8_t> rejected;
    std::vector<float> weightsA, weightsB;
    std::vector<Float3> scales;
    std::vector<float> distances;

    size_t size() const { return positions.size(); }
    void add(Float3 p, uint8_t r, float a = 0.0f, float b = 0.0f, Float3 s = {1, 1, 1},
             float d = 0.0f) {
        positions.push_back(p);
        rejected.push_back(r);
        weightsA.push_back(a);
        weightsB.push_back(b);
        scales.push_back(s);
        distances.push_back(d);
    }
    // What test::same_value compares, part by part.
    auto fields() const {
        return std::tie(positions, rejected, weightsA, weightsB, scales, distances);
    }
};

// A seeded set over [-extent, extent]^2 on the ground. One candidate in eight holds a special
// value somewhere (NaN, infinity, a signed zero, a signalling NaN); rejected bytes are 0, 1,
// 2 and 255; weights start below, between and above the rules' constants.
Candidates random_candidates(int32_t n, uint32_t seed, float extent) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> ground(-extent, extent);
    std::uniform_real_distribution<float> weight(-1.0f, 2.0f);
    std::uniform_real_distribution<float> distance(-2.0f, 14.0f);
    const uint8_t rejectedBytes[] = {0, 0, 0, 1, 1, 2, 255};
    const float specials[] = {kNaN, -kNaN, kInf, -kInf, 0.0f, -0.0f, kSignallingNaN, 1.4e-45f};
    auto special = [&] { return specials[rng() % 8]; };
    Candidates c;
    for (int32_t i = 0; i < n; ++i) {
        Float3 p{ground(rng), weight(rng), ground(rng)};
        float a = weight(rng), b = weight(rng), d = distance(rng);
        Float3 s{weight(rng), weight(rng), weight(rng)};
        if (rng() % 8 == 0) {
            switch (rng() % 6) {
                case 0: p.x = special(); break;
                case 1: p.z = special(); break;
                case 2: a = special(); break;
                case 3: b = special(); break;
                case 4: d = special(); break;
                default: s.y = special(); break;
            }
        }
        c.add(p, rejectedBytes[rng() % 7], a, b, s, d);
    }
    return c;
}

// The host's lists over a copy of the candidates, for one run of a rule.
struct HostLists {
    host::List<Float3> positions;
    host::List<uint8_t> rejected;
    host::List<float> weightsA, weightsB;
    host::List<Float3> scales;
    host::List<float> distances;

    explicit HostLists(const Candidates& c)
        : positions(test::host(), c.positions),
          rejected(test::host(), c.rejected),
          weightsA(test::host(), c.weightsA),
          weightsB(test::host(), c.weightsB),
          scales(test::host(), c.scales),
          distances(test::host(), c.distances) {}
    Candidates result() const {
        return {positions.to_vector(), rejected.to_vector(), weightsA.to_vector(),
                weightsB.to_vector(),  scales.to_vector(),   distances.to_vector()};
    }
};

// Runs a rule everywhere on fresh copies of `input`; returns the candidates after the rule.
// `bind(lists)` fills the rule's record from the host lists.
template <class Record, class Bind>
Candidates run_rule(const char* job, const Candidates& input, Bind&& bind) {
    return test::same_everywhere(job, [&](JobEntry e, const host::Schedule& s) {
        HostLists lists(input);
        Record record = bind(lists);
        test::host().run_parallel(e, record, int32_t(input.size()), s);
        return lists.result();
    });
}

// ---- Scalar references of the rules ---------------------------------------------------------

void circle_reject_reference(Candidates& c, float radius, Float3 center) {
    for (size_t i = 0; i < c.size(); ++i) {
        if (c.rejected[i] == 1) continue;
        const float d =
            ref::ground_distance(center.x, center.z, c.positions[i].x, c.positions[i].z);
        if (radius > d) c.rejected[i] = 1;
    }
}

void circle_influence_reference(Candidates& c, const std::vector<float>& curve, float curveScale,
                                float valueA, float radius, Float3 center) {
    for (size_t i = 0; i < c.size(); ++i) {
        if (c.rejected[i] == 1) continue;
        const float d =
            ref::ground_distance(center.x, center.z, c.positions[i].x, c.positions[i].z);
        if (!(radius > d)) continue;
        const float v = ref::curve_nearest(curve.data(), int32_t(curve.size()), d / radius);
        c.weightsA[i] = ref::max_combine(c.weightsA[i], valueA);
        c.weightsB[i] = ref::max_combine(c.weightsB[i], v * curveScale);
    }
}

void polygon_influence_reference(Candidates& c, const std::vector<Float2>& polygon, float valueB,
                                 float valueA) {
    if (polygon.size() < 3) return;
    for (size_t i = 0; i < c.size(); ++i) {
        if (c.rejected[i] == 1) continue;
        if (!ref::polygon_contains(polygon.data(), uint32_t(polygon.size()), c.positions[i].x,
                                   c.positions[i].z))
            continue;
        c.weightsA[i] = ref::max_combine(c.weightsA[i], valueA);
        c.weightsB[i] = ref::max_combine(c.weightsB[i], valueB);
    }
}

void segment_influence_reference(Candidates& c, float valueB, float valueA,
                                 const EdgeSegment& segment, float bandWidth) {
    for (size_t i = 0; i < c.size(); ++i) {
        if (c.rejected[i] == 1) continue;
        const Float2 p{c.positions[i].x, c.positions[i].z};
        const float d = ref::ground_distance(ref::segment_nearest_point(p, segment), p);
        if (!(bandWidth * 0.5f > d)) continue;
        c.weightsA[i] = ref::max_combine(c.weightsA[i], valueA);
        c.weightsB[i] = ref::max_combine(c.weightsB[i], valueB);
    }
}

void distance_scale_reference(Candidates& c, float maxDistance, float nearScale, float farScale,
                              uint8_t reverse) {
    for (size_t i = 0; i < c.size(); ++i) {
        if (c.rejected[i] == 1) continue;
        const float f = c.distances[i];
        if (!(maxDistance > f)) continue;
        const float r = f / maxDistance;
        const float g = (reverse & 1) ? r * (nearScale - farScale) + farScale
                                      : r * (farScale - nearScale) + nearScale;
        c.scales[i] = {c.scales[i].x * g, c.scales[i].y * g, c.scales[i].z * g};
    }
}

// Against a reference, a NaN result matches any NaN: when both operands of a multiplication
// or addition are NaN, which one's payload comes out depends on the operand order the compiler
// picks, and this reference is compiled apart from the library. The builds and schedules
// themselves are compared bit for bit by same_everywhere.
::testing::AssertionResult same_candidates(const Candidates& expected, const Candidates& actual) {
    auto same = [](float a, float b) { return bits(a) == bits(b) || (a != a && b != b); };
    auto compare = [&](const char* what, const float* e, const float* a,
                       size_t n) -> ::testing::AssertionResult {
        for (size_t i = 0; i < n; ++i)
            if (!same(e[i], a[i]))
                return ::testing::AssertionFailure()
                       << what << " float " << i << ": expected " << e[i] << ", got " << a[i];
        return ::testing::AssertionSuccess();
    };
    if (auto r = test::same_value(expected.positions, actual.positions); !r)
        return r << " (positions)";
    if (auto r = test::same_bytes(expected.rejected, actual.rejected); !r)
        return r << " (rejected)";
    const size_t n = expected.size();
    if (auto r = compare("weightsA", expected.weightsA.data(), actual.weightsA.data(), n); !r)
        return r;
    if (auto r = compare("weightsB", expected.weightsB.data(), actual.weightsB.data(), n); !r)
        return r;
    if (auto r = compare("scales", &expected.scales[0].x, &actual.scales[0].x, 3 * n); !r) return r;
    return compare("distances", expected.distances.data(), actual.distances.data(), n);
}

// ---- CircleRejectJob ------------------------------------------------------------------------

CircleRejectRecord circle_reject_record(HostLists& l, float radius, Float3 center) {
    return {l.positions.ref(), l.rejected.ref(), radius, center};
}

TEST(CircleReject, RejectsStrictlyInsideTheGroundCircleAndSkipsOnlyByteOne) {
    Candidates c;
    c.add({1, 100, 1}, 0);        // ground distance sqrt 2: rejected, y ignored
    c.add({2, 0, 0}, 0);          // exactly at the radius: survives
    c.add({0, 5, 0}, 2);          // at the centre, byte 2 is alive: rejected
    c.add({0.5f, 0, 0}, 255);     // alive: rejected
    c.add({9, 0, 9}, 255);        // outside: keeps 255
    c.add({9, 0, 9}, 1);          // rejected stays rejected
    c.add({kNaN, 0, 0}, 0);       // NaN distance rejects nothing
    c.add({-0.0f, 0, -0.0f}, 7);  // at the centre through signed zeros: rejected
    const Candidates out = run_rule<CircleRejectRecord>("CircleRejectJob", c, [](HostLists& l) {
        return circle_reject_record(l, 2.0f, {0, 5, 0});
    });
    EXPECT_EQ(out.rejected, (std::vector<uint8_t>{1, 0, 1, 1, 255, 1, 0, 1}));
    EXPECT_TRUE(test::same_value(c.positions, out.positions));
}

TEST(CircleReject, MatchesTheRuleOverSeededCandidatesForEveryKindOfRadius) {
    const Candidates input = random_candidates(5003, 1, 10.0f);
    for (float radius : {4.5f, 0.0f, -0.0f, -3.0f, kNaN, kInf}) {
        Candidates expected = input;
        circle_reject_reference(expected, radius, {1.5f, -2.0f, -0.5f});
        const Candidates out =
            run_rule<CircleRejectRecord>("CircleRejectJob", input, [&](HostLists& l) {
                return circle_reject_record(l, radius, {1.5f, -2.0f, -0.5f});
            });
        EXPECT_TRUE(same_candidates(expected, out)) << "radius " << radius;
        if (!(radius > 0.0f)) {
            EXPECT_EQ(out.rejected, input.rejected) << "inert radius " << radius;
        }
    }
}

// ---- CircleInfluenceJob ---------------------------------------------------------------------

CircleInfluenceRecord circle_influence_record(HostLists& l, std::vector<float>& curve,
                                              float curveScale, float valueA, float radius,
                                              Float3 center) {
    return {l.rejected.ref(),
            l.positions.ref(),
            l.weightsA.ref(),
            l.weightsB.ref(),
            {curve.empty() ? nullptr : curve.data(), int32_t(curve.size()), 0},
            curveScale,
            valueA,
            radius,
            center};
}

TEST(CircleInfluence, RaisesBothWeightsInsideByTheNearestCurveSample) {
    std::vector<float> curve = {0.2f, 0.8f};
    Candidates c;
    c.add({2, 0, 0}, 0, 0.0f, 0.0f);     // t = 0.2, x = 0.4: sample 0
    c.add({0, 7, 3}, 2, 0.0f, 0.0f);     // t = 0.3, x = 0.6: sample 1 (byte 2 is alive)
    c.add({2, 0, 0}, 0, 0.9f, kNaN);     // weightsA above valueA stays; NaN weightsB replaced
    c.add({2, 0, 0}, 1, 0.0f, 0.0f);     // rejected: untouched
    c.add({10, 0, 0}, 0, 0.0f, 0.0f);    // at the radius: outside
    c.add({-6, 0, 8}, 0, -1.0f, -1.0f);  // at the radius through x and z: outside
    c.add({kNaN, 0, 0}, 0, 0.0f, 0.0f);  // NaN distance: outside
    const Candidates out =
        run_rule<CircleInfluenceRecord>("CircleInfluenceJob", c, [&](HostLists& l) {
            return circle_influence_record(l, curve, 2.0f, 0.5f, 10.0f, {0, 0, 0});
        });
    EXPECT_EQ(out.weightsA, (std::vector<float>{0.5f, 0.5f, 0.9f, 0.0f, 0.0f, -1.0f, 0.0f}));
    EXPECT_EQ(out.weightsB, (std::vector<float>{0.4f, 1.6f, 0.4f, 0.0f, 0.0f, -1.0f, 0.0f}));
    EXPECT_EQ(out.rejected, c.rejected);
}

TEST(CircleInfluence, AnEmptyCurveRaisesWeightsBToZeroButNotOverANegativeZero) {
    std::vector<float> empty;
    Candidates c;
    c.add({1, 0, 0}, 0, 0.0f, -2.0f);
    c.add({1, 0, 0}, 0, 0.0f, kNaN);
    c.add({1, 0, 0}, 0, 0.0f, -0.0f);  // +0 is not greater than -0
    c.add({1, 0, 0}, 0, 0.0f, 0.25f);
    const Candidates out =
        run_rule<CircleInfluenceRecord>("CircleInfluenceJob", c, [&](HostLists& l) {
            return circle_influence_record(l, empty, 3.0f, 1.0f, 5.0f, {0, 0, 0});
        });
    const float expected[] = {0.0f, 0.0f, -0.0f, 0.25f};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(bits(out.weightsB[i]), bits(expected[i])) << i;
}

TEST(CircleInfluence, MatchesTheRuleOverSeededCandidates) {
    const Candidates input = random_candidates(4099, 2, 10.0f);
    struct Case {
        std::vector<float> curve;
        float curveScale, valueA, radius;
    } cases[] = {
        {{0.0f, 0.25f, 1.0f, 0.5f, kNaN, -0.0f, 2.0f}, 1.5f, 0.75f, 6.0f},
        {{0.3f}, -2.0f, kNaN, 8.0f},
        {{}, 1.0f, 0.5f, 9.0f},
        {{1.0f, 2.0f}, kNaN, 1.0f, 5.0f},
        {{kNaN, 1.0f, -kNaN, kSignallingNaN}, kNaN, 1.0f, 7.0f},  // two NaN operands
        {{1.0f, 2.0f}, 1.0f, 1.0f, 0.0f},
        {{1.0f, 2.0f}, 1.0f, 1.0f, kNaN},
        {{1.0f, 2.0f, 3.0f}, 1.0f, 1.0f, kInf},  // t = d / inf = 0: sample 0 everywhere
    };
    for (Case& k : cases) {
        Candidates expected = input;
        circle_influence_reference(expected, k.curve, k.curveScale, k.valueA, k.radius,
                                   {-1.0f, 0.0f, 2.0f});
        const Candidates out =
            run_rule<CircleInfluenceRecord>("CircleInfluenceJob", input, [&](HostLists& l) {
                return circle_influence_record(l, k.curve, k.curveScale, k.valueA, k.radius,
                                               {-1.0f, 0.0f, 2.0f});
            });
        EXPECT_TRUE(same_candidates(expected, out))
            << k.curve.size() << " samples, radius " << k.radius;
    }
}

// ---- PolygonInfluenceJob --------------------------------------------------------------------

PolygonInfluenceRecord polygon_influence_record(HostLists& l, Float2* vertices, int32_t length,
                                                float valueB, float valueA) {
    return {l.rejected.ref(),
            l.positions.ref(),
            l.weightsA.ref(),
            l.weightsB.ref(),
            {vertices, length, 0},
            valueB,
            valueA};
}

TEST(PolygonInfluence, RaisesBothWeightsInsideTheSquareOnly) {
    std::vector<Float2> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    Candidates c;
    c.add({5, 0, 5}, 0, 0.0f, 0.0f);
    c.add({15, 0, 5}, 0, 0.0f, 0.0f);
    c.add({5, 0, 5}, 1, 0.0f, 0.0f);
    c.add({5, 0, 5}, 255, 2.0f, kNaN);
    c.add({kNaN, 0, 5}, 0, 0.0f, 0.0f);
    const Candidates out = run_rule<PolygonInfluenceRecord>(
        "PolygonInfluenceJob", c,
        [&](HostLists& l) { return polygon_influence_record(l, square.data(), 4, 0.25f, 0.75f); });
    EXPECT_EQ(out.weightsA, (std::vector<float>{0.75f, 0.0f, 0.0f, 2.0f, 0.0f}));
    EXPECT_EQ(out.weightsB, (std::vector<float>{0.25f, 0.0f, 0.0f, 0.25f, 0.0f}));
}

TEST(PolygonInfluence, FewerThanThreeVerticesChangeNothing) {
    // Three vertices would hold every candidate; the job sees only the first 0, 1 or 2, or a
    // negative length (which no host view has), and leaves every list as it was.
    std::vector<Float2> triangle = {{-100, -100}, {100, -100}, {0, 100}};
    Candidates c = random_candidates(300, 3, 5.0f);
    for (int32_t length : {0, 1, 2, -1, INT32_MIN}) {
        const Candidates out =
            run_rule<PolygonInfluenceRecord>("PolygonInfluenceJob", c, [&](HostLists& l) {
                return polygon_influence_record(l, triangle.data(), length, 9.0f, 9.0f);
            });
        EXPECT_TRUE(same_candidates(c, out)) << length << " vertices";
    }
}

// A star-shaped outline of n vertices around (0, 0), radii alternating with a seeded wobble,
// so that candidates fall in and out of its concave notches.
std::vector<Float2> star(uint32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> wobble(0.8f, 1.2f);
    std::vector<Float2> v;
    for (uint32_t k = 0; k < n; ++k) {
        const double angle = 6.283185307179586 * k / n;
        const float radius = (k % 2 ? 4.0f : 8.0f) * wobble(rng);
        v.push_back({float(radius * std::cos(angle)), float(radius * std::sin(angle))});
    }
    return v;
}

TEST(PolygonInfluence, MatchesTheCrossingTestOverSeededCandidatesAndPolygons) {
    const Candidates input = random_candidates(1537, 4, 10.0f);  // blocks and a remainder
    std::vector<std::vector<Float2>> polygons = {
        {{-3, -3}, {3, -3}, {0, 5}},                 // a triangle
        {{-8, 0}, {8, 0}, {8, 0}, {0, 8}, {-8, 0}},  // repeated vertices, equal-x edges
        star(64, 5),
        star(1000, 6),
        {{0, 0}, {kNaN, 3}, {5, 5}, {5, 0}},  // a NaN vertex
    };
    for (std::vector<Float2>& polygon : polygons) {
        Candidates expected = input;
        polygon_influence_reference(expected, polygon, 1.25f, -0.0f);
        const Candidates out =
            run_rule<PolygonInfluenceRecord>("PolygonInfluenceJob", input, [&](HostLists& l) {
                return polygon_influence_record(l, polygon.data(), int32_t(polygon.size()), 1.25f,
                                                -0.0f);
            });
        EXPECT_TRUE(same_candidates(expected, out)) << polygon.size() << " vertices";
    }
}

// ---- SegmentInfluenceJob --------------------------------------------------------------------

SegmentInfluenceRecord segment_influence_record(HostLists& l, float valueB, float valueA,
                                                EdgeSegment segment, float bandWidth) {
    return {l.rejected.ref(), l.positions.ref(), l.weightsA.ref(), l.weightsB.ref(), valueB,
            valueA,           segment,           bandWidth};
}

TEST(SegmentInfluence, MeasuresToTheSegmentAndItsEndsWithAnOpenBand) {
    // excluded is set: a single segment in a record does not read it.
    const EdgeSegment segment = host::edge_segment({0, 0}, {10, 0}, 1);
    Candidates c;
    c.add({5, 0, 0.5f}, 0);      // inside the band
    c.add({5, 0, 1.0f}, 0);      // exactly half a width away: outside
    c.add({10.8f, 0, 0.8f}, 0);  // 0.8 from the line but 1.13 from `end`: outside
    c.add({10.5f, 0, 0.5f}, 2);  // 0.71 from `end`: inside
    c.add({-0.6f, 0, 0.6f}, 0);  // 0.85 from `start`: inside
    c.add({5, 0, 0}, 1);         // rejected
    c.add({kNaN, 0, 0}, 0);      // NaN: outside
    const Candidates out = run_rule<SegmentInfluenceRecord>(
        "SegmentInfluenceJob", c,
        [&](HostLists& l) { return segment_influence_record(l, 0.5f, 0.25f, segment, 2.0f); });
    EXPECT_EQ(out.weightsA, (std::vector<float>{0.25f, 0, 0, 0.25f, 0.25f, 0, 0}));
    EXPECT_EQ(out.weightsB, (std::vector<float>{0.5f, 0, 0, 0.5f, 0.5f, 0, 0}));
}

TEST(SegmentInfluence, MatchesTheRuleOverSeededCandidatesForEveryKindOfBand) {
    const Candidates input = random_candidates(4097, 7, 10.0f);
    const EdgeSegment diagonal = host::edge_segment({-4, -3}, {4, 3});
    const EdgeSegment point = {{2, 2}, {2, 2}, {2, 2}, {1, 0}, 0.0f, 0};  // zero length
    struct Case {
        EdgeSegment segment;
        float bandWidth;
    } cases[] = {{diagonal, 5.0f}, {diagonal, 0.0f}, {diagonal, -0.0f}, {diagonal, -4.0f},
                 {diagonal, kNaN}, {diagonal, kInf}, {point, 6.0f}};
    for (const Case& k : cases) {
        Candidates expected = input;
        segment_influence_reference(expected, kNaN, 0.5f, k.segment, k.bandWidth);
        const Candidates out =
            run_rule<SegmentInfluenceRecord>("SegmentInfluenceJob", input, [&](HostLists& l) {
                return segment_influence_record(l, kNaN, 0.5f, k.segment, k.bandWidth);
            });
        EXPECT_TRUE(same_candidates(expected, out)) << "band " << k.bandWidth;
    }
}

// ---- DistanceScaleJob -----------------------------------------------------------------------

DistanceScaleRecord distance_scale_record(HostLists& l, float maxDistance, float nearScale,
                                          float farScale, uint8_t reverse) {
    return {l.scales.ref(), l.rejected.ref(), l.distances.ref(), maxDistance, nearScale,
            farScale,       reverse};
}

TEST(DistanceScale, BlendsFromNearToFarBelowMaxDistanceAndSwapsOnBitZero) {
    Candidates c;
    for (float d : {0.0f, 5.0f, 10.0f, 12.0f, -10.0f, kNaN})
        c.add({0, 0, 0}, 0, 0, 0, {2, 4, -8}, d);
    c.add({0, 0, 0}, 1, 0, 0, {2, 4, -8}, 5.0f);              // rejected
    c.add({0, 0, 0}, 1, 0, 0, {kSignallingNaN, 1, 1}, 5.0f);  // kept bit for bit
    struct Case {
        uint8_t reverse;
        float factors[6];  // for distances 0, 5, 10, 12, -10, NaN
    } cases[] = {
        {0, {0.5f, 0.75f, 1, 1, 0.0f, 1}},
        {2, {0.5f, 0.75f, 1, 1, 0.0f, 1}},  // bit 0 clear
        {1, {1.0f, 0.75f, 1, 1, 1.5f, 1}},
        {255, {1.0f, 0.75f, 1, 1, 1.5f, 1}},
    };
    for (const Case& k : cases) {
        const Candidates out = run_rule<DistanceScaleRecord>(
            "DistanceScaleJob", c,
            [&](HostLists& l) { return distance_scale_record(l, 10.0f, 0.5f, 1.0f, k.reverse); });
        for (size_t i = 0; i < 6; ++i) {
            const float g = k.factors[i];
            EXPECT_EQ(out.scales[i].x, 2 * g) << "reverse " << int(k.reverse) << ", " << i;
            EXPECT_EQ(out.scales[i].y, 4 * g) << "reverse " << int(k.reverse) << ", " << i;
            EXPECT_EQ(out.scales[i].z, -8 * g) << "reverse " << int(k.reverse) << ", " << i;
        }
        EXPECT_TRUE(test::same_bytes(
            test::bytes_of(std::vector<Float3>(c.scales.begin() + 6, c.scales.end())),
            test::bytes_of(std::vector<Float3>(out.scales.begin() + 6, out.scales.end()))));
    }
}

TEST(DistanceScale, MatchesTheRuleOverSeededCandidatesForEveryKindOfLimit) {
    const Candidates input = random_candidates(5001, 8, 10.0f);
    struct Case {
        float maxDistance, nearScale, farScale;
        uint8_t reverse;
    } cases[] = {
        {10.0f, 0.5f, 2.0f, 0}, {10.0f, 0.5f, 2.0f, 1}, {0.0f, 0.5f, 2.0f, 0},  // only negatives
        {-0.0f, 3.0f, 1.0f, 0}, {-5.0f, 1.0f, 2.0f, 1}, {kNaN, 1.0f, 2.0f, 0},
        {kInf, 1.0f, 2.0f, 0},  {12.0f, kNaN, 1.0f, 0}, {12.0f, 1.0f, -kInf, 1},
    };
    for (const Case& k : cases) {
        Candidates expected = input;
        distance_scale_reference(expected, k.maxDistance, k.nearScale, k.farScale, k.reverse);
        const Candidates out =
            run_rule<DistanceScaleRecord>("DistanceScaleJob", input, [&](HostLists& l) {
                return distance_scale_record(l, k.maxDistance, k.nearScale, k.farScale, k.reverse);
            });
        EXPECT_TRUE(same_candidates(expected, out)) << "maxDistance " << k.maxDistance;
    }
}

// ---- Which NaN wins -------------------------------------------------------------------------

// Two differently tagged NaNs meet in every operation that writes a weight or a scale, so an
// operand order swapped in both builds alike shows: the max-combine takes the new value's NaN
// (NaN-aware max with the new value first), and float arithmetic gives its first operand's
// NaN, quieted (v · curveScale, (far − near) then · and + near, scale · g).
const float kStoredNaN = __builtin_bit_cast(float, 0x7FC0A001u);
const float kNewNaN = __builtin_bit_cast(float, 0x7FC0B002u);
const float kThirdNaN = __builtin_bit_cast(float, 0x7F80C003u);  // signalling: arithmetic quiets it
const float kFourthNaN = __builtin_bit_cast(float, 0x7FC0D004u);
constexpr uint32_t kQuiet = 0x00400000u;

TEST(DistanceRules, TwoNaNOperandsGiveTheWrittenFirstOperandsNaN) {
    Candidates c;
    for (int i = 0; i < 3 * 32 + 5; ++i)  // whole blocks of both builds and a tail
        c.add({0.25f * float(i % 7), 0, 0.5f}, uint8_t(i % 3 == 0 ? 0 : 2), kStoredNaN, kStoredNaN,
              {kStoredNaN, 2.0f, kStoredNaN}, 1.0f);
    std::vector<float> curve = {kThirdNaN};
    std::vector<Float2> square = {{-1, -1}, {3, -1}, {3, 3}, {-1, 3}};
    const EdgeSegment segment{{0, 0}, {2, 0}, {1, 0}, {1, 0}, 1.0f, 0};
    const auto circle = [&] {
        return run_rule<CircleInfluenceRecord>("CircleInfluenceJob", c, [&](HostLists& l) {
            return circle_influence_record(l, curve, kFourthNaN, kNewNaN, 100.0f, {0, 0, 0});
        });
    };
    const auto polygon = [&] {
        return run_rule<PolygonInfluenceRecord>("PolygonInfluenceJob", c, [&](HostLists& l) {
            return polygon_influence_record(l, square.data(), 4, kThirdNaN, kNewNaN);
        });
    };
    const auto segmentRule = [&] {
        return run_rule<SegmentInfluenceRecord>("SegmentInfluenceJob", c, [&](HostLists& l) {
            return segment_influence_record(l, kThirdNaN, kNewNaN, segment, 100.0f);
        });
    };
    const auto scale = [&](uint8_t reverse) {
        return run_rule<DistanceScaleRecord>("DistanceScaleJob", c, [&](HostLists& l) {
            return distance_scale_record(l, 10.0f, kNewNaN, kFourthNaN, reverse);
        });
    };
    // v · curveScale gives the curve's signalling NaN, quieted; polygon and segment store
    // their values as they are, the signalling NaN included.
    const uint32_t curveNaN = bits(kThirdNaN) | kQuiet;
    const Candidates byCircle = circle(), byPolygon = polygon(), bySegment = segmentRule();
    const Candidates farFirst = scale(0), nearFirst = scale(1);
    for (size_t i = 0; i < c.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bits(byCircle.weightsA[i]), bits(kNewNaN));
        EXPECT_EQ(bits(byCircle.weightsB[i]), curveNaN);
        EXPECT_EQ(bits(byPolygon.weightsA[i]), bits(kNewNaN));
        EXPECT_EQ(bits(byPolygon.weightsB[i]), bits(kThirdNaN));
        EXPECT_EQ(bits(bySegment.weightsA[i]), bits(kNewNaN));
        EXPECT_EQ(bits(bySegment.weightsB[i]), bits(kThirdNaN));
        // g = r · (far − near) + near is far's NaN (near's with bit 0 of reverse); then
        // scale · g keeps a stored NaN and otherwise takes g's.
        EXPECT_EQ(bits(farFirst.scales[i].x), bits(kStoredNaN));
        EXPECT_EQ(bits(farFirst.scales[i].y), bits(kFourthNaN));
        EXPECT_EQ(bits(farFirst.scales[i].z), bits(kStoredNaN));
        EXPECT_EQ(bits(nearFirst.scales[i].y), bits(kNewNaN));
    }
}

}  // namespace
}  // namespace scatter
