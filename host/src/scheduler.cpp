// Work distribution: the worker pool, the per-worker shares with stealing, and the seeded
// chaos partition that tests run every parallel job under.
#include "scheduler.h"

#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include "scatter_host/error.h"
#include "service_calls.h"

namespace scatter::host {

namespace {

// A small, fully specified generator: the chaos partition of a seed must be the same on
// every platform and standard library, which the <random> distributions do not promise.
struct SplitMix64 {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
};

thread_local bool t_onWorker = false;

// The job word: the job count above kParticipantBits of participant count.
constexpr int kParticipantBits = 24;
constexpr uint64_t kParticipantMask = (uint64_t(1) << kParticipantBits) - 1;

// How long a worker waits for the next job, and run() for the end of one, before sleeping:
// long enough to bridge the host's work between the jobs of a pass, short enough that idle
// workers give their cores back at once. Only the first microseconds are a busy spin; after
// that a waiter yields its core between looks, so that on a machine with more threads than
// cores the thread being waited for gets to run. (Spinning in place instead saves the yields'
// system time on an idle machine, but with other processes running it doubled a pass's time.)
constexpr auto kBusySpin = std::chrono::microseconds(4);
constexpr auto kWorkerSpin = std::chrono::microseconds(100);
constexpr auto kCallerSpin = std::chrono::microseconds(50);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until `word` is no longer `old`: spinning up to `spin`, then sleeping in `parking`.
// A sleeper counts itself in before it looks at the word under the parking's lock, and a
// writer changes the word before it looks at the count (both sequentially consistent), so
// either the sleeper sees the new word or the writer sees the sleeper and wakes it.
template <class T, class Parking>
T await_change(const std::atomic<T>& word, T old, std::chrono::microseconds spin,
               Parking& parking) {
    T now = word.load(std::memory_order_acquire);
    if (now != old) return now;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1;; ++i) {
        cpu_relax();
        now = word.load(std::memory_order_acquire);
        if (now != old) return now;
        if (i % 64 == 0 && std::chrono::steady_clock::now() - start >= kBusySpin) break;
    }
    for (;;) {
        std::this_thread::yield();
        now = word.load(std::memory_order_acquire);
        if (now != old) return now;
        if (std::chrono::steady_clock::now() - start >= spin) break;
    }
    std::unique_lock lock(parking.mutex);
    parking.sleepers.fetch_add(1, std::memory_order_seq_cst);
    while ((now = word.load(std::memory_order_seq_cst)) == old) parking.woken.wait(lock);
    parking.sleepers.fetch_sub(1, std::memory_order_relaxed);
    return now;
}

// Wakes whoever sleeps in `parking`; call after changing the word (sequentially consistent).
template <class Parking>
void wake(Parking& parking) {
    if (parking.sleepers.load(std::memory_order_seq_cst) == 0) return;
    std::lock_guard lock(parking.mutex);
    parking.woken.notify_all();
}

}  // namespace

void detail::validate_schedule(int32_t count, const Schedule& s, int poolWorkers) {
    if (count < 0)
        throw HostError(HostErrorCode::bad_schedule,
                        "run_parallel: count " + std::to_string(count) + " is negative");
    if (s.batch < 1)
        throw HostError(HostErrorCode::bad_schedule,
                        "run_parallel: batch " + std::to_string(s.batch) + " must be at least 1");
    if (s.workers < 0 || s.workers > poolWorkers)
        throw HostError(HostErrorCode::bad_schedule,
                        "run_parallel: the schedule asks for " + std::to_string(s.workers) +
                            " workers; the pool has " + std::to_string(poolWorkers) +
                            " (0 means all of them)");
    if (s.units && count % s.batch != 0)
        throw HostError(HostErrorCode::bad_schedule,
                        "run_parallel: a units schedule needs the count (" + std::to_string(count) +
                            ") to be a multiple of the unit size, batch (" +
                            std::to_string(s.batch) + ")");
}

std::vector<WorkRange> chaos_partition(int32_t count, const Schedule& s) {
    detail::validate_schedule(count, s, std::numeric_limits<int>::max());
    SplitMix64 rng{s.seed};
    const int64_t batch = s.batch;
    std::vector<WorkRange> ranges;
    int64_t pos = 0;
    while (pos < count) {
        // Empty ranges must be skipped by the job's loop, not treated as "no more work".
        if (rng.below(5) == 0) ranges.push_back({int32_t(pos), int32_t(pos)});
        const int64_t length = s.units ? batch : 1 + int64_t(rng.below(uint64_t(4 * batch)));
        const int64_t end = pos + length < count ? pos + length : count;
        ranges.push_back({int32_t(pos), int32_t(end)});
        pos = end;
    }
    // At least one empty range in every partition, also for count 0.
    ranges.push_back({count, count});
    for (size_t i = ranges.size(); i > 1; --i) std::swap(ranges[i - 1], ranges[rng.below(i)]);
    return ranges;
}

