// The index filter jobs, baseline against wide, at a size that fits L2 and one far beyond the
// last-level cache: append mode over every record, and filter mode narrowing a list of every
// index. About half the records pass, in no order a branch predictor could learn. Single-shot
// jobs: they run on the calling thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "scatter/index_filters.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

constexpr int32_t kInL2 = (128 << 10) / int32_t(sizeof(CullSphere));         // 3640 spheres
constexpr int32_t kBeyondCache = (256 << 20) / int32_t(sizeof(CullSphere));  // 7.4 M spheres

std::vector<CullSphere> spheres(int32_t n) {
    std::mt19937 rng(5);
    std::vector<CullSphere> out(static_cast<size_t>(n));
    for (CullSphere& s : out) {
        const uint32_t r = rng();
        s = {{0, 0, 0}, 1.0f, int32_t(r & 1), 0, (r & 2) ? 1 : -1, (r & 4) ? 1 : -1, 1};
    }
    return out;
}

void append_mode(benchmark::State& state, test::Build build) {
    const int32_t n = int32_t(state.range(0));
    std::vector<CullSphere> s = spheres(n);
    host::List<int32_t> indices(test::host());
    indices.reserve(n < 16 ? 16 : n);
    IndexFilterRecord record{indices.ref(), n, {}, host::view(s)};
    const JobEntry e = test::entry(build, "VisibilityChangedFilterJob");
    bench::timed(state, n, n * int64_t(sizeof(CullSphere)), [&] {
        indices.clear();
        test::host().run_single(e, record);
    });
}

// Each iteration first restores the full index list (a memcpy of 4 bytes per index, included
// in the figure); the job then reads each listed sphere and compacts the list.
void filter_mode(benchmark::State& state, test::Build build) {
    const int32_t n = int32_t(state.range(0));
    std::vector<CullSphere> s = spheres(n);
    std::vector<int32_t> all(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) all[size_t(i)] = i;
    host::List<int32_t> indices(test::host(), all);
    IndexFilterRecord record{indices.ref(), kIndexFilterMode, {}, host::view(s)};
    const JobEntry e = test::entry(build, "LodChangedFilterJob");
    bench::timed(state, n, n * int64_t(sizeof(CullSphere) + sizeof(int32_t)), [&] {
        std::memcpy(indices.header().data, all.data(), all.size() * sizeof(int32_t));
        indices.header().length = n;
        test::host().run_single(e, record);
    });
}

void in_l2_and_beyond(benchmark::internal::Benchmark* b) { b->Arg(kInL2)->Arg(kBeyondCache); }
SCATTER_BENCHMARK_BUILDS(append_mode, in_l2_and_beyond);
SCATTER_BENCHMARK_BUILDS(filter_mode, in_l2_and_beyond);

// The sphere bytes read once with memcpy, for the bandwidth the jobs are held against.
void spheres_memcpy(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    std::vector<CullSphere> s = spheres(n), t(static_cast<size_t>(n));
    bench::timed_memcpy(state, n, t.data(), s.data(), s.size() * sizeof(CullSphere));
}
BENCHMARK(spheres_memcpy)->Arg(kInL2)->Arg(kBeyondCache);

}  // namespace
}  // namespace scatter
