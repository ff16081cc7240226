// The candidate buffer jobs: FillOnesJob (with the work-stealing loop every parallel job
// runs), record and mask fills, keep-mask and mark application, the interleaved copy, and the
// radius and commit state jobs over placed instances.
#include "scatter/candidate_buffers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "candidate_fixtures.h"
#include "runtime/entry.h"
#include "scatter_host/lists.h"
#include "support/scripted_ranges.h"

namespace scatter {
namespace {

using test::kRepeated;
using test::rejected_runs;
using test::repeated;

// Draws each byte from `values` by the generator's remainder, so a value listed twice comes about
// twice as often: {0, 0, 1, 2, 255} gives 0 in about two of five places. The same seed gives the
// same bytes on each call. `values` must not be empty, since its size is the divisor.
std::vector<uint8_t> bytes_from(size_t n, uint32_t seed, std::vector<uint8_t> values) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = values[g() % values.size()];
    return v;
}

// ---- FillOnesJob and the work-stealing loop -------------------------------------------

TEST(FillOnes, FillsExactlyTheRangesHandedOut) {
    for (int32_t count : {0, 1, 7, 64, 1000, 100003}) {
        // The lambda runs once for each build and schedule, and the results must agree bit for bit
        // before one of them is returned. It makes its buffer inside, because the job writes in
        // place and a shared buffer would hide a range that a later run missed.
        const auto out =
            test::same_everywhere("FillOnesJob", [&](JobEntry e, const host::Schedule& s) {
                // NaN compares unequal to 1.0f, so an element the job skips fails the first loop
                // below. The 16 elements after `count` lie outside the view and must still be NaN,
                // which shows a write past the end.
                std::vector<float> values(size_t(count) + 16, NAN);
                FillOnesRecord record{{values.data(), count, 0}};
                test::host().run_parallel(e, record, count, s);
                return values;
            });
        const std::vector<float>& values = out;
        for (int32_t i = 0; i < count; ++i) ASSERT_EQ(values[size_t(i)], 1.0f) << i;
        for (size_t i = size_t(count); i < values.size(); ++i)
            ASSERT_TRUE(std::isnan(values[i])) << i;
    }
}

using test::ScriptedRanges;

TEST(WorkStealingLoop, ProcessesScriptedRangesAndSkipsEmptyOnes) {
    test::library();
    // This replaces the resolver for the whole library, not just for this test, so the host's own
    // has to be put back at the end. The checks in the loop are EXPECTs, which carry on after a
    // failure and so still reach that last line.
    ASSERT_TRUE(rt::initialize(&ScriptedRanges::resolve));
    // `filled` lists the indices that must hold 1 afterwards. In the last case {5, 5} and {9, 2}
    // come first and fill nothing, yet {0, 2} and {12, 13} must still be worked: an empty range is
    // passed over and does not end the loop.
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> ranges;
        std::vector<int> filled;
    } cases[] = {
        {"no range", {}, {}},
        {"one range", {{3, 11}}, {3, 4, 5, 6, 7, 8, 9, 10}},
        {"empty and reversed ranges are skipped", {{5, 5}, {9, 2}, {0, 2}, {12, 13}}, {0, 1, 12}},
    };
    for (const Case& c : cases) {
        test::for_each_linked_build("FillOnesJob", [&](JobEntry e, test::Build build) {
            std::vector<float> values(16, 0.0f);
            FillOnesRecord record{{values.data(), 16, 0}};
            ScriptedRanges script{c.ranges};
            // The entry is called directly, not through run_parallel, so the ranges it works on
            // come from the script alone and not from a host schedule.
            e(&record, nullptr, nullptr, &script, 3);
            std::vector<int> filled;
            for (int i = 0; i < 16; ++i)
                if (values[size_t(i)] == 1.0f)
                    filled.push_back(i);
                else
                    EXPECT_EQ(values[size_t(i)], 0.0f);
            EXPECT_EQ(filled, c.filled) << c.what << ", " << test::name_of(build);
            // The loop has to ask once more after the last range to learn that there is none left:
            // four scripted ranges make five calls, and an empty script makes one. Stopping at the
            // first empty range would give a lower count.
            EXPECT_EQ(script.calls, int(c.ranges.size()) + 1) << c.what;
        });
    }
    // Tests that run later in this process go through test::host() and need the host's resolver
    // again; with the scripted one left in place their ranges would not come from their schedules.
    ASSERT_TRUE(rt::initialize(host::Host::resolver()));
}

