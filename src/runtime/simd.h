// The library's one SIMD layer. Every vector kernel is written once on these lane types and
// compiled for each build: 8 float lanes (32 byte lanes) in the wide build, 4 (16) in the
// baseline build. This header holds the vocabulary and what is written once over it; each
// instruction set's implementation of the same operations is a file of its own
// (runtime/simd_wide.h, runtime/simd_baseline.h), chosen here by the one feature test. Job
// sources test no instruction-set macro of their own.
//
// Every operation is plain IEEE float32 or exact integer arithmetic, the same lane by lane as
// the scalar code it replaces, so both builds give the same bits:
//   - compares are ordered (false when either side is NaN);
//   - min and max follow runtime/math.h (a NaN second operand yields the first);
//   - mul and add issue the instruction with `a` as its first operand, so with NaN in both
//     operands the result is quiet(a) on every path (the compiler may otherwise swap the
//     operands of a commutative operation, differently in each build);
//   - the other operators (+ - * / on lanes) are ordinary vector arithmetic: use them where
//     at most one operand can be NaN or where only a compare reads the result.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "runtime/build.h"
#include "scatter/abi.h"

// The one feature test: 1 in the wide build (AVX2), 0 in the baseline build (SSE2).
#if defined(__AVX2__)
#define SCATTER_SIMD_WIDE 1
#else
#define SCATTER_SIMD_WIDE 0
#endif

namespace scatter::SCATTER_NS::simd {

inline constexpr int32_t kLanes = SCATTER_SIMD_WIDE ? 8 : 4;  // float or int32 lanes
inline constexpr int32_t kByteLanes = 4 * kLanes;

// Lanes of float32, and of int32 (also the masks of float compares: 0 or all ones). Both are
// vector types with the usual operators; lane l is v[l].
typedef float Floats __attribute__((vector_size(kLanes * 4)));
typedef int32_t Ints __attribute__((vector_size(kLanes * 4)));
typedef uint32_t Uints __attribute__((vector_size(kLanes * 4)));  // for wrapping int arithmetic
// Lanes of bytes, kByteLanes of them, with the usual operators; masks are 0x00 or 0xFF per
// lane. The type is what a byte compare gives (signed char lanes under gcc, char under
// clang), so that a == b is Bytes again with either compiler.
typedef int8_t ByteLanes __attribute__((vector_size(kByteLanes)));
using Bytes = decltype(ByteLanes{} == 0);
inline constexpr uint32_t kAllByteLanes = uint32_t((uint64_t(1) << kByteLanes) - 1);
// Four lanes in both builds, for x, y, z (and a spare lane) of one point.
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

inline Floats as_floats(Ints v) { return __builtin_bit_cast(Floats, v); }
inline Ints as_ints(Floats v) { return __builtin_bit_cast(Ints, v); }
inline Bytes as_bytes(Ints v) { return __builtin_bit_cast(Bytes, v); }

// kLanes consecutive Float3 as three vectors of kLanes floats (load3, store3), taken as
// groups of four points per 128-bit half (floats 0..11, and 12..23 in the wide build), so
// that every shuffle stays inside a half. Per half, with points c0..c3:
//   part0 = c0.x c0.y c0.z c1.x,  part1 = c1.y c1.z c2.x c2.y,  part2 = c2.z c3.x c3.y c3.z.
template <class V>
struct Lanes3 {
    V part0, part1, part2;
};
using Float3s = Lanes3<Floats>;

// |x|, lane by lane (the sign bit cleared, NaN payloads kept).
inline Floats abs(Floats x) { return as_floats(as_ints(x) & 0x7FFFFFFF); }

// The build's register types, and the lane types' bits as them and back.
#if SCATTER_SIMD_WIDE
using Native = __m256;
using NativeInt = __m256i;
#else
using Native = __m128;
using NativeInt = __m128i;
#endif
inline Native native(Floats v) { return __builtin_bit_cast(Native, v); }
inline Floats floats(Native v) { return __builtin_bit_cast(Floats, v); }
inline NativeInt native(Ints v) { return __builtin_bit_cast(NativeInt, v); }
inline Ints ints(NativeInt v) { return __builtin_bit_cast(Ints, v); }
inline NativeInt native(Bytes v) { return __builtin_bit_cast(NativeInt, v); }
inline Bytes bytes(NativeInt v) { return __builtin_bit_cast(Bytes, v); }

}  // namespace scatter::SCATTER_NS::simd

