// The scattering pass's scene (terrain, stamps, road, painted mask, obstacles, camera), the
// table of its job runs and the picture of the result; a pass file's kinds are baked over it
// (bake.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "scatter/abi.h"
#include "scatter_host/host.h"
#include "scatter_host/library.h"

namespace scatter::pass {

// An allocator that leaves the elements of a resize as they come (default-initialised, which for
// the plain records and floats here is nothing): an array the workers then fill whole has its
// pages first touched there, where a std::vector's zeroing would fault them in one by one on
// the calling thread.
template <class T>
struct Uninitialised : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <class U>
    Uninitialised(const Uninitialised<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
};
template <class T>
using Array = std::vector<T, Uninitialised<T>>;

// A box standing on the ground, a mesh obstacle: its footprint centre, half sizes, height.
struct Obstacle {
    Float2 center;
    Float2 halfSize;
    float height;
};

struct Scene {
    uint64_t seed = 1;
    int32_t samples = 1025;      // height field samples a side
    float extent = 2048.0f;      // world units a side
    float heightScale = 260.0f;  // height of a sample of value 1
    int32_t octaves = 5;
    float density = 1.0f;      // multiplies every kind's candidate count
    float waterLevel = 0.0f;   // set from the lake's shore when the scene is generated
    std::vector<Float2> lake;  // ground polygons (x, z)
    std::vector<Float2> field;
    std::vector<Float2> road;  // a chain of points, one segment between neighbours
    float roadWidth = 8.0f;
    std::vector<Obstacle> obstacles;
    Float3 camera{};
    Float3 cameraTarget{};
    float fieldOfView = 70.0f;  // degrees, horizontal
    float viewDistance = 900.0f;
    Float3 sunDirection{};  // the way the light travels
};

// The default scene, generated from a seed.
Scene default_scene(uint64_t seed);

// Bad input from the user (a command line, a scene file): the message names what is wrong.
// Tools exit with kExitBadInput (options.h) on it, before anything has run or been written.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A bad scene file: the message names the file and the field.
struct SceneError : InputError {
    using InputError::InputError;
};
// Parses a JSON scene; fields left out keep the default scene's values (of the file's seed,
// or of `seed` when given: the command line wins over the file). An empty `lake`, `field` or
// `road` removes it. Throws SceneError naming the field on bad input.
Scene parse_scene(const std::string& json, const std::string& name = "scene",
                  std::optional<uint64_t> seed = {});
// A scene file's text; SceneError when it cannot be opened.
std::string read_scene_text(const std::string& path);

struct Options {
    int32_t workers = 0;  // 0: all the host has
    bool chaos = false;
    uint64_t chaosSeed = 0;
    bool progress = false;    // a progress line on stderr for runs over a second
    bool keepPicture = true;  // keep what the picture needs
    bool hash = true;         // hash every output (per job and for the pass)
};

// One job run of the pass.
struct Row {
    std::string job;
    std::string what;  // the kind or the step it served
    int64_t in = 0, out = 0;
    double ms = 0;
    uint64_t hash = 0;  // of every list and array the run wrote, in a fixed order
};

// Everything the picture draws, in world units.
struct Dot {
    float x, z;
    uint8_t kind;  // 0 tree, 1 bush, 2 rock, 3 grass
    int8_t lod;    // 0..3, -1 culled, -2 rejected
};

struct Result {
    std::vector<Row> rows;
    uint64_t hash = 0;
    double seconds = 0;       // the whole pass
    int64_t candidates = 0;   // through the rule chains
    double chainSeconds = 0;  // the jobs of the rule chains
    double treeChainSeconds = 0;
    int64_t treeCandidates = 0;
    double serviceSeconds = 0;      // jobs that call host services per element
    double treeServiceSeconds = 0;  // the same within the tree chain
    double jobSeconds = 0;          // every job run
    std::vector<std::pair<std::string, int64_t>> kindInstances;  // every kind's name and count
    int64_t billboards = 0;
    int32_t plannedRuns = 0;  // the job runs the pass makes, for the progress line

    // For the picture.
    int32_t gridSide = 0;
    Array<float> heights;  // samples x samples
    Array<float> weights;  // gridSide^2 x 4 layers: grass, rock, sand, soil
    Array<float> lakeMask, fieldMask;
    std::vector<Dot> dots;
    std::vector<Float2> billboardAnchors;
    std::vector<Float2> visibleChunks;  // centres of the terrain chunks the camera sees
};

void print_table(const Result& result, const Scene& scene, std::FILE* out);
// Writes the PNG; throws std::runtime_error naming the path on failure.
void write_picture(const Result& result, const Scene& scene, const std::string& path,
                   int32_t pixels = 1024);

}  // namespace scatter::pass
