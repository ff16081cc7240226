/*
 * Converts placed instances between matrices, translation-rotation-scale arrays, glb files and CSV
 * files. Matrices enter through append_matrices, which splits each one into parallel arrays of
 * positions, rotations and scales. Both writers run check_kinds before they format anything, so
 * their loops can index the three arrays together. The glb writer gives each kind a root node with
 * one child per non-empty level, and records level numbers and counts in extras. The glb reader
 * uses those extras to put the levels back in place; the CSV form is only written here.
 */
#include "scatter_io/instances.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include "gltf_model.h"
#include "scatter_host/services.h"
#include "scatter_io/error.h"
#include "scatter_io/files.h"
#include "scatter_io/meshes.h"

namespace scatter::io {

namespace {

// Shared by writer and reader, which have to agree on the key under which a node's attributes are
// stored.
constexpr const char* kInstancing = "EXT_mesh_gpu_instancing";
// Levels of detail a kind may have in a file read back: past this the file is not ours.
constexpr int kMaxLevels = 64;

}  // namespace

// ---- matrices to TRS ----

namespace {

// A matrix's translation, rotation and scale, worked in double.
void take_apart(const Matrix4x4& matrix, Float3& position, Quaternion& rotation, Float3& scaled) {
    // The matrix is column-major: column c begins at m[4c], and the translation sits in m[12] to
    // m[14]. Scale is the length of each of the first three columns. A shear has no place in the
    // three results, so it is not kept.
    const float* m = matrix.m;
    double column[3][3];
    double scale[3];
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) column[c][r] = m[c * 4 + r];
        scale[c] = std::sqrt(column[c][0] * column[c][0] + column[c][1] * column[c][1] +
                             column[c][2] * column[c][2]);
    }
    const double determinant =
        column[0][0] * (column[1][1] * column[2][2] - column[2][1] * column[1][2]) -
        column[1][0] * (column[0][1] * column[2][2] - column[2][1] * column[0][2]) +
        column[2][0] * (column[0][1] * column[1][2] - column[1][1] * column[0][2]);
    // A negative determinant means the matrix mirrors, which no rotation can express, so the sign
    // goes to the x scale. A diagonal of 2, -3, 4 gives scales -2, 3, 4, and the x and y columns
    // divide to (-1, 0, 0) and (0, -1, 0), a half turn about z.
    if (determinant < 0) scale[0] = -scale[0];
    Quaternion q{0.0f, 0.0f, 0.0f, 1.0f};
    // A column of zero length has no direction and would divide by zero. The rotation then stays
    // the identity, while the scales, zero included, are still stored.
    if (scale[0] != 0 && scale[1] != 0 && scale[2] != 0) {
        // The rotation's columns: the matrix's with their scale taken out.
        double r[3][3];
        for (int c = 0; c < 3; ++c)
            for (int row = 0; row < 3; ++row) r[c][row] = column[c][row] / scale[c];
        const auto [x, y, z, w] = host::services::quaternion_of_columns(r[0], r[1], r[2]);
        const double length = std::sqrt(x * x + y * y + z * z + w * w);
        // Normalised in double before narrowing to float, so that the result passes the
        // unit-length test in check_kinds. A zero or non-finite length leaves the identity in
        // place.
        if (length > 0 && std::isfinite(length))
            q = {float(x / length), float(y / length), float(z / length), float(w / length)};
    }
    position = {m[12], m[13], m[14]};
    rotation = q;
    scaled = {float(scale[0]), float(scale[1]), float(scale[2])};
}

}  // namespace

