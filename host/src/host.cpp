// The Host object: the one living instance the services reach, and what it owns (the worker
// pool, the heap and shared memory).
#include "scatter_host/host.h"

#include <cstdio>
#include <thread>

#include "memory.h"
#include "scatter/exports.h"
#include "scheduler.h"

namespace scatter::host {

namespace {

// The resolver is a plain C function, so the services find their Host through this.
std::atomic<Host*> g_current{nullptr};
// Starts at 1, so that 0 in a library's initializedHost can mean no host.
std::atomic<uint64_t> g_nextId{1};

// Each line brings its own leading break, so the result follows straight after a colon.
std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += "\n  " + line;
    return out;
}

}  // namespace

int default_worker_count() {
    const unsigned n = std::thread::hardware_concurrency();
    // The standard lets hardware_concurrency return 0 when the number is unknown, and the
    // constructor refuses 0 workers.
    return n == 0 ? 1 : int(n);
}

Host::Host(int workers) : id_(g_nextId.fetch_add(1)) {
    // Tested before the process-wide pointer is claimed, so this throw has nothing to undo.
    if (workers < 1)
        throw HostError(HostErrorCode::bad_argument,
                        "Host: " + std::to_string(workers) + " workers; at least 1 is needed");
    Host* expected = nullptr;
    // Test and claim are one atomic step: of two threads constructing a Host at once, just one
    // finds null and the other throws.
    if (!g_current.compare_exchange_strong(expected, this))
        throw HostError(HostErrorCode::no_host,
                        "Host: another Host is alive; there is one per process, because the "
                        "services reach it through a process-wide pointer");
    try {
        memory_ = std::make_unique<detail::Memory>();
        scheduler_ = std::make_unique<detail::Scheduler>(workers);
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so the claim is given back
        // here. Without this, each later Host would be refused as a second one.
        g_current.store(nullptr);
        throw;
    }
}

Host::~Host() {
    // The scheduler goes first, while the pointer and the heap are still in place for anything
    // that runs as it shuts down. The heap must last until its problems are read below.
    scheduler_.reset();
    g_current.store(nullptr);
    // A destructor cannot throw: what nobody checked is at least said.
    const std::vector<std::string> problems = memory_->problems(true);
    if (!problems.empty())
        std::fprintf(stderr, "scatter host: shutting down with memory problems:%s\n",
                     join(problems).c_str());
}

// Neither this nor current_or_null keeps the Host alive, so the caller must make sure it is not
// destroyed while in use.
Host& Host::current() {
    Host* h = g_current.load(std::memory_order_acquire);
    if (h == nullptr)
        throw HostError(HostErrorCode::no_host,
                        "no Host is alive; construct a scatter::host::Host first");
    return *h;
}

Host* Host::current_or_null() noexcept { return g_current.load(std::memory_order_acquire); }

int Host::workers() const { return scheduler_->workers(); }

void Host::run_parallel(JobEntry entry, void* record, int32_t count, const Schedule& schedule) {
    scheduler_->run(entry, record, count, schedule);
}

void Host::run_single(JobEntry entry, void* record) {
    if (entry == nullptr)
        throw HostError(HostErrorCode::bad_argument, "run_single: the job entry is null");
    // A single-shot job has no index range, so it gets the record alone and null or zero for the
    // rest.
    entry(record, nullptr, nullptr, nullptr, 0);
}

void* Host::malloc(int64_t size, int32_t alignment, int32_t label) {
    return memory_->malloc(size, alignment, label);
}
// free and release differ just in the last flag passed on; the list code gives its blocks back
// through release.
void Host::free(void* pointer, int32_t label) { memory_->free(pointer, label, false); }
void Host::release(void* pointer, int32_t label) { memory_->free(pointer, label, true); }
MemoryStats Host::memory_stats() const { return memory_->stats(); }
std::vector<std::string> Host::memory_problems(bool include_leaks) const {
    return memory_->problems(include_leaks);
}
void Host::clear_memory_problems() { memory_->clear_problems(); }
void Host::fail_allocation(int k) { memory_->fail_allocation(k); }

void Host::check_memory(bool include_leaks) const {
    const std::vector<std::string> problems = memory_->problems(include_leaks);
    if (!problems.empty())
        throw HostError(HostErrorCode::memory_problem, "memory problems:" + join(problems));
}

void* Host::shared_memory(const void* key16, uint32_t size, uint32_t alignment) {
    if (key16 == nullptr)
        throw HostError(HostErrorCode::bad_argument, "shared_memory: the key is null");
    return memory_->shared(key16, size, alignment);
}

// The table lives in shared memory under a fixed key, not in a field, so each call asks for it
// again. Null is turned into a throw, with the last recorded problem as its reason.
AllocatorTableEntry* Host::allocator_table() {
    void* table =
        memory_->shared(kAllocatorTableKey, kAllocatorTableBytes, kAllocatorTableAlignment);
    if (table == nullptr)
        throw HostError(HostErrorCode::out_of_memory,
                        "allocator_table: " + memory_problems().back());
    return static_cast<AllocatorTableEntry*>(table);
}

void Host::register_allocator(uint16_t index, AllocatorTryFunction function, void* state) {
    // Indices below the first custom one are labels for the host's own heap and never reach the
    // table. The bound also guards the array access below: 63 and 32768 are both refused.
    if (index < kFirstCustomAllocator || index >= kAllocatorTableEntries)
        throw HostError(HostErrorCode::bad_argument,
                        "register_allocator: index " + std::to_string(index) +
                            " is not a custom allocator index (64 to 32767)");
    if (function == nullptr)
        throw HostError(HostErrorCode::bad_argument,
                        "register_allocator: index " + std::to_string(index) + ": null function");
    // Written without a lock, so register before starting work that allocates through this index.
    allocator_table()[index] = {function, state};
}

void Host::unregister_allocator(uint16_t index) {
    if (index < kFirstCustomAllocator || index >= kAllocatorTableEntries)
        throw HostError(HostErrorCode::bad_argument,
                        "unregister_allocator: index " + std::to_string(index) +
                            " is not a custom allocator index (64 to 32767)");
    // Lists that still hold blocks from this index should be released first: once the function is
    // null, list_release returns without giving a block back.
    allocator_table()[index] = {nullptr, nullptr};
}

}  // namespace scatter::host