// ---- Fills -------------------------------------------------------------------------------

TEST(ResetMasks, ClearsRejectedAndSetsKeepMaskOnExactlyTheRange) {
    // 31 and 33 lie on either side of a 32-element block, so one run has no full block of that
    // size and the other has a block and a single element over.
    for (int32_t count : {0, 1, 31, 33, 1000}) {
        const auto out = test::same_in_long_ranges_too(
            "ResetMasksJob", [&](JobEntry e, const host::Schedule& s) {
                // The two fill bytes differ from each other and from the 0 and 1 the job writes. A
                // missed element, a write into the 40 spare ones and a mix-up of the two arrays
                // therefore each change the result.
                std::vector<uint8_t> rejected(size_t(count) + 40, 0xAB),
                    keep(size_t(count) + 40, 0xCD);
                ResetMasksRecord record{{rejected.data(), count, 0}, {keep.data(), count, 0}};
                test::host().run_parallel(e, record, count, s);
                return std::tuple(rejected, keep);
            });
        const auto& [rejected, keep] = out;
        for (size_t i = 0; i < rejected.size(); ++i) {
            const bool inside = i < size_t(count);
            ASSERT_EQ(rejected[i], inside ? 0 : 0xAB) << count << " " << i;
            ASSERT_EQ(keep[i], inside ? 1 : 0xCD) << count << " " << i;
        }
    }
}

TEST(ClearPlacementRecords, ZeroesAllEightyBytesOfEachRecordInRange) {
    constexpr int32_t kCount = 300;
    const auto out = test::same_in_long_ranges_too(
        "ClearPlacementRecordsJob", [&](JobEntry e, const host::Schedule& s) {
            std::vector<PlacementRecord> placements(kCount + 3);
            std::memset(placements.data(), 0xA5, placements.size() * sizeof(PlacementRecord));
            // The view covers all 303 records but only 300 are scheduled. The job must stop at the
            // range it is handed and not at the view's length, so the last three records keep
            // their 0xA5 bytes.
            ClearPlacementRecordsRecord record{{placements.data(), kCount + 3, 0}};
            test::host().run_parallel(e, record, kCount, s);
            return test::bytes_of(placements);
        });
    // The comparison goes byte by byte over the raw storage, so a field or gap that the job leaves
    // uncleared shows even where no named member would reveal it.
    for (size_t b = 0; b < out.size(); ++b)
        ASSERT_EQ(out[b], b < kCount * sizeof(PlacementRecord) ? 0 : 0xA5) << b;
}

// ---- Mask application --------------------------------------------------------------------

