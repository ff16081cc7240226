// How a parallel job's index range is handed out to the workers.
#pragma once

#include <cstdint>
#include <vector>

namespace scatter::host {

struct Schedule {
    // Normal mode: the size of the batches taken from a share. Chaos mode: the scale of the
    // random batch sizes. Units mode: the unit size, so every range is exactly one unit.
    int32_t batch = 64;
    // How many pool workers run the job; 0 means all of them.
    int workers = 0;
    // Seeded random partition (random sizes, empty ranges, shuffled order), for tests: a job
    // must give the same bytes under it as under the normal schedule.
    bool chaos = false;
    uint64_t seed = 0;
    // Range-unit jobs: every non-empty range is exactly `batch` indices long (the count must
    // be a multiple of it). Combines with chaos, which still shuffles and adds empty ranges.
    bool units = false;
    // Runs the job as its only worker on the calling thread, with no hand-over to the pool
    // (as `workers` 1 now does too: the calling thread is always worker 0). `workers` must be
    // 0 or 1.
    bool on_caller = false;
};

struct WorkRange {
    int32_t begin;
    int32_t end;
    friend bool operator==(const WorkRange&, const WorkRange&) = default;
};

// The ranges a chaos schedule hands out over [0, count), in the order it hands them out.
// A pure function of (count, batch, seed, units); throws HostError on an invalid schedule.
std::vector<WorkRange> chaos_partition(int32_t count, const Schedule& schedule);

}  // namespace scatter::host
