// The reference host's memory services: Malloc/Free accounting and the misuse it catches,
// fault injection, keyed shared memory, custom allocators and the list builder.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scatter_host/counting_allocator.h"
#include "scatter_host/host.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

using host::HostError;

// The services as the library reaches them.
using test::service;
// Drives the host's memory services through resolved function pointers and compares what a caller
// gets back with what the host records. Blocks come from kMalloc and go back through kFree, while
// memory_stats and memory_problems show the resulting accounts and misuse. That state belongs to
// one process-wide host, so the tests that count compare against a snapshot taken first, and
// recorded problems are read through a ProblemWatch. The later tests put CountingAllocator and
// List on the same host; an allocator has to be registered in the host's table before a list can
// name its index.
const auto kMalloc = service<host_service::Malloc>(host_service::kMalloc);
const auto kFree = service<host_service::Free>(host_service::kFree);
const auto kShared =
    service<host_service::GetOrCreateSharedMemory>(host_service::kGetOrCreateSharedMemory);

// The leak checks search problem messages for this text, so they depend on the host printing
// addresses in the same form as %p.
std::string address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// The host is process-wide: a test looks at the problems recorded while it runs, and clears
// them afterwards unless some earlier ones were already there (which it must not hide).
class ProblemWatch {
public:
    ProblemWatch() : before_(test::host().memory_problems().size()) {}
    ~ProblemWatch() {
        if (before_ == 0) test::host().clear_memory_problems();
    }
    std::vector<std::string> seen() const {
        const auto all = test::host().memory_problems();
        // Skips the entries that were there at the start: with 2 before and 3 now, only the last
        // is returned. The host's list may therefore only grow while a watch is alive, because
        // clearing it midway could put the start of this range past its end.
        return {all.begin() + std::ptrdiff_t(before_), all.end()};
    }

private:
    size_t before_;
};

// Both texts have to occur in the same line, so a leak message about one block and an address in
// some other message do not add up to a match.
bool mentions(const std::vector<std::string>& lines, const std::string& a,
              const std::string& b = "") {
    for (const std::string& line : lines)
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    return false;
}

TEST(HostMemory, AccountsForBlocksAndReportsLeaks) {
    host::Host& h = test::host();
    ProblemWatch watch;
    // Other code in the process may already hold blocks, so the expectations below use differences
    // from this snapshot, not absolute counts.
    const host::MemoryStats before = h.memory_stats();
    void* a = kMalloc(100, 16, 4);
    void* b = kMalloc(0, 8, 2);  // size 0 is still a block of its own
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    host::MemoryStats now = h.memory_stats();
    EXPECT_EQ(now.live_blocks - before.live_blocks, 2);
    // The empty block adds to the block count but not to the bytes: 100 + 0 = 100.
    EXPECT_EQ(now.live_bytes - before.live_bytes, 100);
    EXPECT_EQ(now.mallocs - before.mallocs, 2);
    const auto leaks = h.memory_problems(true);
    EXPECT_TRUE(mentions(leaks, "leak", address(a))) << "leaks must name the live block";
    // Leaks are listed only on request. A block that is merely still live must not count as
    // misuse, or each test holding one would fail its watch.
    EXPECT_FALSE(mentions(h.memory_problems(false), address(a)));

    kFree(a, 4);
    kFree(b, 2);
    now = h.memory_stats();
    EXPECT_EQ(now.live_blocks, before.live_blocks);
    EXPECT_EQ(now.live_bytes, before.live_bytes);
    EXPECT_EQ(now.frees - before.frees, 2);
    EXPECT_FALSE(mentions(h.memory_problems(true), address(a)));
    EXPECT_TRUE(watch.seen().empty());
}

TEST(HostMemory, HonoursAlignment) {
    test::host();  // the services reach the process's host
    // At 24 bytes the block is smaller than the larger alignments, so the address has to be
    // aligned for its own sake and not as a side effect of the size.
    for (int32_t alignment : {1, 2, 8, 64, 256, 4096}) {
        void* p = kMalloc(24, alignment, 4);
        ASSERT_NE(p, nullptr) << alignment;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % uintptr_t(alignment), 0u) << alignment;
        kFree(p, 4);
    }
}

