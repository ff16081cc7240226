/*
 * Turns PNG bytes into heightmaps and masks with values from 0 to 1, and raw float32 bytes into
 * heightmaps that keep their stored values, throwing InputError for input it refuses. A PNG passes
 * through three steps in a fixed order: check_png walks the chunks and returns the header, the
 * reader compares depth and colour type with what it accepts, and decode_grey hands the bytes to
 * stb_image. The later steps rely on the first, because chunk bounds, image size and file length
 * are not tested again before decoding. The overloads taking a path read the file and pass its
 * bytes on. The aspect check stands apart and needs only a mask and the terrain's extents.
 */
#include "scatter_io/images.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include <stb_image.h>

#include "scatter_io/error.h"
#include "scatter_io/files.h"

namespace scatter::io {

namespace {

// PNG stores its integers most significant byte first. Each byte is widened before the shift,
// since a byte of 0x80 or more moved up by 24 would not fit a signed int.
uint32_t big_endian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

const char* colour_type_name(int type) {
    switch (type) {
        case 0: return "greyscale";
        case 2: return "RGB";
        case 3: return "palette";
        case 4: return "greyscale with alpha";
        case 6: return "RGBA";
        default: return "unknown colour type";
    }
}

// Holds what check_png takes from the IHDR chunk. Width and height are between 1 and 2^31 - 1 once
// it returns; depth and colour type are the raw bytes, which the readers compare with what they
// accept.
struct PngHeader {
    int32_t width = 0;
    int32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
};

// The container's structure, checked before decoding so that a refusal says what is wrong
// (no signature, a chunk cut off, no image data) rather than only that decoding failed.
PngHeader check_png(std::span<const uint8_t> bytes, const std::string& name,
                    const ImageLimits& limits) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0)
        throw InputError(name, "not a PNG file (no PNG signature)");
    PngHeader header;
    size_t at = 8;
    bool seen_header = false, seen_data = false;
    for (;;) {
        // Twelve bytes is the smallest chunk: length, type and checksum of four bytes each, with
        // no data. The offset never passes the end of the file, so the unsigned subtraction cannot
        // wrap.
        if (bytes.size() - at < 12) {
            throw InputError(name, "truncated PNG: the file ends at byte " +
                                       std::to_string(bytes.size()) + " before its IEND chunk");
        }
        const uint32_t length = big_endian32(bytes.data() + at);
        // The fifth byte stays zero, so the type can be joined to the messages as a C string.
        char type[5] = {};
        std::memcpy(type, bytes.data() + at + 4, 4);
        if (length > 0x7fffffffu)
            throw InputError(name, std::string("corrupt PNG: chunk ") + type + " at byte " +
                                       std::to_string(at) + " has an impossible length");
        // Compares with what is left rather than adding to the offset, so a huge length cannot
        // overflow the sum. The test above has already shown that at least 12 bytes remain.
        if (bytes.size() - at - 12 < length) {
            throw InputError(name, std::string("truncated PNG: chunk ") + type + " at byte " +
                                       std::to_string(at) + " needs " + std::to_string(length) +
                                       " bytes of data, the file ends at byte " +
                                       std::to_string(bytes.size()));
        }
        const uint8_t* data = bytes.data() + at + 8;
        const std::string_view kind(type, 4);
        if (!seen_header) {
            if (kind != "IHDR" || length != 13)
                throw InputError(name, "corrupt PNG: the first chunk is not a 13-byte IHDR");
            // IHDR data holds the width in bytes 0 to 3, the height in 4 to 7, then bit depth and
            // colour type. The 13-byte length test makes these reads fit.
            const uint32_t w = big_endian32(data), h = big_endian32(data + 4);
            if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu)
                throw InputError(name, "corrupt PNG: size " + std::to_string(w) + " x " +
                                           std::to_string(h));
            header.width = int32_t(w);
            header.height = int32_t(h);
            header.bit_depth = data[8];
            header.colour_type = data[9];
            seen_header = true;
        } else if (kind == "IDAT") {
            seen_data = true;
        } else if (kind == "IEND") {
            break;
        }
        // Steps over length, type, data and checksum. An IHDR at byte 8 with 13 bytes of data puts
        // the next chunk at 8 + 12 + 13 = 33.
        at += 12 + size_t(length);
    }
    if (!seen_data) throw InputError(name, "corrupt PNG: no image data (IDAT chunk)");
    // Multiplied in 64 bits: two sides near 2^31 give a product near 2^62, which would overflow 32
    // bits and could slip under the limit. The test comes before decode_grey allocates a float per
    // pixel.
    if (int64_t(header.width) * header.height > limits.max_pixels) {
        throw InputError(name, "image of " + std::to_string(header.width) + " x " +
                                   std::to_string(header.height) + " pixels is larger than the " +
                                   std::to_string(limits.max_pixels) + " pixels allowed");
    }
    // stb_image takes the length as an int, so this keeps the casts in decode_grey from changing
    // the value.
    if (bytes.size() > size_t(std::numeric_limits<int>::max()))
        throw InputError(name, "PNG file larger than 2 GiB");
    return header;
}

