// The glTF readers (.gltf text and .glb bytes) on arbitrary input: the mesh reader and the
// instance reader. Every refusal is an InputError; no other file is read.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "scatter_io/error.h"
#include "scatter_io/instances.h"
#include "scatter_io/meshes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const scatter::io::TriangleMesh mesh = scatter::io::parse_gltf({data, size}, "fuzz.gltf");
        if (mesh.indices.size() % 3 != 0) __builtin_trap();
        for (int32_t i : mesh.indices)
            if (i < 0 || size_t(i) >= mesh.positions.size()) __builtin_trap();
    } catch (const scatter::io::InputError&) {
    }
    try {
        const auto kinds = scatter::io::parse_instances_glb({data, size}, "fuzz.glb");
        for (const auto& kind : kinds)
            for (const auto& level : kind.levels)
                if (level.rotations.size() != level.size() || level.scales.size() != level.size())
                    __builtin_trap();
    } catch (const scatter::io::InputError&) {
    }
    return 0;
}
