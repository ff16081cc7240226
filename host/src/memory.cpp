// The host heap behind Malloc and Free: aligned blocks with accounting, so that leaks,
// double frees and label mismatches of a job show up as test failures; and the keyed
// shared memory the allocator table lives in.
#include "memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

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

// Fresh small blocks hold a pattern, not zeros: a job must not rely on grown list elements
// being initialised (large ones are left as the pool finds them, below).
constexpr unsigned char kFreshByte = 0xCD;

// ---- The large-block pool -----------------------------------------------------------------
//
// A list of a few million candidates is megabytes of fresh pages, and a pass makes and drops
// many of them: the kernel zeroing and mapping them page by page took a third of a dense
// pass's processor time. Blocks from kLargeBlock up are therefore mapped pages kept after
// Free for the next large Malloc: a request takes the smallest kept block that holds it (the
// rest stays kept), or else the largest kept block moved, pages and all, to the front of a
// bigger range, so only the bytes beyond it are new. Large blocks get no fresh pattern: a
// page nobody writes then costs nothing (a list grown to twice its length leaves up to half
// its block untouched), so they hold an earlier block's contents or the kernel's zeros.
// Small blocks, which the tests' lists are, keep the pattern. (Huge pages were tried: on a
// virtual machine the kernel's zeroing of fresh huge pages made the pass slower, not faster.)

#if defined(__SANITIZE_ADDRESS__)
#define SCATTER_HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCATTER_HOST_ASAN 1
#endif
#endif

#ifdef SCATTER_HOST_ASAN
// AddressSanitizer finds writes past a block only in its own heap: no pool there.
constexpr bool kPool = false;
#else
constexpr bool kPool = true;
#endif

constexpr size_t kLargeBlock = size_t(1) << 20;
constexpr size_t kGrain = size_t(64) << 10;  // what blocks are rounded to
constexpr size_t kMaxPoolAlignment = 4096;   // what mapped pages are aligned to at least
constexpr size_t kCacheLimit = size_t(4) << 30;

size_t round_up(size_t v, size_t grain) { return (v + grain - 1) / grain * grain; }

void unmap_pages(void* p, size_t bytes);

