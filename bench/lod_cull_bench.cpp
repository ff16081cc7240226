// InstanceLodCullJob on one worker against a single-thread memcpy of the bytes it moves, and
// SphereCullJob on the pool against copy_job over the same bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "reference_jobs.h"
#include "scatter/lod_cull.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

struct Rng {
    uint32_t state = 7;
    float uniform(float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / 16777216.0f;
    }
};

// A view along +z with a 90-degree opening from the origin, far plane at 400.
std::vector<FrustumPlane> view_planes() {
    const float k = 0.70710677f;
    return {{{k, 0, k}, 0},  {{-k, 0, k}, 0},    {{0, k, k}, 0},
            {{0, -k, k}, 0}, {{0, 0, 1}, -0.1f}, {{0, 0, -1}, 400}};
}

// Instances ahead of the camera, spread over twice the view's width: about half are inside.
// Cross-fade mode with shadows of culled instances, levels at 20, 50, 100, cull at 300.
struct LodScene {
    host::List<InstanceRecord> instances;
    std::vector<FrustumPlane> planes = view_planes();
    std::unique_ptr<host::List<Matrix4x4>> matrices[8];
    std::unique_ptr<host::List<LodFade>> fades[4];
    InstanceLodCullRecord record{};

    explicit LodScene(int32_t n) : instances(test::host()) {
        Rng rng;
        std::vector<InstanceRecord> in(static_cast<size_t>(n));
        for (InstanceRecord& r : in) {
            const float z = rng.uniform(1, 280);
            r.matrix.m[0] = r.matrix.m[5] = r.matrix.m[10] = r.matrix.m[15] = 1;
            r.matrix.m[12] = z * rng.uniform(-2, 2);
            r.matrix.m[13] = z * rng.uniform(-0.5f, 0.5f);
            r.matrix.m[14] = z;
            r.distanceFactor = rng.uniform(0.9f, 1.1f);
        }
        instances.assign(in);
        for (auto& m : matrices) m = std::make_unique<host::List<Matrix4x4>>(test::host());
        for (auto& f : fades) f = std::make_unique<host::List<LodFade>>(test::host());
        InstanceLodCullRecord& r = record;
        r.instances = instances.ref();
        r.cullPlanes = host::view(planes);
        ListRef<Matrix4x4>* lists[8] = {&r.lodMatrices0,    &r.lodMatrices1,    &r.lodMatrices2,
                                        &r.lodMatrices3,    &r.shadowMatrices0, &r.shadowMatrices1,
                                        &r.shadowMatrices2, &r.shadowMatrices3};
        for (int k = 0; k < 8; ++k) *lists[k] = matrices[k]->ref();
        r.lodFades0 = fades[0]->ref(), r.lodFades1 = fades[1]->ref();
        r.lodFades2 = fades[2]->ref(), r.lodFades3 = fades[3]->ref();
        r.lightDirection = {0.3f, -1, 0.2f};
        r.boundsSize = {2, 4, 2};
        r.shadowsWhenCulled = 1;
        r.castShadows = 1;
        r.maxDistance = 300;
        r.boundingRadius = 1.5f;
        r.lodScale = 1, r.lodMultiplier = 1;
        r.fadeWidth = 5;
        r.lodDistance0 = 20, r.lodDistance1 = 50, r.lodDistance2 = 100;
    }
    void clear() {
        for (auto& m : matrices) m->clear();
        for (auto& f : fades) f->clear();
    }
    // Bytes read and written by one run: the input records and every appended entry.
    int64_t bytes_moved() const {
        int64_t bytes = int64_t(instances.size()) * int64_t(sizeof(InstanceRecord));
        for (const auto& m : matrices) bytes += int64_t(m->size()) * 64;
        for (const auto& f : fades) bytes += int64_t(f->size()) * 16;
        return bytes;
    }
    int32_t visible() const {
        int32_t n = 0;
        for (int k = 0; k < 4; ++k) n += matrices[k]->size();
        return n;
    }
};

constexpr int32_t kLodInL2 = 2 << 10;         // 2K instances: 136 KiB in, about 120 KiB out
constexpr int32_t kLodBeyondCache = 1 << 20;  // 1M instances: 68 MiB in, about 60 MiB out

