// The height and slope rules through their exports: HeightRuleJob, SlopeRuleJob and
// RelativeHeightRuleJob, every run in every build and schedule (same_everywhere), bit for
// bit. Hand-worked fixtures pin the bounds, the draws and cursors, the slope angles, the ring
// of eight samples and its border; seeded sets are checked against literal transcriptions
// written with the C library. The arc cosine the slope rule uses is checked against the C
// library's acosf over every float in [-1, 1].
#define SCATTER_NS height_reference
#include "runtime/math.h"
#undef SCATTER_NS

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "reserved_space.h"
#include "scatter/height_rules.h"
#include "scatter_host/lists.h"
#include "support/compare.h"
#include "support/floats.h"

namespace scatter {
namespace {

namespace ref = scatter::height_reference;

using test::bits;
using test::from_bits;
using test::kInf;
using test::kNaN;

// ---- Candidates -------------------------------------------------------------------------------

struct Candidates {
    std::vector<Float3> positions, normals;
    std::vector<uint8_t> rejected;
    std::vector<int32_t> cursors;

    size_t size() const { return positions.size(); }
    void add(Float3 p, uint8_t r = 0, int32_t cursor = 0, Float3 n = {0, 1, 0}) {
        positions.push_back(p);
        normals.push_back(n);
        rejected.push_back(r);
        cursors.push_back(cursor);
    }
    std::vector<uint8_t> bytes() const { return test::bytes_of_all(rejected, cursors); }
};

struct Outcome {
    std::vector<uint8_t> rejected;
    std::vector<int32_t> cursors;
};

Outcome outcome_of(const std::vector<uint8_t>& bytes, size_t n) {
    Outcome o{std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)),
              std::vector<int32_t>(n)};
    if (n > 0) std::memcpy(o.cursors.data(), bytes.data() + n, n * 4);
    return o;
}

struct HostLists {
    host::List<Float3> positions, normals;
    host::List<uint8_t> rejected;
    host::List<int32_t> cursors;
    explicit HostLists(const Candidates& c)
        : positions(test::host(), c.positions),
          normals(test::host(), c.normals),
          rejected(test::host(), c.rejected),
          cursors(test::host(), c.cursors) {}
    std::vector<uint8_t> bytes() const {
        Candidates c{positions.to_vector(), normals.to_vector(), rejected.to_vector(),
                     cursors.to_vector()};
        return c.bytes();
    }
};

template <class Record, class Bind>
Outcome run_rule(const char* job, const Candidates& input, Bind&& bind) {
    const auto bytes = test::same_everywhere(job, [&](JobEntry e, const host::Schedule& s) {
        HostLists lists(input);
        Record record = bind(lists);
        test::host().run_parallel(e, record, int32_t(input.size()), s);
        const auto out = lists.bytes();
        // The positions and normals are only read.
        EXPECT_TRUE(test::same_bytes(test::bytes_of(input.positions),
                                     test::bytes_of(lists.positions.to_vector())));
        return out;
    });
    return outcome_of(bytes, input.size());
}

// A table whose entry k is (k mod 100) / 100, with a few out-of-range and NaN entries.
std::vector<float> random_table() {
    std::vector<float> t(10000);
    for (size_t k = 0; k < t.size(); ++k) t[k] = float(k % 100) / 100.0f;
    t[7] = 1.7f;   // draws as 1
    t[8] = -0.2f;  // draws as 0
    t[9] = kNaN;   // draws as NaN: the rules then reject
    return t;
}

// Conversion by truncation; NaN and values beyond int32 give INT32_MIN.
int32_t to_int(float r) {
    return (r >= -2147483648.0f && r < 2147483648.0f) ? int32_t(r) : INT32_MIN;
}
int32_t round_to_int(float x) { return to_int(std::nearbyint(x)); }