// Each build's implementation of the same operations:
// splat, splat_int, load, store, greater, sqrt, select, bits; floor (exact: integers,
// infinities, quiet NaN and |x| >= 2^23 unchanged, a zero result with the sign of x),
// round_to_int, join_quads; mul and add issued in operand order; sqrt, bits, mul, add and
// select of Float4; the byte lanes' load, store, splat_bytes, select, bits, narrow,
// widen_bytes, store_bytes_where; stream; load3, store3, shuffle; load of int lanes.
#define SCATTER_SIMD_ISA
#if SCATTER_SIMD_WIDE
#include "runtime/simd_wide.h"
#else
#include "runtime/simd_baseline.h"
#endif
#undef SCATTER_SIMD_ISA

namespace scatter::SCATTER_NS::simd {

// The truncating conversion instruction on one float: NaN and values outside int32 give
// INT32_MIN (a C++ cast would be undefined there).
inline int32_t truncate(float x) { return _mm_cvttss_si32(_mm_set_ss(x)); }

// ---- Float lanes ----------------------------------------------------------------------------

// The one-float forms. select chooses on the bits with both sides computed, so the floor
// below has no branches (a noise evaluation takes some twenty floors of values whose signs
// and fractions no branch predictor can guess) and loops over selects vectorise.
inline float abs(float x) {
    return __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, x) & 0x7FFFFFFFu);
}
inline bool greater(float a, float b) { return a > b; }
inline float select(bool m, float a, float b) {
    const uint32_t mask = 0u - static_cast<uint32_t>(m);
    return __builtin_bit_cast(float, (__builtin_bit_cast(uint32_t, a) & mask) |
                                         (__builtin_bit_cast(uint32_t, b) & ~mask));
}
inline float floor(float x) {
    const bool small = abs(x) < 8388608.0f;
    const float xs = select(small, x, 0.0f);
    const float t = static_cast<float>(static_cast<int32_t>(xs));  // |xs| < 2^23: exact
    const float f = select(t > xs, t - 1.0f, t);
    const float signedF = __builtin_bit_cast(
        float, __builtin_bit_cast(uint32_t, f) | (__builtin_bit_cast(uint32_t, x) & 0x80000000u));
    return select(small, signedF, x);
}

// Generic kernels are written once over V = float (one evaluation) or V = Floats (kLanes side
// by side): these give the same operation on both.
template <class V>
inline V constant(float c) {
    if constexpr (sizeof(V) == sizeof(float))
        return c;
    else
        return splat(c);
}
// x and z of kLanes consecutive records of kStride floats each, x at float 0 of a record and
// z at float 2 (a WeightedPoint: kStride 6). Four floats of every record are read.
template <int kStride>
inline void load_xz(const float* p, Floats& x, Floats& z) {
    static_assert(kStride >= 4);
    const auto quad = [p](int first, bool wantZ) {
        const __m128 a0 = _mm_loadu_ps(p + (first + 0) * kStride);
        const __m128 a1 = _mm_loadu_ps(p + (first + 1) * kStride);
        const __m128 a2 = _mm_loadu_ps(p + (first + 2) * kStride);
        const __m128 a3 = _mm_loadu_ps(p + (first + 3) * kStride);
        return wantZ ? _mm_movelh_ps(_mm_unpackhi_ps(a0, a1), _mm_unpackhi_ps(a2, a3))
                     : _mm_movelh_ps(_mm_unpacklo_ps(a0, a1), _mm_unpacklo_ps(a2, a3));
    };
    join_quads(quad, x, z);
}

// Hint that the cache line at p is read soon.
inline void prefetch(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0); }

// NaN-aware min and max of runtime/math.h, lane by lane, for any float lane type:
// x where x < y (x > y) or y is NaN, else y.
// clang-format off
template <class V>
concept FloatLanes = requires(V v) { v[0]; } && sizeof(V) >= 16;
// clang-format on

template <FloatLanes V>
inline V min(V x, V y) {
    return ((x < y) | (y != y)) ? x : y;
}
template <FloatLanes V>
inline V max(V x, V y) {
    return ((x > y) | (y != y)) ? x : y;
}

