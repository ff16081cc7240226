// Host lists as the jobs grow them: allocation dispatch to the host's own allocators or to a
// registered custom allocator, and the capacity rules (a minimum of 64 bytes' worth of
// elements, then powers of two).
//
// Growth never loses data: when an allocation fails the list is left exactly as it was, and
// the appending helpers report that the element was not stored.
#pragma once

#include <cstdint>

#include "runtime/build.h"
#include "scatter/abi.h"

namespace scatter::SCATTER_NS {

// Runs one allocation or release request: the built-in rule for host allocators (index
// below 64), otherwise the allocator table entry of that index. 0 means success.
int32_t try_allocation(AllocationBlock& block);

// Next power of two of n (int32, arithmetic shifts): 0 for 0, n itself for a power of two.
constexpr int32_t ceil_pow2(int32_t n) {
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(n) - 1u);
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    return static_cast<int32_t>(static_cast<uint32_t>(x) + 1u);
}

constexpr int32_t min_list_items(int32_t elementSize) { return 64 / elementSize; }

// The largest capacity the power-of-two rounding can give in int32; a list asked to grow past
// it does not grow (ceilPow2 would wrap to INT32_MIN and the block would be released).
inline constexpr int32_t kLargestListCapacity = int32_t(1) << 30;

constexpr uint8_t log2_of(uint32_t v) {
    uint8_t r = 0;
    while (v > 1) {
        v >>= 1;
        ++r;
    }
    return r;
}

// The untyped list operations; elementAlignLog2 is the log2 of the element type's alignment,
// used when a block is released.
struct RawList {
    void* data;
    int32_t length;
    int32_t capacity;
    AllocatorRef allocator;
};
static_assert(sizeof(RawList) == sizeof(ListHeader<float>));

// Replaces the data block by one of newCapacity elements, keeping min(capacity, newCapacity)
// elements. Returns false, changing nothing, when the new block cannot be had.
bool list_reallocate(RawList& list, int32_t elementSize, uint8_t elementAlignLog2,
                     int32_t newCapacity);
// ceilPow2(max(requested, minimum items)); nothing happens when that is the current capacity.
// A request above kLargestListCapacity fails, changing nothing.
bool list_set_capacity(RawList& list, int32_t elementSize, uint8_t elementAlignLog2,
                       int32_t requested);

template <class T>
inline RawList& raw(ListHeader<T>& list) {
    return reinterpret_cast<RawList&>(list);
}

template <class T>
inline bool list_set_capacity(ListHeader<T>& list, int32_t requested) {
    return list_set_capacity(raw(list), int32_t(sizeof(T)), log2_of(alignof(T)), requested);
}

// Room for k more elements, growing a list that lacks it to ceilPow2(length + k) (at least
// the minimum). Returns false, the list unchanged, when the growth failed.
template <class T>
inline bool list_make_room(ListHeader<T>& list, int32_t k) {
    const int32_t n =
        static_cast<int32_t>(static_cast<uint32_t>(list.length) + static_cast<uint32_t>(k));
    return n <= list.capacity || list_set_capacity(list, n);
}

// Appends one element, growing first when full. Returns false (element not stored, list
// unchanged) when the growth failed.
template <class T>
inline bool list_add(ListHeader<T>& list, const T& element) {
    if (!list_make_room(list, 1)) return false;
    list.data[list.length] = element;
    list.length += 1;
    return true;
}

// Sets the length, growing first when needed; new elements are not initialised. Returns
// false, leaving the list as it was, when the growth failed.
template <class T>
inline bool list_resize(ListHeader<T>& list, int32_t newLength) {
    if (newLength > list.capacity && !list_set_capacity(list, newLength)) return false;
    list.length = newLength;
    return true;
}

// Room for k more elements before a bulk append: capacity max(capacity, length + k).
// Returns how many of the k elements fit afterwards (k unless the growth failed).
template <class T>
inline int32_t list_reserve(ListHeader<T>& list, int32_t k) {
    const int32_t wanted =
        static_cast<int32_t>(static_cast<uint32_t>(list.length) + static_cast<uint32_t>(k));
    list_set_capacity(list, list.capacity > wanted ? list.capacity : wanted);
    const int32_t room = list.capacity - list.length;
    return room < k ? room : k;
}

void byte_fill(void* destination, uint8_t value, size_t count);
void byte_copy(void* destination, const void* source, size_t count);

}  // namespace scatter::SCATTER_NS
