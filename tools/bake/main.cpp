// scatter-bake: bakes a pass file through the job library on the reference host: the table of
// every job run, a progress line, the picture, the instances (OUT/instances.glb and
// OUT/instances.csv) and (with --hash) one hash of every output.
// The command line and the pass are checked whole before anything runs; outputs are written to
// temporary files renamed into place, so a failed bake leaves nothing half-written.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "bake.h"
#include "outputs.h"
#include "runtime/cpu_detect.h"
#include "scatter/cpu_features.h"

#if defined(__unix__)
#include <unistd.h>
#endif

namespace {

// Descriptor 2 is standard error. On platforms without __unix__ the answer is false, so main turns
// the progress line off there.
bool stderr_is_terminal() {
#if defined(__unix__)
    return isatty(2) != 0;
#else
    return false;
#endif
}

}  // namespace

// Runs the bake in a fixed order: command line, pass, scene, host, library, jobs, then table,
// hashes, instances and picture. A later stage is reached only if the earlier ones did not throw,
// and the exit code tells bad input apart from other failures.
int main(int argc, char** argv) {
    namespace pass = scatter::pass;
    namespace bake = scatter::bake;
    pass::BakeOptions o;
    // The range starts at argv + 1, so the parser does not see the program's own name.
    const pass::Parsed parsed = pass::parse_bake_options({argv + 1, argv + argc}, o);
    // Not proceeding covers two cases: with exit code 0 the message is the requested output and
    // goes plain to stdout; otherwise it goes to stderr behind the program's name.
    if (!parsed.proceed) {
        std::fprintf(parsed.exitCode == 0 ? stdout : stderr, "%s%s\n",
                     parsed.exitCode == 0 ? "" : "scatter-bake: ", parsed.message.c_str());
        return parsed.exitCode;
    }
    try {
        // The whole pass first: a bad file stops the bake before anything runs or is written.
        bake::Request request = bake::request_of(o);
        const bake::Pass& p = request.pass;
        bake::Options& options = request.options;
        // Must be set before bake() below, which receives these same options by reference.
        options.run.progress = stderr_is_terminal();
        // Used for the header printed before the bake; the table and picture take result.scene
        // instead.
        const pass::Scene scene = bake::scene_of(p, options);

        // Precedence: the command line's library, then the environment variable, then the path
        // compiled in.
        const char* env = std::getenv("SCATTER_LIBRARY");
        const std::string path = !o.library.empty() ? o.library
                                 : env != nullptr   ? std::string(env)
                                                    : std::string(SCATTER_LIBRARY_PATH);
        // A worker count of 0 or less selects the host's default.
        scatter::host::Host host(o.run.workers > 0 ? o.run.workers
                                                   : scatter::host::default_worker_count());
        scatter::host::Library library = scatter::host::Library::load(path);
        // bake() requires an initialised library, so this comes before it. The library is declared
        // after the host and is therefore destroyed first.
        library.initialize(host);
        const int level = scatter::cpu::level_from_features(
            scatter::cpu::feature_word(scatter::cpu::read_cpuid()));
        std::printf("scatter-bake: %s\n", library.path().c_str());
        std::printf(
            "processor level %d: %s build, %d worker%s\n\n", level,
            scatter::cpu::selects_wide_build(level) ? "wide (AVX2, FMA, F16C)" : "baseline (SSE2)",
            host.workers(), host.workers() == 1 ? "" : "s");
        std::printf(
            "Pass %s: %zu kinds, %d x %d samples over %.0f units, density %g, seed %llu%s\n\n",
            o.pass.c_str(), p.kinds.size(), scene.samples, scene.samples, double(scene.extent),
            double(scene.density), (unsigned long long)scene.seed,
            options.run.chaos ? ", chaos schedule" : "");
        const bake::Result result = bake::bake(host, library, p, options);
        pass::print_table(result.pass, result.scene, stdout);
        std::printf("  bake: %.1f ms; %.1f ms in the jobs, %.3f ms laying out their records\n",
                    result.timing.totalSeconds * 1e3, result.timing.jobSeconds * 1e3,
                    result.timing.interpretSeconds * 1e3);
        // Hashes are padded to 16 hex digits, so 0xab prints as 00000000000000ab and the columns
        // line up.
        if (o.run.hash) {
            std::printf("\n  per job hash (XXH3 64 of the outputs it wrote)\n");
            for (const pass::Row& row : result.pass.rows)
                std::printf("  %016llx  %-28s %s\n", (unsigned long long)row.hash, row.job.c_str(),
                            row.what.c_str());
            std::printf("\nhash %016llx\n", (unsigned long long)result.pass.hash);
            std::printf("instances hash %016llx\n", (unsigned long long)result.instancesHash);
        }
        // Written before the picture, so a failure there comes after the instances are already in
        // place.
        scatter::bake::write_instances(o.out, result.instances);
        std::printf("\n  instances: %s, %s\n",
                    (std::filesystem::path(o.out) / "instances.glb").string().c_str(),
                    (std::filesystem::path(o.out) / "instances.csv").string().c_str());
        if (!o.picture.none) {
            const std::filesystem::path folder =
                std::filesystem::path(o.picture.path).parent_path();
            // A bare name such as "a.png" has an empty parent path and no folder to create;
            // "out/a.png" gives "out".
            if (!folder.empty()) std::filesystem::create_directories(folder);
            pass::write_picture(result.pass, result.scene, o.picture.path, o.picture.pixels);
            std::printf("\n  picture: %s\n", o.picture.path.c_str());
        }
        // Comes last, so an exception here yields kExitFailed even though the outputs are already
        // written.
        host.check_memory(/*include_leaks=*/true);
        return 0;
    } catch (const pass::InputError& e) {
        // Handlers are tried in order, so this one stands before the general one to keep bad
        // input's own exit code. A PassError thrown during the bake itself ends here too.
        std::fprintf(stderr, "scatter-bake: %s\n", e.what());
        return pass::kExitBadInput;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scatter-bake: %s\n", e.what());
        return pass::kExitFailed;
    }
}
