/*
 * Turns OBJ and glTF data into one flat triangle mesh, with vertices already moved by the caller's
 * transform and three indices per triangle. The read functions load a file and hand its bytes and
 * display name to the matching parser. The OBJ path filters the text, lets tinyobjloader read it,
 * then checks and fans the faces. The glTF path walks the node tree, multiplies matrices on the
 * way down and appends each mesh primitive it meets. Both parsers check an index against the
 * vertex count before storing it, and bad input ends in an InputError, so a half-built mesh is not
 * returned.
 */
#include "scatter_io/meshes.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <tiny_obj_loader.h>

#include "gltf_model.h"
#include "scatter_io/error.h"
#include "scatter_io/files.h"
#include "transform_math.h"

namespace scatter::io {

namespace {

// The quaternion goes in as x, y, z, w, the same order node_matrix uses for glTF rotations, whose
// identity is 0, 0, 0, 1.
detail::Matrix user_matrix(const Transform& t) {
    const double translation[3] = {t.translation.x, t.translation.y, t.translation.z};
    const double rotation[4] = {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w};
    const double scale[3] = {t.scale.x, t.scale.y, t.scale.z};
    return detail::trs(translation, rotation, scale);
}

// where() names the vertex in the error; it is called only when there is one.
template <class Where>
Float3 place(const detail::Matrix& m, double x, double y, double z, const std::string& name,
             const Where& where) {
    const Float3 p = detail::apply(m, x, y, z);
    // Tested after the transform, so one check covers both a vertex that was not finite in the
    // file and one that the transform made too large.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        throw InputError(name, where() + ": a vertex is not finite once placed");
    return p;
}

}  // namespace

// Indices count from the start of their own mesh, so those of other are shifted by the number of
// vertices already here: with 4 vertices present, its triangle 0 1 2 is stored as 4 5 6.
void TriangleMesh::append(const TriangleMesh& other) {
    // Must be read before the insert below, which changes the size it is taken from.
    const int32_t offset = int32_t(positions.size());
    positions.insert(positions.end(), other.positions.begin(), other.positions.end());
    indices.reserve(indices.size() + other.indices.size());
    for (int32_t i : other.indices) indices.push_back(i + offset);
}

// ---- OBJ ----

namespace {

// Only the statements that shape an obstacle reach tinyobjloader: positions, faces, objects
// and groups. The others (normals, texture coordinates, materials, skin weights, tags) are
// blanked out, keeping line numbers: they are not needed, and some of its parsers convert
// numbers without range checks (a skin weight's joint id of 1e10 overflows an int).
std::string obstacle_statements(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        // tinyobjloader ends a line at a carriage return as well.
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        const size_t start = line.find_first_not_of(" \t");
        const std::string_view statement =
            start == std::string_view::npos ? std::string_view{} : line.substr(start);
        // The second character must be a blank, which is what tells "v 1 2 3" from "vn", "vt" and
        // "vw": these start with v too, but are dropped.
        const bool wanted = statement.size() >= 2 &&
                            (statement[1] == ' ' || statement[1] == '\t') &&
                            (statement[0] == 'v' || statement[0] == 'f' || statement[0] == 'o' ||
                             statement[0] == 'g');
        if (wanted) kept += line;
        // The line ending is copied even when its line is dropped, which keeps the numbering. In a
        // CR LF pair each character ends a line here, the second one an empty line, and both are
        // kept.
        if (end < text.size()) kept += text[end];
        at = end + 1;
    }
    return kept;
}

}  // namespace

