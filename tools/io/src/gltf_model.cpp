/*
 * Turns glTF bytes into a tinygltf model and gives bounds-checked access to its arrays. load_gltf
 * parses the text or binary form and reports each parse failure as InputError. An Accessor then
 * follows accessor, buffer view and buffer, checking every link once in its constructor, so that
 * later reads need only a base pointer and a stride. It points into the model's buffers, so the
 * model must outlive it and keep those buffers unchanged.
 */
#include "gltf_model.h"

#include <exception>

#include "scatter_io/files.h"

namespace scatter::io::detail {

namespace {

bool no_file_exists(const std::string&, void*) { return false; }
std::string same_path(const std::string& path, void*) { return path; }
// The text added to err ends up in the message load_gltf throws, so the user learns which file was
// referred to.
bool read_no_file(std::vector<unsigned char>*, std::string* err, const std::string& path, void*) {
    if (err) *err += "refers to another file (" + path + "), which is not read here\n";
    return false;
}
bool write_no_file(std::string*, const std::string&, const std::vector<unsigned char>&, void*) {
    return false;
}

// Images are not needed for meshes or instances: accept them undecoded.
bool skip_image(tinygltf::Image*, const int, std::string*, std::string*, int, int,
                const unsigned char*, int, void*) {
    return true;
}

}  // namespace

tinygltf::Model load_gltf(std::span<const uint8_t> bytes, const std::string& name,
                          const std::filesystem::path& base_folder) {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(skip_image, nullptr);
    // With no base folder, these callbacks replace tinygltf's own file access, so a buffer given
    // by file name fails to load instead of being looked up on disk.
    if (base_folder.empty())
        loader.SetFsCallbacks({no_file_exists, same_path, read_no_file, write_no_file, nullptr});
    // The loader takes the length as an unsigned int, so the size is bounded before the casts
    // below can cut it short.
    if (bytes.size() > 0x7fffffffu) throw InputError(name, "glTF file larger than 2 GiB");
    tinygltf::Model model;
    std::string error, warning;
    bool loaded = false;
    // A binary glTF starts with these four bytes; the length test keeps memcmp inside shorter
    // input, which is then parsed as text.
    const bool binary = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
    const std::string folder = display_name(base_folder);
    try {
        if (binary) {
            loaded = loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(),
                                                 unsigned(bytes.size()), folder);
        } else {
            loaded = loader.LoadASCIIFromString(&model, &error, &warning,
                                                reinterpret_cast<const char*>(bytes.data()),
                                                unsigned(bytes.size()), folder);
        }
    } catch (const std::exception& e) {
        // An exception from the parser takes the same path as a returned failure, so callers see
        // one error type that names the input.
        error = e.what();
        loaded = false;
    }
    if (!loaded) {
        while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
        throw InputError(name, std::string("not a readable glTF 2.0 ") +
                                   (binary ? "binary (.glb)" : "file (.gltf)") +
                                   (error.empty() ? "" : ": " + error));
    }
    return model;
}

Accessor::Accessor(const tinygltf::Model& model, int index, const std::string& name,
                   const std::string& where) {
    // Always throws, so the code after each failed check may rely on what was checked.
    const auto fail = [&](const std::string& what) -> void {
        throw InputError(name, where + ": " + what);
    };
    if (index < 0 || size_t(index) >= model.accessors.size()) {
        fail("accessor " + std::to_string(index) + " does not exist (the file has " +
             std::to_string(model.accessors.size()) + ")");
    }
    const std::string at = "accessors[" + std::to_string(index) + "]";
    const tinygltf::Accessor& a = model.accessors[size_t(index)];
    if (a.sparse.isSparse) fail(at + " is sparse, which is not supported");
    if (a.bufferView < 0 || size_t(a.bufferView) >= model.bufferViews.size())
        fail(at + " has no buffer view");
    const tinygltf::BufferView& view = model.bufferViews[size_t(a.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
        fail("bufferViews[" + std::to_string(a.bufferView) + "] names no buffer");
    const std::vector<unsigned char>& data = model.buffers[size_t(view.buffer)].data;
    // The offset is tested first, so the subtraction cannot wrap, as adding offset and length
    // could for huge values.
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset)
        fail("bufferViews[" + std::to_string(a.bufferView) + "] reaches past its buffer's " +
             std::to_string(data.size()) + " bytes");
    const int component_size = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
    const int components = tinygltf::GetNumComponentsInType(uint32_t(a.type));
    if (component_size <= 0 || components <= 0) fail(at + " has an invalid component type or type");
    const size_t element = size_t(component_size) * size_t(components);
    // A stride of zero means the elements are tightly packed.
    const size_t stride = view.byteStride != 0 ? view.byteStride : element;
    if (stride < element) fail("bufferViews[" + std::to_string(a.bufferView) +
                               "] has a stride shorter than its elements");
    // An empty accessor has nothing to fit, and count - 1 would wrap at zero.
    if (a.count > 0) {
        const size_t length = view.byteLength;
        // The last element needs only its own bytes, not a full stride. Three 12-byte elements at
        // stride 16 need 44 bytes: (44 - 12) / 16 = 2, which equals count - 1, so they fit; with
        // 43 bytes the quotient is 1 and they are refused.
        const bool fits = a.byteOffset <= length && element <= length - a.byteOffset &&
                          (a.count - 1) <= (length - a.byteOffset - element) / stride;
        if (!fits) {
            fail(at + ": " + std::to_string(a.count) + " elements do not fit its buffer view of " +
                 std::to_string(length) + " bytes");
        }
    }
    base_ = data.data() + view.byteOffset + a.byteOffset;
    stride_ = stride;
    count_ = a.count;
    component_type_ = a.componentType;
    components_ = components;
}

// Checks neither argument nor type: element must be below the count, and any type other than
// unsigned byte or short is read as a 32-bit value, so the caller must have settled the component
// type beforehand.
uint32_t Accessor::read_index(size_t element) const {
    const uint8_t* p = base_ + element * stride_;
    switch (component_type_) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return p[0];
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            uint16_t v;
            // Copied with memcpy because offset and stride may leave the value unaligned.
            std::memcpy(&v, p, 2);
            return v;
        }
        default: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

size_t default_scene(const tinygltf::Model& model, const std::string& name) {
    // A negative defaultScene means the file names none, so scene 0 is used; in a file without
    // scenes that index fails the next test too, and the call throws.
    const int scene = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (size_t(scene) >= model.scenes.size())
        throw InputError(name, "scene: scene " + std::to_string(scene) + " does not exist");
    return size_t(scene);
}

}  // namespace scatter::io::detail
