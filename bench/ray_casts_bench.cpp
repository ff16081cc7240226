// NearestRayHitJob against Embree 3's rtcIntersect1 on the same triangles and rays, on one
// worker and on all, in both builds:
//   height field  512 x 512 cells (524,288 triangles), 4M straight-down rays from y = 10000 on a
//                 2048 x 2048 grid, cast in grid order (row after row) and in random order
//                 and, for Embree's sake, in the order the job walks the random-order ones
//                 (sorted by the job's key, gather by gather)
//   soup          1M random triangles, 1M rays from inside the cube in random directions
// Embree at its best for each: build quality high, one geometry, and the front-face filter
// only where back faces can be met (the soup; a straight-down ray meets no back face of the
// height field). AllRayHitsJob's hits per second on the height field, and the builder's time
// for 1M triangles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "geometry_scenes.h"
#include "paired_runs.h"
#include "reference_jobs.h"
#include "scatter/ray_casts.h"
#include "scatter_host/lists.h"
#include "scatter_host/triangle_hierarchy.h"
#include "support/library.h"

#ifdef SCATTER_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

namespace scatter {
namespace {

struct RayScene {
    RayScene(host::TriangleHierarchy h, bool backFaces) : hierarchy(std::move(h)) {
#ifdef SCATTER_HAVE_EMBREE
        make_embree_scene(backFaces);
#else
        (void)backFaces;
#endif
    }
    host::TriangleHierarchy hierarchy;
#ifdef SCATTER_HAVE_EMBREE
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    void make_embree_scene(bool backFaces);
#endif
};

// Rays and room for their hits.
struct RaySet {
    RayScene* scene;
    std::vector<RayRecord> rays;
    std::vector<RayHit> hits, lastHits;
    RaySet(RayScene* s, std::vector<RayRecord> r)
        : scene(s), rays(std::move(r)), hits(rays.size()), lastHits(rays.size()) {}
    NearestRayHitRecord record() {
        return {host::view(rays), host::view(hits), scene->hierarchy.node_view(),
                scene->hierarchy.triangle_view(), host::view(lastHits)};
    }
};

#ifdef SCATTER_HAVE_EMBREE
// Rejects back-face hits, so Embree answers what the front-face test answers.
void front_faces_only(const RTCFilterFunctionNArguments* args) {
    // The pointer is the hierarchy's own triangle array; a primitive number indexes it directly
    // because make_embree_scene adds the triangles in that order.
    const auto* tris = static_cast<const HierarchyTriangle*>(args->geometryUserPtr);
    for (unsigned k = 0; k < args->N; ++k) {
        if (args->valid[k] != -1) continue;
        const HierarchyTriangle& t = tris[RTCHitN_primID(args->hit, args->N, k)];
        // Negative when the triangle faces the ray: a normal of (0, 1, 0) and a direction of (0,
        // -1, 0) give -1 and the hit stays, while a ray going up gives 1 and is dropped.
        const float d = t.normal.x * RTCRayN_dir_x(args->ray, args->N, k) +
                        t.normal.y * RTCRayN_dir_y(args->ray, args->N, k) +
                        t.normal.z * RTCRayN_dir_z(args->ray, args->N, k);
        // Written as a negation so that an edge-on hit (0) and a NaN are rejected too.
        if (!(d < 0.0f)) args->valid[k] = 0;
    }
}

void RayScene::make_embree_scene(bool backFaces) {
    device = rtcNewDevice(nullptr);
    scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(g, RTC_BUILD_QUALITY_HIGH);
    const auto& tris = hierarchy.triangles();
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
        g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * tris.size()));
    auto* ix = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), tris.size()));
    for (size_t t = 0; t < tris.size(); ++t) {
        const Float3 c[3] = {tris[t].corner0, tris[t].corner1, tris[t].corner2};
        for (size_t k = 0; k < 3; ++k) {
            v[9 * t + 3 * k] = c[k].x, v[9 * t + 3 * k + 1] = c[k].y, v[9 * t + 3 * k + 2] = c[k].z;
            ix[3 * t + k] = unsigned(3 * t + k);
        }
    }
    if (backFaces) {
        rtcSetGeometryUserData(g, const_cast<HierarchyTriangle*>(tris.data()));
        rtcSetGeometryIntersectFilterFunction(g, front_faces_only);
    }
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
}

struct EmbreeRecord {
    RTCScene scene;
    const RayRecord* rays;
    float* distances;
};

