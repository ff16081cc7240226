// CountingAllocator: a custom allocator that a test registers in the allocator table, to
// see a list grow through it (and never through Malloc or Free).
#include "scatter_host/counting_allocator.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "scatter_host/host.h"

namespace scatter::host {

namespace {
std::string address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}
}  // namespace

// Touches the host only while the one it registered with is still alive. The id is compared as
// well as the address, because a later Host can be constructed at the same address.
CountingAllocator::~CountingAllocator() {
    if (host_ != nullptr && Host::current_or_null() == host_ && host_->id() == hostId_) {
        const AllocatorTableEntry entry = host_->allocator_table()[index_];
        // Clears the entry only if it still names this object; another allocator registered at the
        // same index since then keeps its place.
        if (entry.function == &try_function && entry.state == this)
            host_->unregister_allocator(index_);
    }
    // Blocks nobody released are freed here, each with its recorded alignment, since aligned
    // delete must get the alignment that new was given.
    for (auto& [p, b] : live_) ::operator delete(p, std::align_val_t(b.alignment));
}

// The table entry comes first: if register_allocator throws on a bad index, host_, hostId_ and
// index_ stay as they were.
void CountingAllocator::register_with(Host& host, uint16_t index) {
    host.register_allocator(index, &try_function, this);
    std::lock_guard lock(mutex_);
    host_ = &host;
    hostId_ = host.id();
    index_ = index;
}

int32_t CountingAllocator::try_function(void* state, AllocationBlock* block) {
    if (state == nullptr || block == nullptr) return -1;
    return static_cast<CountingAllocator*>(state)->handle(*block);
}

// One entry point for two requests: a null pointer asks for a block, a pointer with 0 items gives
// one back. Returns 0 when served and -1 when refused. The lock is held throughout, which also
// covers what refuse appends.
int32_t CountingAllocator::handle(AllocationBlock& b) {
    std::lock_guard lock(mutex_);
    const std::string call = "allocator " + std::to_string(b.allocator.index) + ": ";
    auto refuse = [&](const std::string& why) {
        problems_.push_back(call + why);
        return -1;
    };
    // A wrong index is only noted; the request is still served. Before register_with has set host_
    // there is no index to compare with.
    if (host_ != nullptr && b.allocator.index != index_)
        problems_.push_back(call + "request addressed to index " +
                            std::to_string(b.allocator.index) + ", registered as " +
                            std::to_string(index_));
    if (b.pointer == nullptr) {
        if (b.items <= 0 || b.bytesPerItem <= 0)
            return refuse("allocation of " + std::to_string(b.items) + " items of " +
                          std::to_string(b.bytesPerItem) + " bytes");
        if (b.log2Alignment > 16)
            return refuse("alignment 2^" + std::to_string(b.log2Alignment) + " is not plausible");
        // With a countdown of 2, the first valid request lowers it to 1 and succeeds, the second
        // reaches 0 and is refused without a recorded problem; later ones succeed again.
        if (failCountdown_ > 0 && --failCountdown_ == 0) return -1;
        const size_t alignment = std::max(size_t(1) << b.log2Alignment, alignof(std::max_align_t));
        // Widened before multiplying: 70000 items of 70000 bytes would overflow a 32-bit product.
        const size_t bytes = size_t(b.items) * size_t(b.bytesPerItem);
        void* p = ::operator new(bytes, std::align_val_t(alignment), std::nothrow);
        if (p == nullptr) return refuse("out of memory for " + std::to_string(bytes) + " bytes");
        live_[p] = Block{b.items, b.bytesPerItem, alignment};
        ++allocations_;
        b.pointer = p;
        b.allocatedItems = b.items;
        return 0;
    }
    if (b.items != 0)
        return refuse("a request with a pointer and " + std::to_string(b.items) +
                      " items (only allocation or release exist)");
    const auto it = live_.find(b.pointer);
    // A second release of the same block ends here, because the first one erased it from live_;
    // the memory is not touched.
    if (it == live_.end()) return refuse("release of " + address(b.pointer) + ", not a live block");
    const Block block = it->second;
    // Size mismatches are recorded but do not stop the release, which relies on the stored block
    // and not on the caller's figures.
    if (b.allocatedItems != block.items)
        problems_.push_back(call + "release of " + address(b.pointer) + " says " +
                            std::to_string(b.allocatedItems) + " items; it was allocated with " +
                            std::to_string(block.items));
    if (b.bytesPerItem != block.bytesPerItem)
        problems_.push_back(
            call + "release of " + address(b.pointer) + " says " + std::to_string(b.bytesPerItem) +
            " bytes per item; it was allocated with " + std::to_string(block.bytesPerItem));
    live_.erase(it);
    ::operator delete(b.pointer, std::align_val_t(block.alignment));
    ++releases_;
    b.pointer = nullptr;
    b.allocatedItems = 0;
    return 0;
}

int64_t CountingAllocator::allocations() const {
    std::lock_guard lock(mutex_);
    return allocations_;
}
int64_t CountingAllocator::releases() const {
    std::lock_guard lock(mutex_);
    return releases_;
}
int64_t CountingAllocator::live_blocks() const {
    std::lock_guard lock(mutex_);
    return int64_t(live_.size());
}

std::vector<std::string> CountingAllocator::problems(bool include_leaks) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out = problems_;
    // Leaks are worked out from live_ at each call and never stored, so a block released later
    // drops out of the next report.
    if (include_leaks)
        for (const auto& [p, b] : live_)
            out.push_back("leak: " + std::to_string(b.items) + " items of " +
                          std::to_string(b.bytesPerItem) + " bytes at " + address(p));
    return out;
}

void CountingAllocator::fail_allocation(int k) {
    std::lock_guard lock(mutex_);
    failCountdown_ = k > 0 ? k : 0;
}

}  // namespace scatter::host
