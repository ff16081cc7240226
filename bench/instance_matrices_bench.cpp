// The matrix jobs: AppendCandidateMatricesJob split into the host's TRS and the library's own
// work, the reallocations of a list built by appending one by one, and WidenInstanceRecordsJob
// against a memcpy of the same bytes on the pool.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bench_support.h"
#include "reference_jobs.h"
#include "runtime/entry.h"
#include "scatter/instance_matrices.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

constexpr int32_t kInL2 = 4 << 10;         // 4K candidates: inputs and output about 400 KiB
constexpr int32_t kBeyondCache = 1 << 20;  // 1M candidates: about 110 MiB

struct Candidates {
    host::List<uint8_t> rejected;
    host::List<Float3> positions;
    host::List<Quaternion> rotations;
    host::List<Float3> scales;
    host::List<float> factors;
    host::List<InstanceRecord> instances;

    explicit Candidates(int32_t n)
        : rejected(test::host()),
          positions(test::host()),
          rotations(test::host()),
          scales(test::host()),
          factors(test::host()),
          instances(test::host()) {
        std::vector<uint8_t> r(size_t(n), 0);
        std::vector<Float3> p(static_cast<size_t>(n)), s(static_cast<size_t>(n));
        std::vector<Quaternion> q(static_cast<size_t>(n));
        std::vector<float> f(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            const float a = float(i) * 0.001f;
            p[size_t(i)] = {a, 2 * a, -a};
            s[size_t(i)] = {1 + a, 1, 1 - a};
            q[size_t(i)] = {std::sin(a), 0, 0, std::cos(a)};
            f[size_t(i)] = 1.0f;
        }
        rejected.assign(r);
        positions.assign(p);
        rotations.assign(q);
        scales.assign(s);
        factors.assign(f);
        instances.reserve(n);
    }
    AppendCandidateMatricesRecord record() {
        return {rejected.ref(), positions.ref(), rotations.ref(),
                scales.ref(),   factors.ref(),   instances.ref()};
    }
};

// A TRS that does nothing: what is left is the library's own work per
// instance (the indirect call included).
extern "C" void no_op_trs(const Float3*, const Quaternion*, const Float3*, Matrix4x4*) {}

void* resolve_with_no_op_trs(const char* name) {
    if (std::string(name) == host_service::kTRS) return reinterpret_cast<void*>(&no_op_trs);
    return host::Host::resolver()(name);
}

// Per instance: `ns_per_instance` is the whole job; `host_trs_ns` the host's TRS alone, timed
// in the same iterations over the same inputs; `own_ns` the difference. The output list keeps
// its block between iterations, so no reallocation is timed.
void append_candidate_matrices(benchmark::State& state, test::Build build) {
    const int32_t n = int32_t(state.range(0));
    Candidates c(n);
    AppendCandidateMatricesRecord record = c.record();
    const JobEntry e = test::entry(build, "AppendCandidateMatricesJob");
    const auto trs =
        reinterpret_cast<host_service::TRS>(host::Host::resolver()(host_service::kTRS));
    std::vector<Matrix4x4> scratch(static_cast<size_t>(n));
    double jobSeconds = 0, trsSeconds = 0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        c.instances.clear();
        const auto t0 = clock::now();
        test::host().run_single(e, record);
        const auto t1 = clock::now();
        const Float3* p = c.positions.header().data;
        const Quaternion* q = c.rotations.header().data;
        const Float3* s = c.scales.header().data;
        for (int32_t i = 0; i < n; ++i) {
            scratch[size_t(i)] = Matrix4x4{};
            trs(&p[i], &q[i], &s[i], &scratch[size_t(i)]);
        }
        benchmark::DoNotOptimize(scratch.data());
        const auto t2 = clock::now();
        jobSeconds += std::chrono::duration<double>(t1 - t0).count();
        trsSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double per = 1e9 / (double(state.iterations()) * n);
    state.counters["ns_per_instance"] = jobSeconds * per;
    state.counters["host_trs_ns"] = trsSeconds * per;
    state.counters["own_ns"] = (jobSeconds - trsSeconds) * per;
    state.SetItemsProcessed(state.iterations() * n);
}

