// The worker pool and the range block behind GetWorkStealingRange.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "scatter/abi.h"
#include "scatter_host/schedule.h"

namespace scatter::host::detail {

// One worker's contiguous share of the index space. The cursor only grows; each share sits
// on its own cache line so that workers taking batches from their own share never contend.
// 64-bit cursors: a dry share's cursor may pass the int32 range without wrapping.
struct alignas(64) Share {
    std::atomic<int64_t> cursor{0};
    int64_t end = 0;
};

// Batches a worker has claimed from its own share with one atomic add and hands to itself
// one at a time: [next, end). Only its owner touches it, so a small batch (one pixel of a
// range-unit job) costs no locked instruction. Own cache line, apart from the share that
// thieves read.
struct alignas(64) OwnRun {
    int64_t next = 0;
    int64_t end = 0;
};

// What the fourth JobEntry argument points to while a parallel job runs.
struct RangeBlock {
    int64_t batch = 1;
    int32_t workers = 0;  // job indices 0 .. workers-1 are valid
    bool chaos = false;
    Share* shares = nullptr;    // normal mode: one per worker
    OwnRun* ownRuns = nullptr;  // normal mode: one per worker
    // Chaos mode: a precomputed partition handed out in order, one range per request.
    const WorkRange* ranges = nullptr;
    int64_t rangeCount = 0;
    alignas(64) std::atomic<int64_t> next{0};
};

// The range service proper: 1 with [begin, end) for this worker, 0 when nothing is left.
uint8_t take_range(RangeBlock* block, int32_t worker, int32_t* begin, int32_t* end);

// Checks a schedule for `count` indices on a pool of `poolWorkers`; throws HostError.
void validate_schedule(int32_t count, const Schedule& schedule, int poolWorkers);

class Scheduler {
public:
    explicit Scheduler(int workers);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // The calling thread is worker 0 of every parallel job; the pool's threads are 1 and up.
    int workers() const { return int(shares_.size()); }
    void run(JobEntry entry, void* record, int32_t count, const Schedule& schedule);

    // True on the pool's own threads: a job may not schedule another job from there.
    static bool on_worker_thread();

private:
    struct Task {
        JobEntry entry = nullptr;
        void* record = nullptr;
    };
    void worker_loop(int index);
    void run_share(const Task& task, int index);
    void prepare(int32_t count, const Schedule& schedule, int participants);

    std::vector<std::thread> threads_;
    std::vector<Share> shares_;  // one per worker (the caller is 0), reused by every run
    std::vector<OwnRun> ownRuns_;
    std::vector<WorkRange> chaosRanges_;
    RangeBlock block_;

    std::mutex runMutex_;  // one parallel job at a time

    // Pool hand-over without a lock: run() publishes the task, then bumps the job word (a
    // count of jobs above the participant count, so that a worker reads both at once); the
    // workers spin on it briefly and then sleep on it. run() then takes its own share as
    // worker 0; the last pool participant to finish takes `remaining_` to 0, which run() spins
    // and then sleeps on in turn. Back-to-back jobs so cost no system call on either side.
    alignas(64) std::atomic<uint64_t> job_{0};
    alignas(64) std::atomic<int> remaining_{0};
    // Where the waiters sleep once their spin is over: a mutex and condition variable of our
    // own rather than std::atomic::wait, whose fallback outside Linux's futex (mingw-w64's
    // library, any word that is not 32 bits) can miss a wake-up and hang the pool.
    struct Parking {
        std::mutex mutex;
        std::condition_variable woken;
        std::atomic<int> sleepers{0};
    };
    Parking jobParking_;   // the workers, for the next job word
    Parking doneParking_;  // run(), for the last participant
    std::atomic<bool> stop_{false};
    Task task_;  // written only while no participant runs
    std::mutex errorMutex_;
    std::exception_ptr error_;
};

}  // namespace scatter::host::detail
