// scatter-demo: runs the job library the way the engine does, through the reference host,
// and reports what it chose and how fast the jobs run.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "demo.h"
#include "runtime/cpu_detect.h"

int main(int argc, char** argv) {
    try {
        const char* path = argc > 1 ? argv[1] : std::getenv("SCATTER_LIBRARY");
        scatter::host::Host host;
        scatter::host::Library library =
            scatter::host::Library::load(path != nullptr ? path : SCATTER_LIBRARY_PATH);
        library.initialize();

        const int level = scatter::cpu::level_from_features(
            scatter::cpu::feature_word(scatter::cpu::read_cpuid()));
        std::printf("scatter-demo: %s\n", library.path().c_str());
        std::printf("processor level %d: %s build, %d workers\n\n", level,
                    scatter::cpu::selects_wide_build(level) ? "wide (AVX2, FMA, F16C)"
                                                            : "baseline (SSE2)",
                    host.workers());

        scatter::demo::fill_step(host, library);
        {
            scatter::demo::CandidatePass candidates(host, 2 << 20);
            scatter::demo::candidate_pass(host, library, candidates);
            scatter::demo::instance_pass(host, library, candidates);
        }

        host.check_memory();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scatter-demo: %s\n", e.what());
        return 1;
    }
}
