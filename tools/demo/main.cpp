// scatter-demo: runs the job library the way the engine does, through the reference host,
// and reports what it chose and how fast the jobs run.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "demo.h"
#include "noise_step.h"
#include "runtime/cpu_detect.h"
#include "scatter/cpu_features.h"
#include "surface_step.h"
#include "terrain_rules_step.h"
#include "terrain_step.h"
#include "transform_step.h"

int main(int argc, char** argv) {
    try {
        const char* path = argc > 1 ? argv[1] : std::getenv("SCATTER_LIBRARY");
        scatter::host::Host host;
        scatter::host::Library library =
            scatter::host::Library::load(path != nullptr ? path : SCATTER_LIBRARY_PATH);
        library.initialize(host);

        const int level = scatter::cpu::level_from_features(
            scatter::cpu::feature_word(scatter::cpu::read_cpuid()));
        std::printf("scatter-demo: %s\n", library.path().c_str());
        std::printf(
            "processor level %d: %s build, %d workers\n\n", level,
            scatter::cpu::selects_wide_build(level) ? "wide (AVX2, FMA, F16C)" : "baseline (SSE2)",
            host.workers());

        scatter::demo::fill_step(host, library);
        scatter::demo::surface_step(host, library);
        {
            scatter::demo::CandidatePass candidates(host, 2 << 20);
            scatter::demo::candidate_pass(host, library, candidates);
            scatter::demo::terrain_rules_step(host, library, candidates);
            scatter::demo::noise_step(host, library, candidates);
            scatter::demo::transform_step(host, library, candidates);
            scatter::demo::instance_pass(host, library, candidates);
        }
        scatter::demo::terrain_step(host, library);

        host.check_memory(/*include_leaks=*/true);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scatter-demo: %s\n", e.what());
        return 1;
    }
}
