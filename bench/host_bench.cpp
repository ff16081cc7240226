// The reference host's own costs, apart from any job: a parallel job's fixed cost from launch
// to return, the work-stealing hand-out per batch, and the per-element services the jobs call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "scatter/abi.h"
#include "scatter_host/host.h"
#include "scatter_host/services.h"
#include "support/library.h"
#include "support/reference_jobs.h"

namespace scatter::bench {
namespace {

using test::service;

// A job that only takes its ranges and counts the indices, so that the figure is the host's.
struct CountRecord {
    std::atomic<int64_t> indices{0};
};
void count_job(void* record, void*, void*, void* block, int32_t worker) {
    int64_t n = 0;
    for_each_range(block, worker, [&](int32_t b, int32_t e) { n += e - b; });
    static_cast<CountRecord*>(record)->indices.fetch_add(n, std::memory_order_relaxed);
}

// Launch to return of a job over 256 indices on `workers` workers (0: all of the pool), back
// to back, as a pass runs its short jobs.
void parallel_launch(benchmark::State& state) {
    host::Host& h = test::host();
    host::Schedule s;
    s.workers = int(state.range(0));
    s.batch = 16;
    CountRecord record;
    for (auto _ : state) h.run_parallel(&count_job, static_cast<void*>(&record), 256, s);
    if (record.indices.load() != int64_t(state.iterations()) * 256)
        state.SkipWithError("the hand-out lost or repeated indices");
    state.counters["workers"] = s.workers == 0 ? h.workers() : s.workers;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parallel_launch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime();

// The hand-out per batch: 2^20 indices in batches of range(0), on one worker on the calling
// thread (range(1) 0) or on all of the pool (1). Items are batches.
void hand_out(benchmark::State& state) {
    host::Host& h = test::host();
    constexpr int32_t kCount = 1 << 20;
    host::Schedule s;
    s.batch = int32_t(state.range(0));
    s.on_caller = state.range(1) == 0;
    CountRecord record;
    for (auto _ : state) h.run_parallel(&count_job, static_cast<void*>(&record), kCount, s);
    state.SetItemsProcessed(state.iterations() * (kCount / s.batch));
}
BENCHMARK(hand_out)
    ->ArgsProduct({{1, 64, 1024}, {0, 1}})
    ->ArgNames({"batch", "pool"})
    ->UseRealTime();

// The per-element services, as the library calls them (through the resolver's entries).
void service_calls(benchmark::State& state) {
    test::host();
    constexpr int kN = 4096;
    std::vector<Float3> points(kN);
    std::vector<Quaternion> rotations(kN);
    for (int i = 0; i < kN; ++i) {
        const float f = float(i);
        points[size_t(i)] = {f * 0.37f - 700.0f, f * 0.011f, 300.0f - f * 0.19f};
        rotations[size_t(i)] = host::services::from_euler_rad({f * 0.01f, f * 0.003f, f * 0.7f});
    }
    const auto perlin = service<host_service::PerlinNoise>(host_service::kPerlinNoise);
    const auto trs = service<host_service::TRS>(host_service::kTRS);
    const auto fromEuler = service<host_service::FromEulerRad>(host_service::kFromEulerRad);
    const auto toEuler = service<host_service::ToEulerRad>(host_service::kToEulerRad);
    const auto look = service<host_service::LookRotation>(host_service::kLookRotation);
    const Float3 up{0.0f, 1.0f, 0.0f};
    const Float3 one{1.0f, 1.0f, 1.0f};
    float sink = 0.0f;
    // Read once: the calls through the services' pointers would make state.range reload it.
    const int64_t which = state.range(0);
    for (auto _ : state) {
        for (int i = 0; i < kN; ++i) {
            const Float3& p = points[size_t(i)];
            switch (which) {
                case 0: sink += perlin(p.x * 0.05f, p.z * 0.05f); break;
                case 1: {
                    Matrix4x4 m;
                    trs(&p, &rotations[size_t(i)], &one, &m);
                    sink += m.m[5];
                    break;
                }
                case 2: {
                    Quaternion q;
                    fromEuler(&p, &q);
                    sink += q.w;
                    break;
                }
                case 3: {
                    Float3 e;
                    toEuler(&rotations[size_t(i)], &e);
                    sink += e.y;
                    break;
                }
                default: {
                    Quaternion q;
                    look(&p, &up, &q);
                    sink += q.w;
                    break;
                }
            }
        }
    }
    benchmark::DoNotOptimize(sink);
    static const char* const kNames[] = {"PerlinNoise", "TRS", "FromEulerRad", "ToEulerRad",
                                         "LookRotation"};
    state.SetLabel(kNames[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(service_calls)->DenseRange(0, 4);

}  // namespace
}  // namespace scatter::bench
