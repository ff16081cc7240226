// The default pass file baked over its scene at its density and four times it (about 16M
// candidates) on every worker: the bake's time, candidates/s through the kinds' steps and
// through the trees' steps, the share of the jobs that call host services per element, and
// what interpreting the pass file costs (laying out, binding and filling the steps' records,
// outside the job calls) against the time inside the job calls.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bake.h"
#include "support/library.h"

namespace scatter {
namespace {

void BM_ScatterPass(benchmark::State& state) {
    const bake::Pass pass = bake::load_pass(SCATTER_DEFAULT_PASS);
    bake::Options options;
    options.density = float(state.range(0));
    options.run.keepPicture = false;
    options.run.hash = false;
    // Other work on the machine makes single runs vary: each figure is the best of the runs.
    bake::Result last;
    double bakeSeconds = 1e30, chain = 1e30, tree = 1e30, treeOwn = 1e30, jobs = 1e30, share = 1,
           interpret = 1e30;
    for (auto _ : state) {
        last = bake::bake(test::host(), test::library(), pass, options);
        const pass::Result& r = last.pass;
        state.SetIterationTime(last.timing.totalSeconds);
        bakeSeconds = std::min(bakeSeconds, last.timing.totalSeconds);
        chain = std::min(chain, r.chainSeconds);
        tree = std::min(tree, r.treeChainSeconds);
        treeOwn = std::min(treeOwn, r.treeChainSeconds - r.treeServiceSeconds);
        jobs = std::min(jobs, r.jobSeconds);
        share = std::min(share, r.serviceSeconds / r.jobSeconds);
        interpret = std::min(interpret, last.timing.interpretSeconds);
    }
    state.counters["candidates"] = double(last.pass.candidates);
    state.counters["tree_candidates"] = double(last.pass.treeCandidates);
    state.counters["pass_ms"] = bakeSeconds * 1e3;
    state.counters["jobs_ms"] = jobs * 1e3;
    state.counters["chains_Mcand/s"] = double(last.pass.candidates) / chain * 1e-6;
    state.counters["tree_chain_Mcand/s"] = double(last.pass.treeCandidates) / tree * 1e-6;
    state.counters["tree_own_Mcand/s"] = double(last.pass.treeCandidates) / treeOwn * 1e-6;
    state.counters["service_jobs_share"] = share;
    state.counters["interpret_ms"] = interpret * 1e3;
    state.counters["interpret_share"] = interpret / jobs;
}
BENCHMARK(BM_ScatterPass)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scatter
