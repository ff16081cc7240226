// A ready-made custom allocator for the shared allocator table: allocates and releases with
// aligned new/delete, following the AllocationBlock contract, and counts and checks what it
// is asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "scatter/abi.h"

namespace scatter::host {

class Host;

class CountingAllocator {
public:
    CountingAllocator() = default;
    // Unregisters itself from the Host it was registered with (if that Host still lives)
    // and releases the blocks still allocated.
    ~CountingAllocator();
    // Its address is the state pointer in the table: neither copied nor moved.
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;

    // The AllocatorTryFunction; `state` is the CountingAllocator.
    //  - pointer null: allocate items × bytesPerItem at 1 << log2Alignment; sets pointer and
    //    allocatedItems, returns 0 (−1 on failure, pointer left null).
    //  - pointer set, items 0: release; sets pointer null and allocatedItems 0, returns 0.
    //  - anything else is misuse: recorded, refused with −1, nothing changed.
    static int32_t try_function(void* state, AllocationBlock* block);
    void* state() { return this; }

    // Registers try_function with this allocator as state under `index` (64 to 32767); the
    // allocator then also checks that requests address that index.
    void register_with(Host& host, uint16_t index);

    int64_t allocations() const;
    int64_t releases() const;
    int64_t live_blocks() const;
    // Misuse seen so far, and with include_leaks one line per block still allocated.
    std::vector<std::string> problems(bool include_leaks = false) const;
    // The k-th next allocation (1 = the next) fails; k <= 0 clears it.
    void fail_allocation(int k);

private:
    struct Block {
        int32_t items;
        int32_t bytesPerItem;
        size_t alignment;
    };
    int32_t handle(AllocationBlock& block);

    mutable std::mutex mutex_;
    std::unordered_map<void*, Block> live_;
    std::vector<std::string> problems_;
    int64_t allocations_ = 0;
    int64_t releases_ = 0;
    int failCountdown_ = 0;
    Host* host_ = nullptr;
    uint64_t hostId_ = 0;
    uint16_t index_ = 0;
};

}  // namespace scatter::host
