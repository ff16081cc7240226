// The reference host: one per process. It runs jobs on its worker pool and serves the ten
// host calls the library resolves by name at initialisation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "scatter/abi.h"
#include "scatter_host/error.h"
#include "scatter_host/library.h"
#include "scatter_host/schedule.h"

namespace scatter::host {

struct MemoryStats {
    int64_t live_blocks = 0;  // every block not yet freed, label 1 included
    int64_t live_bytes = 0;
    int64_t mallocs = 0;         // Malloc calls that returned a block
    int64_t frees = 0;           // Free calls that released a live block
    int64_t failed_mallocs = 0;  // Malloc calls that returned null (injected or refused)
};

namespace detail {
class Scheduler;
class Memory;
struct ResolverAccess;
}  // namespace detail

// hardware_concurrency, or 1 where the platform cannot tell.
int default_worker_count();

class Host {
public:
    // Starts the worker pool. Throws HostError when another Host is alive (no_host) or
    // workers < 1 (bad_argument).
    explicit Host(int workers = default_worker_count());
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The living Host, which the services reach; throws HostError when there is none.
    static Host& current();
    static Host* current_or_null() noexcept;
    // Distinguishes successive Hosts, even one built where a destroyed one lived.
    uint64_t id() const { return id_; }

    // ---- Service resolution -------------------------------------------------------------
    // Answers each name of host_service::kAll with the host's function (C calling
    // convention, the signatures of abi.h); any other name is recorded and answered null.
    static EngineResolver resolver();
    // Names asked of the resolver that no service answers, in the order asked.
    std::vector<std::string> unknown_services() const;

    // ---- Scheduling ----------------------------------------------------------------------
    // The workers a parallel job can run on: the thread that runs it is worker 0, the pool's
    // workers() - 1 threads the others.
    int workers() const;

    // ---- Unchecked runs -----------------------------------------------------------------
    // Runs entry(record, null, null, rangeBlock, worker) on the chosen workers and waits.
    // The range block hands out [0, count) as the schedule says. Throws HostError
    // (bad_schedule) on an invalid schedule or when called from inside a running job.
    // Nothing about the record is checked: this is the path for tests of a job's own guards.
    void run_parallel(JobEntry entry, void* record, int32_t count, const Schedule& schedule = {});
    // entry(record, null, null, null, 0) once, on the calling thread.
    void run_single(JobEntry entry, void* record);

    template <class R>
        requires(!std::is_pointer_v<R>)
    void run_parallel(JobEntry entry, R& record, int32_t count, const Schedule& schedule = {}) {
        run_parallel(entry, static_cast<void*>(&record), count, schedule);
    }
    template <class R>
        requires(!std::is_pointer_v<R>)
    void run_single(JobEntry entry, R& record) { run_single(entry, static_cast<void*>(&record)); }

    // ---- Checked runs -------------------------------------------------------------------
    // Runs a job looked up with Library::job: a parallel or range-unit job over [0, count) (a
    // range-unit job needs schedule.units), a single-shot job once. The record is exactly the
    // handle's record type. Before the job is called, throws HostError naming the job when
    //   the library was not initialised with this host             (not_initialized)
    //   the call does not fit the job's kind                       (wrong_kind)
    //   the count passes an array or list the job indexes by it,   (count_past_field)
    //     or the random table is short
    //   a list the job reads or appends to is null                 (missing_list)
    // (what each job needs is scatter/job_reach.inc). A handle from a tag takes a count
    // exactly when its job runs over one: the wrong call does not compile.
    template <class R, JobShape S, class A>
        requires(S != JobShape::once && std::is_same_v<A, R>)
    void run(const Job<R, S>& job, A& record, int32_t count, const Schedule& schedule = {}) {
        run_checked(job, static_cast<void*>(&record), count, schedule);
    }
    template <class R, JobShape S, class A>
        requires(S != JobShape::counted && std::is_same_v<A, R>)
    void run(const Job<R, S>& job, A& record) {
        run_checked_once(job, static_cast<void*>(&record));
    }

    // Lookup and run in one call, for a job run once: library.job<R>(job), then run.
    template <class R>
        requires(!std::is_pointer_v<R>)
    void run_parallel(const Library& library, std::string_view job, R& record, int32_t count,
                      const Schedule& schedule = {}) {
        run(library.job<R>(job), record, count, schedule);
    }
    template <class R>
        requires(!std::is_pointer_v<R>)
    void run_single(const Library& library, std::string_view job, R& record) {
        run(library.job<R>(job), record);
    }

    // The same for a record without its C++ type (pass files, language bindings): a handle
    // from Library::job(name, RecordType), or the name and the identity of the record the
    // caller holds, checked against the job's as job<R> checks R (wrong_record).
    void run(const Job<void>& job, void* record, int32_t count, const Schedule& schedule = {});
    void run(const Job<void>& job, void* record);
    void run(const Library& library, std::string_view job, RecordType type, void* record,
             int32_t count, const Schedule& schedule = {});
    void run(const Library& library, std::string_view job, RecordType type, void* record);

    // ---- Memory (the Malloc and Free services) -----------------------------------------
    // Labels are the host allocators 0..63. Misuse (a negative size, a bad alignment or
    // label, a double free, an unknown pointer, a label that differs from the Malloc's, a
    // Free with label 1, whose blocks are never freed) is recorded as a problem.
    void* malloc(int64_t size, int32_t alignment, int32_t label);
    void free(void* pointer, int32_t label);
    // The host's own release of a block it handed to a list: like free, but label-1 blocks
    // may be released too (the library never frees them; their owner does).
    void release(void* pointer, int32_t label);

    MemoryStats memory_stats() const;
    // Recorded problems, and with include_leaks one line per live block (label-1 blocks are
    // never freed by design and are not leaks; the host frees them when it goes).
    std::vector<std::string> memory_problems(bool include_leaks = false) const;
    void clear_memory_problems();
    // Throws HostError listing every problem (and with include_leaks every leak) when there
    // is any.
    void check_memory(bool include_leaks = false) const;
    // Fault injection: the k-th next Malloc (1 = the next) returns null. k <= 0 clears it.
    void fail_allocation(int k);
    void clear_allocation_failure() { fail_allocation(0); }

    // ---- Shared memory and the allocator table ----------------------------------------
    // One zeroed block per 16-byte key, the same pointer for every request with that key.
    void* shared_memory(const void* key16, uint32_t size, uint32_t alignment);
    // The table the library obtains at initialisation (created here if not yet there).
    AllocatorTableEntry* allocator_table();
    // Registers a custom allocator; index must be in [64, 32768) and function non-null.
    void register_allocator(uint16_t index, AllocatorTryFunction function, void* state);
    void unregister_allocator(uint16_t index);

private:
    void run_checked(const JobRef& job, void* record, int32_t count, const Schedule& schedule);
    void run_checked_once(const JobRef& job, void* record);
    void check_run(const JobRef& job, const void* record, bool counted, int32_t count,
                   const Schedule& schedule) const;

    uint64_t id_;
    std::unique_ptr<detail::Scheduler> scheduler_;
    std::unique_ptr<detail::Memory> memory_;

    mutable std::mutex resolverMutex_;
    std::vector<std::string> unknownServices_;

    friend struct detail::ResolverAccess;
};

}  // namespace scatter::host
