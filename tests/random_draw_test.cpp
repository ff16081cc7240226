// The random draw and threshold jobs, and the draw rule they share: the table entry at
// (cursor as uint32) mod 10000, clamped to [0, 1] with NaN passing through.
#include "scatter/random_draw.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "candidate_fixtures.h"
#include "scatter_host/lists.h"
#include "support/floats.h"

namespace scatter {
namespace {

using test::bits;
using test::kNaN;

using test::kRepeated;
using test::rejected_runs;
using test::repeated;

// The two cursor extremes are neighbours once read as uint32: 2147483647 is followed by
// 2147483648, so advancing the first by one lands on the second.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// A table whose entry i is a distinct value in (0, 1), i/10000 + 1/20000, and 16 spare
// entries past 9999 that hold 5.0 (never read: a read would show as a wrong draw).
struct Table {
    std::vector<float> values;
    // The whole vector is filled with 5.0 first, then entries 0 to 9999 are overwritten. The half
    // step keeps the ends inside the open interval: entry 0 is 0.00005 and entry 9999 is 0.99995.
    // Clamping therefore leaves these entries unchanged, and tests can compare draws with the raw
    // table.
    Table() : values(10016, 5.0f) {
        for (int i = 0; i < 10000; ++i) values[size_t(i)] = (float(i) + 0.5f) / 10000.0f;
    }
    // Takes an index that is already reduced mod 10000, and returns the raw entry without
    // clamping. After a test overwrites entries with values such as 1.7 or -0.2, this is no longer
    // the draw.
    float at(uint32_t index) const { return values[index]; }
    // The view points into this vector, so the table must outlive the run and must not be resized
    // during it. Its length is 10016, not 10000: a job that wrapped by the view's length would
    // read 5.0 for cursor 10000 instead of entry 0.
    ArrayView<float> view() { return {values.data(), int32_t(values.size()), 0}; }
};

// The entry a cursor draws: index (cursor as uint32) mod 10000; for the cursors below, by
// hand: 9999 -> 9999, 10000 -> 0, 123456 -> 3456, -1 -> 4294967295 mod 10000 = 7295,
// INT32_MIN -> 2147483648 mod 10000 = 3648, INT32_MAX -> 3647.
struct CursorCase {
    int32_t cursor;
    uint32_t index;
};
// The negative cursors separate the unsigned rule from a signed remainder: -10000 becomes
// 4294957296, which gives 7296, where a signed remainder would give 0.
const CursorCase kCursors[] = {{0, 0},          {1, 1},          {9999, 9999},       {10000, 0},
                               {10001, 1},      {123456, 3456},  {-1, 7295},         {-10000, 7296},
                               {kIntMin, 3648}, {kIntMax, 3647}, {kIntMax - 9, 3638}};

// ---- ThresholdRejectJob ------------------------------------------------------------------

struct ThresholdRun {
    std::vector<uint8_t> rejected;
    std::vector<float> values;
    // The tuple holds references to the members, so it must not outlive the run it was taken from.
    auto fields() const { return std::tie(rejected, values); }
};
// Takes the candidate count from values0, so rejected0 must have the same length. The values are
// returned along with the flags so that a test can show the job left its input untouched.
ThresholdRun threshold_reject(const std::vector<uint8_t>& rejected0,
                              const std::vector<float>& values0, float threshold,
                              uint8_t rejectBelow) {
    return test::same_in_long_ranges_too(
        "ThresholdRejectJob", [&](JobEntry e, const host::Schedule& s) {
            // The lists are built inside the callback because the job edits the flags in place.
            // Each call then starts from the caller's original data and not from the result of an
            // earlier run.
            host::List<uint8_t> rejected(test::host(), rejected0);
            host::List<float> values(test::host(), values0);
            ThresholdRejectRecord record{rejected.ref(), values.ref(), threshold, rejectBelow};
            test::host().run_parallel(e, record, int32_t(values0.size()), s);
            return ThresholdRun{rejected.to_vector(), values.to_vector()};
        });
}

TEST(ThresholdReject, RejectsStrictlyOnTheChosenSideAndNeverOnNaN) {
    const float inf = INFINITY;
    // Both comparisons are strict, so 0.5 against threshold 0.5 survives in either direction. A
    // NaN on either side makes the comparison false, which means the candidate is kept. The 1e-45
    // cases use the smallest denormal and would fail if denormals were treated as zero.
    struct Case {
        const char* what;
        float threshold;
        uint8_t rejectBelow;
        std::vector<float> values;
        std::vector<uint8_t> want;
    } cases[] = {
        {"below", 0.5f, 1, {0.4f, 0.5f, 0.6f}, {1, 0, 0}},
        {"above", 0.5f, 0, {0.4f, 0.5f, 0.6f}, {0, 0, 1}},
        {"flag 2 is true", 0.5f, 2, {0.4f, 0.5f, 0.6f}, {1, 0, 0}},
        {"NaN value, below", 0.5f, 1, {kNaN, -kNaN}, {0, 0}},
        {"NaN value, above", 0.5f, 0, {kNaN, -kNaN}, {0, 0}},
        {"NaN threshold, below", kNaN, 1, {-inf, 0.0f, inf}, {0, 0, 0}},
        {"NaN threshold, above", kNaN, 0, {-inf, 0.0f, inf}, {0, 0, 0}},
        {"signed zeros are equal, below", -0.0f, 1, {0.0f, -0.0f, -1e-45f}, {0, 0, 1}},
        {"signed zeros are equal, above", 0.0f, 0, {-0.0f, 0.0f, 1e-45f}, {0, 0, 1}},
        {"infinities, below", -inf, 1, {-inf, -3e38f}, {0, 0}},
        {"infinities, above", inf, 0, {inf, 3e38f}, {0, 0}},
    };
    for (const Case& c : cases) {
        // The short pattern is spread over a longer list, so the same value is tested at many
        // positions and next to different neighbours.
        const auto values = repeated(c.values, kRepeated);
        const ThresholdRun out = threshold_reject(std::vector<uint8_t>(kRepeated, 0), values,
                                                  c.threshold, c.rejectBelow);
        EXPECT_EQ(out.rejected, repeated(c.want, kRepeated)) << c.what;
        // Compares bytes because unchanged NaNs would fail a float comparison, while a -0 turned
        // into +0 would pass one.
        EXPECT_EQ(test::bytes_of(out.values), test::bytes_of(values)) << c.what;
    }
}

// Flags 2 and 255 count as alive. The first half shows that they can be rejected and become 1; the
// second shows that a surviving flag is not normalised to 0.
TEST(ThresholdReject, SkipsOnlyRejectedExactlyOne) {
    // Every value is below the threshold: each alive candidate is rejected.
    const ThresholdRun out = threshold_reject(repeated<uint8_t>({0, 1, 2, 255, 1}, kRepeated),
                                              std::vector<float>(kRepeated, 0.0f), 0.5f, 1);
    EXPECT_EQ(out.rejected, std::vector<uint8_t>(kRepeated, 1));
    // Nothing rejects: every byte, 2 and 255 included, is left as it was.
    const auto bytes = repeated<uint8_t>({0, 1, 2, 255, 7}, kRepeated);
    // 1.0 is not below 0.5, so no candidate meets the reject condition here.
    const ThresholdRun kept = threshold_reject(bytes, std::vector<float>(kRepeated, 1.0f), 0.5f, 1);
    EXPECT_EQ(kept.rejected, bytes);
}

TEST(ThresholdReject, MatchesThePerCandidateRuleOverRunsOfRejectedBlocks) {
    constexpr size_t kCount = 5000;
    const auto rejected0 = rejected_runs(kCount, 31);
    // A fixed seed makes the values the same on each run, so a failing index can be reproduced.
    std::mt19937 g(32);
    std::vector<float> values(kCount);
    const float specials[] = {kNaN, -0.0f, 0.0f, 0.25f, INFINITY, -INFINITY};
    // About one value in eight is a special; the others are multiples of 0.001 from 0 to 0.999.
    // That range includes exact ties with the thresholds 0.25 and 0, where a non-strict comparison
    // would give a different flag.
    for (auto& v : values) v = g() % 8 == 0 ? specials[g() % 6] : float(g() % 1000) / 1000.0f;
    for (uint8_t below : {0, 1}) {
        for (float threshold : {0.25f, 0.0f, kNaN}) {
            const ThresholdRun out = threshold_reject(rejected0, values, threshold, below);
            for (size_t i = 0; i < kCount; ++i) {
                // Written with > in both directions so that a NaN value or threshold yields false.
                // Rewriting one side as a negated comparison would reject NaNs.
                const bool reject = below ? threshold > values[i] : values[i] > threshold;
                // The condition groups as (alive and reject) ? 1 : old byte. An alive 2 with no
                // rejection stays 2, and a 1 stays 1 whatever its value is.
                const uint8_t want = rejected0[i] != 1 && reject ? 1 : rejected0[i];
                ASSERT_EQ(out.rejected[i], want) << int(below) << " " << threshold << " " << i;
            }
        }
    }
}

// ---- ProbabilityScaleJob -----------------------------------------------------------------

struct ScaleCandidate {
    uint8_t rejected;
    float probability;
    float factor;
    int32_t cursor;
};
struct ScaleRun {
    std::vector<uint8_t> rejected;
    std::vector<Float3> scales;
    std::vector<int32_t> cursors;
    auto fields() const { return std::tie(rejected, scales, cursors); }
};
// Row i of the input becomes element i of five lists. The table is not copied: the record views
// the caller's storage, so entries a test has overwritten are the ones drawn.
ScaleRun probability_scale(const std::vector<ScaleCandidate>& in, Table& table) {
    return test::same_in_long_ranges_too(
        "ProbabilityScaleJob", [&](JobEntry e, const host::Schedule& s) {
            auto& h = test::host();
            std::vector<uint8_t> rejected0;
            std::vector<float> probabilities, factors;
            std::vector<Float3> scales0;
            std::vector<int32_t> cursors0;
            for (const ScaleCandidate& c : in) {
                rejected0.push_back(c.rejected);
                probabilities.push_back(c.probability);
                factors.push_back(c.factor);
                // Three different magnitudes and one negative sign make a swapped or missed
                // component visible. With factor 3 a kept candidate ends at (6, -9, 1.5), and a
                // rejected one keeps these numbers.
                scales0.push_back({2.0f, -3.0f, 0.5f});
                cursors0.push_back(c.cursor);
            }
            host::List<uint8_t> rejected(h, rejected0);
            host::List<float> probability(h, probabilities), factor(h, factors);
            host::List<Float3> scales(h, scales0);
            host::List<int32_t> cursors(h, cursors0);
            ProbabilityScaleRecord record{rejected.ref(), probability.ref(), factor.ref(),
                                          scales.ref(),   cursors.ref(),     table.view()};
            h.run_parallel(e, record, int32_t(in.size()), s);
            return ScaleRun{rejected.to_vector(), scales.to_vector(), cursors.to_vector()};
        });
}

TEST(ProbabilityScale, KeepsAndScalesWhenProbabilityExceedsTheDraw) {
    Table table;
    // Entries 100..109 hold the draws of these cases.
    const float entries[] = {0.999f, 1.0f, 1.7f, 0.0f, -0.2f, kNaN, -0.0f, 0.5f, 0.5f, 0.5f};
    // Cursors 100 to 109 are below 10000, so they index these entries directly.
    for (int k = 0; k < 10; ++k) table.values[size_t(100 + k)] = entries[k];
    // A candidate is kept when its probability is strictly above the clamped draw. Probability 0.1
    // against -0.2 is kept because 0.1 > 0, while probability 0 loses the tie with 0. The NaN draw
    // must survive the clamp: if it became 0, probability 1 would be kept.
    struct Case {
        const char* what;
        ScaleCandidate c;
        bool kept;
    } cases[] = {
        {"probability 1 against 0.999", {0, 1.0f, 2.0f, 100}, true},
        {"probability 1 against 1", {0, 1.0f, 2.0f, 101}, false},
        {"probability 1 against 1.7, clamped to 1", {0, 1.0f, 2.0f, 102}, false},
        {"probability 0 against 0", {0, 0.0f, 2.0f, 103}, false},
        {"probability 0 against -0.2, clamped to 0", {0, 0.0f, 2.0f, 104}, false},
        {"probability 0.1 against -0.2, clamped to 0", {0, 0.1f, 2.0f, 104}, true},
        {"NaN draw", {0, 1.0f, 2.0f, 105}, false},
        {"NaN probability", {0, kNaN, 2.0f, 107}, false},
        {"+0 probability against a -0 draw", {0, 0.0f, 2.0f, 106}, false},
        {"smallest probability against a -0 draw", {0, 1e-45f, 2.0f, 106}, true},
        {"alive byte 2", {2, 0.6f, 4.0f, 108}, true},
        {"alive byte 255", {255, 0.4f, 4.0f, 109}, false},
        {"NaN factor scales to NaN", {0, 0.6f, kNaN, 107}, true},
        {"-0 factor", {0, 0.6f, -0.0f, 107}, true},
    };
    std::vector<ScaleCandidate> in;
    // The cases go into one call, so kept and rejected candidates sit side by side and a decision
    // that leaks to a neighbour shows up.
    for (const Case& c : cases) in.push_back(c.c);
    const ScaleRun out = probability_scale(in, table);
    for (size_t i = 0; i < in.size(); ++i) {
        const ScaleCandidate& c = in[i];
        const Float3 want = cases[i].kept
                                ? Float3{2.0f * c.factor, -3.0f * c.factor, 0.5f * c.factor}
                                : Float3{2.0f, -3.0f, 0.5f};
        // Keeping leaves the byte as it was, so alive byte 2 stays 2. Rejecting writes 1, so byte
        // 255 becomes 1.
        EXPECT_EQ(out.rejected[i], cases[i].kept ? c.rejected : 1) << cases[i].what;
        // The byte comparison also checks signs of zero: factor -0 turns (2, -3, 0.5) into (-0,
        // +0, -0), which float equality could not tell from plain zeros.
        EXPECT_EQ(test::bytes_of(std::vector<Float3>{out.scales[i]}),
                  test::bytes_of(std::vector<Float3>{want}))
            << cases[i].what;
        EXPECT_EQ(out.cursors[i], c.cursor) << cases[i].what << ": the cursor is not advanced";
    }
}

// Rejected exactly 1: no draw, no scale, nothing written. The cursor fixes the table entry,
// including 9999, wrapping and the negative and overflowing cursors, and is never written.
TEST(ProbabilityScale, SkipsRejectedAndDrawsTheEntryOfEachCursor) {
    Table table;
    std::vector<ScaleCandidate> in;
    in.push_back({1, 1.0f, 3.0f, 0});  // would be kept and scaled if it were alive
    in.push_back({1, 0.0f, 3.0f, 0});  // would be rejected: stays 1 anyway, scale unchanged
    for (const CursorCase& c : kCursors) {
        // Just above and just below the entry: kept, then rejected.
        const float entry = table.at(c.index);
        // The pair pins the draw to a single float. The next float above the entry must be kept
        // and the entry itself must be rejected, so a draw even one step higher or lower fails one
        // of the two.
        in.push_back({0, std::nextafter(entry, 2.0f), 3.0f, c.cursor});
        in.push_back({0, entry, 3.0f, c.cursor});
    }
    const ScaleRun out = probability_scale(in, table);
    for (size_t i = 0; i < in.size(); ++i) {
        // The first two rows start out rejected. After them the rows alternate, so i = 2 is kept,
        // i = 3 is rejected, and so on.
        const bool kept = i >= 2 && (i - 2) % 2 == 0;
        EXPECT_EQ(out.rejected[i], kept ? 0 : 1) << i;
        EXPECT_EQ(out.scales[i].x, kept ? 6.0f : 2.0f) << i;
        EXPECT_EQ(out.cursors[i], in[i].cursor) << i;
    }
}

TEST(ProbabilityScale, MatchesThePerCandidateRuleOverRunsOfRejectedBlocks) {
    constexpr size_t kCount = 3000;
    Table table;
    const auto rejected0 = rejected_runs(kCount, 41);
    std::mt19937 g(42);
    std::vector<ScaleCandidate> in(kCount);
    for (size_t i = 0; i < kCount; ++i)
        in[i] = {rejected0[i], float(g() % 1000) / 1000.0f, 1.5f, int32_t(g())};
    const ScaleRun out = probability_scale(in, table);
    for (size_t i = 0; i < kCount; ++i) {
        const bool alive = in[i].rejected != 1;
        // No clamp is needed in the expected rule because this table's entries lie strictly
        // between 0 and 1.
        const bool kept = alive && in[i].probability > table.at(uint32_t(in[i].cursor) % 10000u);
        ASSERT_EQ(out.rejected[i], alive && !kept ? 1 : in[i].rejected) << i;
        // -3 x 1.5 is exactly -4.5 in float, so an exact comparison works.
        ASSERT_EQ(out.scales[i].y, kept ? -4.5f : -3.0f) << i;
    }
}

// Two differently tagged NaNs meet in scales[i] · s: the stored scale's NaN wins (the first
// operand), and a number times the factor's NaN gives the factor's, quieted when signalling.
// (RandomValueJob's min/max turn any NaN into 1, and PointProbabilityJob only compares, so
// no other draw job lets a NaN payload through.)
TEST(ProbabilityScale, TwoNaNOperandsGiveTheScalesNaN) {
    const float storedNaN = std::bit_cast<float>(0x7FC0A001u);
    const float factorNaN = std::bit_cast<float>(0x7F80B002u);  // signalling
    const size_t n = kRepeated;
    Table table;
    const auto [rejected,
                scales] = test::same_in_long_ranges_too("ProbabilityScaleJob", [&](JobEntry e,
                                                                                   const host::
                                                                                       Schedule&
                                                                                           s) {
        auto& h = test::host();
        host::List<uint8_t> rejected(h, std::vector<uint8_t>(n, 0));
        // Probability 2 is above any draw clamped to 1, so each candidate is kept and its scale is
        // multiplied.
        host::List<float> probability(h, std::vector<float>(n, 2.0f));
        host::List<float> factor(h, std::vector<float>(n, factorNaN));
        // x multiplies NaN by NaN, y multiplies a number by NaN, and z repeats the x case with the
        // sign bit set, so that a lost sign would show.
        host::List<Float3> scales(h, std::vector<Float3>(n, Float3{storedNaN, 2.0f, -storedNaN}));
        host::List<int32_t> cursors(h, std::vector<int32_t>(n, 3));
        ProbabilityScaleRecord record{rejected.ref(), probability.ref(), factor.ref(),
                                      scales.ref(),   cursors.ref(),     table.view()};
        h.run_parallel(e, record, int32_t(n), s);
        return std::tuple(rejected.to_vector(), scales.to_vector());
    });
    EXPECT_EQ(rejected, std::vector<uint8_t>(n, 0));
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(bits(scales[i].x), 0x7FC0A001u) << i;
        // Quieting sets bit 0x00400000, which turns 0x7F80B002 into 0x7FC0B002 and keeps the rest
        // of the payload.
        EXPECT_EQ(bits(scales[i].y), 0x7FC0B002u) << i;
        EXPECT_EQ(bits(scales[i].z), 0xFFC0A001u) << i;
    }
}

// ---- RandomValueJob ----------------------------------------------------------------------

struct ValueRun {
    std::vector<float> output;
    std::vector<int32_t> cursors;
    auto fields() const { return std::tie(output, cursors); }
};
// Runs the job `passes` times over the same lists (cursors carry over from pass to pass).
ValueRun random_value(const std::vector<uint8_t>& rejected0, const std::vector<int32_t>& cursors0,
                      float minimum, Table& table, int passes = 1) {
    return test::same_in_long_ranges_too(
        "RandomValueJob", [&](JobEntry e, const host::Schedule& s) {
            auto& h = test::host();
            host::List<int32_t> cursors(h, cursors0);
            // -7 lies outside the [0, 1] range the job writes, so a slot that still holds it was
            // not written.
            host::List<float> output(h, std::vector<float>(cursors0.size(), -7.0f));
            host::List<uint8_t> rejected(h, rejected0);
            RandomValueRecord record{cursors.ref(), output.ref(), rejected.ref(), table.view(),
                                     minimum};
            // The lists are created before the loop, so the second pass reads the cursors that the
            // first one advanced. Building them inside the loop would make each pass repeat the
            // same draw.
            for (int p = 0; p < passes; ++p) h.run_parallel(e, record, int32_t(cursors0.size()), s);
            // The job reads the flags but must not change them. The check sits inside the
            // callback, so it covers each run and not just the returned one.
            EXPECT_EQ(rejected.to_vector(), rejected0);
            return ValueRun{output.to_vector(), cursors.to_vector()};
        });
}

TEST(RandomValue, MapsTheDrawOntoMinimumToOneAndClamps) {
    Table table;
    const float entries[] = {0.0f, 1.0f, 1.7f, -0.2f, kNaN, -0.0f, 0.5f};
    for (int k = 0; k < 7; ++k) table.values[size_t(k)] = entries[k];
    struct Case {
        const char* what;
        int32_t cursor;
        float minimum;
        // The expected value is draw x (1 - minimum) + minimum, clamped to [0, 1], with NaN
        // becoming 1. The -0.2 entry shows that the draw is clamped first: unclamped it would give
        // -0.2 x 0.75 + 0.25 = 0.1 instead of 0.25. Bits are compared because +0 and -0 are equal
        // as floats.
        uint32_t want;  // bits of the output
    } cases[] = {
        {"minimum 0.25, draw 0", 0, 0.25f, bits(0.25f)},
        {"minimum 0.25, draw 1", 1, 0.25f, bits(1.0f)},
        {"minimum 0.25, entry 1.7 clamped to 1", 2, 0.25f, bits(1.0f)},
        {"minimum 0.25, entry -0.2 clamped to 0", 3, 0.25f, bits(0.25f)},
        {"NaN draw becomes 1", 4, 0.25f, bits(1.0f)},
        {"minimum NaN becomes 1", 6, kNaN, bits(1.0f)},
        {"minimum 2: above 1, clamped to 1", 6, 2.0f, bits(1.0f)},
        {"minimum -1: 0.5 x 2 - 1 = 0", 6, -1.0f, bits(0.0f)},
        {"minimum -1, draw 0: -1 clamped to 0", 0, -1.0f, bits(0.0f)},
        {"minimum -0, draw -0: a -0 sum leaves as +0", 5, -0.0f, bits(0.0f)},
        {"minimum 0.5, draw 0.5", 6, 0.5f, bits(0.5f * 0.5f + 0.5f)},
    };
    for (const Case& c : cases) {
        const ValueRun out = random_value({0}, {c.cursor}, c.minimum, table);
        EXPECT_EQ(bits(out.output[0]), c.want) << c.what << ": " << out.output[0];
        EXPECT_EQ(out.cursors[0], c.cursor + 1) << c.what;
    }
}

// Only alive candidates draw and advance; each draws the entry of its cursor, and after one
// pass the next pass draws at the advanced cursor (9999 goes on to entry 0, -1 to 0, INT32_MAX
// wraps to INT32_MIN).
TEST(RandomValue, AdvancesAliveCursorsByOneAndLeavesRejectedOnesAlone) {
    Table table;
    std::vector<uint8_t> rejected;
    std::vector<int32_t> cursors;
    for (const CursorCase& c : kCursors) {
        // Four flags per cursor, in this order, are what lets the checks recover the cursor case
        // as i / 4.
        for (uint8_t r : {0, 1, 2, 255}) {
            rejected.push_back(r);
            cursors.push_back(c.cursor);
        }
    }
    for (int passes : {1, 2}) {
        // Minimum 0 makes the mapping the identity, draw x 1 + 0, so the output can be compared
        // exactly with the table entry.
        const ValueRun out = random_value(rejected, cursors, 0.0f, table, passes);
        for (size_t i = 0; i < cursors.size(); ++i) {
            const CursorCase& c = kCursors[i / 4];
            // A rejected candidate keeps its cursor and its -7 after either number of passes.
            if (rejected[i] == 1) {
                EXPECT_EQ(out.cursors[i], c.cursor) << i;
                EXPECT_EQ(out.output[i], -7.0f) << i;
                continue;
            }
            // The addition is done in uint32 because INT32_MAX + 1 overflows in signed arithmetic;
            // unsigned, it wraps to 2147483648, which converts to INT32_MIN.
            const int32_t advanced = int32_t(uint32_t(c.cursor) + uint32_t(passes));
            EXPECT_EQ(out.cursors[i], advanced) << passes << " " << c.cursor;
            // The last draw is at the cursor of the last pass: -1 draws 7295, then 0.
            const uint32_t lastIndex = (uint32_t(c.cursor) + uint32_t(passes) - 1u) % 10000u;
            EXPECT_EQ(out.output[i], table.at(lastIndex)) << passes << " " << c.cursor;
        }
    }
}

// ---- PointProbabilityJob -----------------------------------------------------------------

WeightedPoint point(float weight, int32_t cursor) {
    return {{1.5f, 2.5f, 3.5f}, weight, cursor, 0.75f};
}
// This job has no separate flag list: a dropped point is marked by weight -1 in the point itself.
std::vector<WeightedPoint> point_probability(const std::vector<WeightedPoint>& in, float factor,
                                             Table& table) {
    return test::same_in_long_ranges_too(
        "PointProbabilityJob", [&](JobEntry e, const host::Schedule& s) {
            // The job writes through a view of this vector, so each run needs its own copy, and
            // the copy must live until the run has finished.
            std::vector<WeightedPoint> points = in;
            PointProbabilityRecord record{
                {points.data(), int32_t(points.size()), 0}, table.view(), factor};
            test::host().run_parallel(e, record, int32_t(points.size()), s);
            return points;
        });
}

TEST(PointProbability, DropsPointsNotAboveTheDrawAndAdvancesEveryCursor) {
    Table table;
    const float entries[] = {0.5f, 0.0f, -0.0f, kNaN, 1.7f};
    for (int k = 0; k < 5; ++k) table.values[size_t(k)] = entries[k];
    // A point is kept when weight x factor is strictly above the clamped draw: 0.3 x 2 = 0.6 beats
    // 0.5, while 0.25 x 2 only ties. 1e30 x 1e30 overflows to infinity, which is above 1. A point
    // already at -1 gives -3, so with a positive factor it stays dropped.
    struct Case {
        const char* what;
        float weight, factor;
        int32_t cursor;
        bool kept;
    } cases[] = {
        {"0.3 x 2 above 0.5", 0.3f, 2.0f, 0, true},
        {"0.25 x 2 equal to 0.5", 0.25f, 2.0f, 0, false},
        {"already dropped, positive factor", -1.0f, 3.0f, 1, false},
        {"-0 product against a 0 draw", -0.0f, 1.0f, 1, false},
        {"0 product against a -0 draw", 0.0f, 1.0f, 2, false},
        {"smallest product against a -0 draw", 1e-45f, 1.0f, 2, true},
        {"NaN draw", 5.0f, 1.0f, 3, false},
        {"NaN weight", kNaN, 1.0f, 0, false},
        {"NaN factor", 0.9f, kNaN, 0, false},
        {"infinite product against an entry clamped to 1", 1e30f, 1e30f, 4, true},
        {"weight 2 against an entry clamped to 1", 1.0f, 1.0f, 4, false},
    };
    for (const Case& c : cases) {
        const auto out = point_probability({point(c.weight, c.cursor)}, c.factor, table);
        // A kept point keeps its original weight, not the product with the factor. The cursor
        // moves on for dropped points too, unlike in ProbabilityScaleJob.
        WeightedPoint want = point(c.kept ? c.weight : -1.0f, c.cursor + 1);
        EXPECT_EQ(test::bytes_of(out), test::bytes_of(std::vector<WeightedPoint>{want})) << c.what;
    }
}

TEST(PointProbability, DrawsTheEntryOfEachCursorAndWrapsTheAdvance) {
    Table table;
    std::vector<WeightedPoint> in;
    for (const CursorCase& c : kCursors) {
        const float entry = table.at(c.index);
        in.push_back(point(std::nextafter(entry, 2.0f), c.cursor));  // kept
        in.push_back(point(entry, c.cursor));                        // dropped
    }
    // Factor 1 leaves the weights exact, so the one-float gap between the kept and the dropped
    // point of each pair is preserved.
    const auto out = point_probability(in, 1.0f, table);
    for (size_t i = 0; i < in.size(); ++i) {
        // Even rows lie just above their entry and are kept; odd rows equal it and are dropped.
        EXPECT_EQ(out[i].weight, i % 2 == 0 ? in[i].weight : -1.0f) << i;
        // Kept and dropped rows advance alike, and the unsigned addition takes INT32_MAX to
        // INT32_MIN and -1 to 0.
        EXPECT_EQ(out[i].randomCursor, int32_t(uint32_t(in[i].randomCursor) + 1u)) << i;
        EXPECT_EQ(out[i].edgeDistance, 0.75f);
        EXPECT_EQ(out[i].position.z, 3.5f);
    }
}

}  // namespace
}  // namespace scatter
