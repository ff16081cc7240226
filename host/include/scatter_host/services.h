// The host's pure services: noise, transform and rotation construction. These are what the
// library's PerlinNoise, TRS, FromEulerRad, ToEulerRad and LookRotation calls answer with;
// tests and tools call them directly. Pure functions: deterministic and thread-safe.
#pragma once

#include "scatter/abi.h"

namespace scatter::host::services {

// Improved 2-D Perlin noise (quintic fade, eight gradients, a fixed permutation) remapped
// from about -1..1 to 0..1 and clamped to [0, 1]. Integer lattice points give exactly 0.5.
// Non-finite coordinates give NaN.
float perlin_noise(float x, float y);

// Column-major m[col * 4 + row] of T·R·S: scale, then rotate, then translate. The rotation
// is the usual matrix of the quaternion, which is not normalised first.
Matrix4x4 trs(const Float3& translation, const Quaternion& rotation, const Float3& scale);

// The rotation by euler.z about z, then euler.x about x, then euler.y about y, all world
// axes (radians).
Quaternion from_euler_rad(const Float3& euler);

// The inverse of from_euler_rad, each angle wrapped to [0, 2π). Near gimbal lock (x at
// ±π/2) the z angle is taken as 0 and y carries the remaining turn.
Float3 to_euler_rad(const Quaternion& rotation);

// The rotation taking +z onto the normalised forward with +y turned towards up. A zero
// forward gives the identity; an up parallel to forward (or zero) is replaced by a fixed
// perpendicular choice.
Quaternion look_rotation(const Float3& forward, const Float3& up);

// The quaternion (x, y, z, w) of the rotation matrix with the columns c0, c1, c2, in double:
// divided by whichever of the four components is largest, for accuracy; not normalised.
// look_rotation's last step, and how the tools take a matrix's rotation apart.
struct QuaternionD {
    double x, y, z, w;
};
QuaternionD quaternion_of_columns(const double c0[3], const double c1[3], const double c2[3]);

}  // namespace scatter::host::services
