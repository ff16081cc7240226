// The mask reader and its aspect check on arbitrary bytes: every refusal is an InputError.
#include <cstddef>
#include <cstdint>

#include "scatter_io/error.h"
#include "scatter_io/images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const scatter::io::ImageLimits limits{int64_t(1) << 20};
    try {
        const scatter::io::Mask mask = scatter::io::read_mask_png({data, size}, "fuzz.png", limits);
        if (mask.values.size() != size_t(mask.width) * size_t(mask.height)) __builtin_trap();
        for (float v : mask.values)
            if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();
        scatter::io::check_mask_aspect(mask, "fuzz.png", 512.0, 512.0);
    } catch (const scatter::io::InputError&) {
    }
    return 0;
}
