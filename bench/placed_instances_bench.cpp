// The placed-instance jobs, baseline against wide, at a size that fits L2 and one far beyond
// the last-level cache; the streaming appends against memcpy/memset of the same bytes; and
// list growth when a million elements are appended one by one (reallocations counted).
// All of these jobs are single-shot: they run on the calling thread, one worker.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "scatter/placed_instances.h"
#include "scatter_host/lists.h"
#include "scatter_host/services.h"
#include "support/library.h"

namespace scatter {
namespace {

// Element counts: about 128 KiB of input, and about 256 MiB of input.
constexpr int64_t kInL2Bytes = 128 << 10;
constexpr int64_t kBeyondCacheBytes = 256 << 20;

template <class T>
int32_t in_l2() {
    return int32_t(kInL2Bytes / int64_t(sizeof(T)));
}
template <class T>
int32_t beyond_cache() {
    return int32_t(kBeyondCacheBytes / int64_t(sizeof(T)));
}
template <class T>
void sizes_of(benchmark::internal::Benchmark* b) {
    b->Arg(in_l2<T>())->Arg(beyond_cache<T>());
}

std::vector<InstanceRecord> instances(int32_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<InstanceRecord> out(static_cast<size_t>(n));
    for (InstanceRecord& r : out) {
        Quaternion q{u(rng), u(rng), u(rng), u(rng)};
        const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        r.matrix = host::services::trs({u(rng), u(rng), u(rng)},
                                       {q.x / l, q.y / l, q.z / l, q.w / l}, {1.0f, 2.0f, 1.0f});
        r.distanceFactor = 1.0f;
    }
    return out;
}

std::vector<PlacedInstance> placed_records(int32_t n, int everyNth) {
    std::vector<PlacedInstance> out(static_cast<size_t>(n));
    std::mt19937 rng(2);
    for (int32_t i = 0; i < n; ++i) {
        const bool pick = rng() % uint32_t(everyNth) == 0;
        out[size_t(i)] = {pick ? 7 : 1,  i,  {},          {0, 0, 0, 1}, {1, 1, 1},
                          pick ? 1 : -1, -1, pick ? 1 : 0};
    }
    return out;
}

void decompose(benchmark::State& state, test::Build build) {
    const int32_t n = int32_t(state.range(0));
    host::List<InstanceRecord> input(test::host(), instances(n));
    host::List<PlacedInstance> placed(test::host());
    placed.reserve(n);
    DecomposeInstancesRecord record{placed.ref(), input.ref(), 3};
    const JobEntry e = test::entry(build, "DecomposeInstancesJob");
    bench::timed(state, n, n * int64_t(sizeof(InstanceRecord) + sizeof(PlacedInstance)), [&] {
        placed.clear();
        test::host().run_single(e, record);
    });
}
void decompose_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(in_l2<InstanceRecord>())->Arg(1 << 21);
}
SCATTER_BENCHMARK_BUILDS(decompose, decompose_sizes);

// One in eight records changed.
void changed_state_indices(benchmark::State& state, test::Build build) {
    const int32_t n = int32_t(state.range(0));
    host::List<PlacedInstance> placed(test::host(), placed_records(n, 8));
    host::List<int32_t> indices(test::host());
    indices.reserve(n);
    ChangedStateIndicesRecord record{placed.ref(), indices.ref()};
    const JobEntry e = test::entry(build, "ChangedStateIndicesJob");
    bench::timed(state, n, n * int64_t(sizeof(PlacedInstance)), [&] {
        indices.clear();
        test::host().run_single(e, record);
    });
}
SCATTER_BENCHMARK_BUILDS(changed_state_indices, sizes_of<PlacedInstance>);

// Flagging is idempotent, so the same list is flagged again each iteration. Four owner ids.
void mark_owners_removed(benchmark::State& state, test::Build build) {
    const int32_t n = int32_t(state.range(0));
    host::List<PlacedInstance> placed(test::host(), placed_records(n, 8));
    host::List<int32_t> owners(test::host(), {11, 12, 13, 7});
    MarkOwnersRemovedRecord record{placed.ref(), owners.ref()};
    const JobEntry e = test::entry(build, "MarkOwnersRemovedJob");
    bench::timed(state, n, n * int64_t(sizeof(PlacedInstance)),
                 [&] { test::host().run_single(e, record); });
}
SCATTER_BENCHMARK_BUILDS(mark_owners_removed, sizes_of<PlacedInstance>);

// One in eight flagged. Each iteration first restores the list with a memcpy, which is
// measured alone by restore_placed_copy.
void remove_marked(benchmark::State& state, test::Build build) {
    const int32_t n = int32_t(state.range(0));
    const std::vector<PlacedInstance> original = placed_records(n, 8);
    host::List<PlacedInstance> placed(test::host(), original);
    RemoveMarkedInstancesRecord record{placed.ref()};
    const JobEntry e = test::entry(build, "RemoveMarkedInstancesJob");
    bench::timed(state, n, n * int64_t(sizeof(PlacedInstance)), [&] {
        std::memcpy(placed.header().data, original.data(),
                    original.size() * sizeof(PlacedInstance));
        placed.header().length = n;
        test::host().run_single(e, record);
    });
}
// A single-thread memcpy of the records, the yardstick of the jobs over them.
template <class T>
void memcpy_of(benchmark::State& state, const std::vector<T>& source) {
    std::vector<T> target(source.size());
    bench::timed_memcpy(state, int64_t(source.size()), target.data(), source.data(),
                        source.size() * sizeof(T));
}
void restore_placed_copy(benchmark::State& state) {
    memcpy_of(state, placed_records(int32_t(state.range(0)), 8));
}
SCATTER_BENCHMARK_BUILDS(remove_marked, sizes_of<PlacedInstance>);
BENCHMARK(restore_placed_copy)->Apply(sizes_of<PlacedInstance>);

// Every record kept: the job streams 80-byte records; memcpy of the same bytes alongside.
std::vector<PlacementRecord> placement_source(int32_t n) {
    std::vector<PlacementRecord> source(static_cast<size_t>(n));
    std::memset(source.data(), 0x11, source.size() * sizeof(PlacementRecord));
    return source;
}
void append_placements(benchmark::State& state, test::Build build) {
    const int32_t n = int32_t(state.range(0));
    std::vector<PlacementRecord> source = placement_source(n);
    host::List<PlacementRecord> target(test::host());
    target.reserve(n);
    AppendPlacementsRecord record{host::view(source), target.ref()};
    const JobEntry e = test::entry(build, "AppendPlacementsJob");
    bench::timed(state, n, n * int64_t(sizeof(PlacementRecord)), [&] {
        target.clear();
        test::host().run_single(e, record);
    });
}
void placements_memcpy(benchmark::State& state) {
    memcpy_of(state, placement_source(int32_t(state.range(0))));
}
SCATTER_BENCHMARK_BUILDS(append_placements, sizes_of<PlacementRecord>);
BENCHMARK(placements_memcpy)->Apply(sizes_of<PlacementRecord>);

void append_empty_points(benchmark::State& state, test::Build build) {
    const int32_t n = int32_t(state.range(0));
    host::List<WeightedPoint> points(test::host());
    points.reserve(n);
    AppendEmptyPointsRecord record{points.ref(), n};
    const JobEntry e = test::entry(build, "AppendEmptyPointsJob");
    bench::timed(state, n, n * int64_t(sizeof(WeightedPoint)), [&] {
        points.clear();
        test::host().run_single(e, record);
    });
}
// The job writes zero bytes, and so does its reference.
void points_memset(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    std::vector<WeightedPoint> points(static_cast<size_t>(n));
    bench::timed(state, n, n * int64_t(sizeof(WeightedPoint)),
                 [&] { std::memset(points.data(), 0, points.size() * sizeof(WeightedPoint)); });
}
SCATTER_BENCHMARK_BUILDS(append_empty_points, sizes_of<WeightedPoint>);
BENCHMARK(points_memset)->Apply(sizes_of<WeightedPoint>);

// A million elements appended one by one onto a fresh list: by one AppendPlacementsJob call
// (one append per record inside the job) and by a million AppendEmptyPointsJob calls of one
// point each. The `reallocations` counter is the host Mallocs per run: with capacities
// doubling it is about log2 of the count (21 for 80-byte records, 20 for 24-byte points).
constexpr int32_t kOneByOne = 1 << 20;

void one_by_one_placements(benchmark::State& state) {
    std::vector<PlacementRecord> source(kOneByOne);
    std::memset(source.data(), 0x22, source.size() * sizeof(PlacementRecord));
    const JobEntry e = test::entry(test::Build::exported, "AppendPlacementsJob");
    int64_t mallocs = 0;
    for (auto _ : state) {
        host::List<PlacementRecord> target(test::host());
        AppendPlacementsRecord record{host::view(source), target.ref()};
        const int64_t before = test::host().memory_stats().mallocs;
        test::host().run_single(e, record);
        mallocs = test::host().memory_stats().mallocs - before;
        if (target.size() != kOneByOne) state.SkipWithError("not every record was appended");
    }
    state.counters["reallocations"] = double(mallocs);
    state.SetItemsProcessed(state.iterations() * kOneByOne);
}
BENCHMARK(one_by_one_placements)->Unit(benchmark::kMillisecond);

void one_by_one_point_calls(benchmark::State& state) {
    const JobEntry e = test::entry(test::Build::exported, "AppendEmptyPointsJob");
    int64_t mallocs = 0;
    for (auto _ : state) {
        host::List<WeightedPoint> points(test::host());
        AppendEmptyPointsRecord record{points.ref(), 1};
        const int64_t before = test::host().memory_stats().mallocs;
        for (int32_t i = 0; i < kOneByOne; ++i) test::host().run_single(e, record);
        mallocs = test::host().memory_stats().mallocs - before;
        if (points.size() != kOneByOne) state.SkipWithError("not every point was appended");
    }
    state.counters["reallocations"] = double(mallocs);
    state.SetItemsProcessed(state.iterations() * kOneByOne);
}
BENCHMARK(one_by_one_point_calls)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scatter
