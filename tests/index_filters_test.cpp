// The index filter jobs: append mode (reserve, then the passing records in ascending order),
// filter mode (in-place compaction), the three predicates, and appendCount values that are no
// mode, on lists of the host's allocators and of a custom one, with failing growth.
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

#include "scatter/index_filters.h"
#include "scatter_host/counting_allocator.h"
#include "scatter_host/lists.h"
#include "support/compare.h"
#include "support/memory_checked.h"

namespace scatter {
namespace {

// Runs three library jobs that select sphere indices into a host list and compares the list with
// one worked out here from plain predicates. Each run puts the list, an appendCount and a view of
// the spheres into an IndexFilterRecord and passes it to run_single. An appendCount of zero or
// more appends, kIndexFilterMode compacts the list in place, and values below -1 leave it alone.
// Besides the contents, the tests check capacity, block address and allocation counts, so each
// body sets up a fresh list per build and takes its baseline after that setup.
struct FilterJob {
    const char* name;
    std::function<bool(const CullSphere&)> passes;
};
// The expected lists come from these predicates, so a change to a job's rule has to be made here
// too. The name selects the library job that each predicate is checked against.
const FilterJob kJobs[] = {
    {"LodChangedFilterJob", [](const CullSphere& s) { return s.lodIndex != s.appliedLodIndex; }},
    {"VisibleLodFilterJob",
     [](const CullSphere& s) { return s.visibility == 1 && s.lodIndex != -1; }},
    {"VisibilityChangedFilterJob",
     [](const CullSphere& s) { return s.appliedVisibility != s.visibility; }},
};

class IndexFilters : public test::MemoryChecked {};

// The same seed gives the same records, as the generator's sequence is fixed by the standard and a
// braced list is evaluated left to right. Each record carries its own index in position.x, which a
// later test uses to pick out record 0.
std::vector<CullSphere> random_spheres(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    // The cast comes before the subtraction because the generator is unsigned, and 0 - 1 would
    // wrap. With just four values, two fields of a record are often equal, so the change filters
    // see both outcomes.
    auto level = [&] { return int32_t(rng() % 4) - 1; };  // -1 .. 2
    std::vector<CullSphere> out;
    for (int i = 0; i < n; ++i)
        out.push_back({{float(i), 0, 0}, 1.0f, level(), level(), level(), level(), 1});
    return out;
}

// Gives 1 for anything up to 1, keeps a power of two and rounds the rest up: 16 stays 16, 20
// becomes 32. It cannot go past 2^30 without overflowing; the largest request here is 303.
int32_t pow2_at_least(int64_t n) {
    int32_t p = 1;
    while (p < n) p *= 2;
    return p;
}

// The list's elements, then its length and capacity.
std::tuple<std::vector<int32_t>, int32_t, int32_t> state_of(const host::List<int32_t>& list) {
    return {list.to_vector(), list.size(), list.capacity()};
}

TEST_F(IndexFilters, AppendModeAddsThePassingRecordsInAscendingOrder) {
    const std::vector<CullSphere> spheres = random_spheres(300, 4);
    // Entries already in the list are not run through the predicate, so -1, which is no valid
    // index, must survive in front of the appended ones.
    const std::vector<int32_t> earlier = {5, -1, 299};
    for (const FilterJob& job : kJobs) {
        for (int32_t appendCount : {0, 1, 63, 64, 65, 129, 300}) {
            std::vector<int32_t> expected = earlier;
            for (int32_t j = 0; j < appendCount; ++j)
                if (job.passes(spheres[size_t(j)])) expected.push_back(j);
            // The reservation covers the case that every record passes, with a minimum of 16, so
            // capacity follows appendCount and not the number that passed: 3 + 63 = 66 gives 128,
            // and 3 + 300 = 303 gives 512.
            const int32_t capacity = pow2_at_least(std::max<int64_t>(3 + appendCount, 16));
            const auto out = test::same_in_all_builds(job.name, [&](JobEntry e) {
                // A fresh copy for each build, so nothing one run might write to the spheres can
                // affect the next.
                std::vector<CullSphere> s = spheres;
                host::List<int32_t> indices(test::host(), earlier);
                indices.reserve(16);
                IndexFilterRecord record{indices.ref(), appendCount, {}, host::view(s)};
                test::host().run_single(e, record);
                EXPECT_EQ(indices.capacity(), capacity)
                    << job.name << ", appendCount " << appendCount;
                return state_of(indices);
            });
            EXPECT_EQ(std::get<0>(out), expected) << job.name << ", appendCount " << appendCount;
        }
    }
}

TEST_F(IndexFilters, AppendModeReservesBeforeTesting) {
    std::vector<CullSphere> spheres = random_spheres(64, 8);
    // With every record passing, the final length is exactly length + appendCount and the appended
    // values are 0, 1, 2 and so on.
    for (CullSphere& s : spheres) s.lodIndex = s.appliedLodIndex + 1;  // every record passes
    struct Case {
        const char* what;
        int32_t length, capacity, appendCount;
        int32_t newCapacity;
        bool reallocated;
    } cases[] = {
        {"count 0 on an empty list still reserves 16", 0, 0, 0, 16, true},
        {"length 3, capacity 16, count 20 grows to 32", 3, 16, 20, 32, true},
        {"room enough at a power of two: no allocation", 3, 16, 13, 16, false},
        {"a capacity that is not a power of two is rounded up", 10, 20, 0, 32, true},
        {"more room than needed stays", 0, 64, 10, 64, false},
    };
    for (const Case& c : cases) {
        test::same_in_all_builds("LodChangedFilterJob", [&](JobEntry e) {
            host::List<int32_t> indices(test::host());
            // Reserving before assigning fixes the starting capacity independently of the length.
            // The block address and malloc count are read after both, so only the job's own
            // allocation is counted.
            indices.reserve(c.capacity);
            indices.assign(std::vector<int32_t>(size_t(c.length), 7));
            const int32_t* before = indices.header().data;
            const int64_t mallocs = test::host().memory_stats().mallocs;
            IndexFilterRecord record{indices.ref(), c.appendCount, {}, host::view(spheres)};
            test::host().run_single(e, record);
            EXPECT_EQ(indices.capacity(), c.newCapacity) << c.what;
            EXPECT_EQ(indices.size(), c.length + c.appendCount) << c.what;
            // Growth must take a single allocation: the job reserves once up front and does not
            // grow again while appending.
            EXPECT_EQ(test::host().memory_stats().mallocs - mallocs, c.reallocated ? 1 : 0)
                << c.what;
            if (!c.reallocated) {
                EXPECT_EQ(indices.header().data, before) << c.what;
            }
            const std::vector<int32_t> got = indices.to_vector();
            for (int32_t i = 0; i < c.length; ++i) EXPECT_EQ(got[size_t(i)], 7) << c.what;
            for (int32_t j = 0; j < c.appendCount; ++j)
                EXPECT_EQ(got[size_t(c.length + j)], j) << c.what;
            return state_of(indices);
        });
    }
}

TEST_F(IndexFilters, FilterModeKeepsThePassingIndicesInOrderInPlace) {
    const std::vector<CullSphere> spheres = random_spheres(200, 6);
    std::mt19937 rng(2);
    std::vector<int32_t> listed;
    // A repeated index is tested at each place it occurs and, if it passes, kept each time.
    for (int i = 0; i < 150; ++i) listed.push_back(int32_t(rng() % 200));  // repeats allowed
    for (const FilterJob& job : kJobs) {
        for (size_t n : {size_t(0), size_t(1), size_t(64), size_t(150)}) {
            const std::vector<int32_t> input(listed.begin(), listed.begin() + ptrdiff_t(n));
            std::vector<int32_t> expected;
            for (int32_t idx : input)
                if (job.passes(spheres[size_t(idx)])) expected.push_back(idx);
            test::same_in_all_builds(job.name, [&](JobEntry e) {
                std::vector<CullSphere> s = spheres;
                host::List<int32_t> indices(test::host(), input);
                // Spare room well above the 150 entries, so an unchanged capacity and address show
                // that filter mode neither grows nor shrinks the block.
                indices.reserve(256);
                const int32_t* data = indices.header().data;
                const int64_t mallocs = test::host().memory_stats().mallocs;
                IndexFilterRecord record{indices.ref(), kIndexFilterMode, {}, host::view(s)};
                test::host().run_single(e, record);
                EXPECT_EQ(indices.to_vector(), expected) << job.name << ", " << n << " listed";
                EXPECT_EQ(indices.capacity(), 256);
                EXPECT_EQ(indices.header().data, data);
                EXPECT_EQ(test::host().memory_stats().mallocs, mallocs);
                // Slots past the new length keep what they held.
                for (size_t k = expected.size(); k < n; ++k) EXPECT_EQ(data[k], input[k]) << k;
                return state_of(indices);
            });
        }
    }
}

TEST_F(IndexFilters, FilterModeOnTheListedRecordsOnly) {
    // Record 9 passes all three predicates; 2 and 7 pass none.
    std::vector<CullSphere> spheres(10, CullSphere{{0, 0, 0}, 1, 0, 0, -1, -1, 1});
    // Level 1 against an applied 0, and visibility 1 against an applied -1, satisfy all three
    // predicates. The other records have equal pairs and visibility -1, so they satisfy none.
    spheres[9] = {{0, 0, 0}, 1, 1, 0, 1, -1, 1};
    spheres[0] = spheres[9];  // not listed, so not kept
    for (const FilterJob& job : kJobs) {
        test::same_in_all_builds(job.name, [&](JobEntry e) {
            host::List<int32_t> indices(test::host(), {7, 2, 9});
            IndexFilterRecord record{indices.ref(), kIndexFilterMode, {}, host::view(spheres)};
            test::host().run_single(e, record);
            EXPECT_EQ(indices.to_vector(), std::vector<int32_t>{9}) << job.name;
            // Filter mode does not reserve; append mode would have raised a capacity of 3 to at
            // least 16.
            EXPECT_EQ(indices.capacity(), 3);
            // The 9 moves to slot 0, while slots 1 and 2 keep their old 2 and 9 beyond the new
            // length of 1.
            EXPECT_EQ(indices.header().data[1], 2);
            EXPECT_EQ(indices.header().data[2], 9);
            return state_of(indices);
        });
    }
}

TEST_F(IndexFilters, VisibleLodNeedsVisibilityExactlyOneAndALevel) {
    // After the position and the float, the fields are lodIndex, appliedLodIndex, visibility and
    // appliedVisibility. In the third row both pairs are equal and it is still kept: this filter
    // looks at the current state, not at a change.
    const std::vector<CullSphere> spheres = {
        {{0, 0, 0}, 1, -1, 5, 1, 0, 1},  // visible, no level: dropped
        {{0, 0, 0}, 1, 0, 0, -1, 0, 1},  // culled: dropped
        {{0, 0, 0}, 1, 0, 0, 1, 1, 1},   // kept
        {{0, 0, 0}, 1, 3, 0, 2, 0, 1},   // visibility 2 is not 1: dropped
        {{0, 0, 0}, 1, 2, 2, 1, 0, 0},   // kept (the active flag is not read)
    };
    test::same_in_all_builds("VisibleLodFilterJob", [&](JobEntry e) {
        std::vector<CullSphere> s = spheres;
        host::List<int32_t> indices(test::host());
        IndexFilterRecord record{indices.ref(), int32_t(s.size()), {}, host::view(s)};
        test::host().run_single(e, record);
        EXPECT_EQ(indices.to_vector(), (std::vector<int32_t>{2, 4}));
        return state_of(indices);
    });
}

TEST_F(IndexFilters, AppendCountBelowMinusOneDoesNothing) {
    std::vector<CullSphere> spheres = random_spheres(16, 1);
    for (const FilterJob& job : kJobs) {
        for (int32_t appendCount : {-2, -17, INT_MIN}) {
            test::for_each_build(job.name, [&](JobEntry e) {
                // The empty list matters because append mode with a count of 0 would give it a
                // block of 16; here even that reservation must not happen.
                for (bool empty : {true, false}) {
                    host::List<int32_t> indices(test::host());
                    if (!empty) indices.assign({3, 1, 4, 1, 5});
                    // A copy of the header taken before the run, so the comparison covers block
                    // address, length and capacity together.
                    const ListHeader<int32_t> before = indices.header();
                    const int64_t mallocs = test::host().memory_stats().mallocs;
                    IndexFilterRecord record{indices.ref(), appendCount, {}, host::view(spheres)};
                    test::host().run_single(e, record);
                    EXPECT_EQ(0, std::memcmp(&before, &indices.header(), sizeof before))
                        << job.name << ", appendCount " << appendCount;
                    EXPECT_EQ(test::host().memory_stats().mallocs, mallocs);
                    if (!empty) {
                        EXPECT_EQ(indices.to_vector(), (std::vector<int32_t>{3, 1, 4, 1, 5}));
                    }
                }
            });
        }
    }
}

// When the reservation cannot be had, the list keeps its block and what it held, and the
// passing indices that fit in that block are stored; the rest are dropped.
TEST_F(IndexFilters, FailedReservationStoresOnlyWhatFits) {
    std::vector<CullSphere> spheres = random_spheres(100, 3);
    // Record 0 gets equal visibilities and fails; every other record differs by one and passes. In
    // the first case the six free slots therefore take 1 to 6, as the rejected 0 uses no slot.
    for (CullSphere& s : spheres)
        s.visibility = s.appliedVisibility + (s.position.x == 0.0f ? 0 : 1);
    struct Case {
        const char* what;
        std::vector<int32_t> earlier;
        int32_t capacity;
        std::vector<int32_t> after;
    } cases[] = {
        {"room for 6 more",
         {40, 41, 42, 43, 44, 45, 46, 47, 48, 49},
         16,
         {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 1, 2, 3, 4, 5, 6}},
        {"no block at all", {}, 0, {}},
        {"full", {8, 9}, 2, {8, 9}},
    };
    for (const Case& c : cases) {
        test::for_each_build("VisibilityChangedFilterJob", [&](JobEntry e) {
            host::List<int32_t> indices(test::host());
            indices.reserve(c.capacity);
            indices.assign(c.earlier);
            const int32_t* data = indices.header().data;
            IndexFilterRecord record{indices.ref(), 100, {}, host::view(spheres)};
            // Armed after the list has its block, so the failure hits the job's reservation. Every
            // case needs one: 110, 100 and 102 entries are all more than the capacity at hand.
            // Clearing it afterwards keeps a leftover failure from reaching later allocations.
            test::host().fail_allocation(1);
            test::host().run_single(e, record);
            test::host().clear_allocation_failure();
            EXPECT_EQ(indices.to_vector(), c.after) << c.what;
            EXPECT_EQ(indices.capacity(), c.capacity) << c.what;
            EXPECT_EQ(indices.header().data, data) << c.what;
        });
    }
}

TEST_F(IndexFilters, CustomAllocatorListsReserveThroughTheTable) {
    std::vector<CullSphere> spheres = random_spheres(100, 5);
    for (CullSphere& s : spheres) s.lodIndex = s.appliedLodIndex + 1;  // every record passes
    const CullSphere passing = spheres[1];
    host::CountingAllocator custom;
    // Registered before any list refers to index 70, which the lists below pass to choose this
    // allocator.
    custom.register_with(test::host(), 70);
    // The same job on a list of the host's own allocator gives the reference; contents, length and
    // capacity must not depend on which allocator serves the list.
    const auto onHost = test::same_in_all_builds("LodChangedFilterJob", [&](JobEntry e) {
        host::List<int32_t> indices(test::host(), {1, 2, 3});
        IndexFilterRecord record{indices.ref(), 100, {}, host::view(spheres)};
        test::host().run_single(e, record);
        return state_of(indices);
    });
    test::for_each_build("LodChangedFilterJob", [&](JobEntry e) {
        const int64_t before = custom.allocations();
        const int64_t mallocs = test::host().memory_stats().mallocs;
        {
            host::List<int32_t> indices(test::host(), {1, 2, 3}, 70);
            IndexFilterRecord record{indices.ref(), 100, {}, host::view(spheres)};
            test::host().run_single(e, record);
            EXPECT_TRUE(test::same_value(onHost, state_of(indices)));
            EXPECT_EQ(custom.allocations() - before, 2);  // the host's block of 3, the reserved 128
            // The list now holds 103 entries with 25 slots free. Another 200 passing records do
            // not fit, so the job has to grow, fails, and fills just those 25 slots.
            custom.fail_allocation(1);
            record.appendCount = 200;  // reserving 256 fails: the 128 already there are kept
            spheres.resize(200, passing);
            // Resizing may have moved the vector's storage and has changed its length, so the old
            // view can no longer be used.
            record.spheres = host::view(spheres);
            test::host().run_single(e, record);
            EXPECT_EQ(indices.capacity(), 128);
            EXPECT_EQ(indices.size(), 128);
            // The spheres are shared by all builds, so the next one must start from 100 again.
            spheres.resize(100);
        }
        // Checked after the inner scope has destroyed the list, so creation, growth and release
        // are all covered: none of them may fall back on the host's malloc.
        EXPECT_EQ(test::host().memory_stats().mallocs, mallocs);
        EXPECT_EQ(custom.problems(true), std::vector<std::string>{});
    });
}

}  // namespace
}  // namespace scatter
