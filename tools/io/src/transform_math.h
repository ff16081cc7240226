// Column-major 4x4 transforms in double, for placing meshes: m[column * 4 + row].
#pragma once

#include <array>

#include "scatter/abi.h"

namespace scatter::io::detail {

using Matrix = std::array<double, 16>;

// Scale, then rotate (unit quaternion), then translate.
inline Matrix trs(const double t[3], const double q[4], const double s[3]) {
    // q is in x, y, z, w order and isn't normalised here: the formulas below give a pure rotation
    // for unit length only.
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // Stored by columns, each the image of one axis: for q = (0, h, 0, h) with h * h = 0.5, the
    // first column is (0, 0, -1), so x turns onto -z.
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    Matrix m{};
    // Scaling whole columns is what puts the scale before the rotation.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row] * s[c];
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    m[15] = 1;
    return m;
}

// The product applies b first, then a, so a parent's matrix goes on the left.
inline Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[c * 4 + k];
            m[c * 4 + row] = sum;
        }
    return m;
}

// Takes the bottom row as 0, 0, 0, 1: it isn't read and nothing is divided by w.
inline Float3 apply(const Matrix& m, double x, double y, double z) {
    return {float(m[0] * x + m[4] * y + m[8] * z + m[12]),
            float(m[1] * x + m[5] * y + m[9] * z + m[13]),
            float(m[2] * x + m[6] * y + m[10] * z + m[14])};
}

}  // namespace scatter::io::detail
