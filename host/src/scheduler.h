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

    int workers() const { return int(threads_.size()); }
    void run(JobEntry entry, void* record, int32_t count, const Schedule& schedule);

    // True on the pool's own threads: a job may not schedule another job from there.
    static bool on_worker_thread();

private:
    struct Task {
        JobEntry entry = nullptr;
        void* record = nullptr;
    };
    void worker_loop(int index);
    void prepare(int32_t count, const Schedule& schedule, int participants);

    std::vector<std::thread> threads_;
    std::vector<Share> shares_;  // one per pool worker, reused by every run
    std::vector<OwnRun> ownRuns_;
    std::vector<WorkRange> chaosRanges_;
    RangeBlock block_;

    std::mutex runMutex_;  // one parallel job at a time

    // Pool hand-over: a generation number wakes the workers, a count of participants still
    // running tells run() when the job is done.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    uint64_t generation_ = 0;
    bool stop_ = false;
    Task task_;
    int participants_ = 0;
    int remaining_ = 0;
    std::exception_ptr error_;
};

}  // namespace scatter::host::detail
