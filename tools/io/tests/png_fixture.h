// Test fixtures: small PNG files written with libpng, so the readers are checked against an
// independent encoder.
#pragma once

#include <cstdint>
#include <vector>

namespace scatter::io::test {

// colour_type as in the PNG header (0 greyscale, 2 RGB); samples row-major, one per channel.
std::vector<uint8_t> encode_png(int width, int height, int bit_depth, int colour_type,
                                const std::vector<uint16_t>& samples);

}  // namespace scatter::io::test
