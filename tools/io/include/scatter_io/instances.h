// The instances of a pass, out: instances.glb (glTF 2.0 with EXT_mesh_gpu_instancing) and
// instances.csv, and the glb read back.
//
// The glb: one root node per kind (named after it; extras {"kind": index, "levels": count})
// whose children are one node per level of detail that has instances (named "<kind> LOD<l>";
// extras {"level": l}), each drawing the kind's mesh at TRANSLATION, ROTATION and SCALE
// accessors. The mesh is the asset the kind names (a .gltf, .glb or .obj file, read as
// triangles) or a small stand-in (a cone or a box), with a colour material per kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "scatter/abi.h"

namespace scatter::io {

struct InstanceLevel {
    std::vector<Float3> positions;
    std::vector<Quaternion> rotations;  // x, y, z, w; unit length
    std::vector<Float3> scales;

    size_t size() const { return positions.size(); }
    // Appends column-major TRS matrices (scale, then rotation, then translation), each
    // decomposed: translation from the last column, scale from the column lengths (x negated
    // when the matrix mirrors), rotation from the scaled-out columns, normalised.
    // `ranges`, when given, runs f(begin, end) over disjoint ranges that cover [0, count), on
    // whatever threads it likes: each matrix is taken apart on its own.
    using RangeRunner =
        std::function<void(size_t count, const std::function<void(size_t, size_t)>& f)>;
    void append_matrices(std::span<const Matrix4x4> matrices, const RangeRunner& ranges = {});
};

enum class StandIn { Cone, Box };

struct InstanceKind {
    std::string name;
    std::vector<InstanceLevel> levels;  // level 0 first; a level may be empty
    std::filesystem::path asset;        // empty: the stand-in below
    StandIn stand_in = StandIn::Cone;
};

// Refuses (InputError naming the output file and the kind, level and instance) arrays of
// unequal length, a non-finite value, a rotation that is not of unit length (within 1e-3), a
// kind without a name and an asset that does not read (that error names the asset).
void write_instances_glb(const std::filesystem::path& file, std::span<const InstanceKind> kinds);

// `kind,level,x,y,z,qx,qy,qz,qw,sx,sy,sz` with a header line, one instance a line, kinds in
// order, then levels, then instances; floats as %.9g, so they read back to the same bits.
// A kind name with a comma, quote or line break is quoted (RFC 4180).
void write_instances_csv(const std::filesystem::path& file, std::span<const InstanceKind> kinds);

// Reads a glb that write_instances_glb wrote: kind names, level counts and the three arrays
// of every level (asset and stand-in are not recovered). Nodes without the extension, or of
// another layout, are refused with InputError.
std::vector<InstanceKind> read_instances_glb(const std::filesystem::path& file);
std::vector<InstanceKind> parse_instances_glb(std::span<const uint8_t> bytes,
                                              const std::string& name);

}  // namespace scatter::io