// Every combination of the byte classes: rejected exactly 1 is skipped, 2 and 255 are alive;
// only keepMask exactly 0 rejects.
TEST(ApplyKeepMask, RejectsAliveCandidatesWhoseKeepMaskIsZero) {
    // 17 = 16 combinations + 1, so that each combination meets every lane of a block.
    const auto rejected0 =
        repeated<uint8_t>({0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 255, 255, 255, 255, 1}, kRepeated);
    const auto keep =
        repeated<uint8_t>({0, 1, 2, 255, 0, 1, 2, 255, 0, 1, 2, 255, 0, 1, 2, 255, 0}, kRepeated);
    // A survivor keeps its own byte and is not normalised to 0: rejected 2 with mask 1 stays 2,
    // while 2 with mask 0 becomes 1. A candidate already at 1 stays there whatever its mask, so
    // the mask cannot revive it.
    const auto expected =
        repeated<uint8_t>({1, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 1, 255, 255, 255, 1}, kRepeated);
    const auto out =
        test::same_in_long_ranges_too("ApplyKeepMaskJob", [&](JobEntry e, const host::Schedule& s) {
            host::List<uint8_t> rejected(test::host(), rejected0), keepMask(test::host(), keep);
            ApplyKeepMaskRecord record{rejected.ref(), keepMask.ref()};
            test::host().run_parallel(e, record, int32_t(keep.size()), s);
            // The mask is input only; the job must leave it as it was.
            EXPECT_EQ(keepMask.to_vector(), keep);
            return rejected.to_vector();
        });
    EXPECT_EQ(out, expected);
}

TEST(ApplyKeepMask, MatchesThePerCandidateRuleOverRunsOfRejectedBlocks) {
    constexpr size_t kCount = 5000;
    const auto rejected0 = rejected_runs(kCount, 11);
    const auto keep = bytes_from(kCount, 12, {0, 0, 1, 2, 255});
    const auto out =
        test::same_in_long_ranges_too("ApplyKeepMaskJob", [&](JobEntry e, const host::Schedule& s) {
            host::List<uint8_t> rejected(test::host(), rejected0), keepMask(test::host(), keep);
            ApplyKeepMaskRecord record{rejected.ref(), keepMask.ref()};
            test::host().run_parallel(e, record, int32_t(kCount), s);
            return rejected.to_vector();
        });
    for (size_t i = 0; i < kCount; ++i) {
        // The condition covers both tests before the `?`: 255 with mask 0 becomes 1, 255 with mask
        // 2 stays 255, and 1 stays 1 for each mask.
        const uint8_t want = rejected0[i] != 1 && keep[i] == 0 ? 1 : rejected0[i];
        ASSERT_EQ(out[i], want) << i;
    }
}

// Both lists are results, because the job rejects candidates and also clears marks. `fields` ties
// them together so that the comparison between builds covers the two of them.
struct MarksOut {
    std::vector<uint8_t> rejected, marks;
    auto fields() const { return std::tie(rejected, marks); }
};
// Each run gets fresh lists, since the job changes both in place. The number of candidates is
// taken from `marks0`, so `rejected0` must have the same length.
MarksOut apply_marks(const std::vector<uint8_t>& rejected0, const std::vector<uint8_t>& marks0,
                     uint8_t keepMarked) {
    return test::same_in_long_ranges_too("ApplyMarksJob", [&](JobEntry e, const host::Schedule& s) {
        host::List<uint8_t> rejected(test::host(), rejected0), marks(test::host(), marks0);
        ApplyMarksRecord record{rejected.ref(), marks.ref(), keepMarked};
        test::host().run_parallel(e, record, int32_t(marks0.size()), s);
        return MarksOut{rejected.to_vector(), marks.to_vector()};
    });
}

