/*
 * Encodes an array of samples as a complete PNG in memory, using libpng; writing it to disk is
 * left to the caller. The bytes libpng produces pass through a write callback into the vector that
 * is returned. The calls keep libpng's order: output function, header, rows, end. An error inside
 * libpng jumps back to the setjmp point, where it becomes a C++ exception.
 */
#include "png_fixture.h"

#include <png.h>

#include <stdexcept>

namespace scatter::io::test {

std::vector<uint8_t> encode_png(int width, int height, int bit_depth, int colour_type,
                                const std::vector<uint16_t>& samples) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not encode the fixture");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            // libpng hands over the file in pieces, so each one is added at the end.
            auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bit_depth, colour_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int channels = colour_type == PNG_COLOR_TYPE_RGB ? 3 : 1;
    const int bytes_per_sample = bit_depth == 16 ? 2 : 1;
    std::vector<uint8_t> row(size_t(width) * channels * bytes_per_sample);
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < width * channels; ++i) {
            // Reads width * height * channels samples in total, so the caller must supply at least
            // that many.
            const uint16_t v = samples[size_t(y) * width * channels + i];
            if (bytes_per_sample == 2) {
                row[2 * i] = uint8_t(v >> 8);  // PNG stores 16-bit samples big-endian
                row[2 * i + 1] = uint8_t(v);
            } else {
                // Only the low byte is kept, so 8-bit samples must lie in 0 to 255.
                row[i] = uint8_t(v);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace scatter::io::test
