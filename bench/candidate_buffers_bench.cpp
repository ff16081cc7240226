// The candidate buffer jobs: baseline against wide on one worker with the data in L2, all
// workers far beyond the last-level cache against a memcpy of the same bytes on the same
// pool, and scaling over 1..N workers. FillOnesJob also against a fill of the same bytes
// (memset of non-zero bytes, and streaming stores of 1.0f), with its own streaming stores and
// with regular ones, and the cost of one range of the work-stealing loop.
//
// Bytes are counted per candidate over the arrays a job streams (ResetMasksJob and
// ApplyMarksJob: rejected + the second mask, 2 bytes), and the reference memcpy copies the
// same number of bytes per index: their bytes/s compare directly.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_support.h"
#include "candidate_sets.h"
#include "paired_runs.h"
#include "reference_jobs.h"
#include "scatter/candidate_buffers.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

constexpr int32_t kInL2 = bench::kCandidatesInL2;                // 128 KiB of two byte masks
constexpr int32_t kBeyondCache = bench::kCandidatesBeyondCache;  // 32 MiB of two byte masks
constexpr uint32_t kOneBits = 0x3F800000u;                       // 1.0f
using bench::quarter_rejected;
using bench::timed_parallel;
const auto schedule_for = bench::candidate_schedule;

// ---- FillOnesJob ------------------------------------------------------------------------------

constexpr int32_t kFloatsInL2 = 32 << 10;         // 128 KiB of floats
constexpr int32_t kFloatsBeyondCache = 64 << 20;  // 256 MiB of floats

// One worker runs on the calling thread, so its figures have no pool hand-over in them.
host::Schedule fill_schedule(int workers, int32_t batch) {
    host::Schedule s;
    s.workers = workers;
    s.batch = batch;
    s.on_caller = workers == 1;
    return s;
}
host::Schedule fill_schedule_of(benchmark::State& state) {
    return fill_schedule(int(state.range(1)), state.range(0) > kFloatsInL2 ? 1 << 16 : 4096);
}

// range(2) 1: the array's length is given as 0, which makes the job use regular stores at
// any size (the length chooses only the kind of store); 0: the real length.
void fill_ones(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0));
    std::vector<float> values(static_cast<size_t>(count));
    FillOnesRecord record{{values.data(), state.range(2) == 1 ? 0 : count, 0}};
    timed_parallel(state, test::entry(build, "FillOnesJob"), record, count, fill_schedule_of(state),
                   4);
}

// The references: memset of 0x3f (the bytes of 1.0f are 00 00 80 3f; zero bytes would fill
// faster than any job that writes ones), and streaming stores of 1.0f itself.
void memset_on_pool(benchmark::State& state) {
    const int32_t count = int32_t(state.range(0));
    std::vector<float> values(static_cast<size_t>(count));
    bench::FillRecord record{reinterpret_cast<uint8_t*>(values.data()), sizeof(float), 0x3f};
    timed_parallel(state, &bench::fill_job, record, count, fill_schedule_of(state), 4);
}
void stream_fill_on_pool(benchmark::State& state) {
    const int32_t count = int32_t(state.range(0));
    std::vector<float> values(static_cast<size_t>(count));
    bench::FillRecord record{reinterpret_cast<uint8_t*>(values.data()), sizeof(float),
                             int(kOneBits)};
    timed_parallel(state, &bench::stream_fill_job, record, count, fill_schedule_of(state), 4);
}

void fill_sizes_and_workers(benchmark::internal::Benchmark* b) {
    bench::sizes_and_workers(b, kFloatsInL2, 1, kFloatsBeyondCache, benchmark::kMillisecond, {0});
}
// The job also with regular stores beyond the cache, one worker and all.
void fill_job_cases(benchmark::internal::Benchmark* b) {
    fill_sizes_and_workers(b);
    b->Args({kFloatsBeyondCache, 1, 1});
    b->Args({kFloatsBeyondCache, test::host().workers(), 1});
}

SCATTER_BENCHMARK_BUILDS(fill_ones, fill_job_cases);
BENCHMARK(memset_on_pool)->Apply(fill_sizes_and_workers);
BENCHMARK(stream_fill_on_pool)->Apply(fill_sizes_and_workers);

