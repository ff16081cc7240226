// Host memory: the labelled Malloc/Free heap with its accounting, and keyed shared memory.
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
    };
    struct SharedBlock {
        void* pointer;
        uint32_t size;
        size_t alignment;
    };

    void problem(std::string text);  // mutex_ held

    mutable std::mutex mutex_;
    std::unordered_map<void*, Block> live_;
    std::unordered_set<void*> freed_;  // released addresses not handed out again
    std::vector<std::string> problems_;
    MemoryStats stats_;
    int failCountdown_ = 0;
    std::map<std::array<uint8_t, 16>, SharedBlock> shared_;
};

}  // namespace scatter::host::detail
