// NearestRayHitJob against Embree 3's rtcIntersect1 on the same triangles and rays, on one
// worker and on all: a 512 x 512 height field (524,288 triangles) under 4M straight-down
// rays from y = 10000, and a soup of 1M random triangles under 1M rays in random directions.
// AllRayHitsJob's hits per second on the height field, and the builder's time for 1M
// triangles.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "geometry_scenes.h"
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

// Times the library's nearest-hit and all-hits ray jobs, and the building of the triangle
// hierarchy they take as input. A scene couples one hierarchy with its rays and result arrays of
// the same length; it is built when a benchmark first asks for it, then shared and kept until the
// process ends. Jobs get their data through a record of views, so the arrays must have their final
// sizes before record() is called. With Embree compiled in, the same triangles are copied into an
// Embree scene and the same rays are traced there.
struct RayScene {
    explicit RayScene(host::TriangleHierarchy h) : hierarchy(std::move(h)) {}
    host::TriangleHierarchy hierarchy;
    std::vector<RayRecord> rays;
    std::vector<RayHit> hits, lastHits;
#ifdef SCATTER_HAVE_EMBREE
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
#endif
    NearestRayHitRecord record() {
        return {host::view(rays), host::view(hits), hierarchy.node_view(),
                hierarchy.triangle_view(), host::view(lastHits)};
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

// Gives each triangle three vertices of its own, in the hierarchy's triangle order, since the
// filter looks normals up by that order. The geometry must be committed before the scene is, and
// the scene before a ray is traced.
void make_embree_scene(RayScene& s) {
    s.device = rtcNewDevice(nullptr);
    s.scene = rtcNewScene(s.device);
    RTCGeometry g = rtcNewGeometry(s.device, RTC_GEOMETRY_TYPE_TRIANGLE);
    const auto& tris = s.hierarchy.triangles();
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
        g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * tris.size()));
    auto* ix = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), tris.size()));
    for (size_t t = 0; t < tris.size(); ++t) {
        const Float3 c[3] = {tris[t].corner0, tris[t].corner1, tris[t].corner2};
        for (size_t k = 0; k < 3; ++k) {
            // Triangle 2, corner 1: the position goes to v[21] to v[23], which is vertex 7, and
            // ix[7] is set to 7.
            v[9 * t + 3 * k] = c[k].x, v[9 * t + 3 * k + 1] = c[k].y, v[9 * t + 3 * k + 2] = c[k].z;
            ix[3 * t + k] = unsigned(3 * t + k);
        }
    }
    // Embree keeps this bare pointer, so the triangle array must stay where it is for as long as
    // the scene is traced. The cast only fits the void* parameter; the filter just reads through
    // it.
    rtcSetGeometryUserData(g, const_cast<HierarchyTriangle*>(tris.data()));
    rtcSetGeometryIntersectFilterFunction(g, front_faces_only);
    rtcCommitGeometry(g);
    rtcAttachGeometry(s.scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(s.scene);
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

// Gives the scene its rays, room for as many hits, and (where built with it) the comparison
// library's copy of its triangles.
RayScene* with_rays(RayScene* scene, std::vector<RayRecord> rays) {
    scene->rays = std::move(rays);
    scene->hits.resize(scene->rays.size());
    scene->lastHits.resize(scene->rays.size());
#ifdef SCATTER_HAVE_EMBREE
    make_embree_scene(*scene);
#endif
    return scene;
}

RayScene& height_field_scene() {
    static RayScene* s = [] {
        auto* scene = new RayScene(
            host::TriangleHierarchy::build(test::height_field(512, 1.0f, 0.5f, 1).soup()));
        return with_rays(scene, test::down_rays(4 << 20, 512.0f, 10000.0f, 2));
    }();
    return *s;
}

RayScene& soup_scene() {
    static RayScene* s = [] {
        // 1M triangles of about 0.5 in a cube of 100: a ray's line crosses a few dozen.
        auto* scene = new RayScene(
            host::TriangleHierarchy::build(test::random_soup(1 << 20, 100.0f, 0.5f, 3).soup()));
        return with_rays(scene, test::random_rays(1 << 20, 100.0f, 4));
    }();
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

// Takes the scene as a function so that its triangles and rays are made only if the benchmark
// runs, and before the timed loop starts.
void nearest_ray_hit(benchmark::State& state, RayScene& (*scene_of)(), test::Build build) {
    RayScene& s = scene_of();
    const int workers = int(state.range(0));
    NearestRayHitRecord r = s.record();
    const JobEntry e = test::entry(build, "NearestRayHitJob");
    const int32_t n = int32_t(s.rays.size());
    for (auto _ : state) {
        test::host().run_parallel(e, r, n, schedule_for(workers));
        benchmark::ClobberMemory();
    }
    // Total rays in millions, which kIsRate divides by the elapsed time: 10 iterations of
    // 4,194,304 rays in 2 s give about 21.
    state.counters["Mrays/s"] = benchmark::Counter(double(n) * double(state.iterations()) / 1e6,
                                                   benchmark::Counter::kIsRate);
}

#ifdef SCATTER_HAVE_EMBREE
void embree_intersect1(benchmark::State& state, RayScene& (*scene_of)()) {
    RayScene& s = scene_of();
    const int workers = int(state.range(0));
    std::vector<float> distances(s.rays.size());
    EmbreeRecord r{s.scene, s.rays.data(), distances.data()};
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
    // The work is spread over other threads, so the rate has to use wall time, not the calling
    // thread's CPU time.
    b->Arg(1)->Arg(test::host().workers())->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(nearest_ray_hit, height_field_baseline, &height_field_scene,
                  test::Build::baseline)
    ->Apply(workers_args);
BENCHMARK_CAPTURE(nearest_ray_hit, height_field_wide, &height_field_scene, test::Build::wide)
    ->Apply(workers_args);
#ifdef SCATTER_HAVE_EMBREE
BENCHMARK_CAPTURE(embree_intersect1, height_field, &height_field_scene)->Apply(workers_args);
#endif
BENCHMARK_CAPTURE(nearest_ray_hit, soup_baseline, &soup_scene, test::Build::baseline)
    ->Apply(workers_args);
BENCHMARK_CAPTURE(nearest_ray_hit, soup_wide, &soup_scene, test::Build::wide)->Apply(workers_args);
#ifdef SCATTER_HAVE_EMBREE
BENCHMARK_CAPTURE(embree_intersect1, soup, &soup_scene)->Apply(workers_args);
#endif

// Every hit of 1M height-field rays, slanted so that some rays cross two triangles' planes.
void all_ray_hits(benchmark::State& state, test::Build build) {
    RayScene& s = height_field_scene();
    std::vector<RayRecord> rays(s.rays.begin(), s.rays.begin() + (1 << 20));
    host::List<RayHit> hits(test::host());
    std::vector<RayHit> last(rays.size());
    AllRayHitsRecord r{host::view(rays), hits.ref(), s.hierarchy.node_view(),
                       s.hierarchy.triangle_view(), host::view(last)};
    const JobEntry e = test::entry(build, "AllRayHitsJob");
    test::host().run_single(e, r);  // grows the list once, outside the timing
    int64_t found = 0;
    for (auto _ : state) {
        hits.clear();
        test::host().run_single(e, r);
        // Summed over the timed runs for the rate; hits_per_ray below needs only the last run's
        // list, since each run starts from a cleared one.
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