// Traces rays [begin, end) and writes only those entries of distances, so workers with separate
// ranges never touch the same element.
void embree_rays(const EmbreeRecord& r, int32_t begin, int32_t end) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (int32_t i = begin; i < end; ++i) {
        RTCRayHit rh;
        const RayRecord& q = r.rays[i];
        rh.ray.org_x = q.origin.x, rh.ray.org_y = q.origin.y, rh.ray.org_z = q.origin.z;
        rh.ray.dir_x = q.direction.x, rh.ray.dir_y = q.direction.y, rh.ray.dir_z = q.direction.z;
        rh.ray.tnear = 0.0f;
        rh.ray.tfar = std::numeric_limits<float>::infinity();
        rh.ray.time = 0.0f;
        rh.ray.mask = ~0u;
        rh.ray.id = 0;
        rh.ray.flags = 0;
        // A miss leaves this field alone, so it must be reset for each ray for the test below to
        // tell a miss from a hit.
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(r.scene, &context, &rh);
        // On a hit Embree has shortened tfar to the hit's distance, in lengths of the direction
        // vector. As tnear is 0, -1 can't be mistaken for a hit.
        r.distances[i] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1.0f : rh.ray.tfar;
    }
}

// The same work-stealing loop as the library's jobs, on the same pool.
void embree_job(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& r = *static_cast<const EmbreeRecord*>(record);
    const auto next = bench::next_range_service();
    int32_t begin = 0, end = 0;
    // Only the low byte of the result tells whether a range was handed out; the loop ends when it
    // is 0.
    while (next(rangeBlock, jobIndex, &begin, &end) & 0xFF)
        if (begin < end) embree_rays(r, begin, end);
}
#endif

RayScene& height_field() {
    static RayScene* s = new RayScene(
        host::TriangleHierarchy::build(test::height_field(512, 1.0f, 0.5f, 1).soup()), false);
    return *s;
}

// 2048 x 2048 straight-down rays over the height field, a quarter cell apart, row after row.
std::vector<RayRecord> grid_rays() {
    std::vector<RayRecord> rays;
    rays.reserve(size_t(2048) * 2048);
    for (int z = 0; z < 2048; ++z)
        for (int x = 0; x < 2048; ++x)
            rays.push_back(test::ray({(float(x) + 0.5f) * 0.25f, 10000.0f, (float(z) + 0.5f) * 0.25f},
                                     {0.0f, -1.0f, 0.0f}));
    return rays;
}

RaySet& height_field_grid() {
    static RaySet* s = new RaySet(&height_field(), grid_rays());
    return *s;
}

// The same rays in random order.
RaySet& height_field_random() {
    static RaySet* s = [] {
        std::vector<RayRecord> rays = grid_rays();
        std::shuffle(rays.begin(), rays.end(), std::mt19937(2));
        return new RaySet(&height_field(), std::move(rays));
    }();
    return *s;
}

// The key NearestRayHitJob sorts a gather of rays by: the direction's six sign bits, then the
// Morton code of the origin within the gather's bounds (13 bits an axis for origins on a plane).
std::vector<RayRecord> sorted_as_walked(std::vector<RayRecord> rays, size_t begin, size_t end) {
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t i = begin; i < end; ++i)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], (&rays[i].origin.x)[a]);
            hi[a] = std::max(hi[a], (&rays[i].origin.x)[a]);
        }
    std::vector<int> axes;
    for (int a = 0; a < 3; ++a)
        if (hi[a] > lo[a]) axes.push_back(a);
    const int bits = axes.size() == 3 ? 8 : axes.size() == 2 ? 13 : 26;
    const auto key = [&](const RayRecord& r) {
        const float* d = &r.direction.x;
        uint64_t k = 0;
        for (int a = 0; a < 3; ++a)
            k |= uint64_t(d[a] < 0.0f) << a | uint64_t(!(1.0f / d[a] >= 0.0f)) << (3 + a);
        uint32_t q[3] = {};
        for (size_t j = 0; j < axes.size(); ++j) {
            const int a = axes[j];
            const float v = ((&r.origin.x)[a] - lo[a]) * (float(1u << bits) / (hi[a] - lo[a]));
            q[j] = uint32_t(std::clamp(v, 0.0f, float((1u << bits) - 1u)));
        }
        uint64_t m = 0;
        for (int b = bits - 1; b >= 0; --b)
            for (size_t j = 0; j < axes.size(); ++j) m = m << 1 | (q[j] >> b & 1u);
        return k << 26 | m;
    };
    // Each key worked out once; the index breaks ties, as a stable sort keeps them.
    std::vector<std::pair<uint64_t, size_t>> order;
    order.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) order.emplace_back(key(rays[i]), i);
    std::sort(order.begin(), order.end());
    std::vector<RayRecord> part;
    part.reserve(order.size());
    for (const auto& [k, i] : order) part.push_back(rays[i]);
    std::copy(part.begin(), part.end(), rays.begin() + std::ptrdiff_t(begin));
    return rays;
}