TEST(ApplyMarks, KeepsOrDropsMarkedCandidatesAndClearsSurvivorMarks) {
    // Only a mark of exactly 1 counts as marked. With marks {1, 0, 2} and keepMarked 0, the first
    // candidate is rejected and keeps its mark, while the other two survive and the 2 is cleared
    // to 0. With keepMarked 1 the first survives with its mark cleared, and the others are
    // rejected with marks 0 and 2 left as they were.
    struct Case {
        const char* what;
        uint8_t keepMarked;
        std::vector<uint8_t> rejected, marks, wantRejected, wantMarks;
    } cases[] = {
        {"drop marked", 0, {0, 0, 0}, {1, 0, 2}, {1, 0, 0}, {1, 0, 0}},
        {"keep marked", 1, {0, 0, 0}, {1, 0, 2}, {0, 1, 1}, {0, 0, 2}},
        {"keep marked, flag 2 is true", 2, {0, 0, 0}, {1, 0, 2}, {0, 1, 1}, {0, 0, 2}},
        // Rejected exactly 1 is left as it is, marks included; 2 and 255 are alive.
        {"drop marked, byte classes",
         0,
         {1, 1, 2, 2, 255, 255},
         {1, 0, 1, 255, 1, 2},
         {1, 1, 1, 2, 1, 255},
         {1, 0, 1, 0, 1, 0}},
        {"keep marked, byte classes",
         1,
         {1, 1, 2, 2, 255, 255},
         {1, 0, 1, 255, 1, 2},
         {1, 1, 2, 1, 255, 1},
         {1, 0, 0, 255, 0, 2}},
    };
    for (const Case& c : cases) {
        const MarksOut out = apply_marks(repeated(c.rejected, kRepeated),
                                         repeated(c.marks, kRepeated), c.keepMarked);
        EXPECT_EQ(out.rejected, repeated(c.wantRejected, kRepeated)) << c.what;
        EXPECT_EQ(out.marks, repeated(c.wantMarks, kRepeated)) << c.what;
    }
}

TEST(ApplyMarks, MatchesThePerCandidateRuleOverRunsOfRejectedBlocks) {
    constexpr size_t kCount = 5000;
    const auto rejected0 = rejected_runs(kCount, 21);
    const auto marks0 = bytes_from(kCount, 22, {0, 1, 1, 2, 255});
    for (uint8_t keepMarked : {0, 1}) {
        const MarksOut out = apply_marks(rejected0, marks0, keepMarked);
        for (size_t i = 0; i < kCount; ++i) {
            uint8_t r = rejected0[i], m = marks0[i];
            if (r != 1) {
                const bool marked = m == 1;
                // A candidate survives when being marked agrees with the flag. With keepMarked 0
                // and mark 2 both sides are false, so it survives and its mark becomes 0; with
                // keepMarked 1 the same candidate is rejected and its mark stays 2.
                if (marked == (keepMarked != 0))
                    m = 0;
                else
                    r = 1;
            }
            ASSERT_EQ(out.rejected[i], r) << int(keepMarked) << " " << i;
            ASSERT_EQ(out.marks[i], m) << int(keepMarked) << " " << i;
        }
    }
}

// ---- Interleaved copy --------------------------------------------------------------------

TEST(CopyInterleaved, CopiesTheIndicesWhoseTruncatedRemainderIsThePhase) {
    constexpr int32_t kCount = 100;
    // The magnitude of this value does not fit in int32_t, so a job that negates a negative period
    // to get |period| has to cope with the overflow. For an index i from 0 up, i % kMin is i
    // itself.
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        int32_t period, phase;
        std::vector<int32_t> copied;  // within the first 10 indices; empty: computed below
    } cases[] = {
        {4, 1, {1, 5, 9}},
        {-4, 1, {1, 5, 9}},  // the remainder of a non-negative index is never negative
        {4, -1, {}},         // a phase outside [0, |period|) copies nothing
        {4, 4, {}},
        {1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0, 0, {}},  // period 0 copies nothing
        {7, 6, {6}},
        {kMin, 3, {3}},  // |period| beyond every index: only index 3 itself
        {kMin, -1, {}},
    };
    for (const Case& c : cases) {
        const auto out = test::same_in_long_ranges_too(
            "CopyInterleavedJob", [&](JobEntry e, const host::Schedule& s) {
                // Sources are bit patterns, NaN payloads among them, copied as they are.
                std::vector<uint32_t> source(kCount), target(kCount, 0xDEADBEEFu);
                // With 100 elements the patterns run from 0x7F800001 to 0x7F8179D4, which are
                // signalling NaNs with distinct payloads. Float arithmetic on the way would set
                // the quiet bit, and a copy from the wrong index would bring the wrong payload.
                for (int32_t i = 0; i < kCount; ++i)
                    source[size_t(i)] = 0x7F800001u + uint32_t(i) * 977u;
                // The eight 0xEE bytes between the views and the period are noise: the expected
                // result is worked out from period and phase alone.
                CopyInterleavedRecord record{{reinterpret_cast<float*>(target.data()), kCount, 0},
                                             {reinterpret_cast<float*>(source.data()), kCount, 0},
                                             {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
                                             c.period,
                                             c.phase};
                test::host().run_parallel(e, record, kCount, s);
                return target;
            });
        const std::vector<uint32_t>& target = out;
        std::vector<int32_t> copied;
        for (int32_t i = 0; i < kCount; ++i) {
            // The zero test must come first, because i % 0 is undefined. Division truncates
            // towards zero, so 5 % -4 is 1 and index 5 is copied for period -4 and phase 1, just
            // as for period 4.
            const bool want = c.period != 0 && i % c.period == c.phase;
            ASSERT_EQ(target[size_t(i)], want ? 0x7F800001u + uint32_t(i) * 977u : 0xDEADBEEFu)
                << c.period << " " << c.phase << " " << i;
            // Gathers what the formula above selects among the first ten indices, to be held
            // against the hand-written list. This checks the test's own rule as well: for period 7
            // and phase 6 it must give 6 alone, as 13 lies past the ten.
            if (want && i < 10) copied.push_back(i);
        }
        EXPECT_EQ(copied, c.copied) << c.period << " " << c.phase;
    }
}

