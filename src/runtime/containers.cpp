/*
 * Grows, shrinks and releases the storage of untyped lists through the host's allocators. A
 * capacity request is first rounded, then a new block is obtained, the old contents copied and the
 * old block released. Allocation and release share one entry point, which reads the direction from
 * the request block itself and goes either to the host's malloc and free or to a function in the
 * allocator table.
 */
#include "runtime/containers.h"

#include "runtime/host_calls.h"

namespace scatter::SCATTER_NS {

namespace {
constexpr uint16_t kNeverFreedLabel = 1;  // blocks of this host allocator are never released

// A null pointer asks for a new block; a non-null one with zero bytes asks for release. A non-null
// pointer with a nonzero size is refused with -1, so resizing in place is not offered here.
int32_t builtin_allocator_try(AllocationBlock& block) {
    const int32_t label = block.allocator.index;
    const int32_t bytes = static_cast<int32_t>(static_cast<uint32_t>(block.items) *
                                               static_cast<uint32_t>(block.bytesPerItem));
    if (block.pointer != nullptr) {
        if (bytes != 0) return -1;
        if (label != kNeverFreedLabel) rt::engine_calls.free(block.pointer, label);
        block.pointer = nullptr;
        block.allocatedItems = 0;
        return 0;
    }
    // The mask keeps the shift defined. Log2 of 4 gives 16, raised to 64; 7 gives 128 and stays.
    int32_t alignment = static_cast<int32_t>(1u << (block.log2Alignment & 31));
    if (alignment < 64) alignment = 64;
    block.pointer = rt::engine_calls.malloc(static_cast<int64_t>(bytes), alignment, label);
    block.allocatedItems = block.items;
    return block.pointer == nullptr ? -1 : 0;
}
}  // namespace

int32_t try_allocation(AllocationBlock& block) {
    if (block.allocator.index < kFirstCustomAllocator) return builtin_allocator_try(block);
    const AllocatorTableEntry& entry = rt::allocator_table[block.allocator.index];
    return entry.function(entry.state, &block);
}

bool list_reallocate(RawList& list, int32_t elementSize, uint8_t elementAlignLog2,
                     int32_t newCapacity) {
    void* fresh = nullptr;
    if (newCapacity >= 1) {
        AllocationBlock request{};
        request.items = newCapacity;
        request.allocator = list.allocator;
        request.bytesPerItem = elementSize;
        request.log2Alignment = 6;
        // A failed allocation keeps the old block and its contents: nothing is lost and
        // nothing is written through a null pointer.
        if (try_allocation(request) != 0 || request.pointer == nullptr) return false;
        fresh = request.pointer;
        if (list.capacity > 0) {
            // Copies by capacity, not length: going from 16 to 8 items keeps the first 8.
            const int32_t kept = list.capacity < newCapacity ? list.capacity : newCapacity;
            byte_copy(fresh, list.data, size_t(uint32_t(kept)) * size_t(uint32_t(elementSize)));
        }
    }
    if (list.data != nullptr) {
        AllocationBlock release{};
        release.pointer = list.data;
        // Zero items with a pointer set is what marks this request as a release.
        release.items = 0;
        release.allocator = list.allocator;
        release.bytesPerItem = elementSize;
        release.allocatedItems = list.capacity;
        release.log2Alignment = elementAlignLog2;
        try_allocation(release);
    }
    list.data = fresh;
    list.capacity = newCapacity;
    // After shrinking, length must not exceed capacity.
    if (list.length > newCapacity) list.length = newCapacity;
    return true;
}

bool list_set_capacity(RawList& list, int32_t elementSize, uint8_t elementAlignLog2,
                       int32_t requested) {
    if (requested > kLargestListCapacity) return false;
    const int32_t minimum = min_list_items(elementSize);
    const int32_t capacity = ceil_pow2(requested > minimum ? requested : minimum);
    // Compared after rounding, so a request that rounds to the present capacity leaves the block
    // and its address alone.
    if (capacity == list.capacity) return true;
    return list_reallocate(list, elementSize, elementAlignLog2, capacity);
}

void byte_fill(void* destination, uint8_t value, size_t count) {
    __builtin_memset(destination, value, count);
}

void byte_copy(void* destination, const void* source, size_t count) {
    __builtin_memcpy(destination, source, count);
}

}  // namespace scatter::SCATTER_NS