// "an 8-bit greyscale", "a 16-bit RGB", with its article.
std::string describe(const PngHeader& header) {
    return std::string(header.bit_depth == 8 ? "an " : "a ") + std::to_string(header.bit_depth) +
           "-bit " + colour_type_name(header.colour_type);
}

// Lets a unique_ptr give decoded pixels back through stb_image's own release function.
struct StbFree {
    void operator()(void* p) const { stbi_image_free(p); }
};

// The same file without its empty IDAT chunks (valid, but stb_image copies an empty chunk's
// zero bytes to a buffer it has not allocated yet); empty when there are none.
std::vector<uint8_t> without_empty_data_chunks(std::span<const uint8_t> bytes) {
    // Copying starts only at the first empty IDAT, so the usual file costs a walk over its chunks
    // and no copy. For chunks IHDR, empty IDAT, IDAT, IEND, the signature and IHDR are copied at
    // the second chunk and the last two are appended as they are met.
    std::vector<uint8_t> kept;
    bool any = false;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = big_endian32(bytes.data() + at);
        const bool empty_data = length == 0 && std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0;
        if (empty_data && !any) {
            any = true;
            kept.assign(bytes.begin(), bytes.begin() + ptrdiff_t(at));
        } else if (any && !empty_data) {
            kept.insert(kept.end(), bytes.begin() + ptrdiff_t(at),
                        bytes.begin() + ptrdiff_t(at + 12 + length));
        }
        // Tested after the copy above, so a rebuilt file keeps its IEND chunk; bytes that follow
        // IEND are not looked at.
        if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) break;
        at += 12 + size_t(length);  // check_png has seen every chunk fit
    }
    return kept;
}

// Decodes to one channel of 8 or 16 bits and converts to 0..1.
std::vector<float> decode_grey(std::span<const uint8_t> file, const std::string& name,
                               const PngHeader& header) {
    const std::vector<uint8_t> cleaned = without_empty_data_chunks(file);
    // An empty result means nothing was removed, as a rebuilt file holds at least the signature
    // and header. The span may point into the cleaned copy, which therefore has to live until
    // decoding ends.
    const std::span<const uint8_t> bytes = cleaned.empty() ? file : std::span<const uint8_t>(cleaned);
    int w = 0, h = 0, channels = 0;
    const size_t count = size_t(header.width) * size_t(header.height);
    std::vector<float> values(count);
    // Takes the decoded pixels of either depth; w and h are set by the load that made them.
    const auto convert = [&](auto* loaded, float full_scale) {
        // Ownership is taken before the checks, so the pixels are freed also when one of them
        // throws.
        std::unique_ptr<std::remove_pointer_t<decltype(loaded)>, StbFree> pixels(loaded);
        if (!pixels)
            throw InputError(name, std::string("corrupt PNG (") + stbi_failure_reason() + ")");
        // The loop below reads as many pixels as the header promised; a smaller decoded image
        // would be read past its end.
        if (w != header.width || h != header.height)
            throw InputError(name, "corrupt PNG: decoded size differs from its header");
        for (size_t i = 0; i < count; ++i) values[i] = float(pixels.get()[i]) / full_scale;
    };
    // Each depth is divided by its own largest value, so full white is exactly 1 in both: 65535 /
    // 65535 and 255 / 255. Asking for one channel gives one sample per pixel, which the indexing
    // in convert needs.
    if (header.bit_depth == 16)
        convert(stbi_load_16_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 1),
                65535.0f);
    else
        convert(stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 1),
                255.0f);
    return values;
}

}  // namespace