TEST(HostMemory, RecordsMisuse) {
    host::Host& h = test::host();
    int onStack = 0;
    // Each misuse is a captureless lambda, which converts to a plain function pointer. It cannot
    // capture the stack variable, so that address is passed in as a parameter.
    struct Case {
        const char* what;
        void (*misuse)(int* local);
        const char* message;
    } cases[] = {
        {"double free",
         [](int*) {
             void* p = kMalloc(8, 8, 4);
             kFree(p, 4);
             kFree(p, 4);
         },
         "double free"},
        {"unknown pointer", [](int* local) { kFree(local, 4); }, "not a block this host allocated"},
        {"label mismatch",
         [](int*) {
             void* p = kMalloc(8, 8, 4);
             // The wrong label is reported, yet the block still goes back: the loop below expects
             // the live count to return to its earlier value for this case too.
             kFree(p, 3);
         },
         "allocated with label 4"},
        {"Free with label 1",
         [](int*) {
             void* p = kMalloc(8, 8, 1);
             kFree(p, 1);
         },
         "label 1 are never passed to Free"},
        {"negative size", [](int*) { EXPECT_EQ(kMalloc(-8, 8, 4), nullptr); }, "negative size"},
        {"bad alignment", [](int*) { EXPECT_EQ(kMalloc(8, 24, 4), nullptr); }, "power of two"},
        {"label outside the host allocators", [](int*) { EXPECT_EQ(kMalloc(8, 8, 64), nullptr); },
         "not a host allocator"},
    };
    for (const Case& c : cases) {
        // A fresh watch for each case keeps the problems apart. When the list was empty before,
        // its destructor empties it again at the end of the iteration.
        ProblemWatch watch;
        const host::MemoryStats before = h.memory_stats();
        c.misuse(&onStack);
        const auto seen = watch.seen();
        // Exactly one entry is expected, so a misuse that is reported twice, or that sets off a
        // second complaint, fails as well.
        EXPECT_EQ(seen.size(), 1u) << c.what;
        // A failure here can mean that nothing was recorded, so the message tests for an empty
        // list before it reads the first entry.
        EXPECT_TRUE(mentions(seen, c.message)) << c.what << ": " << (seen.empty() ? "" : seen[0]);
        EXPECT_EQ(h.memory_stats().live_blocks, before.live_blocks) << c.what;
        // This has to run while the watch is still alive, since the recorded problem is what makes
        // check_memory throw.
        EXPECT_THROW(h.check_memory(false), HostError) << c.what;
    }
}

// Large blocks come from pages the host keeps after Free and hands out again (split, or moved
// to the front of a larger range): each is still a block of its own, whole and writable, with
// its accounting and misuse checks, whichever way it was made.
TEST(HostMemory, LargeBlocksKeepAccountingAndChecksWhenReused) {
    host::Host& h = test::host();
    ProblemWatch watch;
    const host::MemoryStats before = h.memory_stats();
    const int64_t kMiB = int64_t(1) << 20;
    // Freed in between: reused whole, split (a small one from a big one), moved and grown,
    // and a grown one moved again.
    void* first = kMalloc(8 * kMiB, 64, 4);
    ASSERT_NE(first, nullptr);
    // Writing the whole block leaves its pages with nonzero content before they return to the host
    // for reuse.
    std::memset(first, 7, size_t(8 * kMiB));
    kFree(first, 4);
    // The order matters. The first size equals the block just freed, the next two are smaller, and
    // the last two exceed everything requested before them, so both cutting down and growing kept
    // ranges can occur.
    for (int64_t size : {8 * kMiB, 3 * kMiB + 5, kMiB, 20 * kMiB + 1, 48 * kMiB}) {
        void* a = kMalloc(size, 4096, 4);
        void* b = kMalloc(size, 64, 2);
        ASSERT_NE(a, nullptr) << size;
        ASSERT_NE(b, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 4096, 0u) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u) << size;
        const auto ua = reinterpret_cast<uintptr_t>(a), ub = reinterpret_cast<uintptr_t>(b);
        // The two live blocks may lie in either order in memory, but one has to end at or before
        // the start of the other.
        EXPECT_TRUE(ua + uintptr_t(size) <= ub || ub + uintptr_t(size) <= ua) << size;
        std::memset(a, 1, size_t(size));
        std::memset(b, 2, size_t(size));
        // The second block is filled after the first, so a last byte that still reads 1 shows that
        // the later write did not run into the end of this block.
        EXPECT_EQ(static_cast<uint8_t*>(a)[size - 1], 1) << size;
        // The account holds requested bytes without rounding: for 3 MiB + 5, which is 3145733, two
        // blocks must add exactly 6291466.
        EXPECT_EQ(h.memory_stats().live_bytes - before.live_bytes, 2 * size) << size;
        EXPECT_TRUE(mentions(h.memory_problems(true), "leak", address(b))) << size;
        kFree(a, 4);
        kFree(b, 2);
    }
    const host::MemoryStats after = h.memory_stats();
    EXPECT_EQ(after.live_blocks, before.live_blocks);
    EXPECT_EQ(after.live_bytes, before.live_bytes);
    EXPECT_TRUE(watch.seen().empty());

    void* big = kMalloc(4 * kMiB, 64, 4);
    // A Free with the wrong label records the mismatch and still releases the block, which is why
    // the correct call that follows counts as a double free.
    kFree(big, 3);
    EXPECT_TRUE(mentions(watch.seen(), "allocated with label 4"));
    kFree(big, 4);
    EXPECT_TRUE(mentions(watch.seen(), "double free"));
}