namespace detail {

namespace {

// The next batch of the worker's claimed run, if any is left.
inline bool next_of_own_run(OwnRun& own, int64_t batch, int32_t* begin, int32_t* end) {
    if (own.next >= own.end) return false;
    *begin = int32_t(own.next);
    own.next = own.next + batch < own.end ? own.next + batch : own.end;
    *end = int32_t(own.next);
    return true;
}

// Everything but the common case: checks, chaos, claiming a run, stealing. Kept out of line
// so that the common case below saves no registers and builds no frame.
[[gnu::noinline]] uint8_t take_range_slow(RangeBlock* block, int32_t worker, int32_t* begin,
                                          int32_t* end) {
    // A job run single-shot has no range block: there is no range for it.
    if (block == nullptr) return 0;
    if (uint32_t(worker) >= uint32_t(block->workers))
        fatal("GetWorkStealingRange", "job index " + std::to_string(worker) +
                                          " is outside the workers of this job, 0 to " +
                                          std::to_string(block->workers - 1));
    if (block->chaos) {
        const int64_t i = block->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= block->rangeCount) return 0;
        *begin = block->ranges[i].begin;
        *end = block->ranges[i].end;
        return 1;
    }
    // Own share first, then the others in turn. Relaxed order is enough: the fetch_add alone
    // makes the batches disjoint, and the pool's hand-over publishes the job's writes.
    // take_range has already found this worker's own run empty.
    const int32_t n = block->workers;
    const int64_t batch = block->batch;
    OwnRun& own = block->ownRuns[worker];
    {
        // From the own share, claim up to kRunBatches batches at once, but no more than a
        // sixteenth of what is left, so that thieves still find work to balance the end.
        constexpr int64_t kRunBatches = 32;
        Share& share = block->shares[worker];
        const int64_t left = share.end - share.cursor.load(std::memory_order_relaxed);
        if (left > 0) {
            int64_t batches = left / (batch * 16);
            batches = batches < 1 ? 1 : (batches > kRunBatches ? kRunBatches : batches);
            const int64_t b = share.cursor.fetch_add(batch * batches, std::memory_order_relaxed);
            if (b < share.end) {
                const int64_t runEnd =
                    b + batch * batches < share.end ? b + batch * batches : share.end;
                *begin = int32_t(b);
                *end = int32_t(b + batch < runEnd ? b + batch : runEnd);
                own.next = *end;
                own.end = runEnd;
                return 1;
            }
        }
    }
    int32_t s = worker + 1 == n ? 0 : worker + 1;
    for (int32_t k = 1; k < n; ++k) {
        Share& share = block->shares[s];
        if (share.cursor.load(std::memory_order_relaxed) < share.end) {
            const int64_t b = share.cursor.fetch_add(batch, std::memory_order_relaxed);
            if (b < share.end) {
                *begin = int32_t(b);
                *end = int32_t(b + batch < share.end ? b + batch : share.end);
                return 1;
            }
        }
        if (++s == n) s = 0;
    }
    return 0;
}

}  // namespace

uint8_t take_range(RangeBlock* block, int32_t worker, int32_t* begin, int32_t* end) {
    // The common case, a batch of the run this worker claimed last (a one-pixel range of a
    // range-unit job, 31 times in 32): a few loads and two stores.
    if (block != nullptr && uint32_t(worker) < uint32_t(block->workers) && !block->chaos &&
        next_of_own_run(block->ownRuns[worker], block->batch, begin, end))
        return 1;
    return take_range_slow(block, worker, begin, end);
}

Scheduler::Scheduler(int workers) : shares_(size_t(workers)), ownRuns_(size_t(workers)) {
    if (uint64_t(workers) > kParticipantMask)
        throw HostError(HostErrorCode::bad_argument,
                        "Host: " + std::to_string(workers) + " workers; at most " +
                        std::to_string(kParticipantMask) + " are supported");
    threads_.reserve(size_t(workers - 1));
    for (int i = 1; i < workers; ++i) threads_.emplace_back([this, i] { worker_loop(i); });
}

