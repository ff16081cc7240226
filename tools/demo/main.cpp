// scatter-demo: a whole scattering pass over a generated scene (or one read from a JSON file),
// run through the job library's exports on the reference host: a table of every job run, a
// picture of the result, and with --hash one hash of every output. --steps runs the older
// per-family steps instead, which time each job family on synthetic data.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "demo.h"
#include "noise_step.h"
#include "runtime/cpu_detect.h"
#include "scatter/cpu_features.h"
#include "scene.h"
#include "surface_step.h"
#include "terrain_rules_step.h"
#include "terrain_step.h"
#include "transform_step.h"

#if defined(__unix__)
#include <unistd.h>
#endif

namespace {

// Runs the steps in a fixed order. Those in the inner block share one set of candidates, and each
// finds the lists as the step before left them; instance_pass comes last there because it turns
// the survivors into matrices.
void run_steps(scatter::host::Host& host, const scatter::host::Library& library) {
    scatter::demo::fill_step(host, library);
    scatter::demo::surface_step(host, library);
    {
        // 2 << 20 is 2,097,152 candidates. The block ends their life before terrain_step runs,
        // which releases the lists early.
        scatter::demo::CandidatePass candidates(host, 2 << 20);
        scatter::demo::candidate_pass(host, library, candidates);
        scatter::demo::terrain_rules_step(host, library, candidates);
        scatter::demo::noise_step(host, library, candidates);
        scatter::demo::transform_step(host, library, candidates);
        scatter::demo::instance_pass(host, library, candidates);
    }
    scatter::demo::terrain_step(host, library);
}

bool stderr_is_terminal() {
#if defined(__unix__)
    // Descriptor 2 is stderr. Progress is wanted only on a terminal, so that a redirected log does
    // not fill with it; where the question cannot be asked, the answer is no.
    return isatty(2) != 0;
#else
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"scatter-demo: a whole scattering pass through the job library"};
    std::string libraryPath;
    std::string scenePath, out = "scatter-pass.png", schedule;
    uint64_t seed = 1;
    // Zero in samples, density and workers stands for an option that was not given. The ranges
    // checked for density and workers leave out 0, so it cannot be typed there by mistake.
    int32_t samples = 0;
    float density = 0;
    int workers = 0;
    bool hash = false, steps = false, noPicture = false;
    app.add_option("library", libraryPath,
                   "the job library (default: $SCATTER_LIBRARY or the built one)");
    app.add_option("--scene", scenePath, "a JSON scene file (default: the generated scene)")
        ->check(CLI::ExistingFile);
    app.add_option("--seed", seed, "seed of the generated scene")->capture_default_str();
    app.add_option("--size", samples, "height field samples a side, 2^k + 1 (default 1025)");
    app.add_option("--density", density, "multiplies every kind's candidate count (default 1)")
        ->check(CLI::Range(0.001, 16.0));
    app.add_option("--workers", workers, "worker threads (default: one per hardware thread)")
        ->check(CLI::Range(1, 1024));
    app.add_option("--schedule", schedule,
                   "chaos:SEED runs every parallel job on the chaos schedule");
    app.add_option("--out", out, "the picture")->capture_default_str();
    int pictureSize = 1024;
    app.add_option("--picture-size", pictureSize, "the picture's width and height in pixels")
        ->check(CLI::Range(64, 8192))
        ->capture_default_str();
    app.add_flag("--no-picture", noPicture, "write no picture");
    app.add_flag("--hash", hash, "print one hash of every output list and array, and one a job");
    app.add_flag("--steps", steps, "run the per-family steps instead of the pass");
    // On a parse error or --help this macro returns from main with CLI11's exit code, so nothing
    // below it runs.
    CLI11_PARSE(app, argc, argv);

