// List growth and allocation dispatch, on the library's internal interface (the linked copy,
// running on the reference host's services).
#define SCATTER_NS baseline
#include "runtime/containers.h"

#include <climits>
#include <cstring>
#include <vector>

#include "scatter_host/counting_allocator.h"
#include "scatter_host/lists.h"
#include "support/compare.h"

namespace scatter {
namespace {

using namespace scatter::baseline;

// An element of exactly N bytes: a byte array has no padding and an alignment of 1, so the tests
// can use sizes such as 12 or 68 that fall between powers of two.
template <size_t N>
struct Bytes {
    uint8_t b[N];
};

// Each test counts allocations from its own start and fails in TearDown if the host has recorded a
// memory problem. Lists local to a test body are destroyed before TearDown, so problems from their
// destruction count as well.
class Containers : public ::testing::Test {
protected:
    void SetUp() override {
        test::library();
        test::host().clear_memory_problems();
        // The host's counters outlive a single test, so mallocs() and frees() subtract this
        // snapshot; it must be taken before the test allocates.
        before_ = test::host().memory_stats();
    }
    void TearDown() override {
        EXPECT_EQ(test::host().memory_problems(), std::vector<std::string>{});
    }
    int64_t mallocs() const { return test::host().memory_stats().mallocs - before_.mallocs; }
    int64_t frees() const { return test::host().memory_stats().frees - before_.frees; }
    host::MemoryStats before_;
};

// The edges matter as much as the powers: 0 and -5 give 0, and (1 << 30) + 1 would need 2^31,
// which wraps to INT_MIN. Growth has to refuse that negative result, as
// FailedGrowthLeavesTheListAsItWas checks.
TEST(CeilPow2, RoundsUpInInt32) {
    const int32_t cases[][2] = {{0, 0},
                                {1, 1},
                                {2, 2},
                                {3, 4},
                                {5, 8},
                                {16, 16},
                                {17, 32},
                                {1 << 30, 1 << 30},
                                {-5, 0},
                                {INT_MIN, INT_MIN},
                                {(1 << 30) + 1, INT_MIN}};
    for (const auto& c : cases) EXPECT_EQ(ceil_pow2(c[0]), c[1]) << c[0];
}

// The minimum and the capacity are passed separately because the first add can end above the
// minimum, after rounding up or when the minimum is 0.
template <size_t N>
void expect_first_capacity(int32_t minimum, int32_t capacity) {
    EXPECT_EQ(min_list_items(int32_t(N)), minimum) << N << "-byte elements";
    host::List<Bytes<N>> list(test::host());
    Bytes<N> element{};
    element.b[0] = 7;
    ASSERT_TRUE(list_add(list.header(), element));
    EXPECT_EQ(list.capacity(), capacity) << N << "-byte elements";
    EXPECT_EQ(list.size(), 1);
    // Bytes<N> itself needs no alignment, so this shows that the list's block starts on a 64-byte
    // boundary whatever the element type.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(list.header().data) % 64, 0u);
    EXPECT_EQ(list.header().data[0].b[0], 7);
}

// The minimum is the number of whole elements in 64 bytes. For 12 bytes that is 64 / 12 = 5,
// rounded up to a capacity of 8; for 68 bytes it is 0, yet the first element still gets room for
// 1.
TEST_F(Containers, FirstElementGetsTheMinimumCapacity) {
    expect_first_capacity<1>(64, 64);
    expect_first_capacity<4>(16, 16);
    expect_first_capacity<12>(5, 8);
    expect_first_capacity<16>(4, 4);
    expect_first_capacity<24>(2, 2);
    expect_first_capacity<36>(1, 1);
    expect_first_capacity<60>(1, 1);
    expect_first_capacity<68>(0, 1);
    expect_first_capacity<80>(0, 1);
}

TEST_F(Containers, GrowthDoublesKeepsContentsAndReleasesTheOldBlock) {
    host::List<int32_t> list(test::host());
    for (int32_t i = 0; i < 16; ++i) ASSERT_TRUE(list_add(list.header(), i));
    EXPECT_EQ(list.capacity(), 16);
    EXPECT_EQ(mallocs(), 1);
    // Sixteen 4-byte items fill the first block, so the seventeenth forces the second allocation,
    // the copy and the one release.
    ASSERT_TRUE(list_add(list.header(), 16));
    EXPECT_EQ(list.capacity(), 32);
    EXPECT_EQ(mallocs(), 2);
    EXPECT_EQ(frees(), 1);
    std::vector<int32_t> expected(17);
    for (int32_t i = 0; i < 17; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(list.to_vector(), expected);
}

TEST_F(Containers, SameRoundedCapacityAllocatesNothing) {
    host::List<int32_t> list(test::host());
    list.reserve(32);
    const int32_t* data = list.header().data;
    const int64_t before = mallocs();
    // Each of these rounds up to 32, the present capacity, so the block must stay in place.
    for (int32_t requested : {17, 20, 32}) {
        ASSERT_TRUE(list_set_capacity(list.header(), requested));
        EXPECT_EQ(list.capacity(), 32);
        EXPECT_EQ(list.header().data, data);
    }
    EXPECT_EQ(mallocs(), before);
    // A capacity that is not a power of two is replaced even when larger than needed.
    host::List<int32_t> odd(test::host());
    odd.reserve(20);
    // The request for 3 is lifted to the 16-item minimum for 4-byte elements, and 16 differs from
    // 20.
    ASSERT_TRUE(list_set_capacity(odd.header(), 3));
    EXPECT_EQ(odd.capacity(), 16);
}

TEST_F(Containers, ResizeAndReserve) {
    host::List<float> list(test::host());
    ASSERT_TRUE(list_resize(list.header(), 5));
    EXPECT_EQ(list.size(), 5);
    EXPECT_EQ(list.capacity(), 16);
    EXPECT_EQ(list_reserve(list.header(), 40), 40);
    EXPECT_EQ(list.capacity(), 64);
    EXPECT_EQ(list.size(), 5);
    // Shrinking changes only the size; the 64-item block is kept.
    ASSERT_TRUE(list_resize(list.header(), 2));
    EXPECT_EQ(list.capacity(), 64);
}

TEST_F(Containers, CustomAllocatorIsReachedThroughTheTableOnly) {
    host::CountingAllocator custom;
    custom.register_with(test::host(), 70);
    {
        // The inner scope destroys the list before the final checks, so they also cover the
        // release of its last block.
        host::List<int32_t> list(test::host(), 70);
        for (int32_t i = 0; i < 100; ++i) ASSERT_TRUE(list_add(list.header(), i));
        EXPECT_EQ(list.capacity(), 128);
        EXPECT_EQ(custom.allocations(), 4);  // 16, 32, 64, 128
        EXPECT_EQ(custom.releases(), 3);
        EXPECT_EQ(list.to_vector()[99], 99);
    }
    EXPECT_EQ(mallocs(), 0);
    EXPECT_EQ(frees(), 0);
    EXPECT_EQ(custom.problems(true), std::vector<std::string>{});
}

// Forty adds pass through capacities 16, 32 and 64, and the two outgrown blocks are not handed
// back.
TEST_F(Containers, NeverFreedLabelIsNotReleased) {
    host::List<int32_t> list(test::host(), 1);
    for (int32_t i = 0; i < 40; ++i) ASSERT_TRUE(list_add(list.header(), i));
    EXPECT_EQ(mallocs(), 3);
    EXPECT_EQ(frees(), 0);
}

TEST_F(Containers, FailedGrowthLeavesTheListAsItWas) {
    host::List<int32_t> list(test::host());
    for (int32_t i = 0; i < 16; ++i) ASSERT_TRUE(list_add(list.header(), i));
    const ListHeader<int32_t> before = list.header();
    // The failure is armed again before each call because it covers a single allocation.
    test::host().fail_allocation(1);
    EXPECT_FALSE(list_add(list.header(), 16));
    test::host().fail_allocation(1);
    EXPECT_FALSE(list_resize(list.header(), 20));
    test::host().fail_allocation(1);
    // For this to need an allocation, the 10 must count from the 16 items held, 26 in all; 10
    // alone would fit the present block.
    EXPECT_EQ(list_reserve(list.header(), 10), 0);
    // Past the largest power-of-two capacity the list does not grow, nor lose its block.
    EXPECT_FALSE(list_set_capacity(list.header(), (1 << 30) + 1));
    EXPECT_FALSE(list_resize(list.header(), INT32_MAX));
    EXPECT_EQ(list.header().data, before.data);
    EXPECT_EQ(list.size(), 16);
    EXPECT_EQ(list.capacity(), 16);
    EXPECT_EQ(list.to_vector()[15], 15);
    ASSERT_TRUE(list_add(list.header(), 16));  // the next allocation succeeds again
    EXPECT_EQ(list.to_vector()[16], 16);
    // TearDown would otherwise fail on problems recorded during the refused requests.
    test::host().clear_memory_problems();
}

// One call serves both directions: a null pointer in the block asks for memory, a set pointer with
// 0 items releases it. The alignment is given as an exponent, so 7 means 2^7 = 128 bytes.
TEST_F(Containers, ReleaseWithItemsIsRefused) {
    AllocationBlock block{};
    block.items = 4;
    block.bytesPerItem = 4;
    block.log2Alignment = 7;
    block.allocator = {4, 0};
    ASSERT_EQ(try_allocation(block), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.pointer) % 128, 0u);
    EXPECT_EQ(block.allocatedItems, 4);
    void* allocated = block.pointer;
    EXPECT_EQ(try_allocation(block), -1);  // a release must ask for 0 items
    EXPECT_EQ(block.pointer, allocated);
    EXPECT_EQ(frees(), 0);
    block.items = 0;
    EXPECT_EQ(try_allocation(block), 0);
    EXPECT_EQ(block.pointer, nullptr);
    EXPECT_EQ(block.allocatedItems, 0);
    EXPECT_EQ(frees(), 1);
}

}  // namespace
}  // namespace scatter
