// Initialisation: processor level, build selection, service resolution, the inert entry.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <immintrin.h>

#include "exports/slots.h"
#include "runtime/cpu_detect.h"
#include "runtime/entry.h"
#include "runtime/host_calls.h"
#include "scatter/candidate_buffers.h"
#include "scatter_host/exports.h"
#include "support/compare.h"

namespace scatter {
namespace {

using cpu::CpuidWords;

// The masks are cumulative and a level needs every bit of its own, so high bits cannot make up for
// a gap lower down: 0xC7B0 has the top bits but lacks 0x0004 and stops at 3, and 0xC794 lacks
// 0x0020 and drops to 1. Level 6 needs both 0x4000 and 0x8000, as 0x47B4 and 0x87B4 stay at 5.
TEST(CpuLevel, FirstMatchingMaskWins) {
    struct Case {
        uint32_t features;
        int level;
    } cases[] = {
        {0x0000, 0}, {0x0010, 1}, {0x0020, 0}, {0x0030, 2}, {0x00B0, 3}, {0x00F0, 3},
        {0x01B0, 3}, {0x01B4, 4}, {0x03B4, 5}, {0x07B4, 5}, {0x47B4, 5}, {0x87B4, 5},
        {0xC7B4, 6}, {0xFFFF, 6}, {0xC7B0, 3}, {0xC794, 1}, {0xC734, 2}, {0xFFFFFFFFu, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cpu::level_from_features(c.features), c.level) << std::hex << c.features;
}

TEST(CpuLevel, FeatureWordFromProcessorAnswers) {
    // A processor of the wide class: leaf 1 ECX with SSE3, FMA, SSE4.1, SSE4.2, POPCNT,
    // OSXSAVE, AVX, F16C; EDX with SSE2; leaf 7 EBX with AVX2; XCR0 with XMM and YMM state.
    const uint32_t ecx = (1u << 0) | (1u << 12) | (1u << 19) | (1u << 20) | (1u << 23) |
                         (1u << 27) | (1u << 28) | (1u << 29);
    const uint32_t edx = 1u << 26;
    // Field order is highest basic leaf, leaf 1 ECX, leaf 1 EDX, leaf 7 EBX, XCR0. Each row below
    // alters one field of this value, so a changed level can be traced to a single missing
    // feature.
    const CpuidWords wide{7, ecx, edx, 1u << 5, 0x7};
    struct Case {
        const char* what;
        CpuidWords words;
        int level;
    } cases[] = {
        {"every feature", wide, 6},
        {"no basic leaves", {0, ecx, edx, 1u << 5, 0x7}, 0},
        {"leaf 7 not reported", {6, ecx, edx, 1u << 5, 0x7}, 5},
        {"no AVX2", {7, ecx, edx, 0, 0x7}, 5},
        {"YMM state not enabled", {7, ecx, edx, 1u << 5, 0x3}, 4},
        {"XMM state not enabled", {7, ecx, edx, 1u << 5, 0x5}, 4},
        {"no OSXSAVE", {7, ecx & ~(1u << 27), edx, 1u << 5, 0x7}, 4},
        {"no FMA", {7, ecx & ~(1u << 12), edx, 1u << 5, 0x7}, 5},
        {"no F16C", {7, ecx & ~(1u << 29), edx, 1u << 5, 0x7}, 5},
        {"no POPCNT", {7, ecx & ~(1u << 23), edx, 1u << 5, 0x7}, 3},
        {"no SSE2", {7, ecx, 0, 1u << 5, 0x7}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cpu::level_from_features(cpu::feature_word(c.words)), c.level) << c.what;
    // The level alone would not show which bits were dropped. With XCR0 at 0x3 the system does not
    // save YMM state, so both AVX bits must be cleared even though CPUID reports them.
    EXPECT_EQ(cpu::feature_word({7, ecx, edx, 1u << 5, 0x3}) & (cpu::kAvxUsable | cpu::kAvx2), 0u);
}

TEST(CpuLevel, WideBuildOnlyFromLevelSix) {
    // The range is closed at both ends: 6 to 9 select the wide build, while 10 must be refused
    // just like 5.
    for (int level = 0; level <= 10; ++level)
        EXPECT_EQ(cpu::selects_wide_build(level), level >= 6 && level <= 9) << level;
}

// The entries this processor must get, read from its features rather than from the library's
// own choice, so the tests that compare with it check that choice.
const void* const* chosen_entries() {
    return cpu::selects_wide_build(rt::cpu_level()) ? wide::job_entries : baseline::job_entries;
}

// Run under emulated processors with SCATTER_EXPECT_BUILD naming the build they must get.
TEST(BuildSelection, PublishesTheBuildOfThisProcessor) {
    test::library();
    const int fill = int(host::export_index("FillOnesJob"));
    const char* expected = std::getenv("SCATTER_EXPECT_BUILD");
    const bool wide_chosen = scatter_export_slots[fill] == wide::job_entries[fill];
    // Without this check a slot holding neither build's entry would leave wide_chosen false and
    // pass for baseline.
    EXPECT_TRUE(wide_chosen || scatter_export_slots[fill] == baseline::job_entries[fill]);
    EXPECT_EQ(wide_chosen, cpu::selects_wide_build(rt::cpu_level()));
    // The check above compares the library with its own detection, so a wrong level could satisfy
    // both sides. The variable supplies an answer from outside; when it is unset, this comparison
    // is skipped.
    if (expected != nullptr) {
        EXPECT_EQ(std::string(expected), wide_chosen ? "wide" : "baseline")
            << "processor level " << rt::cpu_level();
    }
    std::printf("processor level %d, %s build\n", rt::cpu_level(),
                wide_chosen ? "wide" : "baseline");
}

TEST(Initialisation, SecondCallPublishesTheSameEntries) {
    test::library();
    // A copy is needed because the second initialisation writes to the live slot array, which
    // would otherwise be compared with itself.
    std::vector<const void*> first(scatter_export_slots, scatter_export_slots + kExportCount);
    ASSERT_TRUE(rt::initialize(host::Host::resolver()));
    for (size_t i = 0; i < kExportCount; ++i) {
        EXPECT_EQ(scatter_export_slots[i], first[i]) << kExports[i].job;
        // Equality with the first run would also hold if both runs had published the wrong build,
        // so each slot is checked against the expected table too.
        EXPECT_EQ(scatter_export_slots[i], chosen_entries()[i]) << kExports[i].job;
    }
}

// A resolver that records what it is asked and can withhold one service.
struct RecordingResolver {
    // The state is static because resolve and shared_memory are handed over as plain function
    // pointers, with no argument to carry an object. It outlives a test, so call reset before each
    // recorded initialisation.
    static inline std::vector<std::string> asked;
    static inline std::string withheld;
    static inline std::vector<std::string> sharedRequests;

    static void* resolve(const char* name) {
        // Recorded before the withholding test, so a refused request is logged as well.
        asked.emplace_back(name);
        if (withheld == name) return nullptr;
        if (std::string(name) == host_service::kGetOrCreateSharedMemory)
            return reinterpret_cast<void*>(&shared_memory);
        return host::Host::resolver()(name);
    }
    static void* shared_memory(const void* key, uint32_t size, uint32_t alignment) {
        // The key is 16 raw bytes, not a terminated string, so the length is given explicitly and
        // zero bytes are kept.
        std::string k(static_cast<const char*>(key), 16);
        sharedRequests.push_back(k + "/" + std::to_string(size) + "/" + std::to_string(alignment));
        // Taken straight from the host's resolver, so this lookup is neither logged nor withheld
        // and cannot lead back into this wrapper.
        auto real = reinterpret_cast<host_service::GetOrCreateSharedMemory>(
            host::Host::resolver()(host_service::kGetOrCreateSharedMemory));
        return real(key, size, alignment);
    }
    static void reset(const std::string& withhold = "") {
        asked.clear();
        sharedRequests.clear();
        withheld = withhold;
    }
};

TEST(Initialisation, AsksEveryServiceThenTheAllocatorTable) {
    test::library();
    RecordingResolver::reset();
    ASSERT_TRUE(rt::initialize(&RecordingResolver::resolve));
    std::vector<std::string> expected(std::begin(host_service::kAll), std::end(host_service::kAll));
    // Sorting makes the order of requests irrelevant, but a service asked for twice or left out
    // still fails the comparison.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> asked = RecordingResolver::asked;
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, expected);
    const std::string key(reinterpret_cast<const char*>(kAllocatorTableKey), 16);
    // Exactly one request is allowed: 524288 bytes (512 KiB) at alignment 4.
    EXPECT_EQ(RecordingResolver::sharedRequests, std::vector<std::string>{key + "/524288/4"});
    EXPECT_EQ(static_cast<void*>(rt::allocator_table),
              static_cast<void*>(test::host().allocator_table()));
    // Initialises again with the host's own resolver, so later tests do not run on services
    // obtained through the recorder.
    ASSERT_TRUE(rt::initialize(host::Host::resolver()));
}

// A fresh instance of the shipped library: a copy under another name loads with its own state.
class FreshLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        test::library();
        const std::filesystem::path original = std::getenv("SCATTER_LIBRARY") != nullptr
                                                   ? std::getenv("SCATTER_LIBRARY")
                                                   : SCATTER_LIBRARY_PATH;
        // The test's name is part of the path, so the tests of this fixture do not share a copy. A
        // leftover file of the same name is overwritten.
        dir_ =
            std::filesystem::temp_directory_path() /
            ("scatter-fresh-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        copy_ = dir_ / ("fresh" + original.extension().string());
        std::filesystem::copy_file(original, copy_,
                                   std::filesystem::copy_options::overwrite_existing);
        lib_ = std::make_unique<host::Library>(host::Library::load(copy_.string()));
    }
    void TearDown() override {
        // The library is released before its directory is removed, since Windows does not delete a
        // module that is still loaded. The error code keeps a failed removal from throwing.
        lib_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    void fill_ones(std::vector<float>& values) {
        FillOnesRecord record{{values.data(), int32_t(values.size()), 0}};
        test::host().run_parallel(lib_->job("FillOnesJob"), record, int32_t(values.size()));
    }
    std::filesystem::path dir_, copy_;
    std::unique_ptr<host::Library> lib_;
};

TEST_F(FreshLibrary, ExportsAreInertUntilInitialised) {
    std::vector<float> values(100, 0.0f);
    // The inert entry touches nothing, not even the range block: a null one is safe.
    FillOnesRecord record{{values.data(), int32_t(values.size()), 0}};
    lib_->job("FillOnesJob")(&record, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(values, std::vector<float>(100, 0.0f));
    using Probe = int32_t (*)();
    // Besides writing nothing, an inert entry returns -1, checked here through an export that
    // takes no arguments.
    EXPECT_EQ(reinterpret_cast<Probe>(lib_->symbol("8c2be93e18276203cbd918daa2748a10"))(), -1);

    lib_->initialize(test::host());
    // Same buffer and same loaded copy as above, so the ones show that the earlier zeros came from
    // the inert entry and not from a bad record.
    fill_ones(values);
    EXPECT_EQ(values, std::vector<float>(100, 1.0f));
}

TEST_F(FreshLibrary, MissingServiceLeavesEveryExportInert) {
    // Every failing round uses one loaded copy, so the round that succeeds has to come last; after
    // it the entries are no longer inert.
    for (const char* name : host_service::kAll) {
        if (std::string(name) == host_service::kAbort) continue;
        RecordingResolver::reset(name);
        reinterpret_cast<InitializeFunction>(lib_->symbol(kInitializeSymbol))(
            &RecordingResolver::resolve);
        std::vector<float> values(10, 0.0f);
        FillOnesRecord record{{values.data(), 10, 0}};
        lib_->job("FillOnesJob")(&record, nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(values, std::vector<float>(10, 0.0f)) << "without " << name;
    }
    // burst_abort is never called: a host without it still gets working jobs.
    RecordingResolver::reset(host_service::kAbort);
    reinterpret_cast<InitializeFunction>(lib_->symbol(kInitializeSymbol))(
        &RecordingResolver::resolve);
    std::vector<float> values(10, 0.0f);
    fill_ones(values);
    EXPECT_EQ(values, std::vector<float>(10, 1.0f));
}

TEST(ControlWordExports, ReadWriteAndProbe) {
    const host::Library& lib = test::library();
    const auto read = lib.function<uint32_t()>("ReadControlWord");
    const auto write = lib.function<void(uint32_t)>("WriteControlWord");
    const auto probe = lib.function<int32_t()>("ConstantTrueProbe");
    // MXCSR belongs to the thread and changes float results, so it is restored below. The checks
    // in between are EXPECT, which carry on after a failure and still reach the restore.
    const uint32_t original = _mm_getcsr();
    EXPECT_EQ(read() & ~0x3Fu, original & ~0x3Fu);  // status flags may change in between
    write(original | 0x8040u);                      // flush-to-zero, denormals-are-zero
    // Read through the intrinsic first, so a write that missed the register cannot be hidden by a
    // matching fault in read.
    EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
    EXPECT_EQ(read() & 0x8040u, 0x8040u);
    write(original);
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, original & ~0x3Fu);
    EXPECT_EQ(probe(), 1);
}

TEST(PackageExports, RefuseAndTouchNothing) {
    const host::Library& lib = test::library();
    using Callback = int32_t (*)(void*, void*, void*, void*, int32_t);
    for (const ExportName& e : kExports) {
        if (e.kind != ExportKind::package) continue;
        auto f = reinterpret_cast<Callback>(lib.symbol(e.symbol));
        // Null pointers are passed throughout, so an entry that used an argument before refusing
        // would crash here.
        EXPECT_EQ(f(nullptr, nullptr, nullptr, nullptr, 0), -1) << e.job;
    }
}

}  // namespace
}  // namespace scatter