// ---- Four lanes in both builds ----------------------------------------------------------------
//
// Float4 and Int4 are the baseline build's Floats and Ints; in the wide build they are the
// lower half of a register. Used for the x, y, z (and a spare) of one point, or four values
// side by side where the work comes in fours.
inline Float4 load4(const float* p) {
    Float4 v;
    __builtin_memcpy(&v, p, sizeof(v));
    return v;
}
inline void store4(float* p, Float4 v) { __builtin_memcpy(p, &v, sizeof(v)); }
inline Float4 splat4(float v) { return Float4{v, v, v, v}; }
// Two floats into lanes 0 and 1, lanes 2 and 3 zero; no alignment assumed.
inline Float4 load2(const float* p) {
    return __builtin_bit_cast(Float4, _mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(p)));
}
// Lanes 0 and 1 of a, then lanes 0 and 1 of b.
inline Float4 low_halves(Float4 a, Float4 b) { return __builtin_shufflevector(a, b, 0, 1, 4, 5); }
// The lanes of v in the order given: permute<2, 0, 1, 3>(v) = v2 v0 v1 v3.
template <int k0, int k1, int k2, int k3>
inline Float4 permute(Float4 v) {
    return __builtin_shufflevector(v, v, k0, k1, k2, k3);
}
// The x, y and z of three points a, b, c (each x, y, z, and a lane not read) as lanes 0..2
// of x, y and z; lane 3 is zero.
inline void transpose3(Float4 a, Float4 b, Float4 c, Float4& x, Float4& y, Float4& z) {
    const Float4 zero{};
    const Float4 ab_lo = __builtin_shufflevector(a, b, 0, 4, 1, 5);  // a.x b.x a.y b.y
    const Float4 c0_lo = __builtin_shufflevector(c, zero, 0, 4, 1, 5);
    const Float4 ab_hi = __builtin_shufflevector(a, b, 2, 6, 3, 7);  // a.z b.z . .
    const Float4 c0_hi = __builtin_shufflevector(c, zero, 2, 6, 3, 7);
    x = __builtin_shufflevector(ab_lo, c0_lo, 0, 1, 4, 5);
    y = __builtin_shufflevector(ab_lo, c0_lo, 2, 3, 6, 7);
    z = __builtin_shufflevector(ab_hi, c0_hi, 0, 1, 4, 5);
}

// ---- Streaming stores -------------------------------------------------------------------------
//
// A store that goes to memory without first reading its cache line, for outputs far larger
// than the last-level cache that no one reads back soon. p must be aligned to sizeof(Bytes).
// Streaming stores are weakly ordered: a worker issues store_fence() after its last one.
inline void store_fence() { _mm_sfence(); }
// Four bytes repeated over the lanes, the first in the lowest byte.
inline Bytes splat_word(uint32_t v) { return as_bytes(splat_int(static_cast<int32_t>(v))); }

// ---- Interleaved Float3 (Lanes3, above) -----------------------------------------------------

// x of the points, in point order.
inline Floats x_of(const Float3s& v) {
    const Floats u = shuffle<_MM_SHUFFLE(0, 1, 0, 2)>(v.part1, v.part2);  // c2.x . c3.x .
    return shuffle<_MM_SHUFFLE(2, 0, 3, 0)>(v.part0, u);
}
// z of the points, in point order.
inline Floats z_of(const Float3s& v) {
    const Floats w = shuffle<_MM_SHUFFLE(0, 1, 0, 2)>(v.part0, v.part1);  // c0.z . c1.z .
    return shuffle<_MM_SHUFFLE(3, 0, 2, 0)>(w, v.part2);
}

// A per-point lane value spread over the three components of each point, laid out as the
// parts of a Float3s.
// Works on float lanes and on their masks alike.
template <class V>
inline Lanes3<V> spread3(V v) {
    const Floats f = __builtin_bit_cast(Floats, v);
    const auto as_v = [](Floats a) { return __builtin_bit_cast(V, a); };
    return {as_v(shuffle<_MM_SHUFFLE(1, 0, 0, 0)>(f, f)),
            as_v(shuffle<_MM_SHUFFLE(2, 2, 1, 1)>(f, f)),
            as_v(shuffle<_MM_SHUFFLE(3, 3, 3, 2)>(f, f))};
}

// ==== Terrain kernels: int and four-lane loads, lane sums in lane order, a branch-free scalar
// truncation for loops the compiler vectorises. (One block, kept together.) ==================

// Four int lanes in both builds (a tail of a pixel's layers shorter than kLanes); the float
// forms load4, store4 and splat4 stand with Float4 above.
inline Int4 load4(const int32_t* p) {
    return __builtin_bit_cast(Int4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// acc + v[0] + v[1] + ... added one lane at a time in lane order, the running sum always the
// first operand: the same bits as the scalar loop over the same values.
template <FloatLanes V>
inline float add_lanes(float acc, V v) {
    constexpr int32_t n = int32_t(sizeof(V) / sizeof(float));
    for (int32_t l = 0; l < n; ++l) acc = add(acc, v[l]);
    return acc;
}

// to_int32(x) of runtime/math.h without the scalar conversion: truncation, INT32_MIN for NaN
// and for values outside int32.
inline int32_t to_int32_lanes(float x) {
    const bool inRange = (x >= -2147483648.0f) & (x < 2147483648.0f);
    const int32_t k = static_cast<int32_t>(select(inRange, x, 0.0f));
    const int32_t mask = -static_cast<int32_t>(inRange);
    return (k & mask) | (INT32_MIN & ~mask);
}

// ==== End of the terrain kernels' block =======================================================

}  // namespace scatter::SCATTER_NS::simd
