// The header-only libraries' implementations, compiled once here, the same way on every
// system: stb_image for PNG only, tinygltf without its image decoding and writing (meshes
// and instances carry no pictures), tinyobjloader.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>

#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