Heightmap read_heightmap_png(std::span<const uint8_t> bytes, const std::string& name,
                             const ImageLimits& limits) {
    const PngHeader header = check_png(bytes, name, limits);
    if (header.colour_type != 0 || header.bit_depth != 16) {
        throw InputError(name, describe(header) +
                                   " PNG where a heightmap needs a 16-bit greyscale PNG");
    }
    return {header.width, header.height, decode_grey(bytes, name, header)};
}

Heightmap read_heightmap_png(const std::filesystem::path& file, const ImageLimits& limits) {
    const std::vector<uint8_t> bytes = read_file(file);
    return read_heightmap_png(bytes, display_name(file), limits);
}

Heightmap read_heightmap_raw(std::span<const uint8_t> bytes, const std::string& name,
                             int32_t width, int32_t height) {
    if (width < 1 || height < 1) {
        throw InputError(name, "raw heightmap size " + std::to_string(width) + " x " +
                                   std::to_string(height) + ": both must be at least 1");
    }
    // Cannot overflow: the largest sides, 2^31 - 1 each, give a product times 4 that is still
    // below 2^64. A 3 x 2 map needs 24 bytes, and a longer file is refused as well as a shorter
    // one.
    const uint64_t expected = uint64_t(width) * uint64_t(height) * 4;
    if (bytes.size() != expected) {
        throw InputError(name, "raw float32 heightmap of " + std::to_string(width) + " x " +
                                   std::to_string(height) + " needs " + std::to_string(expected) +
                                   " bytes, the file has " + std::to_string(bytes.size()));
    }
    Heightmap map;
    map.width = width;
    map.height = height;
    map.heights.resize(size_t(width) * size_t(height));
    for (size_t i = 0; i < map.heights.size(); ++i) {
        const uint8_t* p = bytes.data() + 4 * i;
        // The file is little-endian, and building the word from shifts gives the same value on any
        // host. Bytes 00 00 80 3F become 0x3F800000, which is 1.0.
        const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24;
        const float value = std::bit_cast<float>(word);
        if (!std::isfinite(value)) {
            throw InputError(name, "raw heightmap value at row " + std::to_string(i / width) +
                                       ", column " + std::to_string(i % width) +
                                       " is not a finite number");
        }
        map.heights[i] = value;
    }
    return map;
}

Heightmap read_heightmap_raw(const std::filesystem::path& file, int32_t width, int32_t height) {
    const std::vector<uint8_t> bytes = read_file(file);
    return read_heightmap_raw(bytes, display_name(file), width, height);
}

Mask read_mask_png(std::span<const uint8_t> bytes, const std::string& name,
                   const ImageLimits& limits) {
    const PngHeader header = check_png(bytes, name, limits);
    if (header.colour_type != 0 || (header.bit_depth != 8 && header.bit_depth != 16)) {
        throw InputError(name, describe(header) +
                                   " PNG where a mask needs an 8- or 16-bit greyscale PNG");
    }
    return {header.width, header.height, header.bit_depth, decode_grey(bytes, name, header)};
}

Mask read_mask_png(const std::filesystem::path& file, const ImageLimits& limits) {
    const std::vector<uint8_t> bytes = read_file(file);
    return read_mask_png(bytes, display_name(file), limits);
}

// Accepts a mask when either side is within one pixel of the length the terrain's aspect asks for,
// given the other side. Both are tried because rounding the short side shifts the long one by
// more. For 1024 x 333 pixels over 3072 x 1000, the ideal width is 1022.98, off by more than one,
// but the ideal height is 333.33, so the mask fits.
void check_mask_aspect(const Mask& mask, const std::string& name, double extent_x,
                       double extent_z) {
    // Written as a negated comparison so that NaN is refused too; it also keeps zero out of the
    // divisions below.
    if (!(extent_x > 0.0) || !(extent_z > 0.0) || !std::isfinite(extent_x) ||
        !std::isfinite(extent_z)) {
        throw InputError(name, "the terrain rectangle the mask covers is not positive and finite");
    }
    const double w = mask.width, h = mask.height;
    const double ideal_width = h * extent_x / extent_z;
    const double ideal_height = w * extent_z / extent_x;
    if (std::fabs(w - ideal_width) <= 1.0 || std::fabs(h - ideal_height) <= 1.0) return;
    char message[256];
    std::snprintf(message, sizeof message,
                  "mask of %d x %d pixels (aspect %.4g) does not fit the terrain's %g x %g "
                  "rectangle (aspect %.4g)",
                  mask.width, mask.height, w / h, extent_x, extent_z, extent_x / extent_z);
    throw InputError(name, message);
}

}  // namespace scatter::io
