// The heightmap reader on arbitrary bytes: every refusal is an InputError, nothing else
// escapes, nothing reads out of bounds.
#include <cstddef>
#include <cstdint>

#include "scatter_io/error.h"
#include "scatter_io/images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A header may ask for any size; keep what one input decodes small.
    const scatter::io::ImageLimits limits{int64_t(1) << 20};
    try {
        const scatter::io::Heightmap map = scatter::io::read_heightmap_png({data, size}, "fuzz.png", limits);
        if (map.heights.size() != size_t(map.width) * size_t(map.height)) __builtin_trap();
        for (float h : map.heights)
            if (!(h >= 0.0f && h <= 1.0f)) __builtin_trap();
    } catch (const scatter::io::InputError&) {
    }
    return 0;
}
