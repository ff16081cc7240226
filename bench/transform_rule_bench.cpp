// TransformRuleJob per rotation mode, baseline against wide, on one worker (the calling thread,
// candidates in L2) and on all workers (1M candidates), split into the host's LookRotation and
// the library's own share.
//
// The linked builds are initialised with a resolver whose LookRotation forwards to the
// reference host's or to one that returns at once (the result stays the zeroed quaternion the
// job passes). Every iteration runs the job once each way, timed apart (bench::paired): the
// second run is the library's own work per candidate (its indirect call included), the
// difference the host's LookRotation. Modes 0, 1 and "keep" make no host call: their two
// figures agree, which is the check that the split measures what it says.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "paired_runs.h"
#include "runtime/entry.h"
#include "scatter/transform_rule.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

constexpr int32_t kInL2 = 4 << 10;        // 4K candidates: 228 KiB of lists
constexpr int32_t kAllWorkers = 1 << 20;  // 1M candidates: 57 MiB

// ---- A LookRotation that can be switched off ------------------------------------------------

std::atomic<bool> hostLookRotation{true};
std::atomic<int64_t> lookRotationCalls{0};
std::atomic<bool> countCalls{false};
host_service::LookRotation referenceLookRotation = nullptr;

extern "C" void switchable_look_rotation(const Float3* forward, const Float3* up, Quaternion* q) {
    if (countCalls.load(std::memory_order_relaxed))
        lookRotationCalls.fetch_add(1, std::memory_order_relaxed);
    if (hostLookRotation.load(std::memory_order_relaxed)) referenceLookRotation(forward, up, q);
}

void* resolve_switchable(const char* name) {
    if (std::string(name) == host_service::kLookRotation)
        return reinterpret_cast<void*>(&switchable_look_rotation);
    return host::Host::resolver()(name);
}

// For one benchmark: other benchmarks initialise the linked builds with their own resolvers.
void use_switchable_look_rotation() {
    test::library();
    referenceLookRotation = reinterpret_cast<host_service::LookRotation>(
        host::Host::resolver()(host_service::kLookRotation));
    rt::initialize(&resolve_switchable);
}

// ---- Candidates -----------------------------------------------------------------------------

// A seeded set: normals within 60 degrees of up, table values in [0, 1), every candidate
// alive. The uniform scale range is [1, 1] and the lift range small, so that the lists stay
// in range however many times the benchmark runs the job over them.
struct Candidates {
    host::List<Float3> positions{test::host()};
    host::List<int32_t> cursors{test::host()};
    host::List<Quaternion> rotations{test::host()};
    host::List<Float3> scales{test::host()};
    host::List<Float3> normals{test::host()};
    host::List<uint8_t> rejected{test::host()};
    std::vector<float> table = std::vector<float>(10000);

    explicit Candidates(int32_t n) {
        std::mt19937 g(21);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f), ground(-100.0f, 100.0f);
        const size_t size = size_t(n);
        std::vector<Float3> p(size), s(size, Float3{1, 1, 1}), nv(size);
        std::vector<int32_t> c(size);
        for (size_t i = 0; i < size; ++i) {
            p[i] = {ground(g), unit(g), ground(g)};
            const float tilt = unit(g) * 1.047f, heading = unit(g) * 6.283f;
            nv[i] = {std::sin(tilt) * std::cos(heading), std::cos(tilt),
                     std::sin(tilt) * std::sin(heading)};
            c[i] = int32_t(g() % 10000);
        }
        for (float& t : table) t = unit(g);
        positions.assign(p);
        cursors.assign(c);
        rotations.assign(std::vector<Quaternion>(size, Quaternion{0, 0, 0, 1}));
        scales.assign(s);
        normals.assign(nv);
        rejected.assign(std::vector<uint8_t>(size, 0));
    }
    TransformRuleRecord record(int32_t mode) {
        return {positions.ref(),
                cursors.ref(),
                rotations.ref(),
                scales.ref(),
                normals.ref(),
                rejected.ref(),
                host::view(table),
                mode,
                1.0f,
                1.0f,
                {0.0f, 0.1f, 0.0f},
                {0.0f, 15.0f, 0.0f},
                {1.0f, 1.0f, 1.0f},
                -0.01f,
                0.0f};
    }
};

Candidates& candidates(int32_t n) {
    static Candidates inL2(kInL2);
    if (n == kInL2) return inL2;
    static Candidates all(kAllWorkers);
    return all;
}

host::Schedule schedule_for(int32_t n) {
    host::Schedule s;
    if (n == kInL2) {
        s.on_caller = true;
        s.batch = n;
    } else {
        s.batch = 4096;
    }
    return s;
}

// ns_per_candidate: the job with the host's LookRotation; own_ns: with one that returns at
// once; host_look_ns: the difference; look_calls: host calls per candidate (one counted run).
void transform_rule(benchmark::State& state, test::Build build, int32_t mode) {
    use_switchable_look_rotation();
    const int32_t n = int32_t(state.range(0));
    Candidates& c = candidates(n);
    TransformRuleRecord record = c.record(mode);
    const JobEntry e = test::entry(build, "TransformRuleJob");
    const host::Schedule s = schedule_for(n);

    lookRotationCalls = 0;
    countCalls = true;
    test::host().run_parallel(e, record, n, s);
    countCalls = false;
    const double callsPerCandidate = double(lookRotationCalls.load()) / n;

    const bench::PairedTimes t = bench::paired(
        state,
        [&] {
            hostLookRotation = true;
            test::host().run_parallel(e, record, n, s);
        },
        [&] {
            hostLookRotation = false;
            test::host().run_parallel(e, record, n, s);
        });
    hostLookRotation = true;
    rt::initialize(host::Host::resolver());
    state.counters["ns_per_candidate"] = t.first * 1e9 / n;
    state.counters["own_ns"] = t.second * 1e9 / n;
    state.counters["host_look_ns"] = (t.first - t.second) * 1e9 / n;
    state.counters["look_calls"] = callsPerCandidate;
    state.counters["workers"] = s.on_caller ? 1 : test::host().workers();
    state.SetItemsProcessed(state.iterations() * n * 2);
}

const int registered = [] {
    const struct {
        const char* name;
        int32_t mode;
    } modes[] = {{"random_yaw", kRandomYaw},
                 {"random_euler", kRandomEuler},
                 {"align_to_normal", kAlignToNormal},
                 {"align_and_widen", kAlignAndWiden},
                 {"keep", -1}};
    const struct {
        const char* name;
        test::Build build;
    } builds[] = {{"baseline", test::Build::baseline}, {"wide", test::Build::wide}};
    for (const auto& m : modes)
        for (const auto& b : builds)
            benchmark::RegisterBenchmark(
                (std::string("transform_rule/") + m.name + "/" + b.name).c_str(),
                [build = b.build, mode = m.mode](benchmark::State& state) {
                    transform_rule(state, build, mode);
                })
                ->Arg(kInL2)
                ->Arg(kAllWorkers)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
    return 0;
}();

}  // namespace
}  // namespace scatter
