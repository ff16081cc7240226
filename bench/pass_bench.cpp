// The demo's whole scattering pass over the default scene at four times its density (about
// 16M candidates) on every worker: the pass's time, candidates/s through the rule chains and
// through the tree chain, and the share of the jobs that call host services per element.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "scene.h"
#include "support/library.h"

namespace scatter {
namespace {

void BM_ScatterPass(benchmark::State& state) {
    pass::Scene scene = pass::default_scene(1);
    scene.density = float(state.range(0));
    pass::Options options;
    options.keepPicture = false;
    options.hash = false;
    // Other work on the machine makes single runs vary: each figure is the best of the runs.
    pass::Result last;
    double passSeconds = 1e30, chain = 1e30, tree = 1e30, treeOwn = 1e30, jobs = 1e30, share = 1;
    for (auto _ : state) {
        last = pass::run_pass(test::host(), test::library(), scene, options);
        state.SetIterationTime(last.seconds);
        passSeconds = std::min(passSeconds, last.seconds);
        chain = std::min(chain, last.chainSeconds);
        tree = std::min(tree, last.treeChainSeconds);
        treeOwn = std::min(treeOwn, last.treeChainSeconds - last.treeServiceSeconds);
        jobs = std::min(jobs, last.jobSeconds);
        share = std::min(share, last.serviceSeconds / last.jobSeconds);
    }
    state.counters["candidates"] = double(last.candidates);
    state.counters["tree_candidates"] = double(last.treeCandidates);
    state.counters["pass_ms"] = passSeconds * 1e3;
    state.counters["jobs_ms"] = jobs * 1e3;
    state.counters["chains_Mcand/s"] = double(last.candidates) / chain * 1e-6;
    state.counters["tree_chain_Mcand/s"] = double(last.treeCandidates) / tree * 1e-6;
    state.counters["tree_own_Mcand/s"] = double(last.treeCandidates) / treeOwn * 1e-6;
    state.counters["service_jobs_share"] = share;
}
// Densities 1 and 4, five timed runs each.
void densities(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(4)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ScatterPass)->Apply(densities);

}  // namespace
}  // namespace scatter

#if defined(SCATTER_DEFAULT_PASS)
#include "bake.h"

namespace scatter {
namespace {

// The default pass file baked: the time the interpreter spends laying out, binding and filling
// the steps' records (outside the job calls) against the time inside the job calls.
void BM_BakePassFile(benchmark::State& state) {
    const bake::Pass pass = bake::load_pass(SCATTER_DEFAULT_PASS);
    bake::Options options;
    options.density = float(state.range(0));
    options.run.keepPicture = false;
    options.run.hash = false;
    double jobs = 1e30, interpret = 1e30, total = 1e30;
    for (auto _ : state) {
        const bake::Result r = bake::bake(test::host(), test::library(), pass, options);
        state.SetIterationTime(r.timing.totalSeconds);
        jobs = std::min(jobs, r.timing.jobSeconds);
        interpret = std::min(interpret, r.timing.interpretSeconds);
        total = std::min(total, r.timing.totalSeconds);
    }
    state.counters["bake_ms"] = total * 1e3;
    state.counters["jobs_ms"] = jobs * 1e3;
    state.counters["interpret_ms"] = interpret * 1e3;
    state.counters["interpret_share"] = interpret / jobs;
}
BENCHMARK(BM_BakePassFile)->Apply(densities);

}  // namespace
}  // namespace scatter
#endif