// ---- Placed instance states --------------------------------------------------------------

PlacedInstance placed(Float3 position, int32_t target, int32_t applied) {
    PlacedInstance p{};
    // The fields a state job has no business with get non-zero values, so that a stray write or a
    // cleared field shows when whole instances are compared by their bytes.
    p.ownerId = 77;
    p.sourceIndex = 5;
    p.position = position;
    p.rotation = {0.1f, 0.2f, 0.3f, 0.9f};
    p.scale = {1, 2, 3};
    p.targetState = target;
    p.appliedState = applied;
    p.removeFlag = 1;
    return p;
}

// Runs a single-shot job over a list whose capacity exceeds its length; returns every element
// of the block, so that writes past the length show.
template <class Record>
std::vector<PlacedInstance> run_states(const char* job, const std::vector<PlacedInstance>& in,
                                       Record record, ListRef<PlacedInstance> Record::*field) {
    return test::same_in_all_builds(job, [&](JobEntry e) {
        host::List<PlacedInstance> list(test::host(), in);
        // Reserving may move the block, so it comes before the data pointer is used and before
        // `list.ref()` is taken for the record.
        list.reserve(list.size() + 2);
        // The two spare slots are written through the raw pointer because the list's own indexing
        // throws at or beyond its length. States 42 and 43 are values neither job would leave
        // there.
        list.header().data[list.size()] = placed({9, 9, 9}, 42, 43);
        list.header().data[list.size() + 1] = placed({9, 9, 9}, 42, 43);
        // The caller's record carries the parameters and `field` names the member that receives
        // the list. The copy keeps the caller's record unchanged while each build gets a view of
        // its own list.
        Record r = record;
        r.*field = list.ref();
        test::host().run_single(e, r);
        EXPECT_EQ(list.size(), int32_t(in.size()));
        return std::vector<PlacedInstance>(list.header().data,
                                           list.header().data + list.size() + 2);
    });
}