// One worker, batch 1, one float per range: the time per index is the cost of asking the
// host for a range and entering the per-range work.
void work_stealing_range_cost(benchmark::State& state) {
    constexpr int32_t kCount = 1 << 20;
    std::vector<float> values(kCount);
    FillOnesRecord record{{values.data(), kCount, 0}};
    const JobEntry e = test::entry(test::Build::exported, "FillOnesJob");
    const host::Schedule s = fill_schedule(int(state.range(0)), 1);
    bench::timed(state, kCount, 0, [&] { test::host().run_parallel(e, record, kCount, s); });
    // Seconds per range (printed with an SI prefix: "20n" is 20 ns).
    state.counters["per_range"] =
        benchmark::Counter(double(state.iterations()) * kCount,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(work_stealing_range_cost)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- The mask, clear and copy jobs ------------------------------------------------------------

void reset_masks(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0));
    std::vector<uint8_t> rejected(static_cast<size_t>(count)), keep(static_cast<size_t>(count));
    ResetMasksRecord record{{rejected.data(), count, 0}, {keep.data(), count, 0}};
    timed_parallel(state, test::entry(build, "ResetMasksJob"), record, count,
                   schedule_for(int(state.range(1)), count), 2);
}

// keepMarked false over a steady state: after the first run every survivor's mark is 0 and
// every later run does the same work (both masks read and written in every block).
void apply_marks(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0));
    host::List<uint8_t> rejected(test::host(), quarter_rejected(count));
    std::vector<uint8_t> marks0(static_cast<size_t>(count));
    std::mt19937 g(6);
    for (auto& m : marks0) m = g() % 8 == 0 ? 1 : 0;
    host::List<uint8_t> marks(test::host(), marks0);
    ApplyMarksRecord record{rejected.ref(), marks.ref(), 0};
    timed_parallel(state, test::entry(build, "ApplyMarksJob"), record, count,
                   schedule_for(int(state.range(1)), count), 2);
}

void apply_keep_mask(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0));
    host::List<uint8_t> rejected(test::host(), quarter_rejected(count));
    host::List<uint8_t> keep(test::host(), std::vector<uint8_t>(size_t(count), 1));
    ApplyKeepMaskRecord record{rejected.ref(), keep.ref()};
    timed_parallel(state, test::entry(build, "ApplyKeepMaskJob"), record, count,
                   schedule_for(int(state.range(1)), count), 2);
}

void clear_placement_records(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0)) / 40;  // the same 80-byte blocks as 2 x 40
    std::vector<PlacementRecord> placements(static_cast<size_t>(count));
    ClearPlacementRecordsRecord record{{placements.data(), count, 0}};
    timed_parallel(state, test::entry(build, "ClearPlacementRecordsJob"), record, count,
                   schedule_for(int(state.range(1)), count), 80);
}

void copy_interleaved(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0)) / 2;  // 8 bytes (source + target) per index
    std::vector<float> source(size_t(count), 1.0f), target(static_cast<size_t>(count));
    CopyInterleavedRecord record{{target.data(), count, 0}, {source.data(), count, 0}, {}, 4, 1};
    timed_parallel(state, test::entry(build, "CopyInterleavedJob"), record, count,
                   schedule_for(int(state.range(1)), count), 8);
}

// The yardsticks: memcpy of 2 bytes per index on the same pool and schedule, and the same copy
// with streaming stores.
template <void (*kCopy)(void*, void*, void*, void*, int32_t)>
void copy_2_bytes_per_index(benchmark::State& state) {
    const int32_t count = int32_t(state.range(0));
    std::vector<uint8_t> source(size_t(count) * 2, 1), target(size_t(count) * 2);
    bench::CopyRecord record{source.data(), target.data(), 2};
    timed_parallel(state, kCopy, record, count, schedule_for(int(state.range(1)), count), 2);
}
void memcpy_2_bytes_per_index(benchmark::State& state) {
    copy_2_bytes_per_index<&bench::copy_job>(state);
}
void stream_copy_2_bytes_per_index(benchmark::State& state) {
    copy_2_bytes_per_index<&bench::stream_copy_job>(state);
}

// One worker in L2 and all workers beyond the cache, for every job.
void l2_and_beyond(benchmark::internal::Benchmark* b) {
    b->Args({kInL2, 0});
    b->Args({kBeyondCache, test::host().workers()});
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}
// The streaming jobs also over 1..N workers beyond the cache.
void scaling(benchmark::internal::Benchmark* b) {
    bench::sizes_and_workers(b, kInL2, 0, kBeyondCache, benchmark::kMicrosecond);
}

// ---- Targets, from paired runs ----------------------------------------------------------

// ApplyMarksJob on one worker with its masks in L2: the baseline and the wide build.
void apply_marks_wide_over_baseline(benchmark::State& state) {
    const int32_t count = kInL2;
    host::List<uint8_t> rejected(test::host(), quarter_rejected(count));
    host::List<uint8_t> marks(test::host(), std::vector<uint8_t>(static_cast<size_t>(count), 0));
    ApplyMarksRecord record{rejected.ref(), marks.ref(), 0};
    bench::wide_over_baseline(state, "ApplyMarksJob", record, count, schedule_for(0, count));
}
BENCHMARK(apply_marks_wide_over_baseline)->UseRealTime()->Unit(benchmark::kMicrosecond);