// Returns the pool's pages when the host goes. A dense pass keeps most of a gigabyte, and
// the kernel frees it page by page: on several threads (Linux lets unmappings of different
// ranges free their pages side by side) that is a small part of the process's last moments
// instead of a tenth of its time. A block is unmapped whole (Windows releases only whole
// reservations) and the blocks are dealt out largest first to the least loaded thread.
void unmap_all(std::vector<std::pair<void*, size_t>>& blocks) {
    size_t total = 0;
    for (const auto& b : blocks) total += b.second;
    const size_t threads =
        std::min<size_t>({8, std::max(1u, std::thread::hardware_concurrency()), total >> 26});
    if (threads <= 1) {
        for (const auto& [p, bytes] : blocks) unmap_pages(p, bytes);
        return;
    }
    std::sort(blocks.begin(), blocks.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::vector<std::pair<void*, size_t>>> shares(threads);
    std::vector<size_t> load(threads, 0);
    for (const auto& b : blocks) {
        const size_t k = size_t(std::min_element(load.begin(), load.end()) - load.begin());
        shares[k].push_back(b);
        load[k] += b.second;
    }
    std::vector<std::thread> pool;
    for (size_t k = 1; k < threads; ++k)
        pool.emplace_back([&share = shares[k]] {
            for (const auto& [p, bytes] : share) unmap_pages(p, bytes);
        });
    for (const auto& [p, bytes] : shares[0]) unmap_pages(p, bytes);
    for (std::thread& t : pool) t.join();
}

#ifdef _WIN32
// Windows releases a reservation only whole: kept blocks are neither split nor moved.
constexpr bool kSplitAndMove = false;
void* map_pages(size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
void unmap_pages(void* p, size_t) { VirtualFree(p, 0, MEM_RELEASE); }
void* move_pages(void*, size_t, size_t) { return nullptr; }  // never called
#else
constexpr bool kSplitAndMove = true;
void* map_pages(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
void unmap_pages(void* p, size_t bytes) { munmap(p, bytes); }
// A range of `bytes` whose front holds the `kept` bytes of pages at `old` (moved, not
// copied: the page tables change hands). Null if the system refuses; the old pages are gone
// either way.
void* move_pages(void* old, size_t kept, size_t bytes) {
    void* p = map_pages(bytes);
    if (p == nullptr) {
        unmap_pages(old, kept);
        return nullptr;
    }
    if (mremap(old, kept, kept, MREMAP_MAYMOVE | MREMAP_FIXED, p) != MAP_FAILED) return p;
    // A kept block made of several mappings (one moved before, with its new tail) moves a
    // grain at a time; every mapping boundary of the pool falls on one.
    for (size_t at = 0; at < kept; at += kGrain) {
        if (mremap(static_cast<char*>(old) + at, kGrain, kGrain, MREMAP_MAYMOVE | MREMAP_FIXED,
                   static_cast<char*>(p) + at) == MAP_FAILED) {
            unmap_pages(old, kept);  // what is left of it
            unmap_pages(p, bytes);
            return nullptr;
        }
    }
    return p;
}
#endif

}  // namespace

void* Memory::take_pages(size_t bytes, size_t* mapped) {
    const size_t need = round_up(bytes, kGrain);
    char* p = nullptr;
    size_t old = 0;  // bytes at the front that come from a kept block
    if (auto it = cached_.lower_bound(need);
        it != cached_.end() && (kSplitAndMove || it->first <= 2 * need)) {
        const size_t size = it->first;
        p = static_cast<char*>(it->second);
        cached_.erase(it);
        cachedBytes_ -= size;
        if (kSplitAndMove && size > need) {
            cached_.emplace(size - need, p + need);
            cachedBytes_ += size - need;
            old = need;
        } else {
            old = size;
        }
    } else if (kSplitAndMove && !cached_.empty()) {
        const auto largest = std::prev(cached_.end());
        const size_t size = largest->first;
        void* const from = largest->second;
        cached_.erase(largest);
        cachedBytes_ -= size;
        p = static_cast<char*>(move_pages(from, size, need));
        old = p != nullptr ? size : 0;
    }
    if (p == nullptr) {
        p = static_cast<char*>(map_pages(need));
        if (p == nullptr) return nullptr;
    }
    *mapped = old > need ? old : need;
    return p;
}

void Memory::keep_pages(void* pointer, size_t mapped) {
    if (cachedBytes_ + mapped > kCacheLimit) {
        unmap_pages(pointer, mapped);
        return;
    }
    cached_.emplace(mapped, pointer);
    cachedBytes_ += mapped;
}

Memory::~Memory() {
    std::vector<std::pair<void*, size_t>> mapped;
    for (auto& [p, b] : live_) {
        if (b.mapped != 0)
            mapped.emplace_back(p, b.mapped);
        else
            ::operator delete(p, std::align_val_t(b.alignment));
    }
    for (auto& [size, p] : cached_) mapped.emplace_back(p, size);
    unmap_all(mapped);
    for (auto& [key, s] : shared_) ::operator delete(s.pointer, std::align_val_t(s.alignment));
}

void Memory::problem(std::string text) { problems_.push_back(std::move(text)); }

void* Memory::malloc(int64_t size, int32_t alignment, int32_t label) {
    std::lock_guard lock(mutex_);
    auto refuse = [&](const std::string& why) -> void* {
        problem("Malloc(" + std::to_string(size) + ", alignment " + std::to_string(alignment) +
                ", label " + std::to_string(label) + "): " + why);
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
    void* p = nullptr;
    size_t mapped = 0;
    if (kPool && bytes >= kLargeBlock && align <= kMaxPoolAlignment) {
        p = take_pages(bytes, &mapped);
    } else {
        p = ::operator new(bytes, std::align_val_t(align), std::nothrow);
        if (p != nullptr) std::memset(p, kFreshByte, bytes);
    }
    if (p == nullptr) return refuse("out of memory");
    live_[p] = Block{size, align, label, ++stats_.mallocs, mapped};
    freed_.erase(p);
    ++stats_.live_blocks;
    stats_.live_bytes += size;
    return p;
}

void Memory::free(void* pointer, int32_t label, bool hostRelease) {
    if (pointer == nullptr) return;  // like free(NULL)
    std::lock_guard lock(mutex_);
    auto call = [&] {
        return "Free(" + address(pointer) + ", label " + std::to_string(label) + ")";
    };
    const auto it = live_.find(pointer);
    if (it == live_.end()) {
        problem(call() + (freed_.count(pointer) != 0 ? ": double free, the block was already freed"
                                                     : ": not a block this host allocated"));
        return;
    }
    const Block block = it->second;
    if (block.label != label)
        problem(call() + ": the block was allocated with label " + std::to_string(block.label));
    else if (label == kNeverFreedLabel && !hostRelease)
        problem(call() + ": blocks of label 1 are never passed to Free");
    live_.erase(it);
    freed_.insert(pointer);
    if (block.mapped != 0)
        keep_pages(pointer, block.mapped);
    else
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
