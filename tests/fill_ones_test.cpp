// FillOnesJob and the work-stealing loop every parallel job runs.
#include <cmath>
#include <utility>
#include <vector>

#include "runtime/entry.h"
#include "scatter/candidate_buffers.h"
#include "support/compare.h"

namespace scatter {
namespace {

// The buffer has 16 elements beyond count and starts as NaN, so both a skipped element and a write
// past the end show up. A count of 0 must leave the whole buffer untouched.
TEST(FillOnes, FillsExactlyTheRangesHandedOut) {
    for (int32_t count : {0, 1, 7, 64, 1000, 100003}) {
        const auto out = test::same_everywhere("FillOnesJob", [&](JobEntry e, const host::Schedule& s) {
            // Allocated inside the callback, so no run can pass on values written by another.
            std::vector<float> values(size_t(count) + 16, NAN);
            FillOnesRecord record{{values.data(), count, 0}};
            test::host().run_parallel(e, record, count, s);
            return values;
        });
        const std::vector<float>& values = out;
        for (int32_t i = 0; i < count; ++i) ASSERT_EQ(values[size_t(i)], 1.0f) << i;
        // NaN is unequal even to itself, so untouched elements need isnan rather than a
        // comparison.
        for (size_t i = size_t(count); i < values.size(); ++i) ASSERT_TRUE(std::isnan(values[i])) << i;
    }
}

// A work-range service that hands out a scripted list of ranges (the range block is the
// script), for the linked copy of the library.
struct ScriptedRanges {
    std::vector<std::pair<int32_t, int32_t>> ranges;
    size_t next = 0;
    int calls = 0;

    // Answers with garbage above the low byte, which the library must ignore.
    static uint32_t next_range(void* block, int32_t, int32_t* begin, int32_t* end) {
        // The block pointer is the one handed to the job as its fourth argument, which lets each
        // call carry its own script without static state.
        auto& script = *static_cast<ScriptedRanges*>(block);
        ++script.calls;
        // The low byte is 0, meaning no more work; begin and end are left unwritten.
        if (script.next == script.ranges.size()) return 0xFFFFFF00u;
        *begin = script.ranges[script.next].first;
        *end = script.ranges[script.next].second;
        ++script.next;
        // The low byte is 1, meaning a range was handed out.
        return 0xFFFFFF01u;
    }
    static void* resolve(const char* name) {
        if (std::string(name) == host_service::kGetWorkStealingRange)
            return reinterpret_cast<void*>(&next_range);
        return host::Host::resolver()(name);
    }
};

TEST(WorkStealingLoop, ProcessesScriptedRangesAndSkipsEmptyOnes) {
    test::library();
    ASSERT_TRUE(rt::initialize(&ScriptedRanges::resolve));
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
            // Built anew for each build, because next and calls advance during a run.
            ScriptedRanges script{c.ranges};
            e(&record, nullptr, nullptr, &script, 3);
            std::vector<int> filled;
            for (int i = 0; i < 16; ++i)
                if (values[size_t(i)] == 1.0f) filled.push_back(i);
                else EXPECT_EQ(values[size_t(i)], 0.0f);
            EXPECT_EQ(filled, c.filled) << c.what << ", " << test::name_of(build);
            // One call per range plus the final refusal: the last case has four ranges and so five
            // calls, which proves that an empty or reversed range does not end the loop.
            EXPECT_EQ(script.calls, int(c.ranges.size()) + 1) << c.what;
        });
    }
    // Restores the real range service, since a later job would otherwise have its range block read
    // as a script.
    ASSERT_TRUE(rt::initialize(host::Host::resolver()));
}

}  // namespace
}  // namespace scatter