// Adds the matrices after the instances already held, keeping their order. All three arrays grow
// before any work starts, so parts running at once write to separate elements and nothing
// reallocates under them. The runner has to cover 0 to n and finish before it returns, because the
// work refers to locals of this call. With no runner the calling thread does it all.
void InstanceLevel::append_matrices(std::span<const Matrix4x4> matrices, const RangeRunner& ranges) {
    const size_t first = positions.size(), n = matrices.size();
    positions.resize(first + n);
    rotations.resize(first + n);
    scales.resize(first + n);
    const auto part = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            take_apart(matrices[i], positions[first + i], rotations[first + i], scales[first + i]);
    };
    if (ranges)
        ranges(n, part);
    else
        part(0, n);
}

// ---- checks shared by both writers ----

namespace {

bool finite(const Float3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Throws at the first fault, naming kind, level and instance. A kind needs a name, each level
// needs arrays of equal length, values must be finite and rotations of unit length. A kind without
// levels and a level without instances both pass.
void check_kinds(const std::string& file, std::span<const InstanceKind> kinds) {
    for (size_t k = 0; k < kinds.size(); ++k) {
        const InstanceKind& kind = kinds[k];
        const std::string at = "kind " + std::to_string(k) + " (" + kind.name + ")";
        if (kind.name.empty()) throw InputError(file, "kind " + std::to_string(k) + " has no name");
        for (size_t l = 0; l < kind.levels.size(); ++l) {
            const InstanceLevel& level = kind.levels[l];
            const std::string where = at + ", level " + std::to_string(l);
            // Comes before the loop below, which reads all three arrays with one index.
            if (level.rotations.size() != level.size() || level.scales.size() != level.size()) {
                throw InputError(file, where + ": " + std::to_string(level.size()) + " positions, " +
                                           std::to_string(level.rotations.size()) + " rotations, " +
                                           std::to_string(level.scales.size()) +
                                           " scales; expected one of each per instance");
            }
            if (level.size() > size_t(INT32_MAX))
                throw InputError(file, where + ": more than 2^31 instances");
            for (size_t i = 0; i < level.size(); ++i) {
                const Quaternion& q = level.rotations[i];
                // Summed in double, where the square of the largest float still fits. The sum is
                // therefore finite exactly when all four components are, and one test covers them.
                const double length2 = double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z +
                                       double(q.w) * q.w;
                if (!finite(level.positions[i]) || !finite(level.scales[i]) ||
                    !std::isfinite(length2)) {
                    throw InputError(file, where + ", instance " + std::to_string(i) +
                                               ": a value is not finite");
                }
                // The limit is on the squared length, so the length itself may be off by about
                // 0.001. A length of 1.0005 squares to 1.001 and passes; 1.002 squares to 1.004
                // and is refused.
                if (std::fabs(length2 - 1.0) > 2e-3) {
                    throw InputError(file, where + ", instance " + std::to_string(i) +
                                               ": the rotation is not a unit quaternion");
                }
            }
        }
    }
}

// ---- glb writer ----

class GlbBuilder {
public:
    // Views, accessors, materials and meshes refer to each other by their index in this model's
    // arrays, so entries are appended and not moved. The binary data goes to buffer 0.
    tinygltf::Model model;

    GlbBuilder() {
        model.asset.version = "2.0";
        model.asset.generator = "scatter-bake";
        model.buffers.emplace_back();
    }

    // Appends the bytes to buffer 0 and returns the new view's index. Padding comes first, since
    // glTF wants four-byte components on four-byte boundaries: after 10 bytes of data, two zeros
    // are added and the view starts at 12. The source must not lie inside the buffer, which may
    // move as it grows. A target of 0 names no GPU buffer use.
    int view(const void* bytes, size_t size, int target) {
        std::vector<unsigned char>& data = model.buffers[0].data;
        while (data.size() % 4 != 0) data.push_back(0);
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = data.size();
        v.byteLength = size;
        v.target = target;
        const auto* p = static_cast<const unsigned char*>(bytes);
        data.insert(data.end(), p, p + size);
        model.bufferViews.push_back(v);
        return int(model.bufferViews.size() - 1);
    }

    // Describes a view as count elements packed from its first byte. The count has to match the
    // bytes given to view, as the two are not compared here.
    int accessor(int view_index, int component_type, int type, size_t count) {
        tinygltf::Accessor a;
        a.bufferView = view_index;
        a.componentType = component_type;
        a.type = type;
        a.count = count;
        model.accessors.push_back(a);
        return int(model.accessors.size() - 1);
    }

    // Writes the array's memory as it is, which relies on Float3 being three floats without
    // padding. Bounds are asked for on mesh positions, where glTF requires them.
    int floats3(const std::vector<Float3>& values, int target, bool bounds) {
        const int a = accessor(view(values.data(), values.size() * sizeof(Float3), target),
                               TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, values.size());
        if (bounds) {
            // Starts from infinities so that the first value replaces both ends. Bounds are kept
            // per axis: (1, 5, 0) and (3, 2, 0) give a minimum of (1, 2, 0) and a maximum of (3,
            // 5, 0).
            std::vector<double> lo(3, INFINITY), hi(3, -INFINITY);
            for (const Float3& v : values) {
                const float c[3] = {v.x, v.y, v.z};
                for (int i = 0; i < 3; ++i) {
                    lo[i] = c[i] < lo[i] ? c[i] : lo[i];
                    hi[i] = c[i] > hi[i] ? c[i] : hi[i];
                }
            }
            model.accessors[size_t(a)].minValues = lo;
            model.accessors[size_t(a)].maxValues = hi;
        }
        return a;
    }

    int material(const std::string& name, size_t kind) {
        // Distinct, mid-bright colours, one per kind, repeating after eight.
        static constexpr double kPalette[8][3] = {
            {0.20, 0.55, 0.20}, {0.60, 0.40, 0.20}, {0.45, 0.45, 0.50}, {0.75, 0.70, 0.25},
            {0.25, 0.45, 0.70}, {0.65, 0.25, 0.25}, {0.50, 0.30, 0.60}, {0.30, 0.65, 0.60}};
        tinygltf::Material m;
        m.name = name;
        // The remainder keeps the index inside the table: kind 9 takes the second colour, the same
        // as kind 1.
        const double* c = kPalette[kind % 8];
        m.pbrMetallicRoughness.baseColorFactor = {c[0], c[1], c[2], 1.0};
        m.pbrMetallicRoughness.metallicFactor = 0.0;
        m.pbrMetallicRoughness.roughnessFactor = 0.8;
        model.materials.push_back(m);
        return int(model.materials.size() - 1);
    }

    // Builds a mesh of one triangle primitive and returns its index. Normals may be null, in which
    // case the attribute is left out and a glTF viewer works out flat ones. Indices are written as
    // four bytes each.
    int mesh(const std::string& name, const std::vector<Float3>& positions,
             const std::vector<Float3>* normals, const std::vector<uint32_t>& indices,
             int material_index) {
        tinygltf::Primitive p;
        p.mode = TINYGLTF_MODE_TRIANGLES;
        p.material = material_index;
        p.attributes["POSITION"] = floats3(positions, TINYGLTF_TARGET_ARRAY_BUFFER, true);
        if (normals) p.attributes["NORMAL"] = floats3(*normals, TINYGLTF_TARGET_ARRAY_BUFFER, false);
        p.indices = accessor(view(indices.data(), indices.size() * 4,
                                  TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
                             TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR,
                             indices.size());
        tinygltf::Mesh m;
        m.name = name;
        m.primitives.push_back(p);
        model.meshes.push_back(m);
        return int(model.meshes.size() - 1);
    }
};

// Flat-shaded stand-ins standing on the origin, one unit tall: every face has its own corners,
// so each corner's normal is its face's.
struct StandInMesh {
    // Positions and normals run in parallel, one pair per corner. No corner is shared, so the
    // indices simply count up from zero.
    std::vector<Float3> positions, normals;
    std::vector<uint32_t> indices;

    // The normal is the cross product of the edges from a to b and from a to c, so corners given
    // counter-clockwise as seen from outside make it point outward. Corners (0,0,0), (1,0,0),
    // (0,1,0) give (0, 0, 1). The corners must not lie on one line, or the length divided by below
    // is zero.
    void triangle(const double a[3], const double b[3], const double c[3]) {
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& x : n) x /= length;
        for (const double* p : {a, b, c}) {
            indices.push_back(uint32_t(positions.size()));
            positions.push_back({float(p[0]), float(p[1]), float(p[2])});
            normals.push_back({float(n[0]), float(n[1]), float(n[2])});
        }
    }
};

// A cone of radius 0.5 with its base at y = 0 and its tip at y = 1. Each of the twelve steps adds
// a side and a slice of the base, making 24 triangles with 72 corners.
StandInMesh cone() {
    StandInMesh mesh;
    // The base circle's twelve corners, every 30 degrees, as literals: no sin or cos, whose
    // last bits differ between C libraries, so the file is the same on every system.
    constexpr double kHalfRoot3 = 0.86602540378443864676;
    static constexpr double kCircle[12][2] = {
        {1, 0},           {kHalfRoot3, 0.5},  {0.5, kHalfRoot3},  {0, 1},
        {-0.5, kHalfRoot3}, {-kHalfRoot3, 0.5}, {-1, 0},            {-kHalfRoot3, -0.5},
        {-0.5, -kHalfRoot3}, {0, -1},           {0.5, -kHalfRoot3}, {kHalfRoot3, -0.5}};
    const double apex[3] = {0, 1, 0}, centre[3] = {0, 0, 0};
    for (int i = 0; i < 12; ++i) {
        const double* c0 = kCircle[i];
        // The remainder joins the last corner to the first, closing the circle.
        const double* c1 = kCircle[(i + 1) % 12];
        const double p0[3] = {0.5 * c0[0], 0, 0.5 * c0[1]};
        const double p1[3] = {0.5 * c1[0], 0, 0.5 * c1[1]};
        mesh.triangle(p1, p0, apex);    // side, facing out
        mesh.triangle(p0, p1, centre);  // base, facing down
    }
    return mesh;
}

StandInMesh box() {
    StandInMesh mesh;
    // Corner i: x from bit 0, y from bit 1, z from bit 2; a 1 x 1 x 1 box on the origin.
    double corner[8][3];
    for (int i = 0; i < 8; ++i) {
        // Corner 5 is binary 101, so x is 0.5, y is 0 and z is 0.5.
        corner[i][0] = (i & 1) ? 0.5 : -0.5;
        corner[i][1] = (i & 2) ? 1.0 : 0.0;
        corner[i][2] = (i & 4) ? 0.5 : -0.5;
    }
    // Each face's corners counter-clockwise seen from outside.
    static constexpr int kFaces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                                         {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
    // Splits each four-cornered face along the diagonal from its first to its third corner. Both
    // halves keep the face's winding, so they get the same normal.
    for (const auto& f : kFaces) {
        mesh.triangle(corner[f[0]], corner[f[1]], corner[f[2]]);
        mesh.triangle(corner[f[0]], corner[f[2]], corner[f[3]]);
    }
    return mesh;
}

}  // namespace

// Checks the kinds, builds the whole model in memory and writes it last, so bad input or an
// unreadable asset throws before any output is begun. Each kind becomes a root node in the scene,
// in the order given, and its filled levels become that root's children.
void write_instances_glb(const std::filesystem::path& file, std::span<const InstanceKind> kinds) {
    const std::string shown = display_name(file);
    check_kinds(shown, kinds);
    GlbBuilder b;
    {  // room for every level's accessors at once (and the meshes, which are small)
        size_t bytes = size_t(1) << 16;
        for (const InstanceKind& kind : kinds)
            for (const InstanceLevel& level : kind.levels) bytes += level.size() * 44;
        b.model.buffers[0].data.reserve(bytes);
    }
    tinygltf::Scene scene;
    for (size_t k = 0; k < kinds.size(); ++k) {
        const InstanceKind& kind = kinds[k];
        bool any = false;
        for (const InstanceLevel& level : kind.levels) any = any || level.size() > 0;

        tinygltf::Node root;
        root.name = kind.name;
        tinygltf::Value::Object root_extras;
        root_extras["kind"] = tinygltf::Value(int(k));
        // The reader sizes its level list from this count, which keeps empty levels at the end: a
        // kind with three levels and instances only in the first comes back with three.
        root_extras["levels"] = tinygltf::Value(int(kind.levels.size()));
        root.extras = tinygltf::Value(root_extras);
        // A kind without instances gets neither material nor mesh, and its asset is not read. Its
        // root node is still written, so the name and level count survive.
        if (any) {
            int mesh;
            const int material = b.material(kind.name, k);
            if (!kind.asset.empty()) {
                const TriangleMesh asset = read_mesh(kind.asset);
                // An asset without indices would need an empty accessor, which glTF does not have.
                if (asset.indices.empty())
                    throw InputError(display_name(kind.asset), "the asset has no triangles to draw");
                const std::vector<uint32_t> indices(asset.indices.begin(), asset.indices.end());
                mesh = b.mesh(kind.name, asset.positions, nullptr, indices, material);
            } else {
                const StandInMesh s = kind.stand_in == StandIn::Box ? box() : cone();
                mesh = b.mesh(kind.name, s.positions, &s.normals, s.indices, material);
            }
            for (size_t l = 0; l < kind.levels.size(); ++l) {
                const InstanceLevel& level = kind.levels[l];
                if (level.size() == 0) continue;  // glTF has no empty accessors
                tinygltf::Value::Object attributes;
                attributes["TRANSLATION"] =
                    tinygltf::Value(b.floats3(level.positions, 0, false));
                attributes["ROTATION"] = tinygltf::Value(b.accessor(
                    b.view(level.rotations.data(), level.size() * sizeof(Quaternion), 0),
                    TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, level.size()));
                attributes["SCALE"] = tinygltf::Value(b.floats3(level.scales, 0, false));
                tinygltf::Value::Object extension;
                extension["attributes"] = tinygltf::Value(attributes);
                tinygltf::Node node;
                node.name = kind.name + " LOD" + std::to_string(l);
                // Every level of a kind points to the same mesh; the levels differ only in their
                // instances.
                node.mesh = mesh;
                node.extensions[kInstancing] = tinygltf::Value(extension);
                tinygltf::Value::Object extras;
                // Empty levels are skipped, so a child's place among its siblings does not tell
                // its level. If only level 1 has instances, the first child is level 1, and the
                // reader learns that from here.
                extras["level"] = tinygltf::Value(int(l));
                node.extras = tinygltf::Value(extras);
                b.model.nodes.push_back(node);
                root.children.push_back(int(b.model.nodes.size() - 1));
            }
        }
        // The root is added after its children, because it holds their indices. The scene then
        // lists the root alone.
        b.model.nodes.push_back(root);
        scene.nodes.push_back(int(b.model.nodes.size() - 1));
    }
    // With no instances at all nothing was put in the buffer, and glTF does not allow a buffer of
    // zero bytes. The extension is then not declared either, since no node uses it.
    if (b.model.buffers[0].data.empty()) {
        b.model.buffers.clear();
    } else {
        while (b.model.buffers[0].data.size() % 4 != 0) b.model.buffers[0].data.push_back(0);
        b.model.extensionsUsed.push_back(kInstancing);
    }
    b.model.scenes.push_back(scene);
    b.model.defaultScene = 0;

    // Straight into the file: the glb is as large as every level's accessors.
    write_file_atomic(file, [&](std::ostream& out) {
        tinygltf::TinyGLTF writer;
        // The two flags ask for compact JSON and for the binary glb container.
        if (!writer.WriteGltfSceneToStream(&b.model, out, false, true))
            throw InputError(shown, "the glTF writer failed");
    });
}

// ---- CSV ----

namespace {

// Quotes a name only when it holds a comma, a quote or a line break, and doubles the quotes inside
// it. The name oak, tall becomes "oak, tall", and a 5" post becomes "a 5"" post".
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

// Gives each level a range of row numbers, cuts the rows into slices, formats each slice into its
// own string and writes the strings in order. The bytes therefore do not depend on how many slices
// there were. Without instances the file is the header line alone.
void write_instances_csv(const std::filesystem::path& file, std::span<const InstanceKind> kinds) {
    const std::string shown = display_name(file);
    check_kinds(shown, kinds);
    // The rows of every level, in file order, formatted in slices on several threads and
    // joined in order: the file can hold a million rows. Each number as printf's %.9g writes
    // it (to_chars with a precision is defined so), at a fraction of its cost.
    struct Level {
        const std::string* name;
        size_t index;
        const InstanceLevel* level;
        size_t first;  // its first row among all
    };
    std::vector<std::string> names;
    // The levels keep pointers to these strings. Reserving room for all kinds means that push_back
    // never moves them.
    names.reserve(kinds.size());
    std::vector<Level> levels;
    size_t rows = 0;
    for (const InstanceKind& kind : kinds) {
        names.push_back(csv_field(kind.name));
        for (size_t l = 0; l < kind.levels.size(); ++l) {
            // Levels of 10 and 5 instances start at rows 0 and 10. An empty level shares its start
            // with the next one and yields no rows.
            levels.push_back({&names.back(), l, &kind.levels[l], rows});
            rows += kind.levels[l].size();
        }
    }
    // Appends rows begin up to but not including end, counted over all levels. It only reads
    // shared data and writes to the string it is given, so calls with different strings can run at
    // once.
    const auto format = [&](size_t begin, size_t end, std::string& text) {
        text.reserve(text.size() + (end - begin) * 112);  // a row is about 100 characters
        // Holds a row without its name, which can be of any length and is appended separately. Ten
        // numbers of at most 16 characters with their commas, plus the level, stay well below 320.
        char line[320];
        const auto number = [&line](char* at, float v) {
            *at++ = ',';
            return std::to_chars(at, line + sizeof line, double(v), std::chars_format::general, 9)
                .ptr;
        };
        for (const Level& lv : levels) {
            // Cuts the slice to this level. For a level at rows 10 to 14 and a slice from 12 to
            // 20, from is 2 and to is 15, so instances 2, 3 and 4 are written. For a level outside
            // the slice the loop condition fails at once.
            const size_t from = std::max(begin, lv.first) - lv.first;
            const size_t to = std::min(end, lv.first + lv.level->size());
            for (size_t i = from; i + lv.first < to; ++i) {
                const Float3& p = lv.level->positions[i];
                const Quaternion& q = lv.level->rotations[i];
                const Float3& s = lv.level->scales[i];
                char* at = line;
                *at++ = ',';
                at = std::to_chars(at, line + sizeof line, lv.index).ptr;
                for (float v : {p.x, p.y, p.z, q.x, q.y, q.z, q.w, s.x, s.y, s.z}) at = number(at, v);
                *at++ = '\n';
                text += *lv.name;
                text.append(line, size_t(at - line));
            }
        }
    };
    constexpr size_t kSliceRows = 16384;
    // One slice per 16384 rows, rounded up, so 40000 rows ask for 3. The upper bound is the
    // hardware thread count, at most 16. That count may be reported as 0, so it is raised to 1,
    // which also keeps the bounds of clamp in order.
    const size_t slices = std::clamp<size_t>(
        (rows + kSliceRows - 1) / kSliceRows, 1,
        std::max(1u, std::min(16u, std::thread::hardware_concurrency())));
    // Sized before any thread starts, so the strings do not move while threads write to them.
    std::vector<std::string> parts(slices);
    parts[0] = "kind,level,x,y,z,qx,qy,qz,qw,sx,sy,sz\n";
    {
        std::vector<std::thread> threads;
        // Each slice ends where the next begins, so no row is lost or repeated: 10 rows in 3
        // slices give 0 to 3, 3 to 6 and 6 to 10. The slice number is captured by value because
        // the loop goes on changing it.
        for (size_t k = 1; k < slices; ++k)
            threads.emplace_back([&, k] { format(rows * k / slices, rows * (k + 1) / slices, parts[k]); });
        // The calling thread formats the first slice itself, after the header line already in that
        // string.
        format(0, rows / slices, parts[0]);
        for (std::thread& t : threads) t.join();
    }
    // The parts are passed on as views, without being joined into one large string first. They
    // have to stay alive until the write returns.
    const std::vector<std::string_view> views(parts.begin(), parts.end());
    write_file_atomic(file, std::span<const std::string_view>(views));
}

// ---- glb reader ----

namespace {

// A missing key gives the fallback; a value that is not a whole number from 0 to kMaxLevels gives
// -1, so 2.5 and 65 both do. The top value is allowed because it is valid as a count; the caller
// reading a level number refuses it.
int extra_int(const tinygltf::Value& extras, const char* key, int fallback) {
    if (!extras.IsObject() || !extras.Has(key)) return fallback;
    const tinygltf::Value& v = extras.Get(key);
    if (!v.IsNumber()) return -1;
    const double d = v.GetNumberAsDouble();
    return d >= 0 && d <= kMaxLevels && d == std::floor(d) ? int(d) : -1;
}

// Reads one instance attribute as N floats per element, and T has to be exactly those floats, as
// the bytes are copied over it. A missing attribute gives an empty vector and leaves count alone,
// so the caller can fill in defaults.
template <class T, int N>
std::vector<T> read_attribute(const tinygltf::Model& model, const tinygltf::Value& attributes,
                              const char* key, const std::string& name, const std::string& where,
                              size_t& count) {
    const std::string at = where + ".extensions." + kInstancing + ".attributes." + key;
    if (!attributes.Has(key)) return {};
    const tinygltf::Value& index = attributes.Get(key);
    if (!index.IsNumber()) throw InputError(name, at + ": expected an accessor index");
    const detail::Accessor accessor(model, index.GetNumberAsInt(), name, at);
    if (accessor.component_type() != TINYGLTF_COMPONENT_TYPE_FLOAT || accessor.components() != N)
        throw InputError(name, at + ": expected float VEC" + std::to_string(N));
    // The first attribute with elements sets the count and later ones must match it. A TRANSLATION
    // of 5 elements followed by a SCALE of 4 is refused.
    if (count != 0 && accessor.count() != count)
        throw InputError(name, at + ": " + std::to_string(accessor.count()) +
                                   " elements where the other attributes have " +
                                   std::to_string(count));
    count = accessor.count();
    std::vector<T> values(count);
    for (size_t i = 0; i < count; ++i) {
        float c[N];
        for (int j = 0; j < N; ++j) c[j] = accessor.read_float(i, j);
        std::memcpy(&values[i], c, sizeof(T));
    }
    return values;
}

}  // namespace

// Rebuilds the kinds from the roots of the chosen scene, one kind per root in scene order. Each
// child has to carry the instancing extension and a level number in its extras. Anything else
// among the children is refused rather than skipped.
std::vector<InstanceKind> parse_instances_glb(std::span<const uint8_t> bytes,
                                              const std::string& name) {
    // The empty base folder keeps the loader from reading other files, so the data must be within
    // these bytes.
    const tinygltf::Model model = detail::load_gltf(bytes, name, {});
    if (model.scenes.empty()) throw InputError(name, "scenes: expected one scene");
    const size_t scene = detail::default_scene(model, name);
    // Indices come from the file, so they are tested before use; the negative test has to precede
    // the conversion to size_t.
    const auto node_at = [&](int index, const std::string& where) -> const tinygltf::Node& {
        if (index < 0 || size_t(index) >= model.nodes.size())
            throw InputError(name, where + ": node " + std::to_string(index) + " does not exist");
        return model.nodes[size_t(index)];
    };
    std::vector<InstanceKind> kinds;
    const std::vector<int>& roots = model.scenes[scene].nodes;
    for (size_t r = 0; r < roots.size(); ++r) {
        const std::string root_where = "scenes[" + std::to_string(scene) + "].nodes[" +
                                       std::to_string(r) + "]";
        const tinygltf::Node& root = node_at(roots[r], root_where);
        InstanceKind kind;
        kind.name = root.name;
        // A root without a count starts with no levels and grows as its children are read.
        const int levels = extra_int(root.extras, "levels", 0);
        if (levels < 0)
            throw InputError(name, root_where + ".extras.levels: expected a level count up to " +
                                       std::to_string(kMaxLevels));
        kind.levels.resize(size_t(levels));
        for (int child : root.children) {
            const std::string where = "nodes[" + std::to_string(child) + "]";
            const tinygltf::Node& node = node_at(child, root_where + ".children");
            const auto extension = node.extensions.find(kInstancing);
            if (extension == node.extensions.end() || !extension->second.IsObject() ||
                !extension->second.Has("attributes") ||
                !extension->second.Get("attributes").IsObject())
                throw InputError(name, where + ": expected an " + std::string(kInstancing) +
                                           " node with attributes");
            // The fallback of -1 makes the level number compulsory, unlike the level count above.
            const int level = extra_int(node.extras, "level", -1);
            if (level < 0 || level >= kMaxLevels)
                throw InputError(name, where + ".extras.level: expected a level of detail below " +
                                           std::to_string(kMaxLevels));
            // A child may name a level past the stated count: level 3 under a root with no count
            // makes four levels, the first three empty until other children fill them.
            if (size_t(level) >= kind.levels.size()) kind.levels.resize(size_t(level) + 1);
            const tinygltf::Value& attributes = extension->second.Get("attributes");
            // Starts at zero for each node, since the attributes need to agree only within one
            // node.
            size_t count = 0;
            InstanceLevel read;
            read.positions =
                read_attribute<Float3, 3>(model, attributes, "TRANSLATION", name, where, count);
            read.rotations =
                read_attribute<Quaternion, 4>(model, attributes, "ROTATION", name, where, count);
            read.scales = read_attribute<Float3, 3>(model, attributes, "SCALE", name, where, count);
            // An attribute left out takes its default for every instance.
            read.positions.resize(count, Float3{0, 0, 0});
            read.rotations.resize(count, Quaternion{0, 0, 0, 1});
            read.scales.resize(count, Float3{1, 1, 1});
            InstanceLevel& target = kind.levels[size_t(level)];
            // Appending rather than assigning lets several children share a level; their instances
            // follow one another in child order. The three arrays grow by the same amount, so they
            // stay parallel.
            target.positions.insert(target.positions.end(), read.positions.begin(), read.positions.end());
            target.rotations.insert(target.rotations.end(), read.rotations.begin(), read.rotations.end());
            target.scales.insert(target.scales.end(), read.scales.begin(), read.scales.end());
        }
        kinds.push_back(std::move(kind));
    }
    return kinds;
}

// Reads the whole file first and passes its display name along, so that faults found while parsing
// name the file.
std::vector<InstanceKind> read_instances_glb(const std::filesystem::path& file) {
    const std::vector<uint8_t> bytes = read_file(file);
    return parse_instances_glb(bytes, display_name(file));
}

}  // namespace scatter::io
