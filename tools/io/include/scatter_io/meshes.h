// Obstacle meshes from OBJ and glTF 2.0 (.gltf with embedded or neighbouring buffers, .glb)
// into one triangle list, placed by a transform, for the host's triangle hierarchy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scatter/abi.h"
#include "scatter_host/triangle_hierarchy.h"

namespace scatter::io {

// Applied as scale, then rotation, then translation (the host's TRS order). The rotation is
// used as given: pass a unit quaternion.
struct Transform {
    Float3 translation{0.0f, 0.0f, 0.0f};
    Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Float3 scale{1.0f, 1.0f, 1.0f};
};

struct TriangleMesh {
    std::vector<Float3> positions;  // world positions, all finite
    std::vector<int32_t> indices;   // three per triangle, each < positions.size()

    size_t triangle_count() const { return indices.size() / 3; }
    // A view for TriangleHierarchy::build; valid while the mesh lives and is unchanged.
    host::TriangleSoup soup() const { return {positions, indices, {}}; }
    // Appends another mesh's triangles (its indices shifted past ours).
    void append(const TriangleMesh& other);
};

// By extension: .obj, .gltf, .glb (any case); another extension is refused.
TriangleMesh read_mesh(const std::filesystem::path& file, const Transform& transform = {});

// OBJ: every face of every object (polygons fanned into triangles); materials are not read.
// A face index out of range (absolute or relative) is refused, naming the face.
TriangleMesh read_obj(const std::filesystem::path& file, const Transform& transform = {});
TriangleMesh parse_obj(std::string_view text, const std::string& name,
                       const Transform& transform = {});

// glTF 2.0: the default scene (or scene 0, or, without scenes, every node no other node
// lists), every node with a mesh placed by its hierarchy's transforms and then by
// `transform`. Triangle lists, strips and fans are read; points and lines are skipped.
// Positions must be float VEC3; indices unsigned byte, short or int. A bad accessor, a
// buffer too short for it, an index past the positions or a node hierarchy with a cycle is
// refused. `parse_gltf` takes .gltf text or .glb bytes (told apart by the glb magic); with an
// empty `base_folder` it reads no other file (a buffer by file name is then refused).
TriangleMesh read_gltf(const std::filesystem::path& file, const Transform& transform = {});
TriangleMesh parse_gltf(std::span<const uint8_t> bytes, const std::string& name,
                        const std::filesystem::path& base_folder = {},
                        const Transform& transform = {});

}  // namespace scatter::io
