// The reference host's checked runs: a job looked up by name with its record type
// (Library::job<Record>, and the one-call run_parallel/run_single forms over it) and the
// plain-function exports (Library::function<F>). Every misuse is refused with a HostError
// naming the job before the job is called, so the record's outputs stay untouched.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scatter/candidate_buffers.h"
#include "scatter/instance_matrices.h"
#include "support/library.h"

namespace scatter {
namespace {

using host::HostError;

// Fails unless f throws a HostError whose message holds every fragment.
template <class F>
::testing::AssertionResult refused(F&& f, std::vector<std::string> fragments) {
    try {
        // Only HostError is caught here, so an exception of another type leaves this helper and
        // fails the test instead of counting as a refusal.
        f();
    } catch (const HostError& e) {
        const std::string what = e.what();
        // The fragments may stand anywhere in the message and in any order; the first one missing
        // is reported together with the whole text.
        for (const std::string& part : fragments)
            if (what.find(part) == std::string::npos)
                return ::testing::AssertionFailure()
                       << "'" << what << "' does not say '" << part << "'";
        return ::testing::AssertionSuccess();
    }
    // Reached only when f returned normally, which means the misuse was accepted.
    return ::testing::AssertionFailure() << "not refused";
}

TEST(HostCheckedRun, TypedHandleRunsTheJobByNameOrSymbol) {
    const host::Library& library = test::library();
    // Both spellings have to lead to the same export: whichever string is passed, name() gives
    // FillOnesJob and entry() equals the pointer from the untyped lookup.
    for (const char* name : {"FillOnesJob", "a6c5db14a4ad82ebdd74c539cbe8583e"}) {
        const auto fill = library.job<FillOnesRecord>(name);
        EXPECT_STREQ(fill.name(), "FillOnesJob");
        EXPECT_EQ(fill.kind(), ExportKind::parallel);
        EXPECT_EQ(fill.entry(), library.job("FillOnesJob"));
        // The buffer starts at zero and the run covers all 1000 indexes, so an index the schedule
        // skipped would show up as a remaining 0.
        std::vector<float> values(1000, 0.0f);
        FillOnesRecord record{{values.data(), 1000, 0}};
        test::host().run(fill, record, 1000);
        EXPECT_EQ(values, std::vector<float>(1000, 1.0f)) << name;
    }
}

TEST(HostCheckedRun, RefusesMisuseNamingTheJobAndCallsNothing) {
    const host::Library& library = test::library();
    host::Host& h = test::host();
    std::vector<float> values(64, 0.0f);
    FillOnesRecord fill{{values.data(), 64, 0}};
    struct Short {
        float* data;  // the view's pointer without its length and label
    } shortRecord{values.data()};
    // Holds a full copy of the record plus one more field, so its size is larger while its view
    // still points at values. A call that slipped through would therefore be visible there.
    struct Long {
        FillOnesRecord record;
        int32_t extra;
    } longRecord{fill, 0};
    AppendCandidateMatricesRecord matrices{};

    // Each entry stores its call unexecuted, capturing the locals above by reference, and the loop
    // below makes the calls one at a time. The expected sizes come from sizeof, so they follow the
    // record's layout on the platform.
    const struct {
        const char* what;
        std::function<void()> call;
        std::vector<std::string> says;
    } cases[] = {
        {"an unknown name",
         [&] { h.run_parallel(library, "NoSuchJob", fill, 64); },
         {"no job named 'NoSuchJob'"}},
        {"a plain function",
         [&] { h.run_single(library, "ReadControlWord", fill); },
         {"ReadControlWord", "plain function"}},
        {"an engine-package export",
         [&] { h.run_parallel(library, "StreamRangesAllocJob", fill, 64); },
         {"StreamRangesAllocJob", "not a job"}},
        {"a short record",
         [&] { h.run_parallel(library, "FillOnesJob", shortRecord, 64); },
         {"FillOnesJob", std::to_string(sizeof(Short)) + " bytes",
          std::to_string(sizeof(FillOnesRecord))}},
        {"a record of another size",
         [&] { h.run_parallel(library, "FillOnesJob", longRecord, 64); },
         {"FillOnesJob", std::to_string(sizeof(Long)) + " bytes"}},
        {"a parallel job run once",
         [&] { h.run_single(library, "FillOnesJob", fill); },
         {"FillOnesJob", "a parallel job"}},
        {"a single-shot job over a count",
         [&] { h.run_parallel(library, "AppendCandidateMatricesJob", matrices, 64); },
         {"AppendCandidateMatricesJob", "single-shot"}},
        {"a job asked for as a function",
         [&] { library.function<int32_t()>("FillOnesJob"); },
         {"FillOnesJob", "not a plain function"}},
        {"a typed handle of the wrong record",
         [&] { library.job<Short>("FillOnesJob"); },
         {"FillOnesJob", "bytes"}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(refused(c.call, c.says)) << c.what;
        // Compared after each case and not once at the end, so a job that ran after all is
        // reported under the case that started it.
        EXPECT_EQ(values, std::vector<float>(64, 0.0f)) << c.what;
    }
    // A job not built yet, while the table still has one.
    for (const ExportName& e : kExports) {
        // Only the first pending export is tried. When the table has none, the loop ends without
        // checking anything, so the test keeps passing once every job is built.
        if (e.kind != ExportKind::pending) continue;
        EXPECT_TRUE(
            refused([&] { h.run_parallel(library, e.job, fill, 64); }, {e.job, "not built yet"}))
            << e.job;
        break;
    }
}

TEST(HostCheckedRun, PlainFunctionsByName) {
    const host::Library& library = test::library();
    const auto probe = library.function<int32_t()>("ConstantTrueProbe");
    // The template accepts a function type or a pointer to one, and both must give the same
    // address.
    EXPECT_EQ(probe, library.function<int32_t (*)()>("ConstantTrueProbe"));
    // The export is called directly through the pointer, without a record or a run by the host.
    EXPECT_EQ(probe(), 1);
}

}  // namespace
}  // namespace scatter