// All workers, 16M candidates: the exported job against memcpy of its 2 bytes per candidate,
// and against the same copy with streaming stores.
template <class Record>
void against_memcpy(benchmark::State& state, const char* job, Record& record, int32_t count) {
    std::vector<uint8_t> source(static_cast<size_t>(count) * 2, 1),
        target(static_cast<size_t>(count) * 2);
    bench::CopyRecord copy{source.data(), target.data(), 2};
    const bool streamed = state.range(0) == 1;
    bench::against_reference(state, job, record, count, schedule_for(test::host().workers(), count),
                             2.0 * count, streamed ? "stream_copy" : "memcpy",
                             streamed ? &bench::stream_copy_job : &bench::copy_job, copy);
}
void reset_masks_against_memcpy(benchmark::State& state) {
    const int32_t count = kBeyondCache;
    std::vector<uint8_t> rejected(static_cast<size_t>(count)), keep(static_cast<size_t>(count));
    ResetMasksRecord record{{rejected.data(), count, 0}, {keep.data(), count, 0}};
    against_memcpy(state, "ResetMasksJob", record, count);
}
void apply_marks_against_memcpy(benchmark::State& state) {
    const int32_t count = kBeyondCache;
    host::List<uint8_t> rejected(test::host(), quarter_rejected(count));
    host::List<uint8_t> marks(test::host(), std::vector<uint8_t>(static_cast<size_t>(count), 0));
    ApplyMarksRecord record{rejected.ref(), marks.ref(), 0};
    against_memcpy(state, "ApplyMarksJob", record, count);
}
// range(0): 0 against memcpy, 1 against the streaming copy.
BENCHMARK(reset_masks_against_memcpy)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(apply_marks_against_memcpy)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- Streaming stores against regular ones, and the two references ------------------------
//
// A job whose output is far beyond the last-level cache (256 MiB), alternated in every
// iteration with: the same job with the array's length given as 0 (regular stores; the
// length chooses only the kind of store), a memset/memcpy of the same bytes and the same with
// streaming stores, all on the same pool and schedule. Each writes its own array: a run after
// regular stores into the same array would first write back the dirty lines they left in the
// cache. range(0): 0 baseline, 1 wide;
// range(1): workers (1: on the calling thread). Counters: GB/s of each; gain = the regular
// run's time over the streamed one's.
constexpr int64_t kStoreKindsBytes = int64_t(256) << 20;

// The four runs write four arrays of kStoreKindsBytes in turn; streamed(out) and
// regular(out) are the job's records for an output array, reference(out) and
// streamedReference(out) the reference jobs' records.
template <class JobRecord, class ReferenceRecord>
void store_kinds(benchmark::State& state, const char* job, JobRecord (*streamed)(uint8_t*),
                 JobRecord (*regular)(uint8_t*), ReferenceRecord (*reference)(uint8_t*),
                 ReferenceRecord (*streamedReference)(uint8_t*), int32_t count,
                 bench::ReferenceJob referenceJob, bench::ReferenceJob streamedReferenceJob) {
    const JobEntry e =
        test::entry(state.range(0) == 1 ? test::Build::wide : test::Build::baseline, job);
    const host::Schedule s = fill_schedule(int(state.range(1)), 1 << 16);
    std::vector<uint8_t> out[4];
    for (auto& o : out) o.resize(size_t(kStoreKindsBytes));
    auto& h = test::host();
    const auto run_job = [&](JobRecord r) { h.run_parallel(e, r, count, s); };
    const auto run_reference = [&](bench::ReferenceJob j, ReferenceRecord r) {
        h.run_parallel(j, r, count, s);
    };
    const auto t = bench::best_times_rotating(
        state, [&](size_t k) { run_job(streamed(out[k].data())); },
        [&](size_t k) { run_job(regular(out[k].data())); },
        [&](size_t k) { run_reference(referenceJob, reference(out[k].data())); },
        [&](size_t k) { run_reference(streamedReferenceJob, streamedReference(out[k].data())); });
    const double bytes = double(kStoreKindsBytes);
    state.counters["job_streamed_GBps"] = bytes / t[0] / 1e9;
    state.counters["job_regular_GBps"] = bytes / t[1] / 1e9;
    state.counters["reference_GBps"] = bytes / t[2] / 1e9;
    state.counters["streamed_reference_GBps"] = bytes / t[3] / 1e9;
    state.counters["gain"] = t[1] / t[0];
}

