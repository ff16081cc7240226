// The shared command line. Numbers are taken as text and converted here rather than by the
// parser, so every message has one form ("--workers: expected a whole number from 1 to 1024,
// got "0"") and no value wraps (an unsigned conversion takes "-1" as 2^64 - 1).
#include "options.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include <CLI/CLI.hpp>

#if defined(__unix__)
#include <unistd.h>
#endif

namespace scatter::pass {

namespace {

// Marked [[noreturn]] so the converters below need no return after a failed test. parse() catches
// the InputError and turns it into kExitBadInput.
[[noreturn]] void bad(const std::string& option, const std::string& why) {
    throw InputError(option + ": " + why);
}

// std::from_chars takes no leading space, and no sign for an unsigned type, and it reports a value
// past 2^64 - 1 as an error. The bounds are inclusive: with 1 to 1024, "1024" passes and "1025"
// does not.
uint64_t whole_number(const std::string& option, const std::string& text, uint64_t lo,
                      uint64_t hi) {
    uint64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, v);
    if (text.empty() || error != std::errc() || at != end || v < lo || v > hi)
        bad(option, "expected a whole number from " + std::to_string(lo) + " to " +
                        std::to_string(hi) + ", got \"" + text + "\"");
    return v;
}

// shownRange is the range as text, because std::to_string would print 0.001 as "0.001000".
float real_number(const std::string& option, const std::string& text, double lo, double hi,
                  const char* shownRange) {
    char* end = nullptr;
    // strtod reports overflow through errno and never clears it, so an older error would make a
    // good number fail.
    errno = 0;
    const double v = text.empty() ? std::nan("") : std::strtod(text.c_str(), &end);
    // The range test is written as a negation so that "nan", which strtod accepts, fails it:
    // comparisons with NaN are false.
    if (text.empty() || errno != 0 || end != text.c_str() + text.size() || !(v >= lo && v <= hi))
        bad(option, std::string("expected a number from ") + shownRange + ", got \"" + text + "\"");
    return float(v);
}

}  // namespace

CommandLine::CommandLine(const std::string& name, const std::string& description)
    : app_(std::make_unique<CLI::App>(description, name)) {
    // One syntax on every system: a path such as /work/pass.json is no "/option" on Windows.
    app_->allow_windows_style_options(false);
}

// Defined here because the header only declares CLI::App, and the unique_ptr needs the complete
// type to delete it.
CommandLine::~CommandLine() = default;

// Gives an option a string to be written into. Each string is allocated on its own, so the
// pointers held by CLI11 and by the checks stay valid when raw_ grows.
std::string* CommandLine::text(const std::string& initial) {
    raw_.push_back(std::make_unique<std::string>(initial));
    return raw_.back().get();
}

// Binds the options to raw strings and leaves the conversion to a check that parse() runs later.
// An option that is not given leaves its optional empty.
void CommandLine::add_scene_options(SceneOverrides& into) {
    std::string* seed = text();
    std::string* size = text();
    std::string* density = text();
    app_->add_option("--seed", *seed,
                     "seed of the generated scene, 0 to 18446744073709551615 (default 1; "
                     "wins over the scene file's)")
        ->type_name("UINT");
    app_->add_option("--size", *size,
                     "height field samples a side, a power of two plus one from 17 to 4097 "
                     "(default 1025)")
        ->type_name("INT");
    app_->add_option("--density", *density,
                     "multiplies every kind's candidate count, 0.001 to 16 (default 1)")
        ->type_name("NUMBER");
    checks_.push_back([this, seed, size, density, &into] {
        if (app_->count("--seed") > 0)
            into.seed = whole_number("--seed", *seed, 0, std::numeric_limits<uint64_t>::max());
        if (app_->count("--size") > 0) {
            const uint64_t n = whole_number("--size", *size, 17, 4097);
            // A power of two has one bit set, so n - 1 shares none with n - 2. For 65 that is 64 &
            // 63 = 0; for 100 it is 99 & 98 = 98, which is refused. The range test above keeps n -
            // 2 from going below zero.
            if (((n - 1) & (n - 2)) != 0)
                bad("--size", "expected a power of two plus one (17, 33, 65, ..., 4097), got \"" +
                                  *size + "\"");
            into.samples = int32_t(n);
        }
        if (app_->count("--density") > 0)
            into.density = real_number("--density", *density, 0.001, 16, "0.001 to 16");
    });
}

void CommandLine::add_run_options(RunChoices& into) {
    std::string* workers = text();
    std::string* schedule = text();
    app_->add_option("--workers", *workers,
                     "worker threads, 1 to 1024 (default: one per hardware thread)")
        ->type_name("INT");
    app_->add_option("--schedule", *schedule,
                     "chaos:SEED runs every parallel job on the host's chaos schedule")
        ->type_name("chaos:SEED");
    app_->add_flag("--hash", into.hash,
                   "print one hash of every output list and array, and one a job");
    checks_.push_back([this, workers, schedule, &into] {
        if (app_->count("--workers") > 0)
            into.workers = int32_t(whole_number("--workers", *workers, 1, 1024));
        if (app_->count("--schedule") > 0) {
            const std::string prefix = "chaos:";
            if (schedule->rfind(prefix, 0) != 0)
                bad("--schedule", "expected chaos:SEED, got \"" + *schedule + "\"");
            // "chaos:42" gives seed 42, and "chaos:" leaves an empty text that whole_number
            // refuses. `chaos` is set afterwards, so it stays off when the seed is bad.
            into.chaosSeed = whole_number("--schedule", schedule->substr(prefix.size()), 0,
                                          std::numeric_limits<uint64_t>::max());
            into.chaos = true;
        }
    });
}

