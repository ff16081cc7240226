// The allocation side of the host's list builder, done the way the library grows a list:
// host labels through Malloc/Free with 64-byte blocks, custom indices through the table.
#include "scatter_host/lists.h"

#include <limits>

namespace scatter::host::detail {

int32_t checked_length(size_t size) {
    // 2147483647 is the largest size accepted; one more would turn negative in the cast.
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        throw HostError(HostErrorCode::bad_argument,
                        "view: " + std::to_string(size) + " elements do not fit an int32 length");
    return int32_t(size);
}

void check_list_allocator(Host& host, uint16_t index) {
    // Indices below the first custom one belong to the host's heap and need no entry. The bound
    // that follows must come before the table is read.
    if (index < kFirstCustomAllocator) return;
    if (index >= kAllocatorTableEntries)
        throw HostError(HostErrorCode::bad_argument,
                        "List: allocator index " + std::to_string(index) + " is past the table");
    if (host.allocator_table()[index].function == nullptr)
        throw HostError(
            HostErrorCode::bad_argument,
            "List: no custom allocator is registered at index " + std::to_string(index));
}

void* list_allocate(Host& host, AllocatorRef allocator, int32_t items, int32_t bytesPerItem) {
    const std::string what = "List: allocating " + std::to_string(items) + " items of " +
                             std::to_string(bytesPerItem) + " bytes from allocator " +
                             std::to_string(allocator.index);
    // Multiplied in 64 bits so the limit can be tested: 50000000 items of 48 bytes make
    // 2400000000, which is refused instead of wrapping.
    const int64_t bytes = int64_t(items) * bytesPerItem;
    if (bytes > std::numeric_limits<int32_t>::max())
        throw HostError(HostErrorCode::out_of_memory,
                        what + ": more bytes than a list block can hold");
    void* p = nullptr;
    if (allocator.index < kFirstCustomAllocator) {
        // The index itself serves as the heap label, and list_release must pass the same one.
        p = host.malloc(bytes, 64, allocator.index);
    } else {
        // Checked again at each allocation, because the index may have been unregistered since the
        // list was made.
        check_list_allocator(host, allocator.index);
        const AllocatorTableEntry entry = host.allocator_table()[allocator.index];
        // Starting from zero leaves the pointer null and allocatedItems 0, which marks a request
        // for a new block.
        AllocationBlock block{};
        block.items = items;
        block.allocator = allocator;
        block.bytesPerItem = bytesPerItem;
        // 2 to the 6th is 64, the same alignment as the heap branch.
        block.log2Alignment = 6;
        // A nonzero result is a refusal whatever the pointer holds, and success with a null
        // pointer is refused below as well.
        if (entry.function(entry.state, &block) != 0)
            p = nullptr;
        else
            p = block.pointer;
    }
    if (p == nullptr)
        throw HostError(HostErrorCode::out_of_memory, what + ": the allocator refused");
    return p;
}

void list_release(Host& host, AllocatorRef allocator, void* data, int32_t items,
                  int32_t bytesPerItem, uint8_t log2Alignment) {
    if (allocator.index < kFirstCustomAllocator) {
        host.release(data, allocator.index);
        return;
    }
    const AllocatorTableEntry entry = host.allocator_table()[allocator.index];
    if (entry.function == nullptr) return;  // unregistered since: nothing to release through
    // The mirror of the allocation: items stays 0 while the old pointer and allocatedItems are
    // filled in, which asks for the block to be freed.
    AllocationBlock block{};
    block.pointer = data;
    block.allocator = allocator;
    block.bytesPerItem = bytesPerItem;
    block.allocatedItems = items;
    block.log2Alignment = log2Alignment;
    // The result is dropped, as the list gives up the block either way.
    entry.function(entry.state, &block);
}

}  // namespace scatter::host::detail
