// The noise rules through their exports: NoiseScaleJob, NoisePointWeightJob, NoisePointCutJob,
// NoisySegmentRejectJob and NoisyAreaRejectJob. Every run goes through every build and
// schedule (same_everywhere), which must agree bit for bit. Fixtures at lattice points (where
// the mapped classic noise is exactly 0.5) pin each rule's boundaries; seeded sets full of
// special values are checked against scalar references built on the library's own noise and
// toolkit headers.
#define SCATTER_NS noise_reference
#include "rules/noise.h"
#undef SCATTER_NS

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "scatter/noise_rules.h"
#include "scatter_host/lists.h"
#include "scatter_host/geometry.h"
#include "support/compare.h"
#include "support/floats.h"

namespace scatter {
namespace {

namespace ref = scatter::noise_reference;

using test::bits;
using test::kInf;
using test::kNaN;
// Exponent bits all set with the quiet bit (bit 22) clear, and 0x123 left as a payload. Arithmetic
// sets the quiet bit and keeps the payload, so a result of 0x7FC00123 proves that the value went
// through a multiply.
const float kSignallingNaN = __builtin_bit_cast(float, 0x7F800123u);
// A quiet NaN with a marker in its low bits, so a result shows which operand its NaN came from:
// tagged_nan(0x11) is 0x7FC00011. The payload must stay below bit 22.
float tagged_nan(uint32_t payload) { return __builtin_bit_cast(float, 0x7FC00000u | payload); }

// Turns the raw bytes handed back by same_everywhere into elements again. The byte count must be a
// whole multiple of sizeof(T), and T must be trivially copyable.
template <class T>
std::vector<T> from_bytes(const std::vector<uint8_t>& bytes) {
    std::vector<T> out(bytes.size() / sizeof(T));
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// The offset is added in ground units before the division, so the scale divides it too. A zero
// scale is not special-cased: the division gives infinity or NaN, which goes on into the noise.
float classic_unit(float x, float z, Float2 offset, float scale) {
    return ref::noise::unit_remap(
        ref::noise::classic_noise((x + offset.x) / scale, (z + offset.y) / scale));
}
// The reject rules' noise: simplex instead of classic, and without an offset. The reference loop
// for the segment and area jobs maps it to a margin.
float simplex_unit(float x, float z, float scale) {
    return ref::noise::unit_remap(ref::noise::simplex_noise(x / scale, z / scale));
}

// A seeded candidate set on [-extent, extent]^2; one in eight holds a special value in x or z.
struct Candidates {
    // The three vectors are parallel, with index i as one candidate. The reject tests never read
    // scales, and at() leaves it empty.
    std::vector<Float3> positions;
    // Only the value 1 means rejected. Any other byte, such as 2 or 255, is a live candidate, and
    // the tests expect it to keep that byte unless a rule rejects it.
    std::vector<uint8_t> rejected;
    std::vector<Float3> scales;
};
// The engine's sequence is fixed by the seed, but the standard leaves the distributions' algorithm
// to the library, so the values can differ between standard libraries. Tests therefore compute
// their expectations from the returned set and never from stored numbers.
Candidates random_candidates(int32_t n, uint32_t seed, float extent) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> ground(-extent, extent);
    std::uniform_real_distribution<float> scale(-1.0f, 3.0f);
    // Half the entries are 0 and one in six is 1, so about a sixth of the candidates are skipped.
    // 2 and 255 catch a job that tests for nonzero instead of for equality with 1.
    const uint8_t rejectedBytes[] = {0, 0, 0, 1, 2, 255};
    const float specials[] = {kNaN, kInf, -kInf, -0.0f, 1e30f, kSignallingNaN};
    Candidates c;
    for (int32_t i = 0; i < n; ++i) {
        Float3 p{ground(rng), scale(rng), ground(rng)};
        Float3 s{scale(rng), scale(rng), scale(rng)};
        if (rng() % 8 == 0) {
            const float v = specials[rng() % 6];
            switch (rng() % 3) {
                case 0: p.x = v; break;
                case 1: p.z = v; break;
                // The third choice goes into the scale instead of the position. It only ever
                // touches y, so a test that has to avoid NaN scales needs to look at y alone.
                default: s.y = v; break;
            }
        }
        c.positions.push_back(p);
        c.rejected.push_back(rejectedBytes[rng() % 6]);
        c.scales.push_back(s);
    }
    return c;
}

// ---- NoiseScaleJob ----------------------------------------------------------------------------

struct ScaleCase {
    // The fields are in the order of the last five of NoiseScaleRecord, and cases are written as
    // bare brace lists, so reordering them changes the meaning of the cases.
    float noiseScale;
    // Only the lowest bit counts: 0 and 2 leave the blend alone, 1 and 3 turn u into 1 - u.
    uint8_t invert;
    Float2 offset;
    float minScale, maxScale;
};

std::vector<Float3> run_noise_scale(const Candidates& c, const ScaleCase& k) {
    return from_bytes<Float3>(
        test::same_everywhere("NoiseScaleJob", [&](JobEntry e, const host::Schedule& s) {
            // The lists are rebuilt from the input on every call because the job scales in place.
            // Reusing them would multiply a second run's scales by the factor again.
            host::List<uint8_t> rejected(test::host(), c.rejected);
            host::List<Float3> positions(test::host(), c.positions);
            host::List<Float3> scales(test::host(), c.scales);
            NoiseScaleRecord record{rejected.ref(), positions.ref(), scales.ref(), k.noiseScale,
                                    k.invert,       k.offset,        k.minScale,   k.maxScale};
            test::host().run_parallel(e, record, int32_t(c.positions.size()), s);
            // The rejected bytes are input only for this job, so they must come back unchanged, 2
            // and 255 included.
            EXPECT_EQ(rejected.to_vector(), c.rejected);
            return test::bytes_of(scales.to_vector());
        }));
}

TEST(NoiseScale, ScalesByTheBlendAtLatticePointsAndSkipsOnlyByteOne) {
    // noiseScale 4: the ground points (4a, 4b) are lattice points, u = 0.5 either way round.
    Candidates c;
    // Divided by 4 these are the lattice points (3, -7), (0, 0), (1, 1) and (-2, 100). With ends 1
    // and 2 the factor is (2 - 1) * 0.5 + 1 = 1.5.
    c.positions = {{12, 0, -28}, {0, 9, 0}, {4, 0, 4}, {-8, 0, 400}};
    c.rejected = {0, 2, 1, 255};
    c.scales = {{1, 2, -4}, {1, 1, 1}, {1, 1, 1}, {kSignallingNaN, 0.5f, -0.0f}};
    for (uint8_t invert : {0, 1, 2, 3}) {
        const std::vector<Float3> out = run_noise_scale(c, {4.0f, invert, {0, 0}, 1.0f, 2.0f});
        EXPECT_EQ(out[0].x, 1.5f);
        EXPECT_EQ(out[0].y, 3.0f);
        EXPECT_EQ(out[0].z, -6.0f);
        EXPECT_EQ(out[1].x, 1.5f);               // byte 2 is alive
        EXPECT_EQ(out[2].x, 1.0f);               // rejected: untouched
        EXPECT_EQ(bits(out[3].x), 0x7FC00123u);  // the scale's NaN, quieted
        // Compared as bits because -0.0f == 0.0f, so a plain comparison would miss a lost sign.
        EXPECT_EQ(bits(out[3].z), bits(-0.0f));
    }
}

TEST(NoiseScale, EqualEndsScaleByThemWhateverTheNoiseAndInvertFlipsTheBlend) {
    const Candidates input = random_candidates(3001, 1, 50.0f);
    // With both ends at 2 the factor is (2 - 2) * u + 2, which is exactly 2 for any finite u.
    // Candidates with NaN or infinite positions are not skipped below, so the test also demands a
    // finite blend from them.
    const std::vector<Float3> doubled = run_noise_scale(input, {3.0f, 1, {0.5f, -2}, 2.0f, 2.0f});
    for (size_t i = 0; i < input.positions.size(); ++i) {
        if (input.rejected[i] == 1) continue;
        // NaN never compares equal to itself, so EXPECT_EQ would fail on a correct result.
        if (std::isnan(input.scales[i].y)) continue;
        EXPECT_EQ(doubled[i].y, input.scales[i].y * 2.0f) << i;
    }
    // (hi - lo) u + lo with invert, against lo and hi swapped without it: the same factors
    // up to rounding, since (1 - u) (hi - lo) + lo = u (lo - hi) + hi.
    Candidates ones = input;
    // With unit scales the output is the factor itself. The first run gives (1 - u) * 1 + 0.5 and
    // the second u * -1 + 1.5, so u = 0.25 makes 1.25 in both.
    for (auto& s : ones.scales) s = {1, 1, 1};
    const std::vector<Float3> a = run_noise_scale(ones, {6.0f, 1, {0, 0}, 0.5f, 1.5f});
    const std::vector<Float3> b = run_noise_scale(ones, {6.0f, 0, {0, 0}, 1.5f, 0.5f});
    for (size_t i = 0; i < a.size(); ++i) {
        if (ones.rejected[i] != 1) {
            EXPECT_NEAR(a[i].x, b[i].x, 1e-6f) << i;
        }
    }
}

TEST(NoiseScale, TheScaleNaNWinsOverTheFactorNaNAndMaxScaleOverMinScale) {
    // f = (max - min) u + min: with both NaN the difference carries max's NaN and the sum
    // keeps it; then scale * f carries the scale's NaN when it has one.
    Candidates c;
    // The positions are off the lattice, so u is an ordinary blend, and any NaN in the results
    // comes from the scale or from the ends.
    c.positions = {{0.3f, 0, 0.7f}, {5.5f, 0, -2.25f}};
    c.rejected = {0, 0};
    c.scales = {{tagged_nan(0x11), 3, -1}, {2, tagged_nan(0x22), 1}};
    const std::vector<Float3> bothNaN =
        run_noise_scale(c, {1.0f, 0, {0, 0}, tagged_nan(0x33), tagged_nan(0x44)});
    EXPECT_EQ(bits(bothNaN[0].x), bits(tagged_nan(0x11)));
    EXPECT_EQ(bits(bothNaN[0].y), bits(tagged_nan(0x44)));
    EXPECT_EQ(bits(bothNaN[1].y), bits(tagged_nan(0x22)));
    EXPECT_EQ(bits(bothNaN[1].z), bits(tagged_nan(0x44)));
    const std::vector<Float3> minNaN =
        run_noise_scale(c, {1.0f, 0, {0, 0}, tagged_nan(0x33), 2.0f});
    // Here max is 2, so min is the only NaN in the factor. It enters through the difference and
    // again through the sum, and its tag survives both.
    EXPECT_EQ(bits(minNaN[0].y), bits(tagged_nan(0x33)));
    EXPECT_EQ(bits(minNaN[0].x), bits(tagged_nan(0x11)));
}

TEST(NoiseScale, MatchesTheRuleOverSeededCandidates) {
    // 4099 is 4096 + 3, so dividing the range into equal power-of-two batches always leaves a
    // remainder to process.
    const Candidates input = random_candidates(4099, 2, 30.0f);
    // Nothing here is rejected as bad input. Ends in reverse order give f = -3u + 2 for 2 and -1,
    // a zero noise scale divides to infinity or NaN, and NaN, negative and infinite settings run
    // through the same formula.
    const ScaleCase cases[] = {{2.5f, 0, {1.25f, -3}, 0.5f, 1.5f}, {0.75f, 1, {0, 0}, 2.0f, -1.0f},
                               {0.0f, 0, {0, 0}, 0.25f, 4.0f},     {kNaN, 1, {0, 0}, 1.0f, 2.0f},
                               {-8.0f, 0, {kInf, 0}, 1.0f, 2.0f},  {1.0f, 0, {0, 0}, kNaN, 1.0f},
                               {1.0f, 0, {0, 0}, 0.0f, kInf}};
    for (const ScaleCase& k : cases) {
        const std::vector<Float3> out = run_noise_scale(input, k);
        for (size_t i = 0; i < out.size(); ++i) {
            // Starts as the input, so a candidate with byte 1 must come back with its scale
            // untouched.
            Float3 expected = input.scales[i];
            if (input.rejected[i] != 1) {
                float u = classic_unit(input.positions[i].x, input.positions[i].z, k.offset,
                                       k.noiseScale);
                if (k.invert & 1) u = 1.0f - u;
                // Results are compared bit for bit, so this must keep the job's form and order:
                // difference, product, sum. An algebraically equal blend such as min * (1 - u) +
                // max * u can round differently.
                const float f = (k.maxScale - k.minScale) * u + k.minScale;
                expected = {expected.x * f, expected.y * f, expected.z * f};
            }
            // NaN against NaN: the builds agree on the payload (same_everywhere); this
            // reference is compiled apart and does not pin the operand order.
            for (int axis = 0; axis < 3; ++axis) {
                const float e = (&expected.x)[axis], a = (&out[i].x)[axis];
                // Comparing bits tells -0 from +0, which == would not. The second half accepts any
                // pair of NaNs.
                ASSERT_TRUE(bits(e) == bits(a) || (e != e && a != a))
                    << "scale " << k.noiseScale << ", candidate " << i << ": " << e << " vs " << a;
            }
        }
    }
}

// ---- NoisePointWeightJob and NoisePointCutJob -------------------------------------------------

std::vector<WeightedPoint> points_with(const std::vector<float>& weights, float spacing) {
    // Point k at the lattice point (k, -k) of noise scale `spacing`.
    std::vector<WeightedPoint> p;
    // Dividing by the same spacing gives back k and -k exactly for the power-of-two spacings used
    // here. The height, the cursor k and the edge distance 0.5 are markers that let a test see
    // whether a job wrote more than the weight.
    for (size_t k = 0; k < weights.size(); ++k)
        p.push_back(
            {{float(k) * spacing, 7.0f, -float(k) * spacing}, weights[k], int32_t(k), 0.5f});
    return p;
}

// Make receives a view of the points and returns the job's record, which lets one runner serve
// both point jobs. The caller names Record explicitly because it cannot be deduced.
template <class Record, class Make>
std::vector<WeightedPoint> run_points(const char* job, const std::vector<WeightedPoint>& input,
                                      Make&& make) {
    return from_bytes<WeightedPoint>(
        test::same_everywhere(job, [&](JobEntry e, const host::Schedule& s) {
            // A fresh copy for each run, since the jobs edit weights in place. The record only
            // views this vector, so it has to outlive run_parallel.
            std::vector<WeightedPoint> points = input;
            Record record = make(host::view(points));
            test::host().run_parallel(e, record, int32_t(points.size()), s);
            return test::bytes_of(points);
        }));
}

std::vector<WeightedPoint> random_points(int32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> ground(-20.0f, 20.0f);
    std::uniform_real_distribution<float> weight(-0.5f, 2.0f);
    // 1.4e-45f is the smallest positive float, 2^-149, and 2.8e-45f is the next one up. They sit
    // on either side of the weight job's strict test, and -0.0f and the NaNs check that skipped
    // weights keep their bits.
    const float specials[] = {kNaN, 0.0f, -0.0f, 1.4e-45f, 2.8e-45f, -1.0f, kInf, kSignallingNaN};
    std::vector<WeightedPoint> p;
    for (int32_t i = 0; i < n; ++i) {
        WeightedPoint w{{ground(rng), 1.0f, ground(rng)}, weight(rng), int32_t(rng()), 0.25f};
        if (rng() % 5 == 0) w.weight = specials[rng() % 8];
        // A NaN coordinate reaches the noise for about one point in 17, whatever its weight, so
        // the rules are also compared for a position that has no lattice cell.
        if (rng() % 17 == 0) w.position.z = kNaN;
        p.push_back(w);
    }
    return p;
}

TEST(NoisePointWeight, HalvesPositiveWeightsAtLatticePointsAndLeavesTheRest) {
    const std::vector<float> weights = {1.0f, 0.0f, -1.0f, kNaN, 1.4e-45f, 2.8e-45f, 3.0f, -0.0f};
    const std::vector<WeightedPoint> input = points_with(weights, 2.0f);
    for (uint8_t invert : {0, 1}) {
        const auto out = run_points<NoisePointWeightRecord>(
            "NoisePointWeightJob", input, [&](ArrayView<WeightedPoint> v) {
                return NoisePointWeightRecord{v, 2.0f, invert, {0, 0}};
            });
        // Only weights above 2^-149 are halved. 2.8e-45f becomes 1.4e-45f, while 1.4e-45f itself
        // stays: halving it would be a tie that rounds to zero. NaN fails the comparison and
        // passes through.
        const float expected[] = {0.5f, 0.0f, -1.0f, kNaN, 1.4e-45f, 1.4e-45f, 1.5f, -0.0f};
        for (size_t k = 0; k < weights.size(); ++k) {
            EXPECT_EQ(bits(out[k].weight), bits(expected[k])) << k;
            EXPECT_EQ(out[k].randomCursor, input[k].randomCursor);
            EXPECT_EQ(bits(out[k].position.y), bits(input[k].position.y));
            EXPECT_EQ(out[k].edgeDistance, input[k].edgeDistance);
        }
    }
}

TEST(NoisePointCut, CutsAtOrBelowTheThresholdAndProcessesNaNAndTheSmallestFloat) {
    const std::vector<float> weights = {1.0f, 0.0f, -1.0f, kNaN, 1.4e-45f, 0.25f};
    const std::vector<WeightedPoint> input = points_with(weights, 0.5f);
    // A weight is left alone only when 1.4e-45f > weight. That is false for NaN and for 1.4e-45f
    // itself, so both are processed and become 0 at a cut, while -1 is always kept. A NaN
    // threshold cuts every processed point, because u > NaN is false.
    const struct {
        float threshold;
        float expected[6];
    } cases[] = {
        {0.5f, {0, 0, -1, 0, 0, 0}},                   // u = 0.5 is not above 0.5
        {0.4999f, {1, 0, -1, kNaN, 1.4e-45f, 0.25f}},  // above: kept
        {-1.0f, {1, 0, -1, kNaN, 1.4e-45f, 0.25f}},
        {1.0f, {0, 0, -1, 0, 0, 0}},
        {kNaN, {0, 0, -1, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        const auto out = run_points<NoisePointCutRecord>(
            "NoisePointCutJob", input, [&](ArrayView<WeightedPoint> v) {
                return NoisePointCutRecord{v, k.threshold, 0.5f, 1, {0, 0}};
            });
        for (size_t i = 0; i < weights.size(); ++i)
            EXPECT_EQ(bits(out[i].weight), bits(k.expected[i]))
                << "threshold " << k.threshold << ", " << i;
    }
}

TEST(NoisePointRules, MatchTheRulesOverSeededPoints) {
    const std::vector<WeightedPoint> input = random_points(2053, 4);
    for (uint8_t invert : {0, 1}) {
        const Float2 offset{-1.5f, 0.25f};
        const auto weighted = run_points<NoisePointWeightRecord>(
            "NoisePointWeightJob", input, [&](ArrayView<WeightedPoint> v) {
                return NoisePointWeightRecord{v, 3.5f, invert, offset};
            });
        const auto cut = run_points<NoisePointCutRecord>(
            "NoisePointCutJob", input, [&](ArrayView<WeightedPoint> v) {
                return NoisePointCutRecord{v, 0.45f, 3.5f, invert, offset};
            });
        for (size_t i = 0; i < input.size(); ++i) {
            const WeightedPoint& p = input[i];
            float u = classic_unit(p.position.x, p.position.z, offset, 3.5f);
            if (invert) u = 1.0f - u;
            const float w = p.weight;
            // NaN fails this test and keeps its weight, whereas the cut below asks the opposite
            // question and so lets NaN be cut.
            const float expectWeighted = w > 1.4e-45f ? w * u : w;
            // The || binds tighter than the ?:, so the weight is kept when either condition holds.
            // For w = 1 and u = 0.45f neither does, and the result is 0.
            const float expectCut = (1.4e-45f > w) || u > 0.45f ? w : 0.0f;
            ASSERT_EQ(bits(weighted[i].weight), bits(expectWeighted)) << i;
            ASSERT_EQ(bits(cut[i].weight), bits(expectCut)) << i;
            // Compares the three position floats as raw bytes, since some z values are NaN and
            // would fail ==.
            ASSERT_EQ(std::memcmp(&weighted[i].position, &p.position, 12), 0);
        }
    }
}

// ---- NoisySegmentRejectJob and NoisyAreaRejectJob ---------------------------------------------

template <class Record, class Make>
std::vector<uint8_t> run_reject(const char* job, const Candidates& c, Make&& make) {
    // The rejected bytes are both input and output here, so each run gets new lists and the bytes
    // are the whole result. The candidates' scales are not used.
    return test::same_everywhere(job, [&](JobEntry e, const host::Schedule& s) {
        host::List<Float3> positions(test::host(), c.positions);
        host::List<uint8_t> rejected(test::host(), c.rejected);
        Record record = make(positions.ref(), rejected.ref());
        test::host().run_parallel(e, record, int32_t(c.positions.size()), s);
        return rejected.to_vector();
    });
}

// Gives every candidate the same starting byte. A test that needs a mix overwrites single entries
// afterwards.
Candidates at(const std::vector<Float3>& positions, uint8_t rejected = 0) {
    return {positions, std::vector<uint8_t>(positions.size(), rejected), {}};
}

TEST(NoisySegmentReject, RejectsWithinTheMarginPlusHalfTheBand) {
    const EdgeSegment segment = host::edge_segment({0, 0}, {10, 0}, 1);  // excluded is not read
    Candidates c = at({{5, 0, 0.5f},
                       {5, 0, 1.0f},
                       {5, 0, -0.999f},
                       {10.5f, 0, 0.5f},
                       {11.0f, 0, 0},
                       {-0.6f, 0, 0.9f},
                       {kNaN, 0, 0},
                       {5, 0, 0}});
    c.rejected[4] = 2;
    c.rejected[7] = 1;
    const auto out =
        run_reject<NoisySegmentRejectRecord>("NoisySegmentRejectJob", c, [&](auto p, auto r) {
            // Equal margins of 0 take the noise out, and half of band width 2 leaves a reach of
            // exactly 1.
            return NoisySegmentRejectRecord{p, r, segment, 0.0f, 0.0f, 3.0f, 2.0f};
        });
    // The test is strict, so distance 1.0 survives and 0.999 does not. Past the ends the distance
    // is to the end point: (10.5, 0.5) is 0.71 away and rejected, (-0.6, 0.9) is 1.08 away and
    // kept. The candidate at distance 1 keeps byte 2, and the NaN one is kept because its
    // comparison is false.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 1, 1, 2, 0, 0, 1}));
}

TEST(NoisyAreaReject, RejectsInsideWhateverTheMarginAndCountsExcludedEdges) {
    std::vector<Float2> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    std::vector<EdgeSegment> edges = {host::edge_segment({0, 0}, {10, 0}, 1),
                                      host::edge_segment({20, 0}, {20, 10})};
    Candidates c =
        at({{5, 0, 5}, {15, 0, 5}, {5, 0, -0.5f}, {5, 0, 11}, {20.5f, 0, 5}, {kNaN, 0, 5}});
    // With both margins at -5 no edge distance can be small enough, so only the candidate inside
    // the square is rejected.
    const auto negative =
        run_reject<NoisyAreaRejectRecord>("NoisyAreaRejectJob", c, [&](auto p, auto r) {
            return NoisyAreaRejectRecord{p,     r,   host::view(square), host::view(edges), -5.0f,
                                         -5.0f, 2.0f};
        });
    EXPECT_EQ(negative, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));
    // The margin is now 1 everywhere. (20.5, 5) is 0.5 from the separate edge at x = 20 and is
    // rejected, while (15, 5) is 5 from it and stays.
    const auto margin =
        run_reject<NoisyAreaRejectRecord>("NoisyAreaRejectJob", c, [&](auto p, auto r) {
            return NoisyAreaRejectRecord{p,    r,   host::view(square), host::view(edges), 1.0f,
                                         1.0f, 2.0f};
        });
    // (5, -0.5) is 0.5 from the excluded edge, which still counts; (5, 11) is 1 from the
    // square but the square's own outline is no edge here.
    EXPECT_EQ(margin, (std::vector<uint8_t>{1, 0, 1, 0, 1, 0}));
}

TEST(NoisyAreaReject, FewVerticesNoSegmentsAndNegativeLengthsRejectNothing) {
    // The triangle covers the whole ground square of the candidates, and the edge passes within 20
    // of each ordinary one while the margin is 50. A job that read past the given lengths would
    // therefore reject nearly everything.
    std::vector<Float2> triangle = {{-100, -100}, {100, -100}, {0, 100}};
    std::vector<EdgeSegment> edges = {host::edge_segment({-100, 0}, {100, 0})};
    const Candidates c = random_candidates(600, 5, 20.0f);
    // 0 and 2 are too few vertices to enclose anything. The negative lengths, passed for the edges
    // as well, must behave as empty and not turn into huge unsigned counts.
    for (int32_t length : {0, 2, -1, INT32_MIN}) {
        const auto out =
            run_reject<NoisyAreaRejectRecord>("NoisyAreaRejectJob", c, [&](auto p, auto r) {
                return NoisyAreaRejectRecord{p,
                                             r,
                                             {triangle.data(), length, 0},
                                             {edges.data(), length < 0 ? length : 0, 0},
                                             50.0f,
                                             50.0f,
                                             1.0f};
            });
        EXPECT_EQ(out, c.rejected) << length;
    }
}

// A star outline of n vertices around (0, 0), and its edges as segments.
std::vector<Float2> star(uint32_t n) {
    std::vector<Float2> v;
    for (uint32_t k = 0; k < n; ++k) {
        // The first vertex is not repeated at the end, so callers must wrap the index to close the
        // outline. Even k are tips at radius 8 and odd k are notches at 4, so n should be even for
        // them to alternate across the wrap.
        const double angle = 6.283185307179586 * k / n;
        const float radius = k % 2 ? 4.0f : 8.0f;
        v.push_back({float(radius * std::cos(angle)), float(radius * std::sin(angle))});
    }
    return v;
}

TEST(NoisyRejects, MatchTheRulesOverSeededCandidates) {
    // The ground reaches 14 and the star's tips only 8, so the set has candidates inside, near and
    // well outside the outline.
    const Candidates input = random_candidates(3077, 6, 14.0f);
    std::vector<Float2> polygon = star(16);
    std::vector<EdgeSegment> edges;
    for (size_t k = 0; k < polygon.size(); ++k)
        edges.push_back(
            host::edge_segment(polygon[k], polygon[(k + 1) % polygon.size()], int32_t(k % 3 == 0)));
    edges.push_back({{2, 2}, {2, 2}, {2, 2}, {1, 0}, 0.0f, 0});  // zero length
    const struct {
        float minMargin, maxMargin, noiseScale, bandWidth;
    } cases[] = {{0.0f, 3.0f, 4.0f, 1.0f}, {2.0f, -1.0f, 0.5f, 0.0f}, {1.0f, 1.0f, 0.0f, 2.0f},
                 {kNaN, 2.0f, 3.0f, 1.0f}, {0.5f, 4.0f, kInf, -1.0f}, {0.0f, kInf, 2.0f, kNaN}};
    // The cases include reversed margins, a zero and an infinite noise scale, and NaN settings. A
    // NaN margin makes every distance test false, so the area job then rejects only by
    // containment. A NaN band width stops the segment job from rejecting at all, and a band width
    // of -1 shrinks its reach by 0.5.
    for (const auto& k : cases) {
        // Edge 3 is one of those flagged as excluded (3 % 3 == 0), a flag that must make no
        // difference to the segment job.
        const EdgeSegment segment = edges[3];
        const auto seg = run_reject<NoisySegmentRejectRecord>(
            "NoisySegmentRejectJob", input, [&](auto p, auto r) {
                return NoisySegmentRejectRecord{
                    p, r, segment, k.minMargin, k.maxMargin, k.noiseScale, k.bandWidth};
            });
        const auto area =
            run_reject<NoisyAreaRejectRecord>("NoisyAreaRejectJob", input, [&](auto p, auto r) {
                return NoisyAreaRejectRecord{
                    p,           r,           host::view(polygon), host::view(edges),
                    k.minMargin, k.maxMargin, k.noiseScale};
            });
        for (size_t i = 0; i < input.positions.size(); ++i) {
            const Float2 p{input.positions[i].x, input.positions[i].z};
            const float m =
                (k.maxMargin - k.minMargin) * simplex_unit(p.x, p.y, k.noiseScale) + k.minMargin;
            const float d = ref::ground_distance(ref::segment_nearest_point(p, segment), p);
            const bool alive = input.rejected[i] != 1;
            // Parsed as (alive && reach > distance) ? 1 : old byte. A survivor keeps its own byte,
            // so 2 and 255 are not reset to 0.
            const uint8_t expectSeg = alive && m + k.bandWidth * 0.5f > d ? 1 : input.rejected[i];
            const bool inside =
                ref::polygon_contains(polygon.data(), uint32_t(polygon.size()), p.x, p.y);
            const float e = ref::edge_distance_all(p, edges.data(), int32_t(edges.size()));
            // Containment rejects whatever the margin, even a NaN one. Outside, the margin must be
            // strictly greater than the distance, and no band width is added.
            const uint8_t expectArea = alive && (inside || m > e) ? 1 : input.rejected[i];
            ASSERT_EQ(seg[i], expectSeg)
                << "segment, candidate " << i << ", scale " << k.noiseScale;
            ASSERT_EQ(area[i], expectArea) << "area, candidate " << i << ", scale " << k.noiseScale;
        }
    }
}

}  // namespace
}  // namespace scatter
