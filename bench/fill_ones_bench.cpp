// FillOnesJob: baseline against wide, 1..N workers, against memset of the same bytes on the
// same pool, and the cost of one range of the work-stealing loop.
#include <benchmark/benchmark.h>

#include <vector>

#include "reference_jobs.h"
#include "scatter/candidate_buffers.h"
#include "support/library.h"

namespace scatter {
namespace {

constexpr int32_t kInL2 = 32 << 10;       // 128 KiB of floats
constexpr int32_t kBeyondCache = 64 << 20;  // 256 MiB of floats

// One worker runs on the calling thread, so its figures have no pool hand-over in them.
host::Schedule schedule_for(int workers, int32_t batch) {
    host::Schedule s;
    s.workers = workers;
    s.batch = batch;
    s.on_caller = workers == 1;
    return s;
}

void fill_ones(benchmark::State& state, test::Build build) {
    const int32_t count = int32_t(state.range(0));
    const int workers = int(state.range(1));
    std::vector<float> values(static_cast<size_t>(count));
    FillOnesRecord record{{values.data(), count, 0}};
    const JobEntry e = test::entry(build, "FillOnesJob");
    const host::Schedule s = schedule_for(workers, count > kInL2 ? 1 << 16 : 4096);
    for (auto _ : state) {
        test::host().run_parallel(e, record, count, s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * int64_t(count) * 4);
}

void memset_on_pool(benchmark::State& state) {
    const int32_t count = int32_t(state.range(0));
    const int workers = int(state.range(1));
    std::vector<float> values(static_cast<size_t>(count));
    bench::FillRecord record{reinterpret_cast<uint8_t*>(values.data()), sizeof(float), 0};
    const host::Schedule s = schedule_for(workers, count > kInL2 ? 1 << 16 : 4096);
    for (auto _ : state) {
        test::host().run_parallel(&bench::fill_job, record, count, s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * int64_t(count) * 4);
}

void sizes_and_workers(benchmark::internal::Benchmark* b) {
    const int all = test::host().workers();
    b->Args({kInL2, 1});
    for (int w = 1; w < all; w *= 2) b->Args({kBeyondCache, w});
    b->Args({kBeyondCache, all});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(fill_ones, baseline, test::Build::baseline)->Apply(sizes_and_workers);
BENCHMARK_CAPTURE(fill_ones, wide, test::Build::wide)->Apply(sizes_and_workers);
BENCHMARK(memset_on_pool)->Apply(sizes_and_workers);

// One worker, batch 1, one float per range: the time per index is the cost of asking the
// host for a range and entering the per-range work.
void work_stealing_range_cost(benchmark::State& state) {
    constexpr int32_t kCount = 1 << 20;
    std::vector<float> values(kCount);
    FillOnesRecord record{{values.data(), kCount, 0}};
    const JobEntry e = test::entry(test::Build::exported, "FillOnesJob");
    const host::Schedule s = schedule_for(int(state.range(0)), 1);
    for (auto _ : state) test::host().run_parallel(e, record, kCount, s);
    state.SetItemsProcessed(state.iterations() * kCount);
    // Seconds per range (printed with an SI prefix: "20n" is 20 ns).
    state.counters["per_range"] = benchmark::Counter(
        double(state.iterations()) * kCount, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(work_stealing_range_cost)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scatter
