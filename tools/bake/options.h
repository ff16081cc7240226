// The command line of the tools that run the pass: the options they share, each checked after
// parsing with a message that names it, and one exit code for bad input. A tool builds its own
// command line from these pieces (scatter-bake's is parse_bake_options below).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scene.h"

namespace CLI {
class App;
}

namespace scatter::pass {

// Exit codes: 0 done (or --help), 1 failed while running (the library, the host, a write),
// 2 bad input (the command line, a pass or scene file: nothing is written).
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

// What the command line changes in the scene. It wins over the pass file (or the scene file
// that replaces its scene), which wins over the generated scene.
struct SceneOverrides {
    std::optional<uint64_t> seed;    // --seed
    std::optional<int32_t> samples;  // --size
    std::optional<float> density;    // --density
};

// How the pass runs: --workers, --schedule chaos:SEED, --hash.
struct RunChoices {
    int32_t workers = 0;  // 0: one per hardware thread
    bool chaos = false;
    uint64_t chaosSeed = 0;
    bool hash = false;
};

// The picture: its path (under the option name the tool gives), --picture-size, --no-picture.
struct PictureChoices {
    std::string path;
    int32_t pixels = 1024;
    bool none = false;
};

// The outcome of parsing: go on, or exit with `exitCode` after printing `message` (the help
// on standard output for code 0, the error on standard error otherwise).
struct Parsed {
    bool proceed = true;
    int exitCode = 0;
    std::string message;
};

class CommandLine {
public:
    CommandLine(const std::string& name, const std::string& description);
    ~CommandLine();
    CLI::App& app() { return *app_; }

    // The shared options, bound to fields that must outlive parse().
    void add_scene_options(SceneOverrides& into);
    void add_run_options(RunChoices& into);
    // The path is checked when given; otherwise the tool sets it (shownDefault tells how).
    void add_picture_options(PictureChoices& into, const std::string& pathOption,
                             const std::string& shownDefault);
    // An input file (a scene, a library) that must exist when given; a positional one (no
    // leading "--") is required.
    void add_input_file(const std::string& option, std::string& into, const std::string& help);
    // The folder the outputs go to: a folder, or one that can be made.
    void add_output_folder(const std::string& option, std::string& into, const std::string& help);

    // Parses args (without the program name) and runs every check.
    Parsed parse(const std::vector<std::string>& args);

private:
    std::unique_ptr<CLI::App> app_;
    std::vector<std::unique_ptr<std::string>>
        raw_;                                    // option values as typed, checked after parsing
    std::vector<std::function<void()>> checks_;  // each throws InputError naming its option
    std::string* text(const std::string& initial = "");
};

// scatter-bake's command line.
struct BakeOptions {
    std::string pass;       // the pass file
    std::string library;    // empty: $SCATTER_LIBRARY, or the built one
    std::string scene;      // a scene file that replaces the pass's scene (empty: keep it)
    std::string out = ".";  // the folder of the outputs
    SceneOverrides overrides;
    RunChoices run;
    PictureChoices picture;  // path: OUT/scatter-pass.png unless --picture is given
};
Parsed parse_bake_options(const std::vector<std::string>& args, BakeOptions& options);

}  // namespace scatter::pass