// Places all vertices first, then walks the faces shape by shape. OBJ indices refer to one vertex
// list shared by the whole file, so they go into the mesh without an offset, unlike those of a
// glTF primitive.
TriangleMesh parse_obj(std::string_view text, const std::string& name, const Transform& transform) {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning, error;
    std::istringstream stream{obstacle_statements(text)};
    // Not triangulated by the loader: its triangulation reads positions by indices that are
    // not checked yet. Faces are fanned below, after their indices are.
    const bool loaded = tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, &stream,
                                         nullptr, /*triangulate=*/false);
    if (!loaded) {
        while (!error.empty() && error.back() == '\n') error.pop_back();
        throw InputError(name, "not a readable OBJ file" + (error.empty() ? "" : ": " + error));
    }
    const size_t vertex_count = attrib.vertices.size() / 3;
    // Mesh indices are 32-bit signed, so a larger vertex list could not be addressed.
    if (vertex_count > size_t(INT32_MAX)) throw InputError(name, "more than 2^31 vertices");
    const detail::Matrix m = user_matrix(transform);
    TriangleMesh mesh;
    mesh.positions.reserve(vertex_count);
    for (size_t v = 0; v < vertex_count; ++v) {
        // The message counts vertices from 1, as OBJ faces do: v = 0 is reported as "vertex 1".
        mesh.positions.push_back(place(m, attrib.vertices[3 * v], attrib.vertices[3 * v + 1],
                                       attrib.vertices[3 * v + 2], name,
                                       [v] { return "vertex " + std::to_string(v + 1); }));
    }
    for (const tinyobj::shape_t& shape : shapes) {
        const std::string object = shape.name.empty() ? std::string("(unnamed)") : shape.name;
        // Start of the current face in the shape's flat index list. Faces may differ in size, so
        // it moves on by each face's corner count: after a quad and a triangle it stands at 7.
        size_t at = 0;
        for (size_t face = 0; face < shape.mesh.num_face_vertices.size(); ++face) {
            const size_t corners = shape.mesh.num_face_vertices[face];
            // Guards the reads at + k below, which trust the corner count.
            if (at + corners > shape.mesh.indices.size()) throw InputError(name, "corrupt faces");
            const auto where = [&] { return "object " + object + ", face " + std::to_string(face + 1); };
            if (corners < 3) {
                throw InputError(name, where() + ": a face needs at least three vertices, found " +
                                           std::to_string(corners));
            }
            // All corners are checked before the first triangle of the face is stored, since the
            // fan below copies the indices as they are.
            for (size_t k = 0; k < corners; ++k) {
                const int index = shape.mesh.indices[at + k].vertex_index;
                if (index < 0 || size_t(index) >= vertex_count) {
                    // tinyobjloader has made relative indices absolute (0-based) already.
                    throw InputError(name, where() + ": vertex index " +
                                               std::to_string(int64_t(index) + 1) +
                                               " is out of range (the file has " +
                                               std::to_string(vertex_count) + " vertices)");
                }
            }
            // Fans the face around its first corner, giving corners - 2 triangles in the face's
            // own winding. Five corners a b c d e become a b c, a c d and a d e.
            for (size_t k = 1; k + 1 < corners; ++k) {
                mesh.indices.push_back(shape.mesh.indices[at].vertex_index);
                mesh.indices.push_back(shape.mesh.indices[at + k].vertex_index);
                mesh.indices.push_back(shape.mesh.indices[at + k + 1].vertex_index);
            }
            at += corners;
        }
    }
    return mesh;
}

// The view passed on points into bytes, which stays alive until parse_obj has returned its own
// mesh.
TriangleMesh read_obj(const std::filesystem::path& file, const Transform& transform) {
    const std::vector<uint8_t> bytes = read_file(file);
    return parse_obj(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                     display_name(file), transform);
}

// ---- glTF ----

