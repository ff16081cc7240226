// Baking a pass file: the terrain, every kind's source, steps and instance output, and the
// chunks, through the job library on the reference host. The table, the hash and the picture
// data come back in the scattering pass's Result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "pass_file.h"
#include "scatter/records.h"
#include "scatter_host/host.h"
#include "scatter_io/instances.h"
#include "scatter_host/library.h"
#include "scene.h"

namespace scatter::bake {

// One tile of a world bake: only the grid cells whose corners lie in [x0, x1) x [z0, z1) are
// scattered, at the world grid's own coordinates and cursors, over the whole world's terrain
// and shapes, so every candidate gets the bits it gets in the bake of the whole world. Cell
// sizes and tile edges must make the cell corners exact (docs/world-bake.md); others are
// refused with a PassError naming the kind.
struct Region {
    bool enabled = false;
    float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
};

// The overrides win over the pass file's scene.
struct Options {
    pass::Options run;      // workers, schedule, progress, picture data, hashing
    int32_t samples = 0;    // overrides the scene's height field samples a side (0: keep)
    float density = 0;      // overrides the scene's density (0: keep)
    std::optional<uint64_t> seed;  // derives the scene from another seed (its terrain, the shapes
                                   // it leaves out, the random draws)
    Region region;          // a world bake's tile (the terrain's chunks are then not refitted)
    bool keepInstances = false;  // fill Result::kinds
};

// A kind's output as the bake left it.
struct KindInstances {
    std::string name;
    int64_t candidates = 0;                 // grid points of the kind
    std::vector<InstanceRecord> instances;  // as AppendCandidateMatricesJob wrote them
    std::vector<Matrix4x4> levels[4];       // the camera's level-of-detail lists
};

// Time inside the job calls against the whole bake: what interpreting the pass costs.
struct Timing {
    double totalSeconds = 0;
    double jobSeconds = 0;        // inside the job calls
    double interpretSeconds = 0;  // laying out, binding and filling the steps' records
};

struct Result {
    pass::Result pass;
    pass::Scene scene;  // the scene as baked (with the overrides)
    Timing timing;
    // Per kind, the instances that survive its cull by level of detail (levels 0 to 3): what
    // instances.glb and instances.csv hold, and their hash (apart from the pass's).
    std::vector<io::InstanceKind> instances;
    uint64_t instancesHash = 0;
    std::vector<KindInstances> kinds;  // with Options::keepInstances, in the pass's order
};

// Bakes on a living host with a loaded, initialised library. Throws PassError for what the
// pass's data holds (a value that does not fit its field), HostError for the host's refusals.
Result bake(host::Host& host, const host::Library& library, const Pass& pass,
            const Options& options);

// The scene a bake runs over: the pass's with the options' overrides.
pass::Scene scene_of(const Pass& pass, const Options& options);

// The job runs a bake of the pass over `scene` makes, for the progress line: a step with a
// forEach runs once per element; a kind placed by rays is counted with its steps when the
// scene has obstacles (a bake whose rays hit nothing stops that kind early).
int32_t planned_job_runs(const Pass& pass, const pass::Scene& scene);

// What scatter-bake's command line asks for: the pass file read (its scene replaced by the
// --scene file's), and the overrides and run choices as Options. Throws InputError (PassError,
// SceneError) on a bad file.
struct Request {
    Pass pass;
    Options options;
};
Request request_of(const pass::BakeOptions& commandLine);


}  // namespace scatter::bake
