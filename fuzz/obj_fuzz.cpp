// The OBJ mesh reader on arbitrary text: every refusal is an InputError, and every index it
// returns names one of its positions.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scatter_io/error.h"
#include "scatter_io/meshes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const scatter::io::TriangleMesh mesh = scatter::io::parse_obj(
            std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.obj");
        if (mesh.indices.size() % 3 != 0) __builtin_trap();
        for (int32_t i : mesh.indices)
            if (i < 0 || size_t(i) >= mesh.positions.size()) __builtin_trap();
        for (const scatter::Float3& p : mesh.positions)
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) __builtin_trap();
    } catch (const scatter::io::InputError&) {
    }
    return 0;
}
