// The height and slope rules on one worker (the calling thread) with 8K candidates in L2,
// baseline against wide: HeightRuleJob and SlopeRuleJob in hard-range and curve mode, and
// RelativeHeightRuleJob with the minimum and the mean of its ring (nine grid reads per
// candidate from a 1024 x 1024 grid, 4 MiB).
//
// The rules only reject, and rejections accumulate over the runs; the parameters are chosen so
// that the work per candidate stays the same from run to run (the range and curve loops are
// branch-free; the relative rule's offset keeps every candidate below its reference).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench_support.h"
#include "scatter/height_rules.h"
#include "scatter_host/lists.h"
#include "support/library.h"

namespace scatter {
namespace {

// Candidates per run, and also the batch in run_rule, so one range covers all of them. At 12 bytes
// a position, 4 a cursor and 1 a flag, the height rule walks 8192 * 17 bytes, about 136 KiB.
constexpr int32_t kInL2 = 8 << 10;
constexpr int32_t kGridSide = 1024;

// Input shared by all the rule benchmarks. The lists belong to the test host, while the records
// only view the plain vectors, so this object has to outlive every record built from it.
struct Candidates {
    host::List<Float3> positions{test::host()};
    host::List<Float3> normals{test::host()};
    host::List<uint8_t> rejected{test::host()};
    host::List<int32_t> cursors{test::host()};
    std::vector<float> table = std::vector<float>(10000);
    std::vector<float> grid = std::vector<float>(size_t(kGridSide) * kGridSide);
    std::vector<float> curve = {1.0f, 0.9f, 0.7f, 0.5f, 0.3f, 0.1f};
    std::vector<uint8_t> initialRejected;  // one in ten; each benchmark starts from it

    // The fixed seed gives both builds the same candidates. All draws come from one generator, so
    // changing their order or number changes every value that follows.
    Candidates() {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<Float3> p(kInL2), n(kInL2);
        std::vector<uint8_t> r(kInL2);
        std::vector<int32_t> c(kInL2);
        for (int32_t i = 0; i < kInL2; ++i) {
            // Tilt of the normal from straight up, in radians, below 1.5 (about 86 degrees). As
            // 0.6² + 0.8² = 1, the normal built from it has unit length at any tilt.
            const float a = unit(rng) * 1.5f;
            // x and z stay within the grid's 1024 units, which at the relative rule's spacing of 1
            // spreads the reads over the whole grid. Heights run from 0 to 100.
            p[size_t(i)] = {unit(rng) * kGridSide, unit(rng) * 100.0f, unit(rng) * kGridSide};
            n[size_t(i)] = {std::sin(a) * 0.6f, std::cos(a), std::sin(a) * 0.8f};
            r[size_t(i)] = rng() % 10 == 0;
            // Cursors stay in 0 to 9999, the valid indices of the 10000-entry table.
            c[size_t(i)] = int32_t(rng() % 10000);
        }
        for (float& v : table) v = unit(rng);
        for (float& v : grid) v = unit(rng);
        positions.assign(p);
        normals.assign(n);
        rejected.assign(r);
        initialRejected = r;
        cursors.assign(c);
    }
};

// Built on the first call and then reused, so what one benchmark rejects is still there for the
// next until run_rule restores the flags.
Candidates& candidates() {
    static Candidates c;
    return c;
}

// The caller has already taken its list refs when the flags are refilled here; the refill has the
// list's own length, kInL2. It happens once, before the timed loop, and not between iterations.
template <class Record>
void run_rule(benchmark::State& state, const char* job, test::Build build, Record record) {
    host::Schedule s;
    s.on_caller = true;
    s.batch = kInL2;
    candidates().rejected.assign(candidates().initialRejected);
    bench::timed_parallel(state, test::entry(build, job), record, kInL2, s, 0);
}

// Hard-range mode over a range that keeps every candidate, or curve mode (its range 0 to 0).
void height_rule(benchmark::State& state, test::Build build, bool curve) {
    Candidates& c = candidates();
    run_rule(state, "HeightRuleJob", build,
             HeightRuleRecord{c.rejected.ref(),
                              c.positions.ref(),
                              c.cursors.ref(),
                              curve ? 0.0f : -10.0f,
                              curve ? 0.0f : 200.0f,
                              host::view(c.curve),
                              host::view(c.table),
                              uint8_t(curve),
                              {},
                              100.0f});
}
void slope_rule(benchmark::State& state, test::Build build, bool curve) {
    Candidates& c = candidates();
    run_rule(state, "SlopeRuleJob", build,
             SlopeRuleRecord{c.rejected.ref(),
                             c.normals.ref(),
                             c.cursors.ref(),
                             host::view(c.curve),
                             host::view(c.table),
                             uint8_t(curve),
                             {},
                             0.0f,
                             curve ? 0.0f : 180.0f});
}
void height_range(benchmark::State& state, test::Build build) { height_rule(state, build, false); }
void height_curve(benchmark::State& state, test::Build build) { height_rule(state, build, true); }
void slope_range(benchmark::State& state, test::Build build) { slope_rule(state, build, false); }
void slope_curve(benchmark::State& state, test::Build build) { slope_rule(state, build, true); }
void relative_height(benchmark::State& state, test::Build build) {
    Candidates& c = candidates();
    run_rule(state, "RelativeHeightRuleJob", build,
             RelativeHeightRuleRecord{c.rejected.ref(),
                                      c.positions.ref(),
                                      host::view(c.grid),
                                      3.0f,
                                      -1.0e30f,
                                      0,
                                      uint8_t(state.range(0)),
                                      {},
                                      kGridSide,
                                      kGridSide,
                                      {1.0f, 1.0f, 1.0f},
                                      {},
                                      {0.0f, 0.0f, 0.0f}});
}

void in_l2(benchmark::internal::Benchmark* b) { b->UseRealTime()->Unit(benchmark::kMicrosecond); }
void mean_and_minimum(benchmark::internal::Benchmark* b) { in_l2(b->Arg(0)->Arg(1)); }

SCATTER_BENCHMARK_BUILDS(height_range, in_l2);
SCATTER_BENCHMARK_BUILDS(height_curve, in_l2);
SCATTER_BENCHMARK_BUILDS(slope_range, in_l2);
SCATTER_BENCHMARK_BUILDS(slope_curve, in_l2);
// Needs mean_and_minimum instead of in_l2, because relative_height reads state.range(0), which
// exists only when an argument is registered.
SCATTER_BENCHMARK_BUILDS(relative_height, mean_and_minimum);

}  // namespace
}  // namespace scatter