void instance_lod_cull(benchmark::State& state, test::Build build) {
    const int32_t n = int32_t(state.range(0));
    LodScene scene(n);
    const JobEntry e = test::entry(build, "InstanceLodCullJob");
    test::host().run_single(e, scene.record);  // grows the lists once, outside the timing
    const int64_t bytes = scene.bytes_moved();
    const double drawn = double(scene.visible()) / n;
    bench::timed(state, n, bytes, [&] {
        scene.clear();
        test::host().run_single(e, scene.record);
    });
    state.counters["level_entries_per_instance"] = drawn;
}

// The yardstick: one memcpy, on one thread, of as many bytes as the job reads and writes.
void memcpy_like_lod_cull(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    LodScene scene(n);
    test::host().run_single(test::entry(test::Build::exported, "InstanceLodCullJob"), scene.record);
    const size_t half = size_t(scene.bytes_moved() / 2);  // read half, write half
    std::vector<uint8_t> source(half, 1), target(half);
    bench::timed_memcpy(state, n, target.data(), source.data(), half);
}

void lod_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(kLodInL2)->Arg(kLodBeyondCache)->Unit(benchmark::kMicrosecond);
}
SCATTER_BENCHMARK_BUILDS(instance_lod_cull, lod_sizes);
BENCHMARK(memcpy_like_lod_cull)->Apply(lod_sizes);

// ---- SphereCullJob ------------------------------------------------------------------------

constexpr int32_t kSpheresInL2 = 8 << 10;          // 288 KiB
constexpr int32_t kSpheresBeyondCache = 16 << 20;  // 576 MiB

std::vector<CullSphere> make_spheres(int32_t n) {
    Rng rng;
    std::vector<CullSphere> spheres(static_cast<size_t>(n));
    for (CullSphere& s : spheres) {
        const float z = rng.uniform(-50, 400);
        s = {
            {z * rng.uniform(-2, 2), rng.uniform(-10, 30), z}, rng.uniform(0.5f, 3), 0, 0, 0, 0, 1};
    }
    return spheres;
}

host::Schedule pool_schedule(int workers, int32_t n) {
    host::Schedule s;
    s.on_caller = workers == 1 && n <= kSpheresInL2;
    s.workers = s.on_caller ? 0 : workers;
    s.batch = n > kSpheresInL2 ? 1 << 16 : 1024;
    return s;
}

void sphere_cull(benchmark::State& state, test::Build build) {
    const int32_t n = int32_t(state.range(0));
    std::vector<CullSphere> spheres = make_spheres(n);
    std::vector<float> distances = {30, 80, 160, 320};
    host::List<float> lodDistances(test::host(), distances);
    std::vector<FrustumPlane> planes = view_planes();
    SphereCullRecord record{};
    record.spheres = host::view(spheres);
    record.lodDistances = lodDistances.ref();
    record.cullPlanes = host::view(planes);
    const JobEntry e = test::entry(build, "SphereCullJob");
    const host::Schedule s = pool_schedule(int(state.range(1)), n);
    bench::timed_parallel(state, e, record, n, s, int64_t(sizeof(CullSphere)) * 2);
}

// copy_job over the same 36 bytes per index, into a second array, on the same schedule; and
// the same copy with streaming stores.
template <void (*kCopy)(void*, void*, void*, void*, int32_t)>
void copy_spheres(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    std::vector<CullSphere> source = make_spheres(n), target(static_cast<size_t>(n));
    bench::CopyRecord record{reinterpret_cast<const uint8_t*>(source.data()),
                             reinterpret_cast<uint8_t*>(target.data()),
                             int64_t(sizeof(CullSphere))};
    bench::timed_parallel(state, kCopy, record, n, pool_schedule(int(state.range(1)), n),
                          int64_t(sizeof(CullSphere)) * 2);
}
void copy_like_sphere_cull(benchmark::State& state) { copy_spheres<&bench::copy_job>(state); }
void stream_copy_like_sphere_cull(benchmark::State& state) {
    copy_spheres<&bench::stream_copy_job>(state);
}

void sphere_sizes(benchmark::internal::Benchmark* b) {
    bench::sizes_and_workers(b, kSpheresInL2, 1, kSpheresBeyondCache, benchmark::kMillisecond);
}
SCATTER_BENCHMARK_BUILDS(sphere_cull, sphere_sizes);
BENCHMARK(copy_like_sphere_cull)->Apply(sphere_sizes);
BENCHMARK(stream_copy_like_sphere_cull)->Apply(sphere_sizes);

}  // namespace
}  // namespace scatter
