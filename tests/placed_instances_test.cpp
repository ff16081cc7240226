// The placed-instance jobs: decomposition (all or a random fraction), changed-state indices,
// owner retirement by flag and swap-back removal, and the placement and empty-point appends,
// including list growth on a custom allocator and when an allocation fails.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "scatter/placed_instances.h"
#include "scatter_host/counting_allocator.h"
#include "scatter_host/lists.h"
#include "scatter_host/services.h"
#include "support/compare.h"
#include "support/floats.h"
#include "support/memory_checked.h"

namespace scatter {
namespace {

using test::kNaN;

// Adds nothing of its own; it gives the tests below a common suite name and the base fixture they
// all run under.
class PlacedInstances : public test::MemoryChecked {};

// Gives the elements as raw bytes, so comparisons tell -0.0 from 0.0 and one NaN pattern from
// another. Only the elements are covered: data pointer and capacity differ between runs or are
// checked separately.
template <class T>
std::vector<uint8_t> bytes_of_list(const host::List<T>& list) {
    return test::bytes_of(list.to_vector());
}

// The decomposition written out from its definition, on the host's own LookRotation.
PlacedInstance reference_decompose(const InstanceRecord& r, int32_t index, int32_t owner) {
    // The matrix is stored by columns: column c starts at element 4 * c, columns 0 to 2 carry the
    // axes and column 3 the translation.
    const float* m = r.matrix.m;
    // The length takes in the fourth component as well. The grouping of the sums matters, because
    // float addition is not associative and the result is compared bit for bit with what the jobs
    // write.
    auto length = [&](int c) {
        const float* v = m + 4 * c;
        return std::sqrt(((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]) + v[3] * v[3]);
    };
    const Float3 forward{m[8], m[9], m[10]};
    const Float3 up{m[4], m[5], m[6]};
    // The limit is squared so that it can be compared with a squared length, without a square
    // root.
    const float limit = 1e-5f * 1e-5f;
    // Unlike the column lengths, this test uses three components only. A forward column shorter
    // than 1e-5 gives the identity; one that is exactly at the limit, or holds a NaN, fails the
    // comparison and goes to look_rotation.
    const Quaternion q =
        (forward.x * forward.x + forward.y * forward.y) + forward.z * forward.z < limit
            ? Quaternion{0.0f, 0.0f, 0.0f, 1.0f}
            : host::services::look_rotation(forward, up);
    // Both states start at -1 and the flag at 0, so a new record counts neither as changed nor as
    // marked for removal.
    return {owner, index, {m[12], m[13], m[14]}, q, {length(0), length(1), length(2)}, -1, -1, 0};
}

// Builds a record from its four columns. The w arguments fill the fourth row, normally 0 for the
// axes, so that a test can make them count in the column lengths; the translation column has its
// fourth element fixed at 1.
InstanceRecord from_columns(Float3 c0, Float3 c1, Float3 c2, Float3 t, float w0 = 0.0f,
                            float w1 = 0.0f, float w2 = 0.0f) {
    // The braces set every member to zero first, so members not filled in below have a known value
    // in all builds.
    InstanceRecord r{};
    const float m[16] = {c0.x, c0.y, c0.z, w0, c1.x, c1.y, c1.z, w1,
                         c2.x, c2.y, c2.z, w2, t.x,  t.y,  t.z,  1.0f};
    std::memcpy(r.matrix.m, m, sizeof m);
    r.distanceFactor = 1.0f;
    return r;
}

// The same count and seed give the same list within one test binary, and the expected values are
// computed from that list, so the tests depend on no particular numbers.
std::vector<InstanceRecord> random_instances(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f), s(0.1f, 3.0f);
    std::vector<InstanceRecord> out;
    for (int i = 0; i < n; ++i) {
        Quaternion q{u(rng), u(rng), u(rng), u(rng)};
        const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        // The four draws are scaled to a unit quaternion, so that the matrix built from it is a
        // pure rotation with the drawn scale and position.
        q = {q.x / l, q.y / l, q.z / l, q.w / l};
        InstanceRecord r{};
        // Scales of at least about 0.1 keep the third column far above the 1e-5 limit, so random
        // instances take the look_rotation path; the identity path is left to the special ones.
        r.matrix = host::services::trs({u(rng), u(rng), u(rng)}, q, {s(rng), s(rng), s(rng)});
        r.distanceFactor = s(rng);
        out.push_back(r);
    }
    return out;
}

// Matrices that exercise each step: four-component column lengths, a zero third column, a
// third column just shorter and just longer than 1e-5, an up parallel to forward.
std::vector<InstanceRecord> special_instances() {
    // The order is relied on: the decomposition test finds these rows by counting back from the
    // end of its output. Row 0 has lengths 5, 2 and 3, where the 2 comes from the fourth component
    // alone.
    return {
        from_columns({3, 4, 0}, {0, 0, 0}, {1, 2, 2}, {7, -8, 9}, 0.0f, 2.0f, 0.0f),
        from_columns({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {-0.0f, 0.0f, 1e30f}),
        from_columns({1, 0, 0}, {0, 1, 0}, {9.99e-6f, 0, 0}, {1, 2, 3}),
        from_columns({1, 0, 0}, {0, 1, 0}, {1.001e-5f, 0, 0}, {1, 2, 3}),
        from_columns({2, 0, 0}, {0, 0, 5}, {0, 0, 5}, {0, 0, 0}, 0.0f, 0.0f, 12.0f),
    };
}

TEST_F(PlacedInstances, DecomposeWalksBackwardsAndRebuildsEachInstance) {
    std::vector<InstanceRecord> input = special_instances();
    for (const InstanceRecord& r : random_instances(40, 7)) input.push_back(r);
    const int32_t n = int32_t(input.size());

    std::vector<PlacedInstance> expected;
    // A record already in the output, with states and flag unlike those of a new one, shows that
    // the job appends after it and leaves it untouched.
    const PlacedInstance earlier{5, 0, {1, 1, 1}, {0, 0, 0, 1}, {1, 1, 1}, 3, 4, 1};
    expected.push_back(earlier);
    // The walk runs from the last instance to the first, so instance i lands at index n - i,
    // behind the earlier record at index 0. The source index still names the place in the input.
    for (int32_t i = n - 1; i >= 0; --i)
        expected.push_back(reference_decompose(input[size_t(i)], i, 42));

    const auto out = test::same_in_all_builds("DecomposeInstancesJob", [&](JobEntry e) {
        host::List<InstanceRecord> instances(test::host(), input);
        host::List<PlacedInstance> placed(test::host(), {earlier});
        DecomposeInstancesRecord record{placed.ref(), instances.ref(), 42};
        test::host().run_single(e, record);
        return bytes_of_list(placed);
    });
    // From here on the expected rows equal the job's output byte for byte, so the checks by value
    // below speak for the jobs as well.
    EXPECT_TRUE(test::same_bytes(test::bytes_of(expected), out));

    // The special rows, by value: lengths over four components, and the identity below 1e-5.
    const PlacedInstance& first = expected[size_t(n)];  // instance 0 comes last
    EXPECT_EQ(first.scale.x, 5.0f);
    EXPECT_EQ(first.scale.y, 2.0f);
    EXPECT_EQ(first.scale.z, 3.0f);
    // Index n - 2 is instance 2, whose third column is 9.99e-6 long and so falls under the limit.
    const PlacedInstance& shortForward = expected[size_t(n) - 2];
    EXPECT_EQ(shortForward.rotation.w, 1.0f);
    const PlacedInstance& longForward = expected[size_t(n) - 3];
    // Instance 3 is 1.001e-5 long and gets a real rotation: forward along x with up along y is a
    // quarter turn, with w near 0.707.
    EXPECT_NE(longForward.rotation.w, 1.0f);
    // The third column of instance 4 is (0, 0, 5) with 12 as its fourth component: the root of 25
    // + 144 is 13.
    EXPECT_EQ(expected[size_t(n) - 4].scale.z, 13.0f);
}

TEST_F(PlacedInstances, DecomposeOfAnEmptyListLeavesTheOutputAlone) {
    for (const char* job : {"DecomposeInstancesJob", "DensityDecomposeInstancesJob"}) {
        test::for_each_build(job, [&](JobEntry e) {
            host::List<InstanceRecord> instances(test::host());
            host::List<PlacedInstance> placed(test::host());
            // Reserved room gives the header a real pointer and capacity, so the comparison below
            // would also notice a reallocation or a release, not just a changed length.
            placed.reserve(3);
            const ListHeader<PlacedInstance> before = placed.header();
            // With zeros in the table and density 1, an instance would be kept whatever its draw,
            // so an unchanged output can come only from the empty input.
            std::vector<float> table(kRandomTableSize, 0.0f);
            DecomposeInstancesRecord plain{placed.ref(), instances.ref(), 1};
            DensityDecomposeInstancesRecord dense{
                placed.ref(), instances.ref(), host::view(table), 17, 1.0f, 1};
            if (std::strcmp(job, "DecomposeInstancesJob") == 0)
                test::host().run_single(e, plain);
            else
                test::host().run_single(e, dense);
            EXPECT_EQ(0, std::memcmp(&before, &placed.header(), sizeof before)) << job;
            // The cursor moves by the number of input instances, here none. The check has meaning
            // in the density job's round; the plain job never receives this record.
            EXPECT_EQ(dense.randomCursor, 17) << job;
        });
    }
}

// The random table used by the density tests: entries below 0, above 1, exactly 1 and NaN
// appear among ordinary ones.
std::vector<float> density_table() {
    std::vector<float> table(kRandomTableSize);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : table) v = u(rng);
    // The special entries overwrite the random ones after the fill, so the rest of the table stays
    // the same when one of them is changed.
    table[0] = -0.5f;
    table[1] = 1.0f;
    table[2] = 1.5f;
    table[3] = kNaN;
    table[4] = 0.0f;
    // The last entry reached before the cursor wraps to 0, so cases that start at 9990 or 9995
    // read it just ahead of the special entries at the front.
    table[9999] = 1.0f;
    return table;
}

TEST_F(PlacedInstances, DensityKeepsWhatBeatsItsDrawAndAdvancesTheCursorByTheCount) {
    const std::vector<InstanceRecord> input = random_instances(30, 11);
    const std::vector<float> table = density_table();
    const int32_t n = int32_t(input.size());
    // The cursors cover the start, a wrap at 10000, a start far past the table, a negative value
    // and an overflow. As unsigned, -3 becomes 4294967293, which selects entry 7293.
    struct Case {
        float density;
        int32_t cursor;
    } cases[] = {{0.0f, 0},    {1.0f, 0},      {1.0f, 9990},
                 {0.5f, 0},    {0.5f, 123456}, {kNaN, 0},
                 {2.0f, 9995}, {0.7f, -3},     {0.9f, std::numeric_limits<int32_t>::max() - 10}};
    for (const Case& c : cases) {
        std::vector<PlacedInstance> expected;
        uint32_t cursor = uint32_t(c.cursor);
        // One draw is used per instance, kept or not, so the cursor does not depend on the
        // density. It is unsigned so that it wraps with defined behaviour and the modulo never
        // gives a negative index.
        for (int32_t i = n - 1; i >= 0; --i, ++cursor) {
            float r = table[cursor % 10000u];
            // Clamping makes the ends exact: at density 0 even the entry -0.5 becomes 0 and drops
            // its instance, and at density 2 the entry 1.5 becomes 1 and keeps it. A NaN passes
            // both comparisons unchanged.
            r = r < 0.0f ? 0.0f : (r > 1.0f ? 1.0f : r);
            // The comparison is strict and false for NaN on either side, so a NaN draw drops its
            // instance even at density 2, and a NaN density keeps nothing.
            if (c.density > r) expected.push_back(reference_decompose(input[size_t(i)], i, 9));
        }
        const auto out = test::same_in_all_builds("DensityDecomposeInstancesJob", [&](JobEntry e) {
            host::List<InstanceRecord> instances(test::host(), input);
            host::List<PlacedInstance> placed(test::host());
            std::vector<float> t = table;
            DensityDecomposeInstancesRecord record{placed.ref(), instances.ref(), host::view(t),
                                                   c.cursor,     c.density,       9};
            test::host().run_single(e, record);
            // The sum is formed unsigned and converted back, because in the last case it passes
            // the largest int32 and ends up negative.
            EXPECT_EQ(record.randomCursor, int32_t(uint32_t(c.cursor) + uint32_t(n)));
            return bytes_of_list(placed);
        });
        EXPECT_TRUE(test::same_bytes(test::bytes_of(expected), out))
            << "density " << c.density << ", cursor " << c.cursor;
        if (c.density == 1.0f && c.cursor == 0) {
            // Entries 1 (1.0), 2 (1.5) and 3 (NaN) drop their instances even at density 1.
            EXPECT_EQ(out.size() / sizeof(PlacedInstance), size_t(n) - 3);
        }
    }
}

// Checks that the stored cursor is all the state the job carries over: two calls on 20 instances
// must make the same choices as one call on 40.
TEST_F(PlacedInstances, ConsecutiveDensityCallsContinueTheRandomSequence) {
    const std::vector<InstanceRecord> input = random_instances(20, 5);
    std::vector<float> table = density_table();
    host::List<InstanceRecord> instances(test::host(), input);
    host::List<PlacedInstance> twice(test::host());
    DensityDecomposeInstancesRecord record{
        twice.ref(), instances.ref(), host::view(table), 40, 0.5f, 2};
    const JobEntry e = test::entry(test::Build::exported, "DensityDecomposeInstancesJob");
    // The record is reused without a reset, so the second call starts at cursor 60 and appends
    // after the output of the first.
    test::host().run_single(e, record);
    test::host().run_single(e, record);
    EXPECT_EQ(record.randomCursor, 80);

    std::vector<InstanceRecord> doubled = input;
    // The list is the input twice over. Walked backwards, its second copy (39 to 20) uses the
    // draws of the first call and its first copy those of the second.
    doubled.insert(doubled.begin(), input.begin(), input.end());
    host::List<InstanceRecord> both(test::host(), doubled);
    host::List<PlacedInstance> once(test::host());
    DensityDecomposeInstancesRecord single{once.ref(), both.ref(), host::view(table), 40, 0.5f, 2};
    test::host().run_single(e, single);
    // The same keep decisions, with source indices of the doubled list in the second half.
    std::vector<PlacedInstance> a = twice.to_vector(), b = once.to_vector();
    ASSERT_EQ(a.size(), b.size());
    // Source indices 20 to 39 belong to the second copy; the remainder maps them back, 39 to 19
    // for example, which leaves no permitted difference between the two outputs.
    for (PlacedInstance& p : b) p.sourceIndex %= 20;
    EXPECT_TRUE(test::same_value(a, b));
}

// The owner id is repeated in the position, so a test can tell whether a record was moved as a
// whole or only in part.
PlacedInstance with_states(int32_t owner, int32_t target, int32_t applied, int32_t flag = 0) {
    return {owner, 0, {float(owner), 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, target, applied, flag};
}

TEST_F(PlacedInstances, ChangedStateIndicesListsRecordsWhoseStatesDiffer) {
    std::vector<PlacedInstance> records;
    std::vector<int32_t> expected = {-7, 1000};  // already in the output list
    std::mt19937 rng(9);
    for (int32_t i = 0; i < 300; ++i) {
        int32_t target = int32_t(rng() % 3) - 1, applied = int32_t(rng() % 3) - 1;
        // The pair is replaced after both draws were made, so the special record does not shift
        // the random sequence of the later ones. Its states differ, so index 64 is expected in the
        // output.
        if (i == 64) {  // compared as int32, not as a difference
            target = std::numeric_limits<int32_t>::min();
            applied = std::numeric_limits<int32_t>::max();
        }
        records.push_back(with_states(i, target, applied));
        if (target != applied) expected.push_back(i);
    }
    const auto out = test::same_in_all_builds("ChangedStateIndicesJob", [&](JobEntry e) {
        host::List<PlacedInstance> placed(test::host(), records);
        // The two entries are there before the job runs and match no rule; they must stay in
        // front, since the job appends and does not clear the list.
        host::List<int32_t> indices(test::host(), {-7, 1000});
        ChangedStateIndicesRecord record{placed.ref(), indices.ref()};
        test::host().run_single(e, record);
        return bytes_of_list(indices);
    });
    EXPECT_TRUE(test::same_bytes(test::bytes_of(expected), out));
}

TEST_F(PlacedInstances, FreshlyDecomposedRecordsAreNeverReportedChanged) {
    host::List<InstanceRecord> instances(test::host(), random_instances(10, 1));
    host::List<PlacedInstance> placed(test::host());
    host::List<int32_t> indices(test::host());
    DecomposeInstancesRecord decompose{placed.ref(), instances.ref(), 3};
    test::host().run_single(test::entry(test::Build::exported, "DecomposeInstancesJob"), decompose);
    ChangedStateIndicesRecord changed{placed.ref(), indices.ref()};
    test::host().run_single(test::entry(test::Build::exported, "ChangedStateIndicesJob"), changed);
    // Shows that there were records to look at, so the empty index list below is a result and not
    // a lack of input.
    EXPECT_EQ(placed.size(), 10);
    EXPECT_EQ(indices.size(), 0);
    // A list that never received an element has no buffer: the job must not allocate before it has
    // something to append.
    EXPECT_EQ(indices.header().data, nullptr);
}

TEST_F(PlacedInstances, MarkOwnersFlagsOnlyTheListedOwners) {
    // The starting flags include 7 and 2 so that the cases can tell writing from leaving alone: a
    // listed owner's flag becomes 1 whatever it was (owner 1 goes from 2 to 1), and the others
    // keep their value, such as the 7 of owner 2.
    const std::vector<PlacedInstance> records = {with_states(1, 0, 0, 0), with_states(2, 0, 0, 7),
                                                 with_states(3, 0, 0, 0), with_states(1, 0, 0, 2),
                                                 with_states(-4, 0, 0, 0)};
    struct Case {
        const char* what;
        std::vector<int32_t> owners;
        std::vector<int32_t> flags;
    } cases[] = {
        {"no owners: nothing changes", {}, {0, 7, 0, 2, 0}},
        {"one owner, twice in the list of ids", {1, 1}, {1, 7, 0, 1, 0}},
        {"several owners, one unknown", {99, -4, 2}, {0, 1, 0, 2, 1}},
    };
    for (const Case& c : cases) {
        test::same_in_all_builds("MarkOwnersRemovedJob", [&](JobEntry e) {
            host::List<PlacedInstance> placed(test::host(), records);
            host::List<int32_t> owners(test::host(), c.owners);
            MarkOwnersRemovedRecord record{placed.ref(), owners.ref()};
            test::host().run_single(e, record);
            std::vector<PlacedInstance> after = placed.to_vector();
            std::vector<int32_t> flags;
            for (size_t i = 0; i < after.size(); ++i) {
                flags.push_back(after[i].removeFlag);
                // The original flag is put back after it was noted, so that the comparison below
                // covers all the other fields and shows that only the flag was written.
                after[i].removeFlag = records[i].removeFlag;
            }
            EXPECT_EQ(flags, c.flags) << c.what;
            EXPECT_TRUE(test::same_value(records, after)) << c.what;
            return test::bytes_of(flags);
        });
    }
}

// The order of the survivors is fixed by a walk from the end in which the last record fills each
// gap. For A to E with A and C marked: C is replaced by E, giving A B E D, then A by D, giving D B
// E. A walk from the front would give E B D.
TEST_F(PlacedInstances, RemoveMarkedSwapsBackFromTheEnd) {
    // Records named by owner id; the flag column says which are removed.
    struct Case {
        // Only a flag of exactly 1 removes a record: in the fourth case the flags 2 and -1 both
        // survive.
        std::vector<std::pair<int32_t, int32_t>> records;  // owner, removeFlag
        std::vector<int32_t> survivors;
    } cases[] = {
        {{{'A', 0}, {'B', 1}, {'C', 0}, {'D', 1}}, {'A', 'C'}},
        {{{'A', 1}, {'B', 0}, {'C', 0}}, {'C', 'B'}},
        {{{'A', 1}, {'B', 0}, {'C', 1}, {'D', 0}, {'E', 0}}, {'D', 'B', 'E'}},
        {{{'A', 2}, {'B', -1}, {'C', 1}}, {'A', 'B'}},
        {{{'A', 1}, {'B', 1}}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<PlacedInstance> records;
        for (auto [owner, flag] : c.records) records.push_back(with_states(owner, 1, 2, flag));
        test::same_in_all_builds("RemoveMarkedInstancesJob", [&](JobEntry e) {
            host::List<PlacedInstance> placed(test::host(), records);
            // Removal shortens the list in place, so the capacity must be the same afterwards,
            // even when no record is left.
            const int32_t capacity = placed.capacity();
            RemoveMarkedInstancesRecord record{placed.ref()};
            test::host().run_single(e, record);
            std::vector<int32_t> owners;
            for (const PlacedInstance& p : placed.to_vector()) {
                owners.push_back(p.ownerId);
                EXPECT_EQ(p.position.x, float(p.ownerId));  // moved whole
            }
            EXPECT_EQ(owners, c.survivors);
            EXPECT_EQ(placed.capacity(), capacity);
            return bytes_of_list(placed);
        });
    }
}

PlacementRecord placement(float x, uint8_t removed) {
    PlacementRecord p;
    // The fill gives every byte that is not set below, padding included, a known nonzero value, so
    // a copy that went field by field and skipped some would show.
    std::memset(&p, 0xA5, sizeof p);  // the carried bytes must arrive unchanged
    p.position = {x, -x, 0.5f};
    // Minus zero differs from zero only in its sign bit, which the byte comparison sees.
    p.distanceFactor = -0.0f;
    p.removed = removed;
    p.carried79 = uint8_t(int(x));
    return p;
}

TEST_F(PlacedInstances, AppendPlacementsCopiesEveryRecordNotRemoved) {
    std::vector<PlacementRecord> source;
    // The record already in the target has the removed value 1 and still stays: the job filters
    // what it copies, not what is there.
    std::vector<PlacementRecord> expected = {placement(-1, 1)};  // already in the target
    for (int i = 0; i < 70; ++i) {
        // The values 1, 2, 0 and 255 take turns, because only exactly 1 means removed; any other
        // nonzero byte is copied like 0.
        const uint8_t removed = uint8_t(i % 4 == 0 ? 1 : i % 4 == 1 ? 2 : i % 4 == 2 ? 0 : 255);
        source.push_back(placement(float(i), removed));
        if (removed != 1) expected.push_back(source.back());
    }
    const auto out = test::same_in_all_builds("AppendPlacementsJob", [&](JobEntry e) {
        host::List<PlacementRecord> target(test::host(), {placement(-1, 1)});
        AppendPlacementsRecord record{host::view(source), target.ref()};
        test::host().run_single(e, record);
        // Of the 70 records, 18 have the value 1, so 52 are appended to the one in place. Those 53
        // elements need the next power of two, 64.
        EXPECT_EQ(target.capacity(), 64);
        return bytes_of_list(target);
    });
    EXPECT_TRUE(test::same_bytes(test::bytes_of(expected), out));
}

TEST_F(PlacedInstances, AppendEmptyPointsAppendsZeroedPoints) {
    const WeightedPoint existing{{1, 2, 3}, 0.5f, 77, -1.0f};
    // A count of zero or less, down to the smallest int32, appends nothing. Otherwise the capacity
    // grows to a power of two that holds the old element too: 1 + 100 points need 128.
    struct Case {
        int32_t count;
        int32_t capacity;
    } cases[] = {{0, 1}, {-5, 1}, {std::numeric_limits<int32_t>::min(), 1},
                 {1, 2}, {3, 4},  {100, 128}};
    for (const Case& c : cases) {
        test::same_in_all_builds("AppendEmptyPointsJob", [&](JobEntry e) {
            host::List<WeightedPoint> points(test::host(), {existing});
            const ListHeader<WeightedPoint> before = points.header();
            AppendEmptyPointsRecord record{points.ref(), c.count};
            test::host().run_single(e, record);
            // With nothing to append the header must stay the same byte for byte, so the buffer
            // may not be replaced either.
            if (c.count <= 0) {
                EXPECT_EQ(0, std::memcmp(&before, &points.header(), sizeof before)) << c.count;
            }
            const std::vector<WeightedPoint> after = points.to_vector();
            EXPECT_EQ(after.size(), size_t(1 + (c.count > 0 ? c.count : 0))) << c.count;
            EXPECT_EQ(points.capacity(), c.capacity) << c.count;
            EXPECT_EQ(0, std::memcmp(&after[0], &existing, sizeof existing));
            const std::vector<uint8_t> bytes = bytes_of_list(points);
            // Starts behind the existing element and checks raw bytes, so the new points must be
            // zero in full and not only equal to zero as floats.
            for (size_t i = sizeof(WeightedPoint); i < bytes.size(); ++i)
                EXPECT_EQ(bytes[i], 0) << i;
            return bytes;
        });
    }
}

// Every appending job over one list whose growth is watched: the same jobs run with a list
// on the host's allocators and on a custom allocator registered at index 70.
struct AppendingJob {
    const char* name;
    // Runs the job appending to `out` (empty when called) and returns the appended bytes.
    std::function<std::vector<uint8_t>(JobEntry, uint16_t allocator)> run;
};

std::vector<AppendingJob> appending_jobs() {
    // Static storage lets the lambdas use the data without capturing it and keeps it alive after
    // this function returns.
    static const std::vector<InstanceRecord> instances = random_instances(50, 21);
    static const std::vector<float> table = density_table();
    std::vector<AppendingJob> jobs;
    jobs.push_back({"DecomposeInstancesJob", [](JobEntry e, uint16_t allocator) {
                        host::List<InstanceRecord> in(test::host(), instances);
                        host::List<PlacedInstance> out(test::host(), allocator);
                        DecomposeInstancesRecord r{out.ref(), in.ref(), 1};
                        test::host().run_single(e, r);
                        return bytes_of_list(out);
                    }});
    jobs.push_back({"DensityDecomposeInstancesJob", [](JobEntry e, uint16_t allocator) {
                        host::List<InstanceRecord> in(test::host(), instances);
                        host::List<PlacedInstance> out(test::host(), allocator);
                        std::vector<float> t = table;
                        DensityDecomposeInstancesRecord r{out.ref(), in.ref(), host::view(t),
                                                          5,         0.8f,     1};
                        test::host().run_single(e, r);
                        // The start 5 plus 50 instances. This also runs in the failed-growth test,
                        // so the cursor must move by the full count even when appending stopped
                        // early.
                        EXPECT_EQ(r.randomCursor, 55);
                        return bytes_of_list(out);
                    }});
    // Every fifth record has equal states, so 160 of the 200 are listed, the longest output among
    // these jobs.
    jobs.push_back({"ChangedStateIndicesJob", [](JobEntry e, uint16_t allocator) {
                        std::vector<PlacedInstance> records;
                        for (int32_t i = 0; i < 200; ++i)
                            records.push_back(with_states(i, i % 5 ? 1 : 0, 0));
                        host::List<PlacedInstance> in(test::host(), records);
                        host::List<int32_t> out(test::host(), allocator);
                        ChangedStateIndicesRecord r{in.ref(), out.ref()};
                        test::host().run_single(e, r);
                        return bytes_of_list(out);
                    }});
    // Every third record is marked removed, which leaves 26 of 40 to copy and makes the appended
    // elements differ from a plain copy of the source.
    jobs.push_back({"AppendPlacementsJob", [](JobEntry e, uint16_t allocator) {
                        std::vector<PlacementRecord> source;
                        for (int i = 0; i < 40; ++i)
                            source.push_back(placement(float(i), uint8_t(i % 3 == 0)));
                        host::List<PlacementRecord> out(test::host(), allocator);
                        AppendPlacementsRecord r{host::view(source), out.ref()};
                        test::host().run_single(e, r);
                        return bytes_of_list(out);
                    }});
    jobs.push_back({"AppendEmptyPointsJob", [](JobEntry e, uint16_t allocator) {
                        host::List<WeightedPoint> out(test::host(), allocator);
                        AppendEmptyPointsRecord r{out.ref(), 37};
                        test::host().run_single(e, r);
                        return bytes_of_list(out);
                    }});
    return jobs;
}

TEST_F(PlacedInstances, AppendingJobsGrowCustomAllocatorListsThroughTheTableOnly) {
    for (const AppendingJob& job : appending_jobs()) {
        test::for_each_build(job.name, [&](JobEntry e) {
            int64_t mallocs = test::host().memory_stats().mallocs;
            const std::vector<uint8_t> onHost = job.run(e, 4);
            // The difference also counts the mallocs for the input lists. Both runs make the same
            // ones, so they cancel when the two differences are subtracted below.
            const int64_t hostRun = test::host().memory_stats().mallocs - mallocs;

            // A new allocator for each build, so its counts belong to one run alone.
            host::CountingAllocator custom;
            custom.register_with(test::host(), 70);
            mallocs = test::host().memory_stats().mallocs;
            const std::vector<uint8_t> onCustom = job.run(e, 70);
            const int64_t customRun = test::host().memory_stats().mallocs - mallocs;

            EXPECT_TRUE(test::same_bytes(onHost, onCustom)) << job.name;
            // Exactly the output list's growths moved from Malloc to the table entry.
            EXPECT_GT(custom.allocations(), 0) << job.name;
            // Each growth that the custom allocator served must be missing from the host's count,
            // one for one; a list that still grew through Malloc would make the two sides differ.
            EXPECT_EQ(hostRun - customRun, custom.allocations()) << job.name;
            // The output list was destroyed when the run returned, so its last buffer must be
            // released by now as well.
            EXPECT_EQ(custom.live_blocks(), 0) << job.name;  // every replaced block was released
            EXPECT_EQ(custom.problems(true), std::vector<std::string>{}) << job.name;
        });
    }
}

// A failed growth leaves the list as it was and the job stops appending there: the list holds
// a prefix of the full output, filled to the capacity it had, and nothing is lost or written
// through null. Every allocation the job makes is failed in turn, on both kinds of allocator.
TEST_F(PlacedInstances, FailedGrowthKeepsAPrefixOfTheOutput) {
    for (const AppendingJob& job : appending_jobs()) {
        test::for_each_build(job.name, [&](JobEntry e) {
            // The complete output of the same build on the host's allocator; each shortened result
            // is compared with the start of it.
            const std::vector<uint8_t> full = job.run(e, 4);
            size_t previous = 0;
            // Each round fails a later allocation, so the list grows further before it stops. If
            // it doubles from 1, the longest output, 160 indices, takes nine allocations up to
            // 256, and the last rounds then fail nothing.
            for (int k = 1; k <= 12; ++k) {
                host::CountingAllocator custom;
                custom.register_with(test::host(), 70);
                custom.fail_allocation(k);
                const std::vector<uint8_t> cut = job.run(e, 70);
                // This must hold before the next check, which takes as many bytes from the full
                // output as the shortened one has.
                ASSERT_LE(cut.size(), full.size()) << job.name << ", k " << k;
                EXPECT_TRUE(test::same_bytes(
                    std::vector<uint8_t>(full.begin(), full.begin() + ptrdiff_t(cut.size())), cut))
                    << job.name << ", failing allocation " << k;
                // A later failure can only keep as much or more; a shorter result would mean that
                // elements already appended were lost.
                EXPECT_GE(cut.size(), previous) << job.name << ", k " << k;
                previous = cut.size();
                EXPECT_EQ(custom.problems(true), std::vector<std::string>{}) << job.name;
            }
            // Without this the rounds could all have ended in a failure, and the end of the output
            // would never have been compared.
            EXPECT_EQ(previous, full.size())
                << job.name << ": 12 allocations cover the whole output";
        });
    }
}

TEST_F(PlacedInstances, FailedHostMallocDuringGrowthKeepsEarlierElements) {
    std::vector<PlacementRecord> source;
    for (int i = 0; i < 40; ++i) source.push_back(placement(float(i), 0));
    test::for_each_build("AppendPlacementsJob", [&](JobEntry e) {
        host::List<PlacementRecord> target(test::host(), {placement(-1, 0), placement(-2, 0)});
        // The header copy includes the data pointer, so the comparison after the first run also
        // shows that the old buffer is still the one in use.
        const ListHeader<PlacementRecord> before = target.header();
        AppendPlacementsRecord record{host::view(source), target.ref()};
        test::host().fail_allocation(1);  // the growth from capacity 2 to 4
        test::host().run_single(e, record);
        // The failure is cleared right after the run, so that one still pending cannot hit an
        // allocation made by the test itself.
        test::host().clear_allocation_failure();
        EXPECT_EQ(0, std::memcmp(&before, &target.header(), sizeof before));
        test::host().fail_allocation(3);  // 4 and 8 succeed, 16 fails
        test::host().run_single(e, record);
        test::host().clear_allocation_failure();
        const std::vector<PlacementRecord> kept = target.to_vector();
        ASSERT_EQ(kept.size(), 8u);
        EXPECT_EQ(target.capacity(), 8);
        EXPECT_EQ(kept[1].position.x, -2.0f);
        // The two elements from the start and the first six of the source fill the eight places,
        // so the last one is source record 5.
        EXPECT_EQ(kept[7].position.x, 5.0f);
    });
}

TEST_F(PlacedInstances, AppendingOneByOneReallocatesLogarithmically) {
    constexpr int kCount = 5000;
    std::vector<PlacementRecord> source(kCount, placement(1, 0));
    // Taken before the list is made, so the total also shows that creating an empty list costs no
    // host allocation.
    const int64_t before = test::host().memory_stats().mallocs;
    host::List<PlacementRecord> target(test::host());
    AppendPlacementsRecord record{host::view(source), target.ref()};
    test::host().run_single(test::entry(test::Build::exported, "AppendPlacementsJob"), record);
    EXPECT_EQ(target.size(), kCount);
    // 4096 places are too few for 5000 elements, so the capacity ends at the next doubling.
    EXPECT_EQ(target.capacity(), 8192);
    // Fourteen is the number of powers of two from 1 to 8192, one allocation for each size.
    // Growing by a fixed step would make the count rise in proportion to the length.
    EXPECT_EQ(test::host().memory_stats().mallocs - before, 14);  // 1, 2, 4, ..., 8192
}

}  // namespace
}  // namespace scatter