    // Whatever throws in here, from a bad option to a failing job, ends in the handler below as
    // one line on stderr and exit code 1.
    try {
        scatter::pass::Options options;
        if (!schedule.empty()) {
            const std::string prefix = "chaos:";
            // Searching backwards from position 0 can match only at the start, so this is a test
            // for the prefix. The second condition refuses "chaos:" with no seed after it.
            if (schedule.rfind(prefix, 0) != 0 || schedule.size() == prefix.size())
                throw std::runtime_error("--schedule: expected chaos:SEED, got \"" + schedule +
                                         "\"");
            size_t used = 0;
            // stoull stops at the first character that is not a digit and reports how many it
            // used: for "12x" that is 2 of 3, which the next check refuses. Text without a leading
            // number, or a number too large, makes stoull throw.
            options.chaosSeed = std::stoull(schedule.substr(prefix.size()), &used);
            if (used != schedule.size() - prefix.size())
                throw std::runtime_error("--schedule: the seed is not a number: \"" + schedule +
                                         "\"");
            options.chaos = true;
        }
        // The scene first: a bad file stops the demo before anything runs or is written.
        scatter::pass::Scene scene = scenePath.empty() ? scatter::pass::default_scene(seed)
                                                       : scatter::pass::load_scene(scenePath);
        if (samples != 0) {
            // A power of two has a single bit set, so it shares none with the number below it. For
            // 1025, 1024 & 1023 is 0; for 1000, 999 & 998 is 998 and the size is refused.
            if (samples < 17 || samples > 4097 || ((samples - 1) & (samples - 2)) != 0)
                throw std::runtime_error("--size: must be a power of two plus one (17 .. 4097)");
            // Overrides the scene's own value, whether the scene was generated or read from a
            // file; the density below works the same way.
            scene.samples = samples;
        }
        if (density != 0) scene.density = density;

        const char* env = std::getenv("SCATTER_LIBRARY");
        // The command line wins over the environment, and the environment over the built-in path.
        // getenv returns null for an unset variable, so that is tested before a string is made
        // from it.
        const std::string path = !libraryPath.empty() ? libraryPath
                                 : env != nullptr     ? std::string(env)
                                                      : std::string(SCATTER_LIBRARY_PATH);
        // The host must exist before the library is initialized with it. Locals are destroyed in
        // reverse order, so the library also goes before the host.
        scatter::host::Host host(workers > 0 ? workers : scatter::host::default_worker_count());
        scatter::host::Library library = scatter::host::Library::load(path);
        library.initialize(host);
        // The level is worked out here only for the line printed below; nothing later in this
        // function uses it.
        const int level = scatter::cpu::level_from_features(
            scatter::cpu::feature_word(scatter::cpu::read_cpuid()));
        std::printf("scatter-demo: %s\n", library.path().c_str());
        std::printf(
            "processor level %d: %s build, %d workers\n\n", level,
            scatter::cpu::selects_wide_build(level) ? "wide (AVX2, FMA, F16C)" : "baseline (SSE2)",
            host.workers());
        if (steps) {
            run_steps(host, library);
            // run_steps has returned, so the candidate lists it made are already gone when leaks
            // are looked for.
            host.check_memory(/*include_leaks=*/true);
            return 0;
        }

        options.progress = stderr_is_terminal();
        // The choice has to be made before the pass runs, because write_picture works from the
        // result afterwards.
        options.keepPicture = !noPicture;
        options.hash = hash;
        // The seed is cast because uint64_t may be a different type from the unsigned long long
        // that %llu expects.
        std::printf("Scattering pass: %d x %d samples over %.0f units, density %g, seed %llu%s\n\n",
                    scene.samples, scene.samples, double(scene.extent), double(scene.density),
                    (unsigned long long)scene.seed, options.chaos ? ", chaos schedule" : "");
        const scatter::pass::Result result = scatter::pass::run_pass(host, library, scene, options);
        scatter::pass::print_table(result, scene, stdout);
        if (hash) {
            std::printf("\n  per job hash (XXH3 64 of the outputs it wrote)\n");
            for (const scatter::pass::Row& row : result.rows)
                std::printf("  %016llx  %-28s %s\n", (unsigned long long)row.hash, row.job.c_str(),
                            row.what.c_str());
            std::printf("\nhash %016llx\n", (unsigned long long)result.hash);
        }
        if (!noPicture) {
            scatter::pass::write_picture(result, scene, out, pictureSize);
            std::printf("\n  picture: %s\n", out.c_str());
        }
        // Comes before the successful return, so an exception from the check would still turn into
        // exit code 1.
        host.check_memory(/*include_leaks=*/true);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scatter-demo: %s\n", e.what());
        return 1;
    }
}