namespace {

// Gives the node's transform relative to its parent. A matrix takes precedence: when one is
// present, translation, rotation and scale are not looked at.
detail::Matrix node_matrix(const tinygltf::Node& node, const std::string& name,
                           const std::string& where) {
    if (!node.matrix.empty()) {
        // The size has to be exact before the copy, because std::copy writes as many numbers as
        // the source holds.
        if (node.matrix.size() != 16) throw InputError(name, where + ".matrix: expected 16 numbers");
        detail::Matrix m;
        std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
        return m;
    }
    // Identity values, which stay in place for a field the node leaves out. A node with none of
    // the four fields thus gets the identity transform.
    double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
    // An empty vector means the field is absent and keeps the default in out. Any other length
    // than n is refused, as out has room for exactly n numbers.
    const auto take = [&](const std::vector<double>& values, double* out, size_t n,
                          const char* field) {
        if (values.empty()) return;
        if (values.size() != n)
            throw InputError(name, where + "." + field + ": expected " + std::to_string(n) +
                                       " numbers");
        std::copy(values.begin(), values.end(), out);
    };
    take(node.translation, t, 3, "translation");
    take(node.rotation, q, 4, "rotation");
    take(node.scale, s, 3, "scale");
    return detail::trs(t, q, s);
}

// Appends one primitive to mesh in three steps: place its vertices, build order (the sequence of
// vertex numbers to draw, local to the primitive), then cut order into triangles according to the
// mode. Indexed and non-indexed primitives differ only in how order is filled.
void add_primitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive,
                   const detail::Matrix& m, const std::string& name, const std::string& where,
                   TriangleMesh& mesh) {
    // tinygltf leaves a negative mode when the file gives none, and glTF's default is triangles.
    const int mode = primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
    // Decided before the attributes are looked at, so a skipped primitive raises no error for a
    // missing POSITION.
    if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
        mode != TINYGLTF_MODE_TRIANGLE_FAN)
        return;  // points and lines bound no volume
    const auto position = primitive.attributes.find("POSITION");
    if (position == primitive.attributes.end())
        throw InputError(name, where + ".attributes: no POSITION");
    const std::string position_where = where + ".attributes.POSITION";
    const detail::Accessor positions(model, position->second, name, position_where);
    if (positions.component_type() != TINYGLTF_COMPONENT_TYPE_FLOAT || positions.components() != 3)
        throw InputError(name, position_where + ": expected float VEC3 positions");
    // Vertex count before this primitive adds its own. It has to be taken before the loop below,
    // because the triangles are stored relative to it.
    const size_t first = mesh.positions.size();
    // Counts earlier primitives as well, so that first plus any local index still fits the int32_t
    // casts in triangle.
    if (first + positions.count() > size_t(INT32_MAX))
        throw InputError(name, "more than 2^31 vertices");
    for (size_t v = 0; v < positions.count(); ++v) {
        mesh.positions.push_back(place(m, positions.read_float(v, 0), positions.read_float(v, 1),
                                       positions.read_float(v, 2), name,
                                       [&] { return position_where; }));
    }

    std::vector<uint32_t> order;
    if (primitive.indices >= 0) {
        const std::string index_where = where + ".indices";
        const detail::Accessor indices(model, primitive.indices, name, index_where);
        const int type = indices.component_type();
        if (indices.components() != 1 || (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
                                          type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
                                          type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT))
            throw InputError(name, index_where + ": expected unsigned byte, short or int scalars");
        order.resize(indices.count());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = indices.read_index(i);
            // Compared with this primitive's own count, not the whole mesh: an index past the end
            // would otherwise land on a vertex of another primitive once first is added.
            if (order[i] >= positions.count()) {
                throw InputError(name, index_where + ": index " + std::to_string(order[i]) +
                                           " (element " + std::to_string(i) +
                                           ") is out of range (the primitive has " +
                                           std::to_string(positions.count()) + " vertices)");
            }
        }
    } else {
        // Without indices the vertices are used in the order they are stored: 0, 1, 2 and so on.
        order.resize(positions.count());
        for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
    }
    // Moves local vertex numbers to mesh numbers: with first = 10, the corners 0 1 2 are stored as
    // 10 11 12.
    const auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
        mesh.indices.push_back(int32_t(first + a));
        mesh.indices.push_back(int32_t(first + b));
        mesh.indices.push_back(int32_t(first + c));
    };
    if (mode == TINYGLTF_MODE_TRIANGLES) {
        // Ensures that order[i + 1] and order[i + 2] exist in the loop below. An empty order
        // passes and adds no triangle.
        if (order.size() % 3 != 0)
            throw InputError(name, where + ": " + std::to_string(order.size()) +
                                       " triangle corners, not a multiple of three");
        for (size_t i = 0; i < order.size(); i += 3) triangle(order[i], order[i + 1], order[i + 2]);
    } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
        // The bound is written as i + 2 < size because size - 2 would wrap around for fewer than
        // two entries.
        for (size_t i = 0; i + 2 < order.size(); ++i) {
            // Each step along a strip reverses the winding, so odd triangles swap their first two
            // corners to face the same way as the even ones. The strip 0 1 2 3 gives 0 1 2 and
            // then 2 1 3.
            if (i % 2 == 0) triangle(order[i], order[i + 1], order[i + 2]);
            else triangle(order[i + 1], order[i], order[i + 2]);
        }
    } else {
        // Every triangle shares order[0]: 0 1 2 3 gives 0 1 2 and 0 2 3. With fewer than three
        // entries the loop does not run, so order[0] is not read from an empty list.
        for (size_t i = 1; i + 1 < order.size(); ++i) triangle(order[0], order[i], order[i + 1]);
    }
}

}  // namespace

