// PolygonMaskStampJob over a 4096 x 4096 grid (one world unit a cell) whose polygon bounds
// cover 10% of it: a 64-vertex outline with 64 edge segments, add mode with noise.
//
// - stamp_grid: the whole grid, baseline and wide, one worker and all workers.
// - outside_against_read: ns per cell inside and outside the bounds, against a plain read of
//   the same mask bytes on the same workers (the target: outside <= 2 x read).
// - inside: a grid laid exactly over the bounds (every cell in the rectangle, 78% of them
//   inside the polygon), ns per cell.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "paired_runs.h"
#include "scatter/terrain_stamps.h"
#include "scatter_host/geometry.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

constexpr int32_t kGrid = 4096;
constexpr float kBoundsSide = 1296.0f;  // 1296^2 / 4096^2 = 10.0% of the grid
constexpr float kBoundsMin = 1400.0f;

struct StampScene {
    std::vector<float> values = std::vector<float>(size_t(kGrid) * kGrid, 0.0f);
    std::vector<Float2> polygon;
    std::vector<EdgeSegment> edges;
    std::vector<float> curve = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};

    StampScene() {
        const float c = kBoundsMin + kBoundsSide * 0.5f;
        for (int k = 0; k < 64; ++k) {
            const double a = 6.283185307179586 * k / 64;
            polygon.push_back({float(c + 640.0 * std::cos(a)), float(c + 640.0 * std::sin(a))});
        }
        edges = host::outline(polygon);
    }
    PolygonMaskStampRecord record(int32_t resolution, float size, Float2 origin,
                                  GroundRect bounds) {
        PolygonMaskStampRecord r{};
        r.values = host::view(values.data(), resolution * resolution);
        r.polygon = host::view(polygon);
        r.edges = host::view(edges);
        r.falloffCurve = host::view(curve);
        r.resolutionX = r.resolutionZ = resolution;
        r.terrainSize = {size, 0, size};
        r.terrainPosition = {origin.x, 0, origin.y};
        r.bounds = bounds;
        r.useNoise = 1;
        r.noiseScale = 37.0f;
        r.falloffDistance = 32.0f;
        r.addMode = 1;
        return r;
    }
};

StampScene& scene() {
    static StampScene s;
    return s;
}

host::Schedule schedule_for(int workers) { return bench::worker_schedule(workers, 1 << 14); }

const GroundRect kBounds{kBoundsMin, kBoundsMin, kBoundsSide, kBoundsSide};

void stamp_grid(benchmark::State& state, test::Build build) {
    PolygonMaskStampRecord r = scene().record(kGrid, float(kGrid), {0, 0}, kBounds);
    const JobEntry e = test::entry(build, "PolygonMaskStampJob");
    const host::Schedule s = schedule_for(int(state.range(0)));
    const int32_t cells = kGrid * kGrid;
    bench::timed_parallel(state, e, r, cells, s, 0);
}

// A read of every mask byte: what the job would cost if it only looked at each value.
struct ReadRecord {
    const float* values;
    uint32_t sum;
};
void read_job(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    auto& r = *static_cast<ReadRecord*>(record);
    static const auto next = reinterpret_cast<host_service::GetWorkStealingRange>(
        host::Host::resolver()(host_service::kGetWorkStealingRange));
    int32_t begin = 0, end = 0;
    uint32_t sum = 0;
    while (next(rangeBlock, jobIndex, &begin, &end) & 0xFF) {
        const uint32_t* words = reinterpret_cast<const uint32_t*>(r.values);
        for (int32_t i = begin; i < end; ++i) sum |= words[i];
    }
    if (sum == 0x12345678u) r.sum = sum;  // keeps the loop
}

// Three runs alternated in every iteration, best time of each kept: the whole grid, a grid
// of exactly the cells in the bounds (the same polygon work), and a read of the grid's mask
// bytes. The whole grid minus the bounds' cells is what the cells outside the bounds cost.
void outside_against_read(benchmark::State& state, test::Build build) {
    using Clock = std::chrono::steady_clock;
    const int32_t side = int32_t(kBoundsSide);
    PolygonMaskStampRecord whole = scene().record(kGrid, float(kGrid), {0, 0}, kBounds);
    PolygonMaskStampRecord inBounds =
        scene().record(side, kBoundsSide, {kBoundsMin, kBoundsMin}, kBounds);
    ReadRecord read{scene().values.data(), 0};
    const JobEntry e = test::entry(build, "PolygonMaskStampJob");
    const host::Schedule s = schedule_for(int(state.range(0)));
    const int32_t cells = kGrid * kGrid;
    double best[3] = {1e30, 1e30, 1e30};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        test::host().run_parallel(e, whole, cells, s);
        const auto t1 = Clock::now();
        test::host().run_parallel(e, inBounds, side * side, s);
        const auto t2 = Clock::now();
        test::host().run_parallel(&read_job, read, cells, s);
        const auto t3 = Clock::now();
        best[0] = std::min(best[0], std::chrono::duration<double>(t1 - t0).count());
        best[1] = std::min(best[1], std::chrono::duration<double>(t2 - t1).count());
        best[2] = std::min(best[2], std::chrono::duration<double>(t3 - t2).count());
    }
    const double outsideCells = double(cells) - double(side) * side;
    const double outside = (best[0] - best[1]) / outsideCells;
    state.counters["inside_bounds_ns"] = best[1] / (double(side) * side) * 1e9;
    state.counters["outside_bounds_ns"] = outside * 1e9;
    state.counters["read_ns"] = best[2] / cells * 1e9;
    state.counters["outside_over_read"] = outside / (best[2] / cells);
}

void inside(benchmark::State& state, test::Build build) {
    const int32_t side = int32_t(kBoundsSide);
    PolygonMaskStampRecord r = scene().record(side, kBoundsSide, {kBoundsMin, kBoundsMin}, kBounds);
    const JobEntry e = test::entry(build, "PolygonMaskStampJob");
    const host::Schedule s = schedule_for(int(state.range(0)));
    const int32_t cells = side * side;
    bench::timed_parallel(state, e, r, cells, s, 0);
    state.counters["per_cell"] =
        benchmark::Counter(double(state.iterations()) * cells,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void workers(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(test::host().workers())->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(stamp_grid, baseline, test::Build::baseline)->Apply(workers);
BENCHMARK_CAPTURE(stamp_grid, wide, test::Build::wide)->Apply(workers);
BENCHMARK_CAPTURE(outside_against_read, baseline, test::Build::baseline)->Apply(workers);
BENCHMARK_CAPTURE(outside_against_read, wide, test::Build::wide)->Apply(workers);
BENCHMARK_CAPTURE(inside, baseline, test::Build::baseline)->Apply(workers);
BENCHMARK_CAPTURE(inside, wide, test::Build::wide)->Apply(workers);

}  // namespace
}  // namespace scatter