// The random-order rays in the order one worker walks them: a probe of 4,096 rays, then
// gathers of 2^18, each sorted by its key. Embree on these shows what the order alone gives.
RaySet& height_field_as_walked() {
    static RaySet* s = [] {
        std::vector<RayRecord> rays = height_field_random().rays;
        size_t begin = 0;
        for (size_t end = 4096; begin < rays.size(); end = begin + (size_t(1) << 18)) {
            end = std::min(end, rays.size());
            rays = sorted_as_walked(std::move(rays), begin, end);
            begin = end;
        }
        return new RaySet(&height_field(), std::move(rays));
    }();
    return *s;
}

RaySet& soup() {
    // 1M triangles of about 0.5 in a cube of 100: a ray's line crosses a few dozen.
    static RaySet* s = new RaySet(
        new RayScene(
            host::TriangleHierarchy::build(test::random_soup(1 << 20, 100.0f, 0.5f, 3).soup()),
            true),
        test::random_rays(1 << 20, 100.0f, 4));
    return *s;
}

// One worker means the calling thread. Any other count leaves the schedule's default in place and
// isn't passed on, so an argument of 4 would run just as the full pool's count does.
host::Schedule schedule_for(int workers) {
    host::Schedule s;
    s.batch = 256;
    if (workers == 1) s.on_caller = true;
    return s;
}

void nearest_ray_hit(benchmark::State& state, RaySet& (*set_of)(), test::Build build) {
    RaySet& s = set_of();
    const int workers = int(state.range(0));
    NearestRayHitRecord r = s.record();
    const JobEntry e = test::entry(build, "NearestRayHitJob");
    const int32_t n = int32_t(s.rays.size());
    for (auto _ : state) {
        test::host().run_parallel(e, r, n, schedule_for(workers));
        benchmark::ClobberMemory();
    }
    state.counters["Mrays/s"] = benchmark::Counter(double(n) * double(state.iterations()) / 1e6,
                                                   benchmark::Counter::kIsRate);
}

#ifdef SCATTER_HAVE_EMBREE
void embree_intersect1(benchmark::State& state, RaySet& (*set_of)()) {
    RaySet& s = set_of();
    const int workers = int(state.range(0));
    std::vector<float> distances(s.rays.size());
    EmbreeRecord r{s.scene->scene, s.rays.data(), distances.data()};
    const int32_t n = int32_t(s.rays.size());
    for (auto _ : state) {
        if (workers == 1)
            embree_rays(r, 0, n);
        else
            test::host().run_parallel(&embree_job, r, n, schedule_for(workers));
        benchmark::ClobberMemory();
    }
    state.counters["Mrays/s"] = benchmark::Counter(double(n) * double(state.iterations()) / 1e6,
                                                   benchmark::Counter::kIsRate);
}
#endif

void workers_args(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(test::host().workers())->UseRealTime()->Unit(benchmark::kMillisecond);
}

