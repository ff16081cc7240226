// The demo's whole scattering pass over the default scene at four times its density (about
// 16M candidates) on every worker: the pass's time, candidates/s through the rule chains and
// through the tree chain, and the share of the jobs that call host services per element.
#include <benchmark/benchmark.h>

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
    pass::Result last;
    double passSeconds = 0, chain = 0, tree = 0, treeOwn = 0, services = 0, jobs = 0;
    for (auto _ : state) {
        last = pass::run_pass(test::host(), test::library(), scene, options);
        state.SetIterationTime(last.seconds);
        passSeconds += last.seconds;
        chain += last.chainSeconds;
        tree += last.treeChainSeconds;
        treeOwn += last.treeChainSeconds - last.treeServiceSeconds;
        services += last.serviceSeconds;
        jobs += last.jobSeconds;
    }
    const double n = double(state.iterations());
    state.counters["candidates"] = double(last.candidates);
    state.counters["tree_candidates"] = double(last.treeCandidates);
    state.counters["pass_ms"] = passSeconds / n * 1e3;
    state.counters["jobs_ms"] = jobs / n * 1e3;
    state.counters["chains_Mcand/s"] = double(last.candidates) * n / chain * 1e-6;
    state.counters["tree_chain_Mcand/s"] = double(last.treeCandidates) * n / tree * 1e-6;
    state.counters["tree_own_Mcand/s"] = double(last.treeCandidates) * n / treeOwn * 1e-6;
    state.counters["service_jobs_share"] = services / jobs;
}
BENCHMARK(BM_ScatterPass)->Arg(1)->Arg(4)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scatter