Scheduler::~Scheduler() {
    stop_.store(true, std::memory_order_relaxed);
    job_.fetch_add(kParticipantMask + 1, std::memory_order_seq_cst);
    wake(jobParking_);
    for (std::thread& t : threads_) t.join();
}

bool Scheduler::on_worker_thread() { return t_onWorker; }

void Scheduler::prepare(int32_t count, const Schedule& s, int participants) {
    block_.workers = participants;
    block_.batch = s.batch;
    block_.chaos = s.chaos;
    if (s.chaos) {
        chaosRanges_ = chaos_partition(count, s);
        block_.ranges = chaosRanges_.data();
        block_.rangeCount = int64_t(chaosRanges_.size());
        block_.next.store(0, std::memory_order_relaxed);
        return;
    }
    // Contiguous shares of whole batches in units mode (so no unit straddles two shares),
    // of whole indices otherwise.
    const int64_t step = s.units ? s.batch : 1;
    const int64_t steps = count / step;
    for (int w = 0; w < participants; ++w) {
        shares_[size_t(w)].cursor.store(steps * w / participants * step, std::memory_order_relaxed);
        shares_[size_t(w)].end = steps * (w + 1) / participants * step;
        ownRuns_[size_t(w)] = {};
    }
    block_.shares = shares_.data();
    block_.ownRuns = ownRuns_.data();
}

void Scheduler::run(JobEntry entry, void* record, int32_t count, const Schedule& s) {
    if (entry == nullptr)
        throw HostError(HostErrorCode::bad_argument, "run_parallel: the job entry is null");
    if (on_worker_thread())
        throw HostError(
            HostErrorCode::bad_schedule,
            "run_parallel: called from inside a running job; jobs do not schedule jobs");
    validate_schedule(count, s, workers());
    if (s.on_caller && s.workers > 1)
        throw HostError(HostErrorCode::bad_schedule,
                        "run_parallel: an on_caller schedule runs one worker, not " +
                            std::to_string(s.workers));
    std::lock_guard runLock(runMutex_);
    const int participants = s.on_caller ? 1 : s.workers == 0 ? workers() : s.workers;
    prepare(count, s, participants);
    task_ = {entry, record};
    if (participants > 1) {
        remaining_.store(participants - 1, std::memory_order_relaxed);
        // Release: a worker that sees the new word sees the task and the range block too.
        const uint64_t jobs = (job_.load(std::memory_order_relaxed) >> kParticipantBits) + 1;
        const uint64_t word = (jobs << kParticipantBits) | uint64_t(participants);
        job_.store(word, std::memory_order_seq_cst);
        wake(jobParking_);
    }
    run_share(task_, 0);  // the caller is worker 0
    for (int left = participants - 1; left != 0;)
        left = await_change(remaining_, left, kCallerSpin, doneParking_);
    std::exception_ptr error;
    {
        std::lock_guard lock(errorMutex_);
        error = std::exchange(error_, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

// Host-side test jobs may throw; the first exception goes to run()'s caller rather than
// ending the process on a worker thread (or leaving the caller's share with the others still
// running).
void Scheduler::run_share(const Task& task, int index) {
    const bool wasOnWorker = t_onWorker;
    t_onWorker = true;
    try {
        task.entry(task.record, nullptr, nullptr, &block_, index);
    } catch (...) {
        std::lock_guard lock(errorMutex_);
        if (!error_) error_ = std::current_exception();
    }
    t_onWorker = wasOnWorker;
}

void Scheduler::worker_loop(int index) {
    t_onWorker = true;
    uint64_t seen = 0;
    for (;;) {
        seen = await_change(job_, seen, kWorkerSpin, jobParking_);
        if (stop_.load(std::memory_order_relaxed)) return;
        if (uint64_t(index) >= (seen & kParticipantMask)) continue;
        run_share(task_, index);
        // Release: the job's writes (and any error) are seen by run() when it sees 0.
        if (remaining_.fetch_sub(1, std::memory_order_seq_cst) == 1) wake(doneParking_);
    }
}

}  // namespace detail
}  // namespace scatter::host

extern "C" uint8_t scatter_host_get_work_stealing_range(void* rangeBlock, int32_t jobIndex,
                                                        int32_t* begin, int32_t* end) {
    return scatter::host::detail::take_range(
        static_cast<scatter::host::detail::RangeBlock*>(rangeBlock), jobIndex, begin, end);
}
