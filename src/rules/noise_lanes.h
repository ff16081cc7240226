// The noise functions of rules/noise.h over several evaluations at once, and the block
// helper the noise rules share: noise input, noise and unit remap for a block of ground
// points. The wide build runs eight points per step in the lanes of 256-bit registers, the
// baseline build four in SSE2 registers, and the last few points of a block go one at a
// time. All run the same steps in the same order (the templates of noise.h), so they give
// the same bits.
#pragma once

#include <cstdint>
#include <immintrin.h>

#include "rules/noise.h"
#include "runtime/build.h"

namespace scatter::SCATTER_NS {
namespace noise {

#if defined(__AVX2__)
// Eight floats, one evaluation per lane. Each operator is the one instruction; nothing is
// fused (the library is built with -ffp-contract=off).
struct Lanes8 {
    __m256 v;
    Lanes8() = default;
    explicit Lanes8(__m256 lanes) : v(lanes) {}
    explicit Lanes8(float c) : v(_mm256_set1_ps(c)) {}
};
inline Lanes8 operator+(Lanes8 a, Lanes8 b) { return Lanes8(_mm256_add_ps(a.v, b.v)); }
inline Lanes8 operator-(Lanes8 a, Lanes8 b) { return Lanes8(_mm256_sub_ps(a.v, b.v)); }
inline Lanes8 operator*(Lanes8 a, Lanes8 b) { return Lanes8(_mm256_mul_ps(a.v, b.v)); }
inline Lanes8 operator/(Lanes8 a, Lanes8 b) { return Lanes8(_mm256_div_ps(a.v, b.v)); }

// The floor of runtime/math.h lane by lane: integers, infinities and |x| >= 2^23 unchanged,
// a zero result with the sign of x, and a quiet NaN unchanged (the inputs here always come
// out of arithmetic, so they are quiet).
inline Lanes8 lane_floor(Lanes8 x) {
    return Lanes8(_mm256_round_ps(x.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
inline Lanes8 lane_abs(Lanes8 x) {
    return Lanes8(_mm256_and_ps(x.v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))));
}
// All bits set where a > b (false for NaN), as lane_select wants it.
inline Lanes8 lane_greater(Lanes8 a, Lanes8 b) { return Lanes8(_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)); }
inline Lanes8 lane_select(Lanes8 c, Lanes8 a, Lanes8 b) { return Lanes8(_mm256_blendv_ps(b.v, a.v, c.v)); }
#endif

#if !defined(__AVX2__)
// Four floats, one evaluation per lane, in SSE2 (the baseline build). An evaluation is a
// long chain of dependent operations; four chains side by side keep the processor busy
// where one alone would wait on each step.
struct Lanes4 {
    __m128 v;
    Lanes4() = default;
    explicit Lanes4(__m128 lanes) : v(lanes) {}
    explicit Lanes4(float c) : v(_mm_set1_ps(c)) {}
};
inline Lanes4 operator+(Lanes4 a, Lanes4 b) { return Lanes4(_mm_add_ps(a.v, b.v)); }
inline Lanes4 operator-(Lanes4 a, Lanes4 b) { return Lanes4(_mm_sub_ps(a.v, b.v)); }
inline Lanes4 operator*(Lanes4 a, Lanes4 b) { return Lanes4(_mm_mul_ps(a.v, b.v)); }
inline Lanes4 operator/(Lanes4 a, Lanes4 b) { return Lanes4(_mm_div_ps(a.v, b.v)); }

inline Lanes4 lane_abs(Lanes4 x) {
    return Lanes4(_mm_and_ps(x.v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))));
}
inline Lanes4 lane_greater(Lanes4 a, Lanes4 b) { return Lanes4(_mm_cmpgt_ps(a.v, b.v)); }
inline Lanes4 lane_select(Lanes4 c, Lanes4 a, Lanes4 b) {
    return Lanes4(_mm_or_ps(_mm_and_ps(c.v, a.v), _mm_andnot_ps(c.v, b.v)));
}
// The floor of runtime/math.h lane by lane, without a rounding instruction: truncate, step
// down where that went up, give a zero result the sign of x, and keep x itself where
// |x| >= 2^23 (integers, infinities and NaN, where the truncation gives junk).
inline Lanes4 lane_floor(Lanes4 x) {
    const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x.v));
    const __m128 below = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x.v), _mm_set1_ps(1.0f)));
    const __m128 sign = _mm_and_ps(x.v, _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN)));
    const __m128 signedZero = _mm_or_ps(below, _mm_and_ps(_mm_cmpeq_ps(below, _mm_setzero_ps()), sign));
    return lane_select(lane_greater(Lanes4(kTwo23), lane_abs(x)), Lanes4(signedZero), x);
}
#endif

// ---- Blocks of ground points ----------------------------------------------------------------

enum class Kind { classic, simplex };

template <Kind kKind, class V>
inline V noise_at(V px, V py) {
    if constexpr (kKind == Kind::classic) return classic_noise(px, py);
    else return simplex_noise(px, py);
}

// u[j] = unit remap of the noise at ((x[j], z[j]) + offset) / scale, for j < count. With
// kOffset false the offset is not added at all (x / scale, as the rules without an offset
// field form it: x + 0 would turn -0 into +0).
template <Kind kKind, bool kOffset>
inline void unit_noise_block(const float* __restrict x, const float* __restrict z,
                             float* __restrict u, int32_t count, float offsetX, float offsetZ,
                             float scale) {
    int32_t j = 0;
#if defined(__AVX2__)
    const Lanes8 ox(offsetX), oz(offsetZ), s(scale);
    for (; count - j >= 8; j += 8) {
        Lanes8 px(_mm256_loadu_ps(x + j)), pz(_mm256_loadu_ps(z + j));
        if constexpr (kOffset) {
            px = px + ox;
            pz = pz + oz;
        }
        _mm256_storeu_ps(u + j, unit_remap(noise_at<kKind>(px / s, pz / s)).v);
    }
#else
    const Lanes4 ox(offsetX), oz(offsetZ), s(scale);
    for (; count - j >= 4; j += 4) {
        Lanes4 px(_mm_loadu_ps(x + j)), pz(_mm_loadu_ps(z + j));
        if constexpr (kOffset) {
            px = px + ox;
            pz = pz + oz;
        }
        _mm_storeu_ps(u + j, unit_remap(noise_at<kKind>(px / s, pz / s)).v);
    }
#endif
    for (; j < count; ++j) {
        float px = x[j], pz = z[j];
        if constexpr (kOffset) {
            px = px + offsetX;
            pz = pz + offsetZ;
        }
        u[j] = unit_remap(noise_at<kKind>(px / scale, pz / scale));
    }
}

}  // namespace noise
}  // namespace scatter::SCATTER_NS