TEST(RadiusState, SetsOneWithinTheRadiusAndMinusOneOutside) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A distance whose sum of squares, taken as (dy·dy + dx·dx) + dz·dz, rounds below the
    // other groupings: with the radius set to it the instance is exactly on the sphere.
    const Float3 d{0x1.ee018p+2f, 0x1.0b931p+2f, -0x1.6d63bp+1f};
    const float onSphere = 0x1.276336p+3f;
    // For the first case the offsets are 0, 3 and 4, and 9 + 16 = 25 = 5 · 5, so the sphere itself
    // counts as within. Radius -1 must give -1 even at the centre, where comparing squares alone
    // would accept it. With 1e30 the squares overflow to infinity, which an infinite radius still
    // admits, and a NaN on either side counts as outside.
    struct Case {
        const char* what;
        Float3 center;
        float radius;
        Float3 position;
        int32_t want;
    } cases[] = {
        {"exactly on the sphere", {1, 2, 3}, 5, {1, 5, 7}, 1},
        {"inside", {0, 0, 0}, 5, {1, 1, 1}, 1},
        {"just outside", {0, 0, 0}, 5, {0, 5.000001f, 0}, -1},
        {"grouping of the sum", d, onSphere, {0, 0, 0}, 1},
        {"zero radius at the centre", {2, 2, 2}, 0, {2, 2, 2}, 1},
        {"negative zero radius at the centre", {2, 2, 2}, -0.0f, {2, 2, 2}, 1},
        {"negative radius", {2, 2, 2}, -1, {2, 2, 2}, -1},
        {"NaN position", {0, 0, 0}, 5, {nan, 0, 0}, -1},
        {"NaN radius", {0, 0, 0}, nan, {0, 0, 0}, -1},
        {"infinite radius", {0, 0, 0}, INFINITY, {1e30f, 1e30f, 0}, 1},
    };
    for (const Case& c : cases) {
        // The two instances differ only in their earlier states, 0/0 and 1/7. The new target must
        // not depend on them, and the applied state must come through unchanged.
        const std::vector<PlacedInstance> in = {placed(c.position, 0, 0), placed(c.position, 1, 7)};
        RadiusStateRecord record{{}, c.center, c.radius};
        const auto out = run_states("RadiusStateJob", in, record, &RadiusStateRecord::instances);
        for (size_t k = 0; k < in.size(); ++k) {
            PlacedInstance want = in[k];
            want.targetState = c.want;
            // Comparing bytes shows that only targetState changed, and it also works for the NaN
            // position, which would not equal itself as a float.
            EXPECT_EQ(std::memcmp(&out[k], &want, sizeof want), 0) << c.what << " " << k;
        }
        EXPECT_EQ(out[2].targetState, 42) << c.what << ": past the list's length";
        EXPECT_EQ(out[3].targetState, 42) << c.what << ": past the list's length";
    }
}

TEST(CommitStates, MovesTargetToAppliedAndClearsTarget) {
    // The empty list comes first: the job must do nothing, and `out` then holds just the two spare
    // instances.
    for (const std::vector<PlacedInstance>& in :
         {std::vector<PlacedInstance>{},
          std::vector<PlacedInstance>{placed({1, 2, 3}, 1, -1), placed({4, 5, 6}, -1, 1),
                                      placed({7, 8, 9}, 0, 1), placed({0, 0, 0}, 123, -9)}}) {
        CommitStatesRecord record{};
        const auto out = run_states("CommitStatesJob", in, record, &CommitStatesRecord::instances);
        for (size_t k = 0; k < in.size(); ++k) {
            PlacedInstance want = in[k];
            // The target is copied whatever its value: {0, 1} ends with applied 0, so a zero
            // target still overwrites, and 123 passes through without being limited to -1, 0 or 1.
            want.appliedState = in[k].targetState;
            want.targetState = 0;
            EXPECT_EQ(std::memcmp(&out[k], &want, sizeof want), 0) << k;
        }
        const PlacedInstance untouched = placed({9, 9, 9}, 42, 43);
        // The spare instances start at in.size(), which is index 0 for the empty list and 4 for
        // the other. Both must match in full, so neither the copy nor the clearing has gone past
        // the length.
        EXPECT_EQ(std::memcmp(&out[in.size()], &untouched, sizeof untouched), 0);
        EXPECT_EQ(std::memcmp(&out[in.size() + 1], &untouched, sizeof untouched), 0);
    }
}

}  // namespace
}  // namespace scatter
