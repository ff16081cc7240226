// scatter-bake: bakes a pass file through the job library on the reference host: the table of
// every job run, a progress line, the picture, the instances (OUT/instances.glb and
// OUT/instances.csv) and (with --hash) one hash of every output.
// The pass is read and checked whole before anything runs; outputs are written to temporary
// files renamed into place, so a failed bake leaves nothing half-written.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <CLI/CLI.hpp>

#include "bake.h"
#include "outputs.h"
#include "runtime/cpu_detect.h"
#include "scatter/cpu_features.h"

#if defined(__unix__)
#include <unistd.h>
#endif

namespace {

bool stderr_is_terminal() {
#if defined(__unix__)
    return isatty(2) != 0;
#else
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"scatter-bake: bakes a pass file through the job library"};
    std::string passPath, outDir = ".", picture, schedule, libraryPath;
    int workers = 0, pictureSize = 1024;
    int32_t samples = 0;
    float density = 0;
    bool hash = false, noPicture = false;
    app.add_option("pass", passPath, "the pass file (JSON)")->required()->check(CLI::ExistingFile);
    app.add_option("--out", outDir, "the folder the outputs go to")->capture_default_str();
    app.add_option("--workers", workers, "worker threads (default: one per hardware thread)")
        ->check(CLI::Range(1, 1024));
    app.add_option("--schedule", schedule,
                   "chaos:SEED runs every parallel job on the chaos schedule");
    app.add_flag("--hash", hash, "print one hash of every output list and array, and one a job");
    app.add_option("--picture", picture, "the picture (default: OUT/scatter-pass.png)");
    app.add_option("--picture-size", pictureSize, "the picture's width and height in pixels")
        ->check(CLI::Range(64, 8192))
        ->capture_default_str();
    app.add_flag("--no-picture", noPicture, "write no picture");
    app.add_option("--size", samples, "overrides the scene's height field samples a side");
    app.add_option("--density", density, "overrides the scene's density")
        ->check(CLI::Range(0.001, 16.0));
    app.add_option("--library", libraryPath,
                   "the job library (default: $SCATTER_LIBRARY or the built one)");
    CLI11_PARSE(app, argc, argv);

    try {
        scatter::bake::Options options;
        if (!schedule.empty()) {
            const std::string prefix = "chaos:";
            if (schedule.rfind(prefix, 0) != 0 || schedule.size() == prefix.size())
                throw std::runtime_error("--schedule: expected chaos:SEED, got \"" + schedule + "\"");
            size_t used = 0;
            options.run.chaosSeed = std::stoull(schedule.substr(prefix.size()), &used);
            if (used != schedule.size() - prefix.size())
                throw std::runtime_error("--schedule: the seed is not a number: \"" + schedule + "\"");
            options.run.chaos = true;
        }
        if (samples != 0 && (samples < 17 || samples > 4097 || ((samples - 1) & (samples - 2)) != 0))
            throw std::runtime_error("--size: must be a power of two plus one (17 .. 4097)");
        options.samples = samples;
        options.density = density;
        options.run.workers = workers;
        options.run.progress = stderr_is_terminal();
        options.run.keepPicture = !noPicture;
        options.run.hash = hash;
        // The whole pass first: a bad file stops the bake before anything runs or is written.
        const scatter::bake::Pass pass = scatter::bake::load_pass(passPath);
        if (picture.empty()) picture = (std::filesystem::path(outDir) / "scatter-pass.png").string();
        if (!noPicture) {
            const std::filesystem::path dir = std::filesystem::path(picture).parent_path();
            if (!dir.empty()) std::filesystem::create_directories(dir);
        }

        const char* env = std::getenv("SCATTER_LIBRARY");
        const std::string path = !libraryPath.empty() ? libraryPath
                                 : env != nullptr     ? std::string(env)
                                                      : std::string(SCATTER_LIBRARY_PATH);
        scatter::host::Host host(workers > 0 ? workers : scatter::host::default_worker_count());
        scatter::host::Library library = scatter::host::Library::load(path);
        library.initialize(host);
        const int level = scatter::cpu::level_from_features(
            scatter::cpu::feature_word(scatter::cpu::read_cpuid()));
        std::printf("scatter-bake: %s\n", library.path().c_str());
        std::printf(
            "processor level %d: %s build, %d workers\n\n", level,
            scatter::cpu::selects_wide_build(level) ? "wide (AVX2, FMA, F16C)" : "baseline (SSE2)",
            host.workers());
        const scatter::pass::Scene& s = pass.scene;
        std::printf("Pass %s: %zu kinds, %d x %d samples over %.0f units, density %g, seed %llu%s\n\n",
                    passPath.c_str(), pass.kinds.size(), samples ? samples : s.samples,
                    samples ? samples : s.samples, double(s.extent),
                    double(density ? density : s.density), (unsigned long long)s.seed,
                    options.run.chaos ? ", chaos schedule" : "");
        const scatter::bake::Result result = scatter::bake::bake(host, library, pass, options);
        scatter::pass::print_table(result.pass, result.scene, stdout);
        std::printf("  bake: %.1f ms; %.1f ms in the jobs, %.3f ms laying out their records\n",
                    result.timing.totalSeconds * 1e3, result.timing.jobSeconds * 1e3,
                    result.timing.interpretSeconds * 1e3);
        if (hash) {
            std::printf("\n  per job hash (XXH3 64 of the outputs it wrote)\n");
            for (const scatter::pass::Row& row : result.pass.rows)
                std::printf("  %016llx  %-28s %s\n", (unsigned long long)row.hash, row.job.c_str(),
                            row.what.c_str());
            std::printf("\nhash %016llx\n", (unsigned long long)result.pass.hash);
            std::printf("instances hash %016llx\n", (unsigned long long)result.instancesHash);
        }
        scatter::bake::write_instances(outDir, result.instances);
        std::printf("\n  instances: %s, %s\n",
                    (std::filesystem::path(outDir) / "instances.glb").string().c_str(),
                    (std::filesystem::path(outDir) / "instances.csv").string().c_str());
        if (!noPicture) {
            const std::string temporary = picture + ".partial";
            scatter::pass::write_picture(result.pass, result.scene, temporary, pictureSize);
            std::filesystem::rename(temporary, picture);
            std::printf("\n  picture: %s\n", picture.c_str());
        }
        host.check_memory(/*include_leaks=*/true);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scatter-bake: %s\n", e.what());
        return 1;
    }
}