TEST(HostMemory, LabelOneBlocksAreNotLeaks) {
    host::Host& h = test::host();
    ProblemWatch watch;
    void* p = kMalloc(32, 64, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(mentions(h.memory_problems(true), address(p)));
    h.release(p, 1);  // the owner may release it; the library never does
    EXPECT_TRUE(watch.seen().empty());
}

TEST(HostMemory, FailsTheChosenAllocation) {
    host::Host& h = test::host();
    ProblemWatch watch;
    // The number counts allocations from this call on, and the failure fires once: request 1
    // succeeds, request 2 returns null and request 3 succeeds again.
    h.fail_allocation(2);
    void* first = kMalloc(16, 16, 4);
    void* second = kMalloc(16, 16, 4);
    void* third = kMalloc(16, 16, 4);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    h.fail_allocation(1);
    // The failure was armed for the very next allocation, so the fourth request succeeds only if
    // clearing really disarms it.
    h.clear_allocation_failure();
    void* fourth = kMalloc(16, 16, 4);
    EXPECT_NE(fourth, nullptr);
    // The second pointer is left out because that request returned null and there is no block to
    // give back.
    for (void* p : {first, third, fourth}) kFree(p, 4);
    EXPECT_TRUE(watch.seen().empty()) << "an injected failure is not the caller's problem";
}

TEST(HostMemory, ThreadSafeUnderParallelJobs) {
    host::Host& h = test::host();
    ProblemWatch watch;
    const host::MemoryStats before = h.memory_stats();
    auto job = [](void*, void*, void*, void* block, int32_t worker) {
        auto next =
            service<host_service::GetWorkStealingRange>(host_service::kGetWorkStealingRange);
        int32_t b = 0, e = 0;
        // Only the low byte of the result tells whether a range was handed out, so the rest is
        // masked off.
        while (next(block, worker, &b, &e) & 0xFF) {
            for (int32_t i = b; i < e; ++i) {
                // Sizes run from 0 to 199, so 100 of the 20000 requests are for empty blocks.
                // These need a usable pointer and a matching Free like the others.
                void* p = kMalloc(i % 200, 64, 4);
                std::memset(p, 1, size_t(i % 200));
                kFree(p, 4);
            }
        }
    };
    int record = 0;
    // The unary plus turns the captureless lambda into a function pointer. The record is a dummy,
    // as the job keeps its state in the host alone.
    h.run_parallel(+job, record, 20000, host::Schedule{.batch = 7});
    const host::MemoryStats after = h.memory_stats();
    // The exact total relies on the scheduler handing out each index once. A lost update in the
    // counters would show up as a smaller difference.
    EXPECT_EQ(after.mallocs - before.mallocs, 20000);
    EXPECT_EQ(after.frees - before.frees, 20000);
    EXPECT_EQ(after.live_blocks, before.live_blocks);
    EXPECT_TRUE(watch.seen().empty());
}

TEST(HostSharedMemory, OneZeroedBlockPerKey) {
    host::Host& h = test::host();
    ProblemWatch watch;
    // The two keys differ only in their tenth byte, so the lookup has to compare that far to keep
    // them apart.
    const uint8_t keyA[16] = {'h', 'o', 's', 't', '-', 't', 'e', 's', 't', 'A'};
    const uint8_t keyB[16] = {'h', 'o', 's', 't', '-', 't', 'e', 's', 't', 'B'};
    auto* a = static_cast<uint8_t*>(kShared(keyA, 4096, 64));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(a[i], 0) << i;
    a[5] = 9;
    // The same key gives the same block with its content kept, through the service and through the
    // host's own method alike.
    EXPECT_EQ(kShared(keyA, 4096, 64), a);
    EXPECT_EQ(h.shared_memory(keyA, 4096, 64), a);
    EXPECT_NE(kShared(keyB, 4096, 64), a);
    EXPECT_TRUE(watch.seen().empty());

    EXPECT_EQ(kShared(keyA, 8192, 64), nullptr) << "a larger block cannot be served";
    EXPECT_TRUE(mentions(watch.seen(), "created with size 4096"));
    // The refused request must leave the existing block as it was, including the byte written
    // earlier.
    EXPECT_EQ(static_cast<uint8_t*>(kShared(keyA, 4096, 64))[5], 9);
}

TEST(HostSharedMemory, TheAllocatorTableIsTheLibrarysBlock) {
    host::Host& h = test::host();
    AllocatorTableEntry* table = h.allocator_table();
    EXPECT_EQ(kShared(kAllocatorTableKey, kAllocatorTableBytes, kAllocatorTableAlignment), table);
    EXPECT_EQ(h.allocator_table(), table);
}

TEST(HostAllocators, RegistrationChecksTheIndex) {
    host::Host& h = test::host();
    host::CountingAllocator counting;
    // These values sit at both ends of the index type and next to refused ranges; 70 and 71 are
    // accepted in the tests that follow.
    for (uint16_t index : {uint16_t(0), uint16_t(63), uint16_t(32768), uint16_t(65535)})
        EXPECT_THROW(counting.register_with(h, index), HostError) << index;
    EXPECT_THROW(h.register_allocator(100, nullptr, nullptr), HostError);
    {
        // The inner scope ends this allocator's life while the host goes on, so the table entry
        // can be checked after its destructor has run.
        host::CountingAllocator at70;
        at70.register_with(h, 70);
        EXPECT_EQ(h.allocator_table()[70].function, &host::CountingAllocator::try_function);
        EXPECT_EQ(h.allocator_table()[70].state, at70.state());
    }
    EXPECT_EQ(h.allocator_table()[70].function, nullptr) << "unregistered when it goes";
}

TEST(HostAllocators, CountingAllocatorFollowsTheBlockContract) {
    host::Host& h = test::host();
    host::CountingAllocator a;
    a.register_with(h, 71);
    const AllocatorTableEntry entry = h.allocator_table()[71];
    // Builds a new block description for each call and returns it with the status. The caller's
    // earlier copy stays unchanged, which lets the test send an already released pointer again.
    auto request = [&](void* pointer, int32_t items, int32_t allocatedItems) {
        AllocationBlock b{};
        b.pointer = pointer;
        b.items = items;
        b.allocator = {71, 0};
        b.bytesPerItem = 12;
        b.allocatedItems = allocatedItems;
        // The alignment is given as a power: 2^6 = 64 bytes, as checked on the returned pointer.
        // Ten items of 12 bytes make a request of 120 bytes.
        b.log2Alignment = 6;
        const int32_t status = entry.function(entry.state, &b);
        return std::make_pair(status, b);
    };
    auto [status, block] = request(nullptr, 10, 0);
    EXPECT_EQ(status, 0);
    ASSERT_NE(block.pointer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.pointer) % 64, 0u);
    EXPECT_EQ(block.allocatedItems, 10);
    EXPECT_EQ(a.live_blocks(), 1);
    EXPECT_TRUE(mentions(a.problems(true), "leak"));

    EXPECT_EQ(request(block.pointer, 3, 10).first, -1) << "a pointer with items is no request";
    // A pointer together with zero items is a release. On success the block comes back with a null
    // pointer and no allocated items.
    auto [released, after] = request(block.pointer, 0, 10);
    EXPECT_EQ(released, 0);
    EXPECT_EQ(after.pointer, nullptr);
    EXPECT_EQ(after.allocatedItems, 0);
    EXPECT_EQ(request(block.pointer, 0, 10).first, -1) << "double release";

    a.fail_allocation(1);
    auto [failed, none] = request(nullptr, 4, 0);
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(none.pointer, nullptr);
    EXPECT_EQ(a.allocations(), 1);
    EXPECT_EQ(a.releases(), 1);
    EXPECT_EQ(a.live_blocks(), 0);
    // The injected failure returns -1 as well, but it is counted neither as an allocation nor as a
    // problem.
    EXPECT_EQ(a.problems().size(), 2u) << "the two refused requests";
}