// Finds the root nodes, then walks the hierarchy depth first with its own stack, so nesting depth
// does not use up the call stack. Only nodes reached from the roots add geometry.
TriangleMesh parse_gltf(std::span<const uint8_t> bytes, const std::string& name,
                        const std::filesystem::path& base_folder, const Transform& transform) {
    const tinygltf::Model model = detail::load_gltf(bytes, name, base_folder);
    const size_t node_count = model.nodes.size();

    std::vector<int> roots;
    if (!model.scenes.empty()) {
        // With scenes present, just the chosen one supplies roots, and nodes outside it are left
        // out of the mesh.
        roots = model.scenes[detail::default_scene(model, name)].nodes;
    } else {
        // With no scene, the roots are the nodes that no other node lists as a child. Child
        // numbers out of range are passed over here; the walk reports them when it reaches their
        // parent.
        std::vector<bool> listed(node_count, false);
        for (const tinygltf::Node& node : model.nodes)
            for (int child : node.children)
                if (child >= 0 && size_t(child) < node_count) listed[size_t(child)] = true;
        for (size_t n = 0; n < node_count; ++n)
            if (!listed[n]) roots.push_back(int(n));
    }

    TriangleMesh mesh;
    std::vector<bool> visited(node_count, false);
    // Each entry pairs a node number, not yet checked, with the world matrix of its parent.
    std::vector<std::pair<int, detail::Matrix>> stack;
    const detail::Matrix placed = user_matrix(transform);
    // The user's transform acts as the parent of each root. Pushing in reverse makes the roots
    // come off the stack in file order: for roots 3 and 5, node 3 and all below it are done before
    // node 5.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, placed);
    while (!stack.empty()) {
        // Copies the entry rather than referring to it, since pop_back destroys the original.
        const auto [index, parent] = stack.back();
        stack.pop_back();
        if (index < 0 || size_t(index) >= node_count)
            throw InputError(name, "node " + std::to_string(index) + " does not exist (the file has " +
                                       std::to_string(node_count) + " nodes)");
        const std::string where = "nodes[" + std::to_string(index) + "]";
        // A cycle would keep the walk going forever, and a node with two parents would add its
        // geometry twice. A root listed twice is caught here too.
        if (visited[size_t(index)])
            throw InputError(name, where + " is reached twice: the node hierarchy must be a tree");
        visited[size_t(index)] = true;
        const tinygltf::Node& node = model.nodes[size_t(index)];
        // The parent stands on the left, so a node's own transform is applied first and the user's
        // last.
        const detail::Matrix world = detail::multiply(parent, node_matrix(node, name, where));
        // A negative number means the node carries no mesh; it still passes its matrix on to its
        // children.
        if (node.mesh >= 0) {
            if (size_t(node.mesh) >= model.meshes.size())
                throw InputError(name, where + ".mesh: mesh " + std::to_string(node.mesh) +
                                           " does not exist (the file has " +
                                           std::to_string(model.meshes.size()) + ")");
            const tinygltf::Mesh& m = model.meshes[size_t(node.mesh)];
            for (size_t p = 0; p < m.primitives.size(); ++p) {
                // Vertices are stored in world space, so a mesh used by two nodes is added twice,
                // each time with that node's matrix.
                add_primitive(model, m.primitives[p], world, name,
                              "meshes[" + std::to_string(node.mesh) + "].primitives[" +
                                  std::to_string(p) + "]",
                              mesh);
            }
        }
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
            stack.emplace_back(*child, world);
    }
    return mesh;
}

TriangleMesh read_gltf(const std::filesystem::path& file, const Transform& transform) {
    const std::vector<uint8_t> bytes = read_file(file);
    std::filesystem::path folder = file.parent_path();
    // A bare file name has no parent path; the base folder is then the current directory.
    if (folder.empty()) folder = ".";
    return parse_gltf(bytes, display_name(file), folder, transform);
}

// The format is chosen by extension alone, in lower case, so "A.OBJ" is read as OBJ. The content
// is not examined here, and a file without a known extension is refused before it is read.
TriangleMesh read_mesh(const std::filesystem::path& file, const Transform& transform) {
    const std::string extension = lower_extension(file);
    if (extension == ".obj") return read_obj(file, transform);
    if (extension == ".gltf" || extension == ".glb") return read_gltf(file, transform);
    throw InputError(display_name(file),
                     "unknown mesh format \"" + extension + "\": expected .obj, .gltf or .glb");
}

}  // namespace scatter::io