// The same job against a TRS that does nothing (linked builds only): the library's own share
// measured directly.
void append_candidate_matrices_no_op_trs(benchmark::State& state, test::Build build) {
    const int32_t n = int32_t(state.range(0));
    Candidates c(n);
    AppendCandidateMatricesRecord record = c.record();
    const JobEntry e = test::entry(build, "AppendCandidateMatricesJob");
    rt::initialize(&resolve_with_no_op_trs);
    double seconds = 0;
    for (auto _ : state) {
        c.instances.clear();
        const auto t0 = std::chrono::steady_clock::now();
        test::host().run_single(e, record);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    rt::initialize(host::Host::resolver());
    state.counters["own_ns"] = seconds * 1e9 / (double(state.iterations()) * n);
    state.SetItemsProcessed(state.iterations() * n);
}

void candidate_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(kInL2)->Arg(kBeyondCache)->Unit(benchmark::kMillisecond);
}
SCATTER_BENCHMARK_BUILDS(append_candidate_matrices, candidate_sizes);
SCATTER_BENCHMARK_BUILDS(append_candidate_matrices_no_op_trs, candidate_sizes);

// 1M records appended one by one onto an empty list: `reallocations` counts the host's
// Malloc calls of one run (1, 2, 4, ... 2^20: 21 of them).
void append_one_by_one(benchmark::State& state, const char* job) {
    constexpr int32_t kCount = 1 << 20;
    std::vector<TransformRecord> transforms(kCount);
    for (int32_t i = 0; i < kCount; ++i) {
        transforms[size_t(i)].rotation = {0, 0, 0, 1};
        transforms[size_t(i)].scale = {1, 1, 1};
        transforms[size_t(i)].position = {float(i), 0, 0};
    }
    std::vector<InstanceRecord> records(kCount);
    host::List<InstanceRecord> source(test::host(), records);
    const JobEntry e = test::entry(test::Build::exported, job);
    int64_t mallocs = 0;
    for (auto _ : state) {
        host::List<InstanceRecord> target(test::host());
        const int64_t before = test::host().memory_stats().mallocs;
        if (std::string(job) == "AppendInstanceRecordsJob") {
            AppendInstanceRecordsRecord record{target.ref(), source.ref()};
            test::host().run_single(e, record);
        } else {
            InstanceTransformsRecord record{host::view(transforms), target.ref(), {0, 0, 0}};
            test::host().run_single(e, record);
        }
        mallocs = test::host().memory_stats().mallocs - before;
        state.PauseTiming();
        if (target.size() != kCount) state.SkipWithError("not every record was appended");
        state.ResumeTiming();  // the list's release is timed: it is part of building it anew
    }
    state.counters["reallocations"] = double(mallocs);
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK_CAPTURE(append_one_by_one, transforms, "AppendInstanceTransformsJob")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(append_one_by_one, records, "AppendInstanceRecordsJob")
    ->Unit(benchmark::kMillisecond);

// WidenInstanceRecordsJob on the pool against copy_job moving 80 bytes per index.
constexpr int32_t kWidenBeyondCache = 4 << 20;  // 272 MiB read, 320 MiB written

void widen(benchmark::State& state, test::Build build) {
    const int32_t n = int32_t(state.range(0));
    std::vector<InstanceRecord> source(static_cast<size_t>(n));
    std::vector<WideInstanceRecord> target(static_cast<size_t>(n));
    WidenInstanceRecordsRecord record{host::view(source), host::view(target)};
    const JobEntry e = test::entry(build, "WidenInstanceRecordsJob");
    host::Schedule s;
    s.workers = int(state.range(1));
    s.batch = 4096;
    bench::timed_parallel(state, e, record, n, s, (68 + 80));
}

void copy_80_bytes(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    std::vector<WideInstanceRecord> source(static_cast<size_t>(n)), target(static_cast<size_t>(n));
    bench::CopyRecord record{reinterpret_cast<const uint8_t*>(source.data()),
                             reinterpret_cast<uint8_t*>(target.data()), 80};
    host::Schedule s;
    s.workers = int(state.range(1));
    s.batch = 4096;
    bench::timed_parallel(state, &bench::copy_job, record, n, s, 160);
}

void widen_sizes(benchmark::internal::Benchmark* b) {
    bench::one_and_all_workers(b, kInL2, kWidenBeyondCache, benchmark::kMillisecond);
}
SCATTER_BENCHMARK_BUILDS(widen, widen_sizes);
BENCHMARK(copy_80_bytes)->Apply(widen_sizes);

}  // namespace
}  // namespace scatter
