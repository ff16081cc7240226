// The command line of the tools that run the pass: the options they share, each checked after
// parsing with a message that names it, and one exit code for bad input. A tool builds its own
// command line from these pieces (scatter-demo's is parse_demo_options below).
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
// 2 bad input (the command line or a scene file: nothing has run and nothing is written).
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

// What the command line changes in the scene. It wins over the scene file, which wins over
// the generated scene.
struct SceneOverrides {
    std::optional<uint64_t> seed;     // --seed
    std::optional<int32_t> samples;   // --size
    std::optional<float> density;     // --density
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
    void add_picture_options(PictureChoices& into, const std::string& pathOption,
                             const std::string& defaultPath);
    // An input file (a scene, a library) that must exist when given.
    void add_input_file(const std::string& option, std::string& into, const std::string& help);

    // Parses args (without the program name) and runs every check.
    Parsed parse(const std::vector<std::string>& args);

private:
    std::unique_ptr<CLI::App> app_;
    std::vector<std::unique_ptr<std::string>> raw_;  // option values as typed, checked after parsing
    std::vector<std::function<void()>> checks_;      // each throws InputError naming its option
    std::string* text(const std::string& initial = "");
};

// The scene the options describe: the file (if any) over the generated scene, the command
// line over both. Throws SceneError on a bad file.
Scene make_scene(const std::string& scenePath, const SceneOverrides& overrides);

// scatter-demo's command line.
struct DemoOptions {
    std::string library;  // empty: $SCATTER_LIBRARY, or the built one
    std::string scene;    // empty: the generated scene
    SceneOverrides overrides;
    RunChoices run;
    PictureChoices picture;
};
Parsed parse_demo_options(const std::vector<std::string>& args, DemoOptions& options);

}  // namespace scatter::pass
