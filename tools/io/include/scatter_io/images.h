// Heightmap tiles and masks from greyscale PNG (and heightmaps from raw float32).
// Samples are row-major, the file's first row first, each row from its first column.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace scatter::io {

struct ImageLimits {
    // Refuse larger images before decoding: the header alone decides the allocation.
    int64_t max_pixels = int64_t(1) << 28;
};

struct Heightmap {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> heights;  // width * height; PNG: value / 65535, so 0..1
};

struct Mask {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bit_depth = 0;     // 8 or 16, as stored
    std::vector<float> values;  // width * height, value / 255 or value / 65535: 0..1
};

// A 16-bit greyscale PNG (colour type 0). An 8-bit file, another colour type, a truncated or
// corrupt file are refused with InputError naming the file and the fault.
Heightmap read_heightmap_png(const std::filesystem::path& file, const ImageLimits& limits = {});
Heightmap read_heightmap_png(std::span<const uint8_t> bytes, const std::string& name,
                             const ImageLimits& limits = {});

// Raw little-endian float32, width * height values and nothing else; heights as stored (the
// tile's height scale applies to them as to PNG heights). A size that does not match, or a
// value that is NaN or infinite, is refused.
Heightmap read_heightmap_raw(const std::filesystem::path& file, int32_t width, int32_t height);
Heightmap read_heightmap_raw(std::span<const uint8_t> bytes, const std::string& name,
                             int32_t width, int32_t height);

// An 8- or 16-bit greyscale PNG.
Mask read_mask_png(const std::filesystem::path& file, const ImageLimits& limits = {});
Mask read_mask_png(std::span<const uint8_t> bytes, const std::string& name,
                   const ImageLimits& limits = {});

// A mask is stretched over the terrain's rectangle (extent_x by extent_z world units), so its
// aspect must be the rectangle's: within one pixel of it (a 257-sample heightmap's rectangle
// takes a 256-pixel mask). Throws InputError naming `name`, both sizes and both aspects.
void check_mask_aspect(const Mask& mask, const std::string& name, double extent_x,
                       double extent_z);

}  // namespace scatter::io
