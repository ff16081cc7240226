// Host memory: the labelled Malloc/Free heap with its accounting, and keyed shared memory.
// Large blocks are mapped pages kept after Free and handed out again, so that a pass which
// allocates and drops big lists pays the kernel's page faults once, not for every list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "scatter_host/host.h"

namespace scatter::host::detail {

inline constexpr int32_t kHostLabels = 64;      // labels 0..63 are the host's own allocators
inline constexpr int32_t kNeverFreedLabel = 1;  // the library never passes these blocks to Free

class Memory {
public:
    Memory() = default;
    ~Memory();  // releases every block still live, and all shared memory
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    void* malloc(int64_t size, int32_t alignment, int32_t label);
    // hostRelease: the host's own release, which may free label-1 blocks.
    void free(void* pointer, int32_t label, bool hostRelease);

    MemoryStats stats() const;
    std::vector<std::string> problems(bool includeLeaks) const;
    void clear_problems();
    void fail_allocation(int k);

    void* shared(const void* key16, uint32_t size, uint32_t alignment);

private:
    struct Block {
        int64_t size;
        size_t alignment;
        int32_t label;
        int64_t serial;  // which Malloc made it, for leak reports
        size_t mapped;   // bytes of pages from the large-block pool; 0: from operator new
    };
    struct SharedBlock {
        void* pointer;
        uint32_t size;
        size_t alignment;
    };

    void problem(std::string text);  // mutex_ held
    // The large-block pool (mutex_ held): `*mapped` bytes of pages, at least `bytes`, from
    // freed blocks (with their old contents) and fresh pages. Null if the system refuses.
    void* take_pages(size_t bytes, size_t* mapped);
    void keep_pages(void* pointer, size_t mapped);

    mutable std::mutex mutex_;
    std::unordered_map<void*, Block> live_;
    std::unordered_set<void*> freed_;  // released addresses not handed out again
    std::vector<std::string> problems_;
    MemoryStats stats_;
    int failCountdown_ = 0;
    std::map<std::array<uint8_t, 16>, SharedBlock> shared_;
    std::multimap<size_t, void*> cached_;  // freed large blocks by mapped size, kept mapped
    size_t cachedBytes_ = 0;
};

}  // namespace scatter::host::detail