TEST(HostLists, ViewsOverHostVectors) {
    std::vector<float> values{1, 2, 3};
    const ArrayView<float> v = host::view(values, 4);
    // The view points straight at the vector's elements, so it is valid only as long as the vector
    // lives and does not reallocate.
    EXPECT_EQ(v.data, values.data());
    EXPECT_EQ(v.length, 3);
    EXPECT_EQ(v.allocatorLabel, 4);
    EXPECT_EQ(host::view(values.data() + 1, 2).length, 2);
    EXPECT_THROW(host::view(values.data(), -1), HostError);
}

TEST(HostLists, BlocksComeFromTheirLabelAndGoBackCleanly) {
    host::Host& h = test::host();
    ProblemWatch watch;
    const std::vector<int32_t> values{5, 6, 7, 8, 9};
    for (uint16_t label : {uint16_t(4), uint16_t(1), uint16_t(2)}) {
        const host::MemoryStats before = h.memory_stats();
        void* kept = nullptr;
        {
            host::List<int32_t> list(h, values, label);
            EXPECT_EQ(list.header().allocator.index, label);
            EXPECT_EQ(list.size(), 5);
            EXPECT_EQ(list.capacity(), 5);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(list.header().data) % 64, 0u);
            EXPECT_EQ(list.ref().list, &list.header());
            list.reserve(16);
            EXPECT_EQ(list.capacity(), 16);
            EXPECT_EQ(list.to_vector(), values);
            // Assigning fewer elements shortens the list but keeps its block, so the capacity
            // stays at 16.
            list.assign({1});
            EXPECT_EQ(list.to_vector(), std::vector<int32_t>{1});
            EXPECT_EQ(list.capacity(), 16);

            // Grow it the way the library does: a new block from Malloc, the old one released
            // through Free unless it has label 1. The list must release whatever it holds last.
            void* grown = kMalloc(32 * 4, 64, label);
            // The list holds one element by now, so 4 bytes are all there is to carry over; the
            // new block has room for 32.
            std::memcpy(grown, list.header().data, 4);
            if (label != 1)
                kFree(list.header().data, label);
            else
                kept = list.header().data;
            list.header().data = static_cast<int32_t*>(grown);
            list.header().capacity = 32;
        }
        // For label 1 the only block left is the one set aside above. The list has to release its
        // earlier, smaller blocks and the swapped-in one itself.
        EXPECT_EQ(h.memory_stats().live_blocks - before.live_blocks, label == 1 ? 1 : 0) << label;
        if (kept != nullptr) {
            EXPECT_FALSE(mentions(h.memory_problems(true), address(kept)))
                << "label-1 blocks are never freed by the library, so they are no leaks";
            h.release(kept, 1);
        }
        EXPECT_EQ(h.memory_stats().live_blocks, before.live_blocks) << label;
        // The streamed text is evaluated only when the expectation fails, and then the list has at
        // least one entry, so front() is not called on an empty vector.
        EXPECT_TRUE(watch.seen().empty()) << label << ": " << watch.seen().front();
    }
}