float draw(const std::vector<float>& table, int32_t cursor) {
    const float v = table[uint32_t(cursor) % 10000u];
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

float nearest(const std::vector<float>& curve, int32_t length, float t) {
    if (length <= 0) return 0.0f;
    int32_t k = round_to_int(t * float(length));
    if (k < 0)
        k = 0;
    else if (k >= length)
        k = length - 1;
    return curve[size_t(k)];
}

// A seeded set: heights in [-5, 25], normals of every tilt (some not unit, some beyond 1,
// some with NaN or infinite components), cursors across the table and beyond.
Candidates random_candidates(int32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> height(-5.0f, 25.0f);
    std::uniform_real_distribution<float> angle(0.0f, 3.2f);
    std::uniform_real_distribution<float> ground(-3.0f, 14.0f);
    const uint8_t rejectedBytes[] = {0, 0, 0, 1, 2, 255};
    const float specials[] = {kNaN, kInf, -kInf, 1.0f, -1.0f, 0.0f, -0.0f, 1.0000001f, 3.0e38f};
    Candidates c;
    for (int32_t i = 0; i < n; ++i) {
        const float a = angle(rng);
        Float3 normal{std::sin(a) * 0.6f, std::cos(a), std::sin(a) * 0.8f};
        Float3 p{ground(rng), height(rng), ground(rng)};
        if (rng() % 8 == 0) {
            switch (rng() % 5) {
                case 0: normal.x = specials[rng() % 9]; break;
                case 1: normal.y = specials[rng() % 9]; break;
                case 2: p.y = specials[rng() % 9]; break;
                case 3: p.x = specials[rng() % 9]; break;
                default: p.z = specials[rng() % 9]; break;
            }
        }
        const int32_t cursor = rng() % 16 == 0 ? int32_t(rng()) : int32_t(rng() % 20000);
        c.add(p, rejectedBytes[rng() % 6], cursor, normal);
    }
    return c;
}

// ---- HeightRuleJob ------------------------------------------------------------------------------

HeightRuleRecord height_record(HostLists& l, float minHeight, float maxHeight,
                               std::vector<float>& curve, int32_t curveLength,
                               std::vector<float>& table, uint8_t useCurve, float heightRange) {
    return {l.rejected.ref(),
            l.positions.ref(),
            l.cursors.ref(),
            minHeight,
            maxHeight,
            {curve.empty() ? nullptr : curve.data(), curveLength, 0},
            host::view(table),
            useCurve,
            {},
            heightRange};
}

TEST(HeightRule, HardRangeKeepsBothBoundsAndNaNAndDrawsNothing) {
    std::vector<float> table = random_table(), none;
    Candidates c;
    for (float y : {10.0f, 20.0f, 9.99f, 20.01f, 15.0f, kNaN, -kInf, kInf})
        c.add({0, y, 0}, 0, 123);
    c.add({0, 5.0f, 0}, 1, 5);     // rejected stays so
    c.add({0, 5.0f, 0}, 2, 6);     // byte 2 is alive: rejected
    c.add({0, 15.0f, 0}, 255, 7);  // alive, inside: keeps its 255
    const Outcome out = run_rule<HeightRuleRecord>("HeightRuleJob", c, [&](HostLists& l) {
        return height_record(l, 10.0f, 20.0f, none, 0, table, 0, 10.0f);
    });
    EXPECT_EQ(out.rejected, (std::vector<uint8_t>{0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 255}));
    EXPECT_EQ(out.cursors, c.cursors);
}

TEST(HeightRule, CurveModeKeepsCandidatesWhoseDrawIsBelowTheCurveAndAdvancesEveryAliveCursor) {
    std::vector<float> table = random_table();
    std::vector<float> half = {0.5f};
    Candidates c;
    const int32_t cursors[] = {49, 50, 51, 7, 8, 9, 9999, 10049, -1, INT32_MAX, INT32_MIN};
    for (int32_t cursor : cursors) c.add({0, 3.0f, 0}, 0, cursor);
    c.add({0, 3.0f, 0}, 1, 40);  // rejected: no draw, no advance
    const Outcome out = run_rule<HeightRuleRecord>("HeightRuleJob", c, [&](HostLists& l) {
        return height_record(l, 0.0f, 1.0f, half, 1, table, 1, 10.0f);
    });
    for (size_t i = 0; i + 1 < c.size(); ++i) {
        const int32_t cursor = c.cursors[i];
        const bool survives = 0.5f > draw(table, cursor);
        EXPECT_EQ(out.rejected[i], survives ? 0 : 1) << "cursor " << cursor;
        EXPECT_EQ(out.cursors[i], int32_t(uint32_t(cursor) + 1u)) << "cursor " << cursor;
    }
    // Drawn: 0.49 survives, 0.5 (equal) and 0.51 do not; 1.7 draws 1, -0.2 draws 0, NaN
    // rejects; 9999 draws entry 9999 and moves to 10000; the negative and wrapped cursors
    // index the table at their uint32 value mod 10000.
    EXPECT_EQ(out.rejected, (std::vector<uint8_t>{0, 1, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1}));
    EXPECT_EQ(out.cursors.back(), 40);
}

TEST(HeightRule, CurveModeLooksUpTheNearestSampleOverTheRangeWithoutBounds) {
    std::vector<float> table(10000, 0.5f);  // every draw 0.5: sample > 0.5 survives
    std::vector<float> curve = {1.0f, 0.0f, 1.0f, 0.0f};
    struct Case {
        float y, minHeight, heightRange;
        int32_t length;
        uint8_t rejected;
    } cases[] = {
        {10.0f, 10.0f, 8.0f, 4, 0},   // t = 0: sample 0
        {12.0f, 10.0f, 8.0f, 4, 1},   // t = 0.25, x = 1: sample 1
        {13.0f, 10.0f, 8.0f, 4, 0},   // x = 1.5 ties to 2
        {15.0f, 10.0f, 8.0f, 4, 0},   // x = 2.5 ties to 2
        {-50.0f, 10.0f, 8.0f, 4, 0},  // below the range: sample 0
        {90.0f, 10.0f, 8.0f, 4, 1},   // above: the last sample
        {12.0f, 10.0f, 0.0f, 4, 0},   // heightRange 0: t infinite, sample 0
        {10.0f, 10.0f, 0.0f, 4, 0},   // 0 / 0: NaN, sample 0
        {kNaN, 10.0f, 8.0f, 4, 0},    // NaN: sample 0
        {10.0f, 10.0f, 8.0f, 0, 1},   // an empty curve reads 0: rejected
        {10.0f, 10.0f, 8.0f, -3, 1},  // so does one of negative length
    };
    for (const Case& k : cases) {
        Candidates c;
        for (int i = 0; i < 11; ++i) c.add({0, k.y, 0}, 0, i);  // blocks and a tail
        const Outcome out = run_rule<HeightRuleRecord>("HeightRuleJob", c, [&](HostLists& l) {
            return height_record(l, k.minHeight, -1.0e30f, curve, k.length, table, 1,
                                 k.heightRange);
        });
        for (size_t i = 0; i < c.size(); ++i) {
            EXPECT_EQ(out.rejected[i], k.rejected) << "y " << k.y << ", length " << k.length;
            EXPECT_EQ(out.cursors[i], c.cursors[i] + 1);
        }
    }
}

// ---- SlopeRuleJob ---------------------------------------------------------------------------------

SlopeRuleRecord slope_record(HostLists& l, std::vector<float>& curve, std::vector<float>& table,
                             uint8_t useCurve, float minSlope, float maxSlope) {
    return {l.rejected.ref(),
            l.normals.ref(),
            l.cursors.ref(),
            host::view(curve),
            host::view(table),
            useCurve,
            {},
            minSlope,
            maxSlope};
}

float slope_of(Float3 n) {
    return ref::arc_cos((n.x * 0.0f + n.y * 1.0f) + n.z * 0.0f) * 57.29578f;
}

TEST(SlopeRule, HardRangeInDegreesWithNaNSlopesSurviving) {
    std::vector<float> table = random_table(), none;
    Candidates c;
    const float s = std::sqrt(3.0f) / 2.0f;
    const Float3 normals[] = {
        {0, 1, 0},       // 0 degrees: survives
        {0, 0.5f, s},    // 60: rejected
        {0.5f, s, 0},    // 30: inside (30.000002 would not be)
        {0, 0, 1},       // 90: rejected
        {0, -1, 0},      // 180: rejected
        {0, 1.5f, 0},    // beyond 1: NaN, survives
        {kInf, 1, 0},    // inf * 0 is NaN: survives
        {kNaN, 1, 0},    // NaN: survives
        {-3, -0.0f, 0},  // -0 + -0 + 0 = 0: 90 degrees, rejected
    };
    for (const Float3& n : normals) c.add({0, 0, 0}, 0, 3, n);
    const Outcome out = run_rule<SlopeRuleRecord>("SlopeRuleJob", c, [&](HostLists& l) {
        return slope_record(l, none, table, 0, 0.0f, 30.0f);
    });
    std::vector<uint8_t> expected;
    for (const Float3& n : normals) {
        const float a = slope_of(n);
        expected.push_back((0.0f > a || a > 30.0f) ? 1 : 0);
    }
    EXPECT_EQ(out.rejected, expected);
    EXPECT_EQ(out.rejected, (std::vector<uint8_t>{0, 1, expected[2], 1, 1, 0, 0, 0, 1}));
    EXPECT_EQ(out.cursors, c.cursors);
    EXPECT_EQ(slope_of({0, 1, 0}), 0.0f);
    EXPECT_NEAR(slope_of({0, 0.5f, s}), 60.0f, 1e-4);
}

TEST(SlopeRule, CurveModeReadsTheSampleOfSlopeOver90) {
    std::vector<float> table(10000, 0.5f);
    std::vector<float> curve = {0.0f, 0.0f, 1.0f};  // only sample 2 survives a draw of 0.5
    const float h = std::sqrt(0.5f);
    Candidates c;
    c.add({0, 0, 0}, 0, 0, {0, h, h});  // 45 degrees: x = 1.5 ties to sample 2
    c.add({0, 0, 0}, 0, 0, {0, 1, 0});  // 0: sample 0
    c.add({0, 0, 0}, 0, 0, {0, 0, 1});  // 90: x = 3, the last sample
    c.add({0, 0, 0}, 0, 0, {0, 2, 0});  // NaN: sample 0
    c.add({0, 0, 0}, 1, 0, {0, h, h});  // rejected: untouched
    const Outcome out = run_rule<SlopeRuleRecord>("SlopeRuleJob", c, [&](HostLists& l) {
        return slope_record(l, curve, table, 1, 0.0f, 0.0f);
    });
    EXPECT_EQ(out.rejected, (std::vector<uint8_t>{0, 1, 0, 1, 1}));
    EXPECT_EQ(out.cursors, (std::vector<int32_t>{1, 1, 1, 1, 0}));
}

TEST(HeightAndSlopeRules, MatchTheirRulesOverSeededCandidates) {
    const Candidates input = random_candidates(2051, 51);
    std::vector<float> table = random_table();
    std::vector<float> curve = {0.9f, 0.2f, kNaN, 0.6f, 1.0f, -0.0f, 0.45f};
    struct Case {
        uint8_t useCurve;
        int32_t length;
        float lo, hi, range;
    } cases[] = {{0, 7, 2.0f, 18.0f, 1.0f}, {0, 7, kNaN, 10.0f, 1.0f},  {0, 7, 30.0f, -5.0f, 1.0f},
                 {1, 7, 2.0f, 0.0f, 20.0f}, {1, 1, -5.0f, 0.0f, -3.0f}, {1, 0, 0.0f, 0.0f, 1.0f},
                 {1, 7, kNaN, 0.0f, 1.0f},  {5, 7, 0.0f, 0.0f, kInf}};
    for (const Case& k : cases) {
        Outcome height{input.rejected, input.cursors};
        Outcome slope{input.rejected, input.cursors};
        for (size_t i = 0; i < input.size(); ++i) {
            if (input.rejected[i] == 1) continue;
            const float y = input.positions[i].y;
            const float s = slope_of(input.normals[i]);
            if (!k.useCurve) {
                if (k.lo > y || y > k.hi) height.rejected[i] = 1;
                if (k.lo > s || s > k.hi) slope.rejected[i] = 1;
                continue;
            }
            const float r = draw(table, input.cursors[i]);
            if (!(nearest(curve, k.length, (y - k.lo) / k.range) > r)) height.rejected[i] = 1;
            if (!(nearest(curve, k.length, s / 90.0f) > r)) slope.rejected[i] = 1;
            height.cursors[i] = slope.cursors[i] = int32_t(uint32_t(input.cursors[i]) + 1u);
        }
        Outcome out = run_rule<HeightRuleRecord>("HeightRuleJob", input, [&](HostLists& l) {
            return height_record(l, k.lo, k.hi, curve, k.length, table, k.useCurve, k.range);
        });
        EXPECT_EQ(out.rejected, height.rejected)
            << "height, curve " << int(k.useCurve) << ", " << k.lo;
        EXPECT_EQ(out.cursors, height.cursors)
            << "height, curve " << int(k.useCurve) << ", " << k.lo;
        out = run_rule<SlopeRuleRecord>("SlopeRuleJob", input, [&](HostLists& l) {
            SlopeRuleRecord r = slope_record(l, curve, table, k.useCurve, k.lo, k.hi);
            r.slopeCurve.length = k.length;
            return r;
        });
        EXPECT_EQ(out.rejected, slope.rejected)
            << "slope, curve " << int(k.useCurve) << ", " << k.lo;
        EXPECT_EQ(out.cursors, slope.cursors) << "slope, curve " << int(k.useCurve) << ", " << k.lo;
    }
}

// ---- The arc cosine -----------------------------------------------------------------------------

// Every float in [-1, 1] (about 2.1 billion), against the C library's acosf, on all cores.
// The worst error is printed (1 ulp against both glibc and the Windows C library).
TEST(ArcCosine, StaysWithinOneUlpOfTheCLibraryOverEveryFloatInMinusOneToOne) {
    const uint32_t lastPositive = 0x3F800000u;  // 1.0
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<uint32_t> worst{0};
    std::atomic<uint32_t> worstAt{0};
    std::atomic<uint64_t> differing{0};
    auto work = [&](unsigned t) {
        uint32_t myWorst = 0, myWorstAt = 0;
        uint64_t myDiffering = 0;
        for (uint64_t b = t; b <= lastPositive; b += threads) {
            for (uint32_t sign : {0u, 0x80000000u}) {
                const float x = from_bits(uint32_t(b) | sign);
                const uint32_t ours = bits(ref::arc_cos(x));
                const uint32_t theirs = bits(std::acos(x));
                // Both in [0, pi]: the distance of the bit patterns is the error in ulps.
                const uint32_t d = ours > theirs ? ours - theirs : theirs - ours;
                myDiffering += d != 0;
                if (d > myWorst) myWorst = d, myWorstAt = uint32_t(b) | sign;
            }
        }
        uint32_t w = worst.load();
        while (myWorst > w && !worst.compare_exchange_weak(w, myWorst)) {}
        if (myWorst == worst.load()) worstAt = myWorstAt;
        differing += myDiffering;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t);
    for (std::thread& t : pool) t.join();
    std::printf(
        "arc cosine against acosf over [-1, 1]: worst %u ulp (at %a), %llu of %llu differ\n",
        worst.load(), double(from_bits(worstAt.load())), (unsigned long long)differing.load(),
        2ull * (lastPositive + 1ull));
    EXPECT_LE(worst.load(), 1u);
    // The edges exactly, and NaN beyond them.
    EXPECT_EQ(ref::arc_cos(1.0f), 0.0f);
    EXPECT_EQ(ref::arc_cos(-1.0f), 3.1415927f);
    EXPECT_EQ(ref::arc_cos(0.0f), 1.5707964f);
    EXPECT_EQ(ref::arc_cos(-0.0f), 1.5707964f);
    for (float x : {1.0000001f, -1.0000001f, kInf, -kInf, kNaN})
        EXPECT_TRUE(std::isnan(ref::arc_cos(x))) << x;
}

// ---- RelativeHeightRuleJob ---------------------------------------------------------------------

struct Grid {
    std::vector<float> heights;
    int32_t resolutionX, resolutionZ;
    Float3 scale{1, 1, 1};
    Float3 terrainPosition{0, 0, 0};
};

RelativeHeightRuleRecord relative_record(HostLists& l, Grid& g, float sampleDistance,
                                         float heightOffset, uint8_t invert, uint8_t useAverage) {
    return {l.rejected.ref(),
            l.positions.ref(),
            {g.heights.empty() ? nullptr : g.heights.data(), 0, 0},
            sampleDistance,
            heightOffset,
            invert,
            useAverage,
            {},
            g.resolutionX,
            g.resolutionZ,
            g.scale,
            {},
            g.terrainPosition};
}

// The rule as written, with the clamps in 64 bits (so no sum wraps) and the grid read at
// 64-bit offsets.
bool relative_rejects(const Grid& g, const Float3& p, float sampleDistance, float heightOffset,
                      bool invert, bool useAverage) {
    if (g.resolutionX < 1 || g.resolutionZ < 1) return false;
    const int64_t k = round_to_int(sampleDistance / g.scale.x);
    const int64_t cx = round_to_int((p.x - g.terrainPosition.x) / g.scale.x);
    const int64_t cz = round_to_int((p.z - g.terrainPosition.z) / g.scale.z);
    auto clampTo = [](int64_t v, int32_t size) {
        if (v > size - 1) v = size - 1;
        if (v < 0) v = 0;
        return v;
    };
    auto H = [&](int64_t r, int64_t c) {
        return g.heights[size_t(r * g.resolutionX + c)] * g.scale.y;
    };
    const int64_t col = clampTo(cx, g.resolutionX), colLo = clampTo(cx - k, g.resolutionX),
                  colHi = clampTo(cx + k, g.resolutionX);
    const int64_t row = clampTo(cz, g.resolutionZ), rowLo = clampTo(cz - k, g.resolutionZ),
                  rowHi = clampTo(cz + k, g.resolutionZ);
    const float ring[8] = {H(rowLo, colLo), H(rowLo, col),   H(rowLo, colHi), H(row, colLo),
                           H(row, colHi),   H(rowHi, colLo), H(rowHi, col),   H(rowHi, colHi)};
    float L;
    if (useAverage) {
        L = ring[0];
        for (int j = 1; j < 8; ++j) L = L + ring[j];
        L = L * 0.125f;
    } else {
        L = ring[0];
        for (int j = 1; j < 8; ++j)
            if (L != L || ring[j] < L) L = ring[j];
    }
    const bool above = H(row, col) + heightOffset > L;
    return invert ? !above : above;
}

Outcome relative_reference(const Candidates& c, const Grid& g, float sampleDistance,
                           float heightOffset, bool invert, bool useAverage) {
    Outcome o{c.rejected, c.cursors};
    for (size_t i = 0; i < c.size(); ++i)
        if (c.rejected[i] != 1 &&
            relative_rejects(g, c.positions[i], sampleDistance, heightOffset, invert, useAverage))
            o.rejected[i] = 1;
    return o;
}

// 5 x 4 samples: a pit at (column 2, row 1), a peak at (4, 3).
Grid small_grid() {
    Grid g{{3, 3, 3, 3, 3, 3, 3, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 9},
           5,
           4,
           {2.0f, 0.5f, 3.0f},
           {10.0f, 0.0f, 20.0f}};
    return g;
}

TEST(RelativeHeightRule, TheRingOfEightIsClampedToTheBorder) {
    Grid g = small_grid();
    // Cell centres: x = 10 + 2 * column, z = 20 + 3 * row.
    auto at = [](float column, float row) { return Float3{10 + 2 * column, 0, 20 + 3 * row}; };
    Candidates c;
    c.add(at(2, 1));   // the pit: below its ring, survives
    c.add(at(4, 3));   // the peak in the corner: its ring, clamped, still holds lower 3s
    c.add(at(3, 3));   // next to the peak: the ring reaches it
    c.add(at(0, 0));   // corner, flat around
    c.add(at(9, 9));   // far outside: its cell and whole ring clamp to the peak, level with itself
    c.add(at(-7, 1));  // outside on the left: judged at column 0
    c.add({kNaN, 0, 20});  // NaN column: INT32_MIN, clamped to column 0, ring stays there
    c.add(at(4, 3), 1);    // rejected stays
    for (uint8_t invert : {0, 1}) {
        for (uint8_t useAverage : {0, 1}) {
            const Outcome out =
                run_rule<RelativeHeightRuleRecord>("RelativeHeightRuleJob", c, [&](HostLists& l) {
                    return relative_record(l, g, 2.0f, 0.0f, invert, useAverage);  // k = 1
                });
            EXPECT_EQ(out.rejected,
                      relative_reference(c, g, 2.0f, 0.0f, invert, useAverage).rejected)
                << "invert " << int(invert) << ", average " << int(useAverage);
            const std::vector<uint8_t> plain = {0, 1, 0, 0, 0, 0, 0, 1};  // above the reference
            if (!invert) {
                EXPECT_EQ(out.rejected, plain) << "average " << int(useAverage);
            }
        }
    }
    // The peak (4.5 against its clamped ring of 1.5s and its own 4.5s) is above both its
    // minimum and its mean.
}

TEST(RelativeHeightRule, ARingDistanceRoundingToZeroComparesEachCandidateWithItself) {
    Grid g = small_grid();
    Candidates c;
    std::mt19937 rng(61);
    std::uniform_real_distribution<float> x(0.0f, 30.0f);
    for (int i = 0; i < 37; ++i) c.add({x(rng), 0, x(rng) + 10}, i % 5 == 0 ? 1 : 0);
    for (float sampleDistance : {1.0f, 0.5f, -1.0f}) {  // / 2: 0.5 ties to 0, -0.5 to -0
        for (uint8_t invert : {0, 1}) {
            const Outcome out =
                run_rule<RelativeHeightRuleRecord>("RelativeHeightRuleJob", c, [&](HostLists& l) {
                    return relative_record(l, g, sampleDistance, 0.0f, invert, 0);
                });
            for (size_t i = 0; i < c.size(); ++i)
                EXPECT_EQ(out.rejected[i], c.rejected[i] == 1 ? 1 : invert) << i;
        }
    }
}

TEST(RelativeHeightRule, MatchesItsRuleOverSeededCandidatesAndDegenerateGrids) {
    const Candidates input = random_candidates(1031, 62);
    std::mt19937 rng(63);
    Grid g{std::vector<float>(13 * 9), 13, 9, {1.25f, 2.0f, 0.75f}, {-2.0f, 5.0f, 1.0f}};
    for (float& h : g.heights) h = float(rng() % 1000) / 100.0f;
    g.heights[17] = kNaN;
    g.heights[40] = -kInf;
    struct Case {
        float sampleDistance, heightOffset;
        Float3 scale;
        int32_t resolutionX, resolutionZ;
    } cases[] = {
        {2.5f, 0.0f, {1.25f, 2.0f, 0.75f}, 13, 9},    {40.0f, -1.0f, {1.25f, 2.0f, 0.75f}, 13, 9},
        {1.3f, 0.5f, {1.25f, kNaN, 0.75f}, 13, 9},    {kNaN, 0.0f, {1.25f, 2.0f, 0.75f}, 13, 9},
        {3.0e38f, 0.0f, {1.25f, 2.0f, 0.75f}, 13, 9}, {2.0f, 0.0f, {0.0f, 2.0f, 0.0f}, 13, 9},
        {-3.0f, kNaN, {1.25f, 2.0f, 0.75f}, 13, 9},   {2.0f, 0.0f, {1.25f, 2.0f, 0.75f}, 1, 1},
        {2.0f, 0.0f, {1.25f, 2.0f, 0.75f}, 13, 1},
    };
    for (const Case& k : cases) {
        Grid h = g;
        h.scale = k.scale;
        h.resolutionX = k.resolutionX;
        h.resolutionZ = k.resolutionZ;
        for (uint8_t invert : {0, 1})
            for (uint8_t useAverage : {0, 1}) {
                const Outcome out = run_rule<RelativeHeightRuleRecord>(
                    "RelativeHeightRuleJob", input, [&](HostLists& l) {
                        return relative_record(l, h, k.sampleDistance, k.heightOffset, invert,
                                               useAverage);
                    });
                EXPECT_EQ(out.rejected, relative_reference(input, h, k.sampleDistance,
                                                           k.heightOffset, invert, useAverage)
                                            .rejected)
                    << "sampleDistance " << k.sampleDistance << ", " << k.resolutionX << " x "
                    << k.resolutionZ << ", invert " << int(invert) << ", average "
                    << int(useAverage);
            }
    }
}

TEST(RelativeHeightRule, AResolutionBelowOneReadsAndRejectsNothing) {
    const Candidates input = random_candidates(300, 64);
    for (auto [x, z] : {std::pair{0, 5}, {5, 0}, {-1, 5}, {INT32_MIN, INT32_MIN}, {5, INT32_MIN}}) {
        Grid none{{}, x, z};  // no samples at all: a read would fault
        for (uint8_t invert : {0, 1}) {
            const Outcome out = run_rule<RelativeHeightRuleRecord>(
                "RelativeHeightRuleJob", input,
                [&](HostLists& l) { return relative_record(l, none, 1.0f, 0.0f, invert, 1); });
            EXPECT_EQ(out.rejected, input.rejected) << x << " x " << z;
        }
    }
}

#if defined(__linux__)
// A grid of 2^16 x 2^15 samples (8 GiB of address space, two pages touched): a sample past
// 2^31 floats is read at its 64-bit offset.
TEST(RelativeHeightRule, ReadsTheGridAt64BitOffsets) {
    const int32_t w = 1 << 16, h = 1 << 15;
    const test::ReservedSpace block(size_t(w) * size_t(h) * 4);
    if (!block) GTEST_SKIP() << "no 8 GiB of address space";
    float* heights = block.as<float>();
    const int32_t c = 100, r = h - 2;
    heights[size_t(r) * w + c] = 5.0f;  // a bump on zeros: above its ring
    Candidates cs;
    cs.add({float(c), 0, float(r)});
    cs.add({float(c) + 3, 0, float(r)});  // its own sample and ring are flat: survives
    Grid g{{}, w, h};
    const auto out =
        test::same_everywhere("RelativeHeightRuleJob", [&](JobEntry e, const host::Schedule& s) {
            HostLists l(cs);
            RelativeHeightRuleRecord record = relative_record(l, g, 1.0f, 0.0f, 0, 0);
            record.heights.data = heights;
            test::host().run_parallel(e, record, int32_t(cs.size()), s);
            return l.bytes();
        });
    EXPECT_EQ(outcome_of(out, cs.size()).rejected, (std::vector<uint8_t>{1, 0}));
}
#endif

// Two NaN operands meet in these rules only inside comparisons (h + heightOffset against the
// reference, y against the bounds): whichever NaN comes out of the sum, the comparison is
// false, so the rejection is the same for any pair of payloads.
TEST(HeightRules, TwoTaggedNaNOperandsDecideLikeAnyNaN) {
    const float a = from_bits(0x7F800AAAu), b = from_bits(0xFFC00BBBu);
    Grid g{{a, a, a, a}, 2, 2};
    Candidates c;
    for (int i = 0; i < 9; ++i) c.add({0.25f, a, 0.25f});
    for (uint8_t invert : {0, 1}) {
        const Outcome out = run_rule<RelativeHeightRuleRecord>(
            "RelativeHeightRuleJob", c,
            [&](HostLists& l) { return relative_record(l, g, 1.0f, b, invert, 1); });
        EXPECT_EQ(out.rejected, std::vector<uint8_t>(c.size(), invert)) << int(invert);
    }
    std::vector<float> table = random_table(), none;
    const Outcome out = run_rule<HeightRuleRecord>("HeightRuleJob", c, [&](HostLists& l) {
        return height_record(l, b, b, none, 0, table, 0, a);
    });
    EXPECT_EQ(out.rejected, std::vector<uint8_t>(c.size(), 0));
}

}  // namespace
}  // namespace scatter
