// The reference host's scheduler: every index of [0, count) handed out exactly once, in
// normal, chaos and units schedules, and the pool's hand-over rules.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scatter_host/host.h"
#include "support/library.h"

namespace scatter {
namespace {

using host::HostError;
using host::Schedule;
using host::WorkRange;

// Runs jobs on the process-wide host and checks which index ranges they receive from the range
// service. cover starts cover_job under a given schedule; the job pulls ranges until the service
// reports none left and notes them in a CoverRecord, and cover then checks the rules common to all
// schedules. It hands the record back so that the tests for each mode can look at the ranges
// themselves. The remaining tests use small jobs of their own for stealing, refused schedules,
// nested jobs and runs on the calling thread.
host_service::GetWorkStealingRange next_range() {
    return reinterpret_cast<host_service::GetWorkStealingRange>(
        host::Host::resolver()(host_service::kGetWorkStealingRange));
}

// A parallel job written against the host's range service, like a library job, that counts
// hits per index and records every range and every call it sees.
struct CoverRecord {
    // The extra element keeps the array from being empty when count is 0, and the trailing
    // parentheses set all counters to zero. The size comes from the parameter, since the member of
    // the same name is initialised only afterwards.
    explicit CoverRecord(int32_t count, int poolWorkers)
        : hits(new std::atomic<int>[size_t(count) + 1]()),
          count(count),
          calls(size_t(poolWorkers)) {}
    host_service::GetWorkStealingRange next = next_range();
    std::unique_ptr<std::atomic<int>[]> hits;
    int32_t count;
    // Guards the ranges, the call counts and the outside flag, which several workers write. The
    // hit counters are atomic.
    std::mutex mutex;
    std::vector<WorkRange> ranges;
    std::vector<int> calls;  // per job index
    bool outside = false;    // a range outside [0, count)
};

void cover_job(void* record, void*, void*, void* rangeBlock, int32_t worker) {
    auto& r = *static_cast<CoverRecord*>(record);
    {
        std::lock_guard lock(r.mutex);
        // at() throws for a job index beyond the pool, where plain indexing would write outside
        // the vector.
        r.calls.at(size_t(worker)) += 1;
    }
    int32_t begin = 0, end = 0;
    while ((r.next(rangeBlock, worker, &begin, &end) & 0xFF) != 0) {
        std::lock_guard lock(r.mutex);
        r.ranges.push_back({begin, end});
        if (begin < 0 || end > r.count) {
            // A range beyond the limits is noted but not counted, as its indexes would fall
            // outside the hits array. The loop still goes on to drain the remaining ranges.
            r.outside = true;
            continue;
        }
        for (int32_t i = begin; i < end; ++i) r.hits[size_t(i)].fetch_add(1);
    }
}

// Workers record ranges in an order that changes from run to run, so lists are compared in sorted
// form. Ties on begin are settled by end, which puts an empty {5, 5} before {5, 9}.
std::vector<WorkRange> sorted(std::vector<WorkRange> v) {
    std::sort(v.begin(), v.end(), [](const WorkRange& a, const WorkRange& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    return v;
}

// Runs cover_job and checks what holds for every schedule; returns the record for the
// mode's own checks.
std::unique_ptr<CoverRecord> cover(int32_t count, const Schedule& s, const std::string& what) {
    host::Host& h = test::host();
    auto r = std::make_unique<CoverRecord>(count, h.workers());
    // The record is read without its lock from here on, which relies on run_parallel returning
    // only after the job calls have finished.
    h.run_parallel(&cover_job, *r, count, s);
    EXPECT_FALSE(r->outside) << what;
    for (int32_t i = 0; i < count; ++i) {
        if (r->hits[size_t(i)].load() != 1) {
            ADD_FAILURE() << what << ": index " << i << " handed out " << r->hits[size_t(i)].load()
                          << " times";
            // One wrong index is enough for a report; a broken schedule could otherwise print
            // thousands of lines.
            break;
        }
    }
    // Zero workers stands for the whole pool, and a run on the caller counts as one participant
    // whatever the pool's size.
    const int participants = s.on_caller ? 1 : s.workers == 0 ? h.workers() : s.workers;
    // Each participant is called once even when there is nothing to do: with count 0 and 2
    // workers, job indexes 0 and 1 still get one call each and the others none.
    for (int w = 0; w < h.workers(); ++w)
        EXPECT_EQ(r->calls[size_t(w)], w < participants ? 1 : 0) << what << ", job index " << w;
    return r;
}

struct Shape {
    int32_t count;
    int32_t batch;
    int workers;
};
std::vector<Shape> shapes() {
    std::vector<Shape> out;
    const int all = test::host().workers();
    // The combinations give 6 * 4 * 4 = 96 shapes, among them counts smaller than a batch and an
    // empty range. The last worker value is capped at the pool's size, because a schedule asking
    // for more is refused.
    for (int32_t count : {0, 1, 7, 64, 1000, 4099})
        for (int32_t batch : {1, 3, 64, 5000})
            for (int workers : {1, 2, 0, all > 3 ? 3 : all}) out.push_back({count, batch, workers});
    return out;
}
std::string describe(const Shape& c, const char* mode) {
    return std::string(mode) + " count " + std::to_string(c.count) + " batch " +
           std::to_string(c.batch) + " workers " + std::to_string(c.workers);
}

TEST(HostScheduler, NormalModeCoversEachIndexOnceInBatchesThatStayInTheirShare) {
    for (const Shape& c : shapes()) {
        Schedule s;
        s.batch = c.batch;
        s.workers = c.workers;
        const std::string what = describe(c, "normal");
        auto r = cover(c.count, s, what);
        const int participants = c.workers == 0 ? test::host().workers() : c.workers;
        int shorter = 0;
        for (const WorkRange& range : r->ranges) {
            EXPECT_LT(range.begin, range.end) << what;
            EXPECT_LE(range.end - range.begin, c.batch) << what;
            // With count 7, batch 3 and one worker the batches hold 3, 3 and 1 indexes, so one is
            // short, which is the most a single share allows.
            if (range.end - range.begin < c.batch) ++shorter;
        }
        // Only the tail of a share can be short: a batch never crosses a share end.
        EXPECT_LE(shorter, participants) << what;
    }
}

TEST(HostScheduler, ChaosModeHandsOutItsPartitionWithEmptyRanges) {
    for (const Shape& c : shapes()) {
        for (uint64_t seed : {1u, 99u}) {
            Schedule s;
            s.batch = c.batch;
            s.workers = c.workers;
            s.chaos = true;
            s.seed = seed;
            const std::string what = describe(c, "chaos") + " seed " + std::to_string(seed);
            auto r = cover(c.count, s, what);
            // chaos_partition works out the expected ranges from the same count and schedule
            // without running a job. Comparing the whole sorted lists also catches a range that is
            // missing or handed out twice, empty ones included.
            EXPECT_EQ(sorted(r->ranges), sorted(host::chaos_partition(c.count, s))) << what;
            // Even a count of 0 has to produce an empty range, so that jobs meet this case for
            // every shape.
            EXPECT_TRUE(std::any_of(r->ranges.begin(), r->ranges.end(), [](const WorkRange& x) {
                return x.begin == x.end;
            })) << what;
        }
    }
}

TEST(HostScheduler, UnitsModeHandsOutWholeUnitsOnly) {
    for (bool chaos : {false, true}) {
        for (const Shape& c : shapes()) {
            // The only larger batch is 5000, which exceeds all the counts; rounding down would
            // leave nothing to hand out.
            if (c.batch > 64) continue;
            Schedule s;
            s.batch = c.batch;
            s.workers = c.workers;
            s.units = true;
            s.chaos = chaos;
            s.seed = 5;
            // Units mode refuses a count that is not a multiple of the batch, so it is rounded
            // down: 1000 with batch 64 becomes 15 * 64 = 960, and 7 becomes 0.
            const int32_t count = c.count / c.batch * c.batch;
            const std::string what =
                describe({count, c.batch, c.workers}, chaos ? "chaos units" : "units");
            auto r = cover(count, s, what);
            for (const WorkRange& range : r->ranges) {
                // Chaos adds empty ranges in this mode too, and these are exempt from the
                // whole-unit rule.
                if (range.begin == range.end) continue;
                EXPECT_EQ(range.end - range.begin, c.batch) << what;
                EXPECT_EQ(range.begin % c.batch, 0) << what;
            }
        }
    }
}

TEST(HostScheduler, ChaosPartitionIsAFunctionOfTheSeed) {
    Schedule s;
    s.chaos = true;
    s.batch = 8;
    s.seed = 42;
    const auto first = host::chaos_partition(5000, s);
    // An equal seed has to give the same ranges in the same order, so this comparison leaves them
    // unsorted.
    EXPECT_EQ(host::chaos_partition(5000, s), first);
    s.seed = 43;
    EXPECT_NE(host::chaos_partition(5000, s), first);
    // Random sizes up to several batches, in shuffled order.
    s.seed = 42;
    EXPECT_FALSE(
        std::is_sorted(first.begin(), first.end(),
                       [](const WorkRange& a, const WorkRange& b) { return a.begin < b.begin; }));
    EXPECT_TRUE(std::any_of(first.begin(), first.end(),
                            [&](const WorkRange& x) { return x.end - x.begin > s.batch; }));
    EXPECT_TRUE(std::any_of(first.begin(), first.end(),
                            [&](const WorkRange& x) { return x.end - x.begin == 1; }));
}

TEST(HostScheduler, IdleWorkersStealFromABusyShare) {
    // Worker 0 takes one batch and holds on to it until another worker has processed an
    // index of worker 0's share: without stealing this never happens.
    struct Record {
        host_service::GetWorkStealingRange next = next_range();
        int32_t shareEnd;
        // Written by one worker while another polls it, so it has to be atomic.
        std::atomic<bool> stolen{false};
        std::atomic<bool> timedOut{false};
    } record;
    const int32_t count = 20000;
    // With two workers the first share is [0, 10000). After worker 0 takes its batch of 16, the
    // other 9984 indexes can reach worker 1 only by stealing.
    record.shareEnd = count / 2;
    auto job = [](void* p, void*, void*, void* block, int32_t worker) {
        auto& r = *static_cast<Record*>(p);
        int32_t begin = 0, end = 0;
        bool first = true;
        while ((r.next(block, worker, &begin, &end) & 0xFF) != 0) {
            // Any range that starts below the end of the first share and arrives at another worker
            // was taken from worker 0.
            if (worker != 0 && begin < r.shareEnd) r.stolen = true;
            if (worker == 0 && first) {
                first = false;
                // The deadline turns missing stealing into a failed test instead of a hang, since
                // worker 0 would otherwise wait forever.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!r.stolen && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                r.timedOut = !r.stolen;
            }
        }
    };
    if (test::host().workers() < 2) GTEST_SKIP() << "needs two workers";
    Schedule s;
    s.workers = 2;
    s.batch = 16;
    test::host().run_parallel(+job, record, count, s);
    EXPECT_TRUE(record.stolen);
    EXPECT_FALSE(record.timedOut);
}

TEST(HostScheduler, RefusesInvalidSchedules) {
    host::Host& h = test::host();
    CoverRecord r(100, h.workers());
    auto with = [](int32_t batch, int workers, bool units) {
        Schedule s;
        s.batch = batch;
        s.workers = workers;
        s.units = units;
        return s;
    };
    // Each case breaks one rule and names a piece of text that the error has to contain, so a
    // refusal for some other reason does not pass.
    struct Case {
        const char* what;
        int32_t count;
        Schedule s;
        const char* message;
    } cases[] = {
        {"negative count", -1, with(8, 0, false), "count -1"},
        {"zero batch", 10, with(0, 0, false), "batch 0"},
        {"negative workers", 10, with(8, -1, false), "workers"},
        {"more workers than the pool", 10, with(8, h.workers() + 1, false), "workers"},
        {"units that do not divide the count", 10, with(4, 0, true), "multiple"},
    };
    for (const Case& c : cases) {
        try {
            h.run_parallel(&cover_job, r, c.count, c.s);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const HostError& e) {
            EXPECT_EQ(e.code(), host::HostErrorCode::bad_schedule) << c.what;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
    EXPECT_THROW(h.run_parallel(nullptr, r, 10), HostError);
    // Refusal has to come before any worker starts, so the call counts are still all zero after
    // every case.
    EXPECT_EQ(r.calls, std::vector<int>(size_t(h.workers()), 0)) << "a refused job must not run";
}

// The error is raised inside the job, possibly on a pool thread, and has to arrive as an exception
// from the outer run_parallel call. The full cover run at the end shows that the workers are still
// usable.
TEST(HostScheduler, AJobMayNotScheduleAJobAndErrorsReachTheCaller) {
    auto job = [](void*, void*, void*, void*, int32_t) {
        int dummy = 0;
        test::host().run_single([](void*, void*, void*, void*, int32_t) {}, dummy);
        auto nested = [](void*, void*, void*, void*, int32_t) {};
        test::host().run_parallel(+nested, dummy, 1);
    };
    int record = 0;
    try {
        test::host().run_parallel(+job, record, 4);
        ADD_FAILURE() << "a nested run_parallel was accepted";
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), host::HostErrorCode::bad_schedule);
        EXPECT_NE(std::string(e.what()).find("inside a running job"), std::string::npos)
            << e.what();
    }
    // The pool survives it.
    auto r = cover(100, Schedule{}, "after a failed job");
}

TEST(HostScheduler, RunSingleCallsOnceOnTheCallingThreadWithoutARangeBlock) {
    struct Record {
        int calls = 0;
        std::thread::id thread;
        // The starting values of block, index and range differ from the expected null, 0 and 0, so
        // the checks pass only if the job has really overwritten them.
        void* block = reinterpret_cast<void*>(1);
        int32_t index = -1;
        uint8_t range = 7;
    } record;
    auto job = [](void* p, void* d0, void* d1, void* block, int32_t index) {
        auto& r = *static_cast<Record*>(p);
        ++r.calls;
        r.thread = std::this_thread::get_id();
        r.block = block;
        r.index = index;
        EXPECT_EQ(d0, nullptr);
        EXPECT_EQ(d1, nullptr);
        int32_t b = 0, e = 0;
        // Asking the range service with a null block has to yield 0. Storing the result in a
        // uint8_t keeps just the low byte, the part the other jobs test with a mask.
        r.range = next_range()(block, index, &b, &e);  // a single-shot job has no range
    };
    test::host().run_single(+job, record);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.thread, std::this_thread::get_id());
    EXPECT_EQ(record.block, nullptr);
    EXPECT_EQ(record.index, 0);
    EXPECT_EQ(record.range, 0);
}

TEST(HostScheduler, OnCallerRunsTheWholeRangeAsOneWorkerOnTheCallingThread) {
    for (int32_t count : {0, 1, 1000}) {
        Schedule s;
        s.on_caller = true;
        s.batch = 7;
        auto r = cover(count, s, "on caller");
        EXPECT_EQ(r->calls[0], 1);
        for (size_t w = 1; w < r->calls.size(); ++w) EXPECT_EQ(r->calls[w], 0) << w;
    }
    struct Seen {
        std::thread::id thread;
    } seen;
    auto job = [](void* p, void*, void*, void*, int32_t) {
        static_cast<Seen*>(p)->thread = std::this_thread::get_id();
    };
    Schedule s;
    s.on_caller = true;
    test::host().run_parallel(+job, seen, 10, s);
    // A default thread id belongs to no running thread, so this equality also proves that the job
    // ran.
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
    // Running on the caller means one worker by definition, so asking for two at the same time is
    // a contradiction and is refused.
    s.workers = 2;
    EXPECT_THROW(test::host().run_parallel(+job, seen, 10, s), HostError);
}

}  // namespace
}  // namespace scatter
