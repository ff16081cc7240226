// Reading an instance matrix back: column lengths and the rotation that points +z along the
// third column with +y towards the second, as the decomposition and billboard jobs share them.
#pragma once

#include "runtime/build.h"
#include "runtime/host_calls.h"
#include "runtime/math.h"
#include "runtime/simd.h"
#include "scatter/abi.h"

namespace scatter::SCATTER_NS {

// The float32 square of 1e-5: a third column shorter than 1e-5 has no usable direction.
inline constexpr float kShortestForwardSquared = 9.9999994e-11f;

// Length of column c over all four components, summed ((x² + y²) + z²) + w². The sums keep
// their operand order (two NaN components give the first one's NaN in both builds).
inline float column_length(const Matrix4x4& m, int c) {
    const float* v = m.m + 4 * c;
    using simd::add;
    return sqrt(add(add(add(v[0] * v[0], v[1] * v[1]), v[2] * v[2]), v[3] * v[3]));
}

// Identity for a degenerate third column (the host is not asked), otherwise the host's
// LookRotation(forward = column 2, up = column 1).
inline Quaternion look_rotation_of(const Matrix4x4& m) {
    const Float3 forward{m.m[8], m.m[9], m.m[10]};
    const Float3 up{m.m[4], m.m[5], m.m[6]};
    if ((forward.x * forward.x + forward.y * forward.y) + forward.z * forward.z <
        kShortestForwardSquared)
        return {0.0f, 0.0f, 0.0f, 1.0f};
    Quaternion q{};
    rt::engine_calls.lookRotation(&forward, &up, &q);
    return q;
}

}  // namespace scatter::SCATTER_NS