void CommandLine::add_picture_options(PictureChoices& into, const std::string& pathOption,
                                      const std::string& shownDefault) {
    std::string* pixels = text();
    app_->add_option(pathOption, into.path, "the picture (PNG; default " + shownDefault + ")")
        ->type_name("FILE");
    app_->add_option("--picture-size", *pixels,
                     "the map's width and height in pixels, 64 to 8192 (default 1024; the legend "
                     "adds a strip on the right)")
        ->type_name("INT");
    app_->add_flag("--no-picture", into.none, "write no picture");
    // pathOption is copied into the check because the caller's string may be a temporary that is
    // gone when parse() runs.
    checks_.push_back([this, pathOption, pixels, &into] {
        if (app_->count("--picture-size") > 0)
            into.pixels = int32_t(whole_number("--picture-size", *pixels, 64, 8192));
        if (into.none || app_->count(pathOption) == 0) return;  // the tool's default
        // The folder is checked now: a pass of minutes should not end in a picture it cannot
        // write.
        namespace fs = std::filesystem;
        const fs::path path(into.path);
        if (into.path.empty()) bad(pathOption, "expected a file name");
        // With an error_code these calls return false on failure instead of throwing, so a folder
        // that cannot be examined is reported like a missing one.
        std::error_code error;
        if (fs::is_directory(path, error)) bad(pathOption, "\"" + into.path + "\" is a folder");
        const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        if (!fs::is_directory(folder, error))
            bad(pathOption, "no folder \"" + folder.string() + "\" for the picture");
#if defined(__unix__)
        if (access(folder.c_str(), W_OK) != 0)
            bad(pathOption, "cannot write into the folder \"" + folder.string() + "\"");
#endif
    });
}

void CommandLine::add_input_file(const std::string& option, std::string& into,
                                 const std::string& help) {
    CLI::Option* o = app_->add_option(option, into, help)->type_name("FILE");
    // CLI11 takes a name without dashes as a positional argument. An absent one fails in parsing,
    // before the checks.
    if (option.rfind("--", 0) != 0) o->required();
    checks_.push_back([option, &into] {
        std::error_code error;
        if (!into.empty() && !std::filesystem::is_regular_file(into, error))
            bad(option, "no such file \"" + into + "\"");
    });
}

void CommandLine::add_output_folder(const std::string& option, std::string& into,
                                    const std::string& help) {
    app_->add_option(option, into, help)->type_name("DIR");
    // Runs whether or not the option was given, so a default such as "." is tested as well.
    // Nothing is created here.
    checks_.push_back([option, &into] {
        namespace fs = std::filesystem;
        if (into.empty()) bad(option, "expected a folder");
        std::error_code error;
        // Made absolute so that the walk up has real ancestors: the parent of a relative "out" is
        // an empty path. For /work/a/b with just /work present, the loop goes to /work/a and stops
        // at /work.
        fs::path folder = fs::absolute(fs::path(into), error);
        if (fs::exists(folder, error) && !fs::is_directory(folder, error))
            bad(option, "\"" + into + "\" is a file, not a folder");
        // The nearest folder that exists must take the new one.
        while (!fs::exists(folder, error) && folder.has_parent_path() &&
               folder.parent_path() != folder)
            folder = folder.parent_path();
        // The walk may also stop at a regular file, as for /work/pass.json/out, and no folder can
        // be made inside one.
        if (!fs::is_directory(folder, error))
            bad(option, "cannot make the folder \"" + into + "\" (\"" + folder.string() +
                            "\" is no folder)");
#if defined(__unix__)
        if (access(folder.c_str(), W_OK) != 0)
            bad(option, "cannot write into the folder \"" + folder.string() + "\"");
#endif
    });
}

// Works in two phases: CLI11 fills the bound strings and flags, then the checks run in the order
// they were added until one fails. Fields may be partly filled after a failure, so look at
// `proceed` before using them.
Parsed CommandLine::parse(const std::vector<std::string>& args) {
    // CLI11 takes the arguments last to first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        // CallForHelp derives from ParseError, so its handler must come first; otherwise --help
        // would exit with the code for bad input.
        app_->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return {false, 0, app_->help()};
    } catch (const CLI::ParseError& e) {
        return {false, kExitBadInput, e.what()};
    }
    try {
        for (const auto& check : checks_) check();
    } catch (const InputError& e) {
        return {false, kExitBadInput, e.what()};
    }
    return {};
}

Parsed parse_bake_options(const std::vector<std::string>& args, BakeOptions& o) {
    CommandLine line("scatter-bake", "scatter-bake: bakes a pass file through the job library");
    line.add_input_file("pass", o.pass, "the pass file (JSON)");
    line.add_input_file("--library", o.library,
                        "the job library (default: $SCATTER_LIBRARY or the built one)");
    line.add_input_file("--scene", o.scene, "a JSON scene file that replaces the pass's scene");
    line.add_output_folder("--out", o.out, "the folder the outputs go to (default: .)");
    line.add_scene_options(o.overrides);
    line.add_run_options(o.run);
    line.add_picture_options(o.picture, "--picture", "OUT/scatter-pass.png");
    line.app().footer(
        "The command line wins over the pass file (or the --scene file), the file over the\n"
        "generated scene. Exit codes: 0 done, 1 failed while running, 2 bad command line,\n"
        "pass or scene file (nothing is written).");
    const Parsed p = line.parse(args);
    // The default path depends on --out, which is known only after parsing: with --out baked it
    // becomes baked/scatter-pass.png.
    if (p.proceed && line.app().count("--picture") == 0)
        o.picture.path = (std::filesystem::path(o.out) / "scatter-pass.png").string();
    return p;
}

}  // namespace scatter::pass
