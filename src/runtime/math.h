// The scalar functions every job shares, with their exact edge behaviour. Use these and never
// std::min/std::max/fminf/fmaxf: their NaN and signed-zero rules differ.
#pragma once

#include <cstdint>

#include "runtime/build.h"
#include "runtime/simd.h"

namespace scatter::SCATTER_NS {

inline constexpr float kFloatMax = 3.4028235e38f;      // running minimum starts here
inline constexpr float kSmallestSubnormal = 1.4e-45f;  // x > this: positive, not 0x00000001

// x if x > y or y is NaN, else y: a NaN second operand yields the first.
inline float max(float x, float y) { return (x > y || y != y) ? x : y; }
// x if x < y or y is NaN, else y.
inline float min(float x, float y) { return (x < y || y != y) ? x : y; }
// max(lo, min(hi, v)): a NaN v yields hi.
inline float clamp(float v, float lo, float hi) { return max(lo, min(hi, v)); }
// 0 below 0, 1 above 1, otherwise v (a NaN stays NaN).
inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

inline float abs(float x) { return simd::abs(x); }
inline float copy_sign(float magnitude, float sign) {
    return __builtin_bit_cast(float, (__builtin_bit_cast(uint32_t, magnitude) & 0x7FFFFFFFu) |
                                         (__builtin_bit_cast(uint32_t, sign) & 0x80000000u));
}
inline float sqrt(float x) { return __builtin_sqrtf(x); }  // the instruction (no errno)

// Truncates toward zero; NaN and values outside int32 give INT32_MIN (the conversion
// instruction's answer). A C++ cast would be undefined there.
inline int32_t to_int32(float x) { return simd::truncate(x); }

inline constexpr float kTwo23 = 8388608.0f;  // from here on every float is an integer

// Nearest integer, ties to even; a zero result keeps the sign of x; |x| >= 2^23, infinities
// and NaN unchanged.
inline float round_even(float x) {
    if (!(abs(x) < kTwo23)) return x;
    const float r = x < 0.0f ? (x - kTwo23) + kTwo23 : (kTwo23 + x) - kTwo23;
    return r == 0.0f ? copy_sign(0.0f, x) : r;
}

inline float floor(float x) {
    if (!(abs(x) < kTwo23)) return x;
    float t = static_cast<float>(simd::truncate(x));
    if (t > x) t -= 1.0f;
    return t == 0.0f ? copy_sign(0.0f, x) : t;
}

inline float ceil(float x) {
    if (!(abs(x) < kTwo23)) return x;
    float t = static_cast<float>(simd::truncate(x));
    if (t < x) t += 1.0f;
    return t == 0.0f ? copy_sign(0.0f, x) : t;
}

// c ? a : b chosen on the bits, with both sides computed: loops over such selects vectorise,
// where a conditional would keep arithmetic that might trap under a branch.
inline float select_bits(bool c, float a, float b) { return simd::select(c, a, b); }

// Single-precision arc cosine in radians (the slope rules and terrain analysis measure slopes
// with it). Below |x| = 0.5 the polynomial works on x^2 about pi/2; above it on (1 - |x|) / 2
// through the half-angle identity. |x| > 1 and NaN give NaN; 1 gives 0, -1 gives pi.
// Both branches are computed and one is selected, so a loop over candidates vectorises.
inline float arc_cos(float x) {
    const float ax = abs(x);
    const bool small = ax < 0.5f;
    const float half = (1.0f - ax) * 0.5f;
    const float q = select_bits(small, x * x, half);
    const float w = select_bits(ax == 1.0f, 0.0f, select_bits(small, ax, sqrt(half)));
    const float p =
        (((0.04197455f * q + 0.02424046f) * q + 0.04547424f) * q + 0.07495029f) * q + 0.16666773f;
    const float u = q * w * p;
    const float nearHalfPi = 1.5707964f - (copy_sign(w, x) + copy_sign(u, x));
    const float a = (u + w) * 2.0f;
    return select_bits(small, nearHalfPi, select_bits(x < 0.0f, 3.1415927f - a, a));
}

}  // namespace scatter::SCATTER_NS

#include "runtime/trig.h"