// References: memset of 0x3f (a byte fill standing for the bytes of 1.0f, 00 00 80 3f), and
// streaming stores of 1.0f itself.
constexpr int32_t kStoreKindsFloats = int32_t(kStoreKindsBytes / 4);
void fill_ones_store_kinds(benchmark::State& state) {
    store_kinds(
        state, "FillOnesJob",
        +[](uint8_t* o) {
            return FillOnesRecord{{reinterpret_cast<float*>(o), kStoreKindsFloats, 0}};
        },
        +[](uint8_t* o) {
            return FillOnesRecord{{reinterpret_cast<float*>(o), 0, 0}};
        },
        +[](uint8_t* o) {
            return bench::FillRecord{o, 4, 0x3f};
        },
        +[](uint8_t* o) {
            return bench::FillRecord{o, 4, int(kOneBits)};
        },
        kStoreKindsFloats, &bench::fill_job, &bench::stream_fill_job);
}

// CopyInterleavedJob with period 1 (a plain copy: 4 bytes read and 4 written per index).
std::vector<float>& copy_source() {
    static std::vector<float> source(static_cast<size_t>(kStoreKindsFloats), 1.0f);
    return source;
}
void copy_store_kinds(benchmark::State& state) {
    store_kinds(
        state, "CopyInterleavedJob",
        +[](uint8_t* o) {
            return CopyInterleavedRecord{{reinterpret_cast<float*>(o), kStoreKindsFloats, 0},
                                         {copy_source().data(), kStoreKindsFloats, 0},
                                         {},
                                         1,
                                         0};
        },
        +[](uint8_t* o) {
            return CopyInterleavedRecord{{reinterpret_cast<float*>(o), 0, 0},
                                         {copy_source().data(), kStoreKindsFloats, 0},
                                         {},
                                         1,
                                         0};
        },
        +[](uint8_t* o) {
            return bench::CopyRecord{reinterpret_cast<const uint8_t*>(copy_source().data()), o, 4};
        },
        +[](uint8_t* o) {
            return bench::CopyRecord{reinterpret_cast<const uint8_t*>(copy_source().data()), o, 4};
        },
        kStoreKindsFloats, &bench::copy_job, &bench::stream_copy_job);
}

// ResetMasksJob over 128M candidates (its two masks in the two halves of the array), against
// fills of 2 bytes per index with the byte 1.
constexpr int32_t kStoreKindsMasks = int32_t(kStoreKindsBytes / 2);
void reset_masks_store_kinds(benchmark::State& state) {
    store_kinds(
        state, "ResetMasksJob",
        +[](uint8_t* o) {
            return ResetMasksRecord{{o, kStoreKindsMasks, 0},
                                    {o + kStoreKindsMasks, kStoreKindsMasks, 0}};
        },
        +[](uint8_t* o) {
            return ResetMasksRecord{{o, 0, 0}, {o + kStoreKindsMasks, 0, 0}};
        },
        +[](uint8_t* o) {
            return bench::FillRecord{o, 2, 0x01010101};
        },
        +[](uint8_t* o) {
            return bench::FillRecord{o, 2, 0x01010101};
        },
        kStoreKindsMasks, &bench::fill_job, &bench::stream_fill_job);
}

void builds_one_worker_and_all(benchmark::internal::Benchmark* b) {
    for (int build : {0, 1}) {
        b->Args({build, 1});
        b->Args({build, test::host().workers()});
    }
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(fill_ones_store_kinds)->Apply(builds_one_worker_and_all);
BENCHMARK(copy_store_kinds)->Apply(builds_one_worker_and_all);
BENCHMARK(reset_masks_store_kinds)->Apply(builds_one_worker_and_all);

// ---- Per job: one worker in L2, all workers beyond the cache, scaling ---------------------

SCATTER_BENCHMARK_BUILDS(reset_masks, l2_and_beyond, scaling);
SCATTER_BENCHMARK_BUILDS(apply_marks, l2_and_beyond, scaling);
SCATTER_BENCHMARK_BUILDS(apply_keep_mask, l2_and_beyond);
SCATTER_BENCHMARK_BUILDS(clear_placement_records, l2_and_beyond);
SCATTER_BENCHMARK_BUILDS(copy_interleaved, l2_and_beyond);
BENCHMARK(memcpy_2_bytes_per_index)->Apply(scaling);
BENCHMARK(stream_copy_2_bytes_per_index)->Apply(scaling);

}  // namespace
}  // namespace scatter