#ifdef SCATTER_HAVE_EMBREE
#define SCATTER_RAY_BENCHMARKS(name, set)                                                        \
    BENCHMARK_CAPTURE(nearest_ray_hit, name##_baseline, set, test::Build::baseline)             \
        ->Apply(workers_args);                                                                  \
    BENCHMARK_CAPTURE(nearest_ray_hit, name##_wide, set, test::Build::wide)->Apply(workers_args); \
    BENCHMARK_CAPTURE(embree_intersect1, name, set)->Apply(workers_args)
#else
#define SCATTER_RAY_BENCHMARKS(name, set)                                                        \
    BENCHMARK_CAPTURE(nearest_ray_hit, name##_baseline, set, test::Build::baseline)             \
        ->Apply(workers_args);                                                                  \
    BENCHMARK_CAPTURE(nearest_ray_hit, name##_wide, set, test::Build::wide)->Apply(workers_args)
#endif
SCATTER_RAY_BENCHMARKS(height_field_random, &height_field_random);
SCATTER_RAY_BENCHMARKS(height_field_grid, &height_field_grid);
SCATTER_RAY_BENCHMARKS(soup, &soup);

#ifdef SCATTER_HAVE_EMBREE
// The figures the targets are read from: both builds and Embree on the same rays, alternated
// within every iteration so that the load of a shared machine falls on all three alike; the
// best time of each.
void side_by_side(benchmark::State& state, RaySet& (*set_of)()) {
    RaySet& s = set_of();
    const int workers = int(state.range(0));
    NearestRayHitRecord r = s.record();
    const int32_t n = int32_t(s.rays.size());
    std::vector<float> distances(s.rays.size());
    EmbreeRecord er{s.scene->scene, s.rays.data(), distances.data()};
    const JobEntry baseline = test::entry(test::Build::baseline, "NearestRayHitJob");
    const JobEntry wide = test::entry(test::Build::wide, "NearestRayHitJob");
    const auto t = bench::best_times(
        state, [&] { test::host().run_parallel(baseline, r, n, schedule_for(workers)); },
        [&] { test::host().run_parallel(wide, r, n, schedule_for(workers)); },
        [&] {
            if (workers == 1)
                embree_rays(er, 0, n);
            else
                test::host().run_parallel(&embree_job, er, n, schedule_for(workers));
        });
    state.counters["baseline_Mrays"] = double(n) / t[0] / 1e6;
    state.counters["wide_Mrays"] = double(n) / t[1] / 1e6;
    state.counters["embree_Mrays"] = double(n) / t[2] / 1e6;
    state.counters["wide_x"] = t[2] / t[1];
    state.counters["baseline_x"] = t[2] / t[0];
}
void side_args(benchmark::internal::Benchmark* b, int iterations) {
    b->Arg(1)->Arg(test::host().workers())->Iterations(iterations)->UseRealTime()->Unit(
        benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(side_by_side, height_field_random, &height_field_random)
    ->Apply([](benchmark::internal::Benchmark* b) { side_args(b, 2); });
BENCHMARK_CAPTURE(side_by_side, height_field_as_walked, &height_field_as_walked)
    ->Apply([](benchmark::internal::Benchmark* b) { side_args(b, 2); });
BENCHMARK_CAPTURE(side_by_side, height_field_grid, &height_field_grid)
    ->Apply([](benchmark::internal::Benchmark* b) { side_args(b, 2); });
BENCHMARK_CAPTURE(side_by_side, soup, &soup)
    ->Apply([](benchmark::internal::Benchmark* b) { side_args(b, 1); });
#endif

// Every hit of 1M of the height field's straight-down rays (in random order).
void all_ray_hits(benchmark::State& state, test::Build build) {
    RaySet& s = height_field_random();
    std::vector<RayRecord> rays(s.rays.begin(), s.rays.begin() + (1 << 20));
    host::List<RayHit> hits(test::host());
    std::vector<RayHit> last(rays.size());
    AllRayHitsRecord r{host::view(rays), hits.ref(), s.scene->hierarchy.node_view(),
                       s.scene->hierarchy.triangle_view(), host::view(last)};
    const JobEntry e = test::entry(build, "AllRayHitsJob");
    test::host().run_single(e, r);  // grows the list once, outside the timing
    int64_t found = 0;
    for (auto _ : state) {
        hits.clear();
        test::host().run_single(e, r);
        found += hits.size();
        benchmark::ClobberMemory();
    }
    state.counters["Mhits/s"] =
        benchmark::Counter(double(found) / 1e6, benchmark::Counter::kIsRate);
    state.counters["hits_per_ray"] = double(hits.size()) / double(rays.size());
}
BENCHMARK_CAPTURE(all_ray_hits, baseline, test::Build::baseline)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(all_ray_hits, wide, test::Build::wide)->Unit(benchmark::kMillisecond);

// The builder: 1M soup triangles, and the 512 x 512 height field, on 1 and on all threads.
void build_hierarchy(benchmark::State& state, bool heightField) {
    const test::Mesh mesh = heightField ? test::height_field(724, 1.0f, 0.5f, 1)  // 1.05M
                                        : test::random_soup(1 << 20, 100.0f, 0.5f, 3);
    const int threads = int(state.range(0));
    for (auto _ : state) {
        // The hierarchy is destroyed at the end of each pass, so the time includes freeing it.
        host::TriangleHierarchy h = host::TriangleHierarchy::build(mesh.soup(), {threads});
        benchmark::DoNotOptimize(h.nodes().data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(mesh.tags.size()));
}
void build_args(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(test::host().workers())->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(build_hierarchy, soup_1M, false)->Apply(build_args);
BENCHMARK_CAPTURE(build_hierarchy, height_field_1M, true)->Apply(build_args);

}  // namespace
}  // namespace scatter
