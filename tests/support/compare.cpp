/*
 * Builds the schedule list once, on first use, and returns the same vector to each caller; the
 * default schedule leads, so in same_everywhere its run in the first build sets the reference
 * value.
 */
#include "support/compare.h"

namespace scatter::test {

const std::vector<NamedSchedule>& schedules() {
    static const std::vector<NamedSchedule> all = [] {
        std::vector<NamedSchedule> s;
        s.push_back({"all workers", host::Schedule{}});
        host::Schedule one;
        one.workers = 1;
        s.push_back({"one worker", one});
        // One long range: the paths that only whole blocks of candidates take.
        host::Schedule caller;
        caller.on_caller = true;
        // 16,777,216 indices, so a job of up to that many fits in a single batch.
        caller.batch = 1 << 24;
        s.push_back({"one range on the calling thread", caller});
        host::Schedule tiny;
        tiny.batch = 1;
        s.push_back({"batch 1", tiny});
        for (uint64_t seed : {1u, 2u}) {
            host::Schedule chaos;
            chaos.chaos = true;
            chaos.seed = seed;
            chaos.batch = 7;
            s.push_back({"chaos seed " + std::to_string(seed), chaos});
        }
        return s;
    }();
    return all;
}

}  // namespace scatter::test
