// The GeoJSON shape reader on arbitrary text: every refusal is an InputError, and what it
// accepts meets its promises (closed rings opened, at least three corners, two points).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scatter_io/error.h"
#include "scatter_io/shapes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const scatter::io::Shapes shapes = scatter::io::parse_shapes(
            std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.geojson");
        for (const scatter::io::Area& a : shapes.areas) {
            if (a.name.empty() || a.outline.size() < 3) __builtin_trap();
            for (const scatter::Float2& p : a.outline)
                if (!std::isfinite(p.x) || !std::isfinite(p.y)) __builtin_trap();
        }
        for (const scatter::io::Chain& c : shapes.chains)
            if (c.name.empty() || c.points.size() < 2) __builtin_trap();
    } catch (const scatter::io::InputError&) {
    }
    return 0;
}
