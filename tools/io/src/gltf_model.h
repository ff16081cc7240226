// What the glTF readers share: loading a model from bytes with every fault as InputError, and
// bounds-checked access to an accessor's elements.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include <tiny_gltf.h>

#include "scatter_io/error.h"

namespace scatter::io::detail {

// .glb bytes (by their magic) or .gltf text. With an empty base folder no other file is read.
tinygltf::Model load_gltf(std::span<const uint8_t> bytes, const std::string& name,
                          const std::filesystem::path& base_folder);

// The index of the scene to read: the file's default scene, else scene 0. The model has at
// least one scene; a default past the last one is refused with InputError.
size_t default_scene(const tinygltf::Model& model, const std::string& name);

// An accessor's elements, checked against its buffer view and buffer.
class Accessor {
public:
    // Throws InputError naming `where` (a JSON path such as meshes[0].primitives[1].indices)
    // for an index out of range, a sparse accessor, a missing buffer view, an invalid type or
    // a buffer too short for count elements.
    Accessor(const tinygltf::Model& model, int index, const std::string& name,
             const std::string& where);

    size_t count() const { return count_; }
    int component_type() const { return component_type_; }
    int components() const { return components_; }

    float read_float(size_t element, int component) const {
        float value;
        std::memcpy(&value, base_ + element * stride_ + size_t(component) * 4, 4);
        return value;
    }
    uint32_t read_index(size_t element) const;

private:
    const uint8_t* base_ = nullptr;
    size_t stride_ = 0;
    size_t count_ = 0;
    int component_type_ = 0;
    int components_ = 0;
};

}  // namespace scatter::io::detail
