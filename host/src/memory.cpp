// The host heap behind Malloc and Free: aligned blocks with accounting, so that leaks,
// double frees and label mismatches of a job show up as test failures; and the keyed
// shared memory the allocator table lives in.
#include "memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace scatter::host::detail {

namespace {

std::string address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

bool power_of_two(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// At least the alignment of ordinary new, so every block suits any element type.
size_t effective_alignment(int64_t requested) {
    return std::max(size_t(requested), alignof(std::max_align_t));
}

// Fresh blocks hold a pattern, not zeros: a job must not rely on grown list elements
// being initialised.
constexpr unsigned char kFreshByte = 0xCD;

}  // namespace

Memory::~Memory() {
    for (auto& [p, b] : live_) ::operator delete(p, std::align_val_t(b.alignment));
    for (auto& [key, s] : shared_) ::operator delete(s.pointer, std::align_val_t(s.alignment));
}

void Memory::problem(std::string text) { problems_.push_back(std::move(text)); }

void* Memory::malloc(int64_t size, int32_t alignment, int32_t label) {
    std::lock_guard lock(mutex_);
    const std::string call = "Malloc(" + std::to_string(size) + ", alignment " +
                             std::to_string(alignment) + ", label " + std::to_string(label) + ")";
    auto refuse = [&](const std::string& why) -> void* {
        problem(call + ": " + why);
        ++stats_.failed_mallocs;
        return nullptr;
    };
    if (size < 0) return refuse("negative size");
    if (!power_of_two(alignment)) return refuse("the alignment is not a power of two");
    if (label < 0 || label >= kHostLabels)
        return refuse("the label is not a host allocator (0 to " + std::to_string(kHostLabels - 1) +
                      ")");
    if (failCountdown_ > 0 && --failCountdown_ == 0) {
        ++stats_.failed_mallocs;  // injected: not a problem of the caller
        return nullptr;
    }
    const size_t align = effective_alignment(alignment);
    // Size 0 still gets a block of its own, so every successful Malloc is a unique pointer.
    const size_t bytes = size == 0 ? 1 : size_t(size);
    void* p = ::operator new(bytes, std::align_val_t(align), std::nothrow);
    if (p == nullptr) return refuse("out of memory");
    std::memset(p, kFreshByte, bytes);
    live_[p] = Block{size, align, label, ++stats_.mallocs};
    freed_.erase(p);
    ++stats_.live_blocks;
    stats_.live_bytes += size;
    return p;
}

void Memory::free(void* pointer, int32_t label, bool hostRelease) {
    if (pointer == nullptr) return;  // like free(NULL)
    std::lock_guard lock(mutex_);
    const std::string call = "Free(" + address(pointer) + ", label " + std::to_string(label) + ")";
    const auto it = live_.find(pointer);
    if (it == live_.end()) {
        problem(call + (freed_.count(pointer) != 0 ? ": double free, the block was already freed"
                                                   : ": not a block this host allocated"));
        return;
    }
    const Block block = it->second;
    if (block.label != label)
        problem(call + ": the block was allocated with label " + std::to_string(block.label));
    else if (label == kNeverFreedLabel && !hostRelease)
        problem(call + ": blocks of label 1 are never passed to Free");
    live_.erase(it);
    freed_.insert(pointer);
    ::operator delete(pointer, std::align_val_t(block.alignment));
    ++stats_.frees;
    --stats_.live_blocks;
    stats_.live_bytes -= block.size;
}

MemoryStats Memory::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

std::vector<std::string> Memory::problems(bool includeLeaks) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out = problems_;
    if (includeLeaks) {
        std::vector<std::pair<int64_t, std::string>> leaks;
        for (const auto& [p, b] : live_) {
            if (b.label == kNeverFreedLabel) continue;
            leaks.emplace_back(b.serial, "leak: " + std::to_string(b.size) + " bytes, label " +
                                             std::to_string(b.label) + ", from Malloc #" +
                                             std::to_string(b.serial) + " at " + address(p));
        }
        std::sort(leaks.begin(), leaks.end());  // in allocation order, not hash order
        for (auto& [serial, text] : leaks) out.push_back(std::move(text));
    }
    return out;
}

void Memory::clear_problems() {
    std::lock_guard lock(mutex_);
    problems_.clear();
}

void Memory::fail_allocation(int k) {
    std::lock_guard lock(mutex_);
    failCountdown_ = k > 0 ? k : 0;
}

void* Memory::shared(const void* key16, uint32_t size, uint32_t alignment) {
    std::lock_guard lock(mutex_);
    std::array<uint8_t, 16> key;
    std::memcpy(key.data(), key16, key.size());
    auto describe = [&] {
        static const char* const hex = "0123456789abcdef";
        std::string k;
        for (uint8_t b : key) {
            k += hex[b >> 4];
            k += hex[b & 15];
        }
        return "GetOrCreateSharedMemory(key " + k + ", size " + std::to_string(size) +
               ", alignment " + std::to_string(alignment) + ")";
    };
    if (!power_of_two(alignment)) {
        problem(describe() + ": the alignment is not a power of two");
        return nullptr;
    }
    if (const auto it = shared_.find(key); it != shared_.end()) {
        const SharedBlock& s = it->second;
        if (s.size != size) {
            problem(describe() + ": the block of this key was created with size " +
                    std::to_string(s.size));
            // A smaller request can still be served by the existing block; a larger one not.
            return size < s.size ? s.pointer : nullptr;
        }
        if (reinterpret_cast<uintptr_t>(s.pointer) % alignment != 0) {
            problem(describe() + ": the existing block of this key is not aligned to that");
            return nullptr;
        }
        return s.pointer;
    }
    const size_t align = std::max(effective_alignment(alignment), size_t(64));
    void* p = ::operator new(size == 0 ? 1 : size, std::align_val_t(align), std::nothrow);
    if (p == nullptr) {
        problem(describe() + ": out of memory");
        return nullptr;
    }
    std::memset(p, 0, size);
    shared_[key] = SharedBlock{p, size, align};
    return p;
}

}  // namespace scatter::host::detail
