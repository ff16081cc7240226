// A pass file: the scene, its resources and the object kinds scattered over it, each with its
// candidate source, its steps (jobs by name, their record fields by name) and its instance
// output. Read and checked completely before anything runs: every job, field, value,
// resource and scene quantity is known, so a bake fails only for what the data itself holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "field_tables.h"
#include "scene.h"

namespace scatter::bake {

// A bad pass file: the message names the file, the JSON path and what was expected.
struct PassError : pass::InputError {
    using pass::InputError::InputError;
};

struct FileResources;  // resources.h

// A number written as data or as arithmetic over the scene's quantities ("extent * 0.2",
// "waterLevel + 1.5"). Evaluated in float, one operation at a time in the written order, so
// "extent * 0.2" has the bits of the C++ expression `extent * 0.2f`.
struct Expr {
    enum class Op : uint8_t { number, name, add, sub, mul, div, neg };
    struct Code {
        Op op;
        float value = 0;
        std::string name;
    };
    std::vector<Code> code;  // postfix
    std::string text;        // as written, for messages
    bool constant() const { return code.size() == 1 && code[0].op == Op::number; }
};

// Which resource a reference names.
enum class ResourceKind : uint8_t { terrain, polygon, segments, map, mesh };

struct Resource {
    ResourceKind kind;
    std::string name;
    std::vector<Float2> points;  // polygon vertices or the chain of a segment resource
};

// One scalar leaf of a value field: where it goes and as what.
struct Leaf {
    uint32_t offset;
    fields::Scalar scalar;
    Expr value;
};

struct FieldValue {
    enum class Kind : uint8_t {
        scalars,   // a value field: its scalar leaves
        curve,     // a host array of floats given as a list of samples
        resource,  // "@name": bound by the field's type
        list,      // a candidate list by name
        each,      // "@each": the element of the step's forEach
        around,    // a GroundRect around a shape resource, with a margin
    };
    const fields::Field* field = nullptr;
    std::string path;  // JSON path, for the errors found when it is bound
    Kind kind = Kind::scalars;
    std::vector<Leaf> leaves;
    std::vector<Expr> curve;
    std::string name;  // resource or list
    Expr margin;
};

struct Step {
    enum class Kind : uint8_t { job, fill, max };
    std::string path;
    Kind kind = Kind::job;
    const fields::Job* job = nullptr;
    std::vector<FieldValue> values;
    std::string forEach;  // a resource whose elements the step runs over, or empty
    // fill: `list` = value; max: `list` = max(list, with).
    std::string list, with;
    Expr value;
};

struct GridSource {
    float cellSize = 1;     // at scene density 1
    Expr pointWeight;       // every point's weight
    bool jitter = true;     // jittered inside the cell
    bool push = false;      // pushed along one direction by up to pushFraction of a cell
    float pushFraction = 0.4f;
    Expr margin;            // bare border, world units
    int32_t cursorBase = 0; // the scene seed mod 1000 is added
    int32_t cursorOffset = 17;
    int32_t cursorRowStride = 7919;
};

struct Output {
    Expr lodDistances[3];
    Expr maxDistance;
    Expr fadeWidth;
    Expr bounds[3];  // the instance's box
    bool shadows = true;
    bool crossFade = true;
    bool showRejected = true;  // the picture draws the rejected candidates
    int32_t billboardLevel = -1;
    Expr billboardHeight, billboardWidth;
    bool streaming = false;
    Expr streamingRadius;
    int32_t streamingOwner = 1;
    std::string asset;        // the mesh the instances draw in instances.glb, or empty
    bool boxStandIn = false;  // without an asset: a box rather than a cone
};

struct Kind {
    std::string name, path;
    uint8_t layer = 0;  // written into the candidates' layer list
    GridSource grid;
    std::vector<Step> pointSteps;  // on the grid points, before they are placed
    enum class Place : uint8_t { terrain, rays } place = Place::terrain;
    std::string raysOnto;  // a mesh resource
    Expr raysBounds[4];
    std::vector<Step> steps;  // on the placed candidates
    Output output;
};

// The lists of a kind's candidate set, by the names a step's fields bind to.
struct ListInfo {
    const char* name;
    const char* element;  // as the record headers write it
};
extern const ListInfo kCandidateLists[];
const ListInfo* find_list(const std::string& name);

// The scene quantities an expression may name (besides "each.*" in a forEach over obstacles
// and "<map>.width", "<map>.height" of map resources).
extern const char* const kQuantities[];
extern const size_t kQuantityCount;

struct Pass {
    std::string file;
    pass::Scene scene;
    std::string sceneText;  // the scene's own keys as JSON, to derive it again from another seed
    std::map<std::string, Resource> resources;
    std::vector<Kind> kinds;
    bool chunks = true;  // the terrain's chunk boxes, refitted and culled
    Expr chunkTreeTop;
    std::shared_ptr<const FileResources> files;  // the resources read from files, or null
    // The generated height field as nx x nz terrain tiles (neighbours share their edge
    // samples), each placed by its own TerrainPlacementJob run, row by row.
    int32_t terrainTiles[2] = {1, 1};
    // A kind's grid scattered in bands of whole rows of at most this many points, one band
    // after another, so that its candidate lists hold one band at a time (0: one band).
    int32_t bandPoints = 0;
};

// Parses and checks a pass; `file` names it in messages. Throws PassError.
Pass parse_pass(const std::string& text, const std::string& file);
Pass load_pass(const std::string& path);

// The nearest of `names` to `word` by edit distance, or empty when none is near.
std::string nearest(const std::string& word, const std::vector<std::string>& names);
// " (did you mean \"name\"?)" for the nearest name, or empty.
std::string suggestion(const std::string& word, const std::vector<std::string>& names);

// The scene quantities an expression may name, with their values for a scene.
struct Quantities {
    std::map<std::string, float> values;
};
float evaluate(const Expr& e, const Quantities& q, const std::string& file,
               const std::string& path);

}  // namespace scatter::bake
