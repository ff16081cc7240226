// scatter-demo: a whole scattering pass over a generated scene (or one read from a JSON file),
// run through the job library's exports on the reference host: a table of every job run, a
// picture of the result, and with --hash one hash of every output.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "options.h"
#include "runtime/cpu_detect.h"
#include "scatter/cpu_features.h"
#include "scene.h"

#if defined(__unix__)
#include <unistd.h>
#endif

namespace {

// Descriptor 2 is stderr. Where unistd.h is not available the answer is false, which leaves
// progress output off.
bool stderr_is_terminal() {
#if defined(__unix__)
    return isatty(2) != 0;
#else
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    namespace pass = scatter::pass;
    pass::DemoOptions o;
    const pass::Parsed parsed = pass::parse_demo_options({argv + 1, argv + argc}, o);
    // Covers both a request that ends normally and a bad command line. Exit code 0 prints the
    // message plainly to stdout; any other code prints it to stderr with the program's name in
    // front.
    if (!parsed.proceed) {
        std::fprintf(parsed.exitCode == 0 ? stdout : stderr, "%s%s\n",
                     parsed.exitCode == 0 ? "" : "scatter-demo: ", parsed.message.c_str());
        return parsed.exitCode;
    }
    try {
        // The scene first: a bad file stops the demo before anything runs or is written.
        const pass::Scene scene = pass::make_scene(o.scene, o.overrides);

        const char* env = std::getenv("SCATTER_LIBRARY");
        // The command line wins over the environment variable, which wins over the path built into
        // the program.
        const std::string path = !o.library.empty() ? o.library
                                 : env != nullptr   ? std::string(env)
                                                    : std::string(SCATTER_LIBRARY_PATH);
        // Declared before the library, so it is destroyed after it; the library is initialized
        // with this host. A worker count of 0 or less selects the default.
        scatter::host::Host host(o.run.workers > 0 ? o.run.workers
                                                   : scatter::host::default_worker_count());
        scatter::host::Library library = scatter::host::Library::load(path);
        library.initialize(host);
        // Worked out here for the printed line only; it is not passed to the library or the pass.
        const int level = scatter::cpu::level_from_features(
            scatter::cpu::feature_word(scatter::cpu::read_cpuid()));
        std::printf("scatter-demo: %s\n", library.path().c_str());
        std::printf(
            "processor level %d: %s build, %d worker%s\n\n", level,
            scatter::cpu::selects_wide_build(level) ? "wide (AVX2, FMA, F16C)" : "baseline (SSE2)",
            host.workers(), host.workers() == 1 ? "" : "s");

        pass::Options options;
        options.chaos = o.run.chaos;
        options.chaosSeed = o.run.chaosSeed;
        // Progress appears only on a terminal, so a redirected stderr holds just the errors.
        options.progress = stderr_is_terminal();
        // The picture has to be asked for before the run, because write_picture below works from
        // the result.
        options.keepPicture = !o.picture.none;
        options.hash = o.run.hash;
        std::printf("Scattering pass: %d x %d samples over %.0f units, density %g, seed %llu%s\n\n",
                    scene.samples, scene.samples, double(scene.extent), double(scene.density),
                    (unsigned long long)scene.seed, options.chaos ? ", chaos schedule" : "");
        const pass::Result result = pass::run_pass(host, library, scene, options);
        pass::print_table(result, scene, stdout);
        if (o.run.hash) {
            std::printf("\n  per job hash (XXH3 64 of the outputs it wrote)\n");
            for (const pass::Row& row : result.rows)
                std::printf("  %016llx  %-28s %s\n", (unsigned long long)row.hash, row.job.c_str(),
                            row.what.c_str());
            std::printf("\nhash %016llx\n", (unsigned long long)result.hash);
        }
        if (!o.picture.none) {
            pass::write_picture(result, scene, o.picture.path, o.picture.pixels);
            std::printf("\n  picture: %s\n", o.picture.path.c_str());
        }
        // Comes last, so the table and picture are already out if this throws, and the handlers
        // below still set the exit code.
        host.check_memory(/*include_leaks=*/true);
        return 0;
    } catch (const pass::InputError& e) {
        // Handlers are tried in order, so this one stands before the general one to give bad input
        // its own exit code.
        std::fprintf(stderr, "scatter-demo: %s\n", e.what());
        return pass::kExitBadInput;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scatter-demo: %s\n", e.what());
        return pass::kExitFailed;
    }
}
