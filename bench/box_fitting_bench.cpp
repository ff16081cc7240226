// The box fitting jobs on 1M boxes, on all workers: FitBoundsToHeightmapJob over a 4096 x 4096
// heightmap, FitBoundsToHierarchyJob over the 524,288-triangle height-field hierarchy,
// MergeHeightRangeJob; and one box covering the whole heightmap (the map's size, not the box's).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "geometry_scenes.h"
#include "scatter/box_fitting.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

// Times each box job by building seeded inputs outside the loop, wrapping them in a record of
// views, and running that record repeatedly through the shared host. The record only points at
// local or static storage, so the arrays must outlive the loop and keep their size. Baseline and
// wide get identical inputs because every random generator has a fixed seed. The boxes are not
// rebuilt between iterations, so a run starts from whatever the previous one left in them.
constexpr int kMapSize = 4096;
constexpr int32_t kBoxes = 1 << 20;

const std::vector<float>& heightmap() {
    static const std::vector<float> map = [] {
        std::vector<float> m(size_t(kMapSize) * kMapSize);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(0.0f, 0.01f);
        for (int z = 0; z < kMapSize; ++z)
            for (int x = 0; x < kMapSize; ++x)
                m[size_t(z) * kMapSize + size_t(x)] =
                    0.5f + 0.3f * std::sin(float(x) * 0.01f) * std::cos(float(z) * 0.013f) +
                    noise(rng);
        return m;
    }();
    return map;
}

// Boxes of 1 to 8 units a side scattered over [0, extent)^2, a third of them unset.
std::vector<BoundsBox> random_boxes(float extent, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(0.0f, extent), half(0.5f, 4.0f);
    std::vector<BoundsBox> boxes(kBoxes);
    for (int32_t i = 0; i < kBoxes; ++i) {
        // Indices 0, 3, 6 and so on get the far-below centre that marks a box as unset; the others
        // sit at height 5.
        const float cy = i % 3 == 0 ? -100000.0f : 5.0f;
        // Braced initialisers evaluate left to right, so the draws come in a fixed order and a
        // seed gives the same boxes.
        boxes[size_t(i)] = {{at(rng), cy, at(rng)}, {half(rng), 1.0f, half(rng)}};
    }
    return boxes;
}

// Leaves the worker count at the schedule's default; 1M boxes in batches of 1024 make 1024
// batches.
host::Schedule all_workers() {
    host::Schedule s;
    s.batch = 1024;
    return s;
}

void fit_to_heightmap(benchmark::State& state, test::Build build) {
    std::vector<float> map = heightmap();
    const bool whole = state.range(0) == 1;
    // The single box spans 2048 - 2100 = -52 to 4148 on both axes, so it overhangs the 0 to 4096
    // map on every side.
    std::vector<BoundsBox> boxes =
        whole ? std::vector<BoundsBox>{{{2048, 0, 2048}, {2100, 1, 2100}}} : random_boxes(4096, 2);
    const int32_t n = int32_t(boxes.size());
    FitBoundsToHeightmapRecord r{host::view(map), host::view(boxes),  kMapSize,  kMapSize,
                                 {1, 100, 1},     {0, 0, 4096, 4096}, {0, 0, 0}, -1e9f};
    const JobEntry e = test::entry(build, "FitBoundsToHeightmapJob");
    host::Schedule s = all_workers();
    // One box is one index and cannot be split, so it runs on the calling thread without a pool
    // hand-over.
    if (whole) s.on_caller = true;
    for (auto _ : state) {
        test::host().run_parallel(e, r, n, s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    if (whole)
        state.counters["samples/s"] = benchmark::Counter(
            double(kMapSize) * kMapSize * double(state.iterations()), benchmark::Counter::kIsRate);
}
// Argument 0 runs the 1M boxes, 1 the single covering box. Wall time is used because pool threads
// do work that the calling thread's CPU time would miss.
BENCHMARK_CAPTURE(fit_to_heightmap, baseline, test::Build::baseline)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fit_to_heightmap, wide, test::Build::wide)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void fit_to_hierarchy(benchmark::State& state, test::Build build) {
    // Static, so the costly build happens once although the library may call this function several
    // times, for both builds.
    static host::TriangleHierarchy h =
        host::TriangleHierarchy::build(test::height_field(512, 1.0f, 0.5f, 1).soup());
    std::vector<BoundsBox> boxes = random_boxes(512, 3);
    FitBoundsToHierarchyRecord r{host::view(boxes), h.node_view(), {0, 0, 512, 512}};
    const JobEntry e = test::entry(build, "FitBoundsToHierarchyJob");
    for (auto _ : state) {
        test::host().run_parallel(e, r, kBoxes, all_workers());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK_CAPTURE(fit_to_hierarchy, baseline, test::Build::baseline)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fit_to_hierarchy, wide, test::Build::wide)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void merge_height_range(benchmark::State& state, test::Build build) {
    std::vector<BoundsBox> boxes = random_boxes(512, 4);
    MergeHeightRangeRecord r{host::view(boxes), {0, 0, 512, 512}, -3, 8};
    const JobEntry e = test::entry(build, "MergeHeightRangeJob");
    for (auto _ : state) {
        test::host().run_parallel(e, r, kBoxes, all_workers());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
    // The factor 2 counts each box as read once and written once.
    state.SetBytesProcessed(state.iterations() * kBoxes * int64_t(sizeof(BoundsBox)) * 2);
}
BENCHMARK_CAPTURE(merge_height_range, baseline, test::Build::baseline)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(merge_height_range, wide, test::Build::wide)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scatter