TEST(HostLists, CustomAllocatorListsNeverReachMalloc) {
    host::Host& h = test::host();
    host::CountingAllocator counting;
    counting.register_with(h, 70);
    const host::MemoryStats before = h.memory_stats();
    {
        host::List<float> list(h, std::vector<float>(100, 2.0f), 70);
        list.reserve(256);
        EXPECT_EQ(list.to_vector(), std::vector<float>(100, 2.0f));
        EXPECT_EQ(counting.live_blocks(), 1);
    }
    // The first block holds the 100 values and reserve takes a second for 256. The first is
    // released on the move and the second when the list is destroyed.
    EXPECT_EQ(counting.allocations(), 2);
    EXPECT_EQ(counting.releases(), 2);
    EXPECT_TRUE(counting.problems(true).empty()) << counting.problems(true).front();
    EXPECT_EQ(h.memory_stats().mallocs, before.mallocs);
    EXPECT_EQ(h.memory_stats().frees, before.frees);
    EXPECT_THROW(host::List<float>(h, 90), HostError) << "index 90 has no allocator";
}

TEST(HostLists, AFailedAllocationIsAnError) {
    host::Host& h = test::host();
    host::List<float> list(h);
    // Armed after the list is constructed, so it is the reserve call that meets the failure.
    h.fail_allocation(1);
    try {
        list.reserve(8);
        ADD_FAILURE() << "no error";
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), host::HostErrorCode::out_of_memory) << e.what();
        EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
    // A failed reserve leaves the list empty as it was, with no capacity claimed for a block it
    // never got.
    EXPECT_EQ(list.capacity(), 0);
    EXPECT_EQ(list.header().data, nullptr);
}

}  // namespace
}  // namespace scatter
