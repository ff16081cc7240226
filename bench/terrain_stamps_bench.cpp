// PolygonMaskStampJob over a 4096 x 4096 grid (one world unit a cell) whose polygon bounds
// cover 10% of it: a 64-vertex outline with 64 edge segments, add mode with noise.
//
// - stamp_grid: the whole grid, baseline and wide, one worker and all workers.
// - outside_against_read: a grid whose every cell is outside the bounds, paired in each
//   iteration with a plain read of the same mask bytes on the same worker (per_cell_job and
//   per_cell_read are ns per cell; the target is job <= 2 x read).
// - inside: a grid laid exactly over the bounds (every cell in the rectangle, 78% of them
//   inside the polygon), ns per cell.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "paired_runs.h"
#include "scatter/terrain_stamps.h"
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
        for (int k = 0; k < 64; ++k) {
            const Float2 p = polygon[size_t(k)], q = polygon[size_t((k + 1) % 64)];
            const float dx = q.x - p.x, dz = q.y - p.y, length = std::sqrt(dx * dx + dz * dz);
            edges.push_back({p, q, {(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f},
                             {dx / length, dz / length}, length * 0.5f, 0});
        }
    }
    PolygonMaskStampRecord record(int32_t resolution, float size, Float2 origin, GroundRect bounds) {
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

host::Schedule schedule_for(int workers) {
    host::Schedule s;
    s.batch = 1 << 14;
    if (workers == 0) s.on_caller = true;
    else s.workers = workers;
    return s;
}

const GroundRect kBounds{kBoundsMin, kBoundsMin, kBoundsSide, kBoundsSide};

void stamp_grid(benchmark::State& state, test::Build build) {
    PolygonMaskStampRecord r = scene().record(kGrid, float(kGrid), {0, 0}, kBounds);
    const JobEntry e = test::entry(build, "PolygonMaskStampJob");
    const host::Schedule s = schedule_for(int(state.range(0)));
    const int32_t cells = kGrid * kGrid;
    for (auto _ : state) {
        test::host().run_parallel(e, r, cells, s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * cells);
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

void outside_against_read(benchmark::State& state, test::Build build) {
    const GroundRect away{-1e9f, -1e9f, 10.0f, 10.0f};
    PolygonMaskStampRecord r = scene().record(kGrid, float(kGrid), {0, 0}, away);
    ReadRecord read{scene().values.data(), 0};
    const JobEntry e = test::entry(build, "PolygonMaskStampJob");
    const host::Schedule s = schedule_for(int(state.range(0)));
    const int32_t cells = kGrid * kGrid;
    const bench::PairedTimes t = bench::paired(
        state, [&] { test::host().run_parallel(e, r, cells, s); },
        [&] { test::host().run_parallel(&read_job, read, cells, s); });
    state.counters["per_cell_job_ns"] = t.first / cells * 1e9;
    state.counters["per_cell_read_ns"] = t.second / cells * 1e9;
    state.counters["job_over_read"] = t.first / t.second;
}

void inside(benchmark::State& state, test::Build build) {
    const int32_t side = int32_t(kBoundsSide);
    PolygonMaskStampRecord r =
        scene().record(side, kBoundsSide, {kBoundsMin, kBoundsMin}, kBounds);
    const JobEntry e = test::entry(build, "PolygonMaskStampJob");
    const host::Schedule s = schedule_for(int(state.range(0)));
    const int32_t cells = side * side;
    for (auto _ : state) {
        test::host().run_parallel(e, r, cells, s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * cells);
    state.counters["per_cell"] = benchmark::Counter(double(state.iterations()) * cells,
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
