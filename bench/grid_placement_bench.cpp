// Grid points and terrain placement over a 4096 x 4096 grid on all workers (baseline against
// wide), against a memcpy of the bytes each writes on the same pool; and the probe ray and hit
// builder jobs (single-shot, one worker) over a million points.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "reference_jobs.h"
#include "scatter/grid_placement.h"
#include "scatter/probe_rays.h"
#include "scatter_host/candidate_set.h"
#include "scatter_host/lists.h"
#include "scatter_host/services.h"
#include "support/library.h"

namespace scatter {
namespace {

constexpr int32_t kSide = 4096;
constexpr int32_t kPoints = kSide * kSide;
constexpr int32_t kHeightRes = 1025;
constexpr float kCell = 0.5f;
// Bytes TerrainPlacementJob writes per placed point: the fourteen arrays.
constexpr int64_t kPlacedBytes = kCandidateBytes;

host::Schedule all_workers() {
    host::Schedule s;
    s.batch = 1 << 14;
    return s;
}
// One worker on the calling thread, over the first kOneWorkerPoints points (the grid's first
// 64 rows): the per-point cost without the memory system's limits.
constexpr int32_t kOneWorkerPoints = 64 * kSide;
host::Schedule one_worker() {
    host::Schedule s;
    s.on_caller = true;
    s.batch = 1 << 14;
    return s;
}
host::Schedule schedule_of(int64_t oneWorker) { return oneWorker ? one_worker() : all_workers(); }
int32_t count_of(int64_t oneWorker) { return oneWorker ? kOneWorkerPoints : kPoints; }

std::vector<float> table() {
    std::vector<float> t(kRandomTableSize);
    std::mt19937 g(1);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : t) v = u(g);
    return t;
}

GridPointsRecord grid_record(std::vector<WeightedPoint>& points, std::vector<float>& t, bool jitter,
                             bool offset) {
    GridPointsRecord r{};
    r.points = host::view(points);
    r.randomTable = host::view(t);
    r.gridOrigin = {0.0f, 0.0f, 0.0f};
    r.bounds = {1.0f, 1.0f, kSide * kCell - 2.0f, kSide * kCell - 2.0f};
    r.pointWeight = 1.0f;
    r.useJitter = jitter;
    r.useOffset = offset;
    r.offsetMin = 0.1f;
    r.offsetMax = 0.3f;
    r.cellSize = kCell;
    r.columns = kSide;
    r.cursorRowStride = 7919;
    return r;
}

struct Terrain {
    std::vector<float> heights;
    Terrain() : heights(size_t(kHeightRes) * kHeightRes) {
        for (int32_t z = 0; z < kHeightRes; ++z)
            for (int32_t x = 0; x < kHeightRes; ++x)
                heights[size_t(z) * kHeightRes + size_t(x)] =
                    host::services::perlin_noise(float(x) * 0.013f, float(z) * 0.011f);
    }
};

struct Candidates : host::CandidateSet {
    explicit Candidates(int32_t n) : host::CandidateSet(test::host()) { size_to(n); }
};

TerrainPlacementRecord placement_record(Terrain& t, std::vector<WeightedPoint>& p, Candidates& c) {
    TerrainPlacementRecord r{};
    r.heights = host::view(t.heights);
    r.points = host::view(p);
    c.bind(r);
    r.heightResolutionX = kHeightRes;
    r.heightResolutionZ = kHeightRes;
    const float extent = kSide * kCell;
    r.sampleSpacing = {extent / float(kHeightRes - 1), 1.0f, extent / float(kHeightRes - 1)};
    r.terrainSize = {extent, 100.0f, extent};
    r.heightScale = 40.0f;
    r.terrainPosition = {0.0f, -5.0f, 0.0f};
    r.layer = 2;
    return r;
}

// state.range(0): 0 plain corners, 1 jitter, 2 jitter and push (one host call per point).
void grid_points(benchmark::State& state, test::Build build) {
    std::vector<WeightedPoint> points(kPoints);
    std::vector<float> t = table();
    GridPointsRecord r = grid_record(points, t, state.range(0) >= 1, state.range(0) >= 2);
    const JobEntry e = test::entry(build, "GridPointsJob");
    const int32_t n = count_of(state.range(1));
    const host::Schedule s = schedule_of(state.range(1));
    for (auto _ : state) {
        test::host().run_parallel(e, r, n, s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * int64_t(sizeof(WeightedPoint)));
}
// Args: mode (0 corners, 1 jitter, 2 jitter and push), one worker (1) or all (0).
void grid_args(benchmark::internal::Benchmark* b) {
    for (int64_t one : {0, 1})
        for (int64_t mode : {0, 1, 2}) b->Args({mode, one});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(grid_points, baseline, test::Build::baseline)->Apply(grid_args);
BENCHMARK_CAPTURE(grid_points, wide, test::Build::wide)->Apply(grid_args);

// The jittered grid's points and TerrainPlacementJob's record over them. With `gridFirst` the
// exported GridPointsJob fills the points once, before the terrain and candidates are built;
// without it the benchmark runs the grid job itself.
struct Placement {
    std::vector<WeightedPoint> points = std::vector<WeightedPoint>(kPoints);
    std::vector<float> t = table();
    GridPointsRecord g = grid_record(points, t, true, false);
    bool gridRun;
    Terrain terrain;
    Candidates c{kPoints};
    TerrainPlacementRecord r = placement_record(terrain, points, c);

    explicit Placement(bool gridFirst) : gridRun(gridFirst && run_grid()) {}
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

    bool run_grid() {
        test::host().run_parallel(test::entry(test::Build::exported, "GridPointsJob"), g, kPoints,
                                  all_workers());
        return true;
    }
    void clear_placed() { std::ranges::fill(c.placedFlags.span(), uint8_t(0)); }
};

// Every iteration places all points afresh (placedFlags cleared outside the timing).
void terrain_placement(benchmark::State& state, test::Build build) {
    Placement p(true);
    Candidates& c = p.c;
    TerrainPlacementRecord& r = p.r;
    const JobEntry e = test::entry(build, "TerrainPlacementJob");
    const int32_t n = count_of(state.range(0));
    const host::Schedule s = schedule_of(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::ranges::fill(c.placedFlags.span().first(size_t(n)), uint8_t(0));
        state.ResumeTiming();
        test::host().run_parallel(e, r, n, s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * kPlacedBytes);
}
BENCHMARK_CAPTURE(terrain_placement, baseline, test::Build::baseline)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(terrain_placement, wide, test::Build::wide)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The job and a memcpy of the bytes it writes per point (on the same pool and schedule),
// alternated within every iteration and timed one by one, so that load from the rest of the
// machine falls on both alike; the best time of each is kept. Reported: M points/s of the job
// and memcpy time / job time.
template <class Prepare, class Job>
void against_memcpy(benchmark::State& state, int64_t bytesPerPoint, Prepare&& prepare, Job&& job) {
    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> source(size_t(kPoints) * size_t(bytesPerPoint), 1), target(source.size());
    bench::CopyRecord copy{source.data(), target.data(), bytesPerPoint};
    double bestJob = 1e30, bestCopy = 1e30;
    for (auto _ : state) {
        prepare();
        const auto t0 = Clock::now();
        job();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        test::host().run_parallel(&bench::copy_job, copy, kPoints, all_workers());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        bestJob = std::min(bestJob, std::chrono::duration<double>(t1 - t0).count());
        bestCopy = std::min(bestCopy, std::chrono::duration<double>(t2 - t1).count());
    }
    state.counters["Mpoints/s"] = double(kPoints) / bestJob * 1e-6;
    state.counters["job_ms"] = bestJob * 1e3;
    state.counters["memcpy_ms"] = bestCopy * 1e3;
    state.counters["memcpy/job"] = bestCopy / bestJob;
}

// GridPointsJob with jitter (no push: the push makes one host call per point).
void grid_points_vs_memcpy(benchmark::State& state, test::Build build) {
    std::vector<WeightedPoint> points(kPoints);
    std::vector<float> t = table();
    GridPointsRecord r = grid_record(points, t, true, false);
    const JobEntry e = test::entry(build, "GridPointsJob");
    against_memcpy(
        state, int64_t(sizeof(WeightedPoint)), [] {},
        [&] { test::host().run_parallel(e, r, kPoints, all_workers()); });
}
BENCHMARK_CAPTURE(grid_points_vs_memcpy, baseline, test::Build::baseline)
    ->Iterations(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grid_points_vs_memcpy, wide, test::Build::wide)
    ->Iterations(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// TerrainPlacementJob placing every point afresh (placedFlags cleared before each run,
// untimed); one host FromEulerRad call per point.
void terrain_placement_vs_memcpy(benchmark::State& state, test::Build build) {
    Placement p(true);
    const JobEntry e = test::entry(build, "TerrainPlacementJob");
    against_memcpy(
        state, kPlacedBytes, [&] { p.clear_placed(); },
        [&] { test::host().run_parallel(e, p.r, kPoints, all_workers()); });
}
BENCHMARK_CAPTURE(terrain_placement_vs_memcpy, baseline, test::Build::baseline)
    ->Iterations(6)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(terrain_placement_vs_memcpy, wide, test::Build::wide)
    ->Iterations(6)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Both jobs back to back, as a pass starts, against a memcpy of everything they write.
void grid_then_placement_vs_memcpy(benchmark::State& state, test::Build build) {
    Placement p(false);
    const JobEntry grid = test::entry(build, "GridPointsJob");
    const JobEntry place = test::entry(build, "TerrainPlacementJob");
    against_memcpy(
        state, kPlacedBytes + int64_t(sizeof(WeightedPoint)), [&] { p.clear_placed(); },
        [&] {
            test::host().run_parallel(grid, p.g, kPoints, all_workers());
            test::host().run_parallel(place, p.r, kPoints, all_workers());
        });
}
BENCHMARK_CAPTURE(grid_then_placement_vs_memcpy, baseline, test::Build::baseline)
    ->Iterations(6)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grid_then_placement_vs_memcpy, wide, test::Build::wide)
    ->Iterations(6)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- Probe rays and hit builders (single-shot, one worker) -----------------------------------

constexpr int32_t kProbes = 1 << 20;

std::vector<WeightedPoint> probe_points() {
    std::vector<WeightedPoint> p(kProbes);
    std::mt19937 g(3);
    std::uniform_real_distribution<float> u(0.0f, 100.0f);
    for (int32_t i = 0; i < kProbes; ++i) p[size_t(i)] = {{u(g), 0.0f, u(g)}, 1.0f, i, 5.0f};
    return p;
}

void point_rays(benchmark::State& state, test::Build build) {
    std::vector<WeightedPoint> points = probe_points();
    std::vector<RayRecord> rays(kProbes);
    PointRaysRecord r{host::view(points), host::view(rays), {0.0f, 0.0f, 90.0f, 90.0f}};
    const JobEntry e = test::entry(build, "PointRaysJob");
    for (auto _ : state) {
        test::host().run_single(e, r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kProbes);
    state.SetBytesProcessed(state.iterations() * kProbes *
                            int64_t(sizeof(WeightedPoint) + sizeof(RayRecord)));
}
BENCHMARK_CAPTURE(point_rays, baseline, test::Build::baseline)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(point_rays, wide, test::Build::wide)->Unit(benchmark::kMillisecond);

// RayHitCandidatesJob over a million hits (one in eight empty), appending onto lists that
// start empty every iteration: growth by doubling in all fourteen lists, one host call each.
void ray_hit_candidates(benchmark::State& state, test::Build build) {
    std::vector<WeightedPoint> points = probe_points();
    std::vector<RayHit> hits(kProbes);
    for (int32_t i = 0; i < kProbes; ++i) {
        RayHit& h = hits[size_t(i)];
        h.point = points[size_t(i)].position;
        h.normal = {0, 1, 0};
        h.distance = i % 8 == 0 ? -1.0f : 10000.0f;
        h.tag = uint8_t(i);
    }
    const JobEntry e = test::entry(build, "RayHitCandidatesJob");
    for (auto _ : state) {
        state.PauseTiming();
        {
            host::CandidateSet lists(test::host());
            RayHitCandidatesRecord r{};
            r.hits = host::view(hits);
            r.points = host::view(points);
            lists.bind(r);
            state.ResumeTiming();
            test::host().run_single(e, r);
            benchmark::ClobberMemory();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kProbes);
}
BENCHMARK_CAPTURE(ray_hit_candidates, baseline, test::Build::baseline)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ray_hit_candidates, wide, test::Build::wide)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scatter
