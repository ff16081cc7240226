// The library's one SIMD layer. Every vector kernel is written once on these lane types and
// compiled for each build: 8 float lanes (32 byte lanes) in the wide build, 4 (16) in the
// baseline build. This header is the only place that names an instruction set; job sources
// test no instruction-set macro of their own.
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
// Four lanes in both builds, for x, y, z (and a spare lane) of one point.
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

#if SCATTER_SIMD_WIDE
using Native = __m256;
using NativeInt = __m256i;
#else
using Native = __m128;
using NativeInt = __m128i;
#endif
// Byte lanes (masks are 0x00 or 0xFF per lane).
using Bytes = NativeInt;
inline constexpr uint32_t kAllByteLanes = SCATTER_SIMD_WIDE ? 0xFFFFFFFFu : 0xFFFFu;

inline Native native(Floats v) { return __builtin_bit_cast(Native, v); }
inline Floats floats(Native v) { return __builtin_bit_cast(Floats, v); }
inline NativeInt native(Ints v) { return __builtin_bit_cast(NativeInt, v); }
inline Ints ints(NativeInt v) { return __builtin_bit_cast(Ints, v); }
inline Floats as_floats(Ints v) { return __builtin_bit_cast(Floats, v); }
inline Ints as_ints(Floats v) { return __builtin_bit_cast(Ints, v); }

// The truncating conversion instruction on one float: NaN and values outside int32 give
// INT32_MIN (a C++ cast would be undefined there).
inline int32_t truncate(float x) { return _mm_cvttss_si32(_mm_set_ss(x)); }

// ---- Float lanes ----------------------------------------------------------------------------

#if SCATTER_SIMD_WIDE
inline Floats splat(float v) { return floats(_mm256_set1_ps(v)); }
inline Ints splat_int(int32_t v) { return ints(_mm256_set1_epi32(v)); }
inline Floats load(const float* p) { return floats(_mm256_loadu_ps(p)); }
inline void store(float* p, Floats v) { _mm256_storeu_ps(p, native(v)); }
// a > b, ordered.
inline Ints greater(Floats a, Floats b) {
    return as_ints(floats(_mm256_cmp_ps(native(a), native(b), _CMP_GT_OQ)));
}
inline Floats sqrt(Floats v) { return floats(_mm256_sqrt_ps(native(v))); }
// Lane by lane: m ? a : b, for m lanes that are 0 or all ones.
inline Floats select(Ints m, Floats a, Floats b) {
    return floats(_mm256_blendv_ps(native(b), native(a), native(as_floats(m))));
}
// Bit l set when lane l of m has its top bit set.
inline uint32_t bits(Ints m) {
    return static_cast<uint32_t>(_mm256_movemask_ps(native(as_floats(m))));
}
#else
inline Floats splat(float v) { return floats(_mm_set1_ps(v)); }
inline Ints splat_int(int32_t v) { return ints(_mm_set1_epi32(v)); }
inline Floats load(const float* p) { return floats(_mm_loadu_ps(p)); }
inline void store(float* p, Floats v) { _mm_storeu_ps(p, native(v)); }
inline Ints greater(Floats a, Floats b) {
    return as_ints(floats(_mm_cmpgt_ps(native(a), native(b))));
}
inline Floats sqrt(Floats v) { return floats(_mm_sqrt_ps(native(v))); }
inline Floats select(Ints m, Floats a, Floats b) {
    return as_floats((m & as_ints(a)) | (~m & as_ints(b)));
}
inline uint32_t bits(Ints m) {
    return static_cast<uint32_t>(_mm_movemask_ps(native(as_floats(m))));
}
#endif

// |x|, lane by lane (the sign bit cleared, NaN payloads kept).
inline Floats abs(Floats x) { return as_floats(as_ints(x) & 0x7FFFFFFF); }

// floor(x), exactly, lane by lane: integers, infinities, quiet NaN and |x| >= 2^23 unchanged,
// and a zero result with the sign of x (as every floor result has it). The wide build has
// the rounding instruction; the baseline build truncates, steps down where that went up,
// puts back the sign of x, and keeps x itself where |x| >= 2^23 (the truncation gives junk
// there).
inline Floats floor(Floats x) {
#if SCATTER_SIMD_WIDE
    return floats(_mm256_round_ps(native(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
#else
    const Floats t = floats(_mm_cvtepi32_ps(_mm_cvttps_epi32(native(x))));
    const Floats f = t - as_floats(greater(t, x) & as_ints(splat(1.0f)));
    const Ints sign = splat_int(INT32_MIN);
    const Floats signedF = as_floats(as_ints(f) | (as_ints(x) & sign));
    const Ints small = greater(splat(8388608.0f), abs(x));
    return select(small, signedF, x);
#endif
}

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

// The rounding conversion, lane by lane: to nearest, ties to even (the control word's
// rounding); NaN and values beyond int32 give INT32_MIN.
inline Ints round_to_int(Floats x) {
#if SCATTER_SIMD_WIDE
    return ints(_mm256_cvtps_epi32(native(x)));
#else
    return ints(_mm_cvtps_epi32(native(x)));
#endif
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
#if SCATTER_SIMD_WIDE
    x = floats(_mm256_set_m128(quad(4, false), quad(0, false)));
    z = floats(_mm256_set_m128(quad(4, true), quad(0, true)));
#else
    x = floats(quad(0, false));
    z = floats(quad(0, true));
#endif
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

// ---- First-operand-NaN arithmetic -----------------------------------------------------------

// One definition for each operation, scalar and lanes: `op` is the instruction's stem.
#if SCATTER_SIMD_WIDE
#define SCATTER_SIMD_IN_OPERAND_ORDER(name, op)                                     \
    inline float name(float a, float b) {                                           \
        float r;                                                                    \
        __asm__("v" op "ss %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));                 \
        return r;                                                                   \
    }                                                                               \
    inline Floats name(Floats a, Floats b) {                                        \
        Native r;                                                                   \
        __asm__("v" op "ps %2, %1, %0" : "=x"(r) : "x"(native(a)), "x"(native(b))); \
        return floats(r);                                                           \
    }
#else
#define SCATTER_SIMD_IN_OPERAND_ORDER(name, op)             \
    inline float name(float a, float b) {                   \
        __asm__(op "ss %1, %0" : "+x"(a) : "x"(b));         \
        return a;                                           \
    }                                                       \
    inline Floats name(Floats a, Floats b) {                \
        Native r = native(a);                               \
        __asm__(op "ps %1, %0" : "+x"(r) : "x"(native(b))); \
        return floats(r);                                   \
    }
#endif
SCATTER_SIMD_IN_OPERAND_ORDER(mul, "mul")
SCATTER_SIMD_IN_OPERAND_ORDER(add, "add")
#undef SCATTER_SIMD_IN_OPERAND_ORDER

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
#if SCATTER_SIMD_WIDE
inline Float4 sqrt(Float4 v) { return _mm_sqrt_ps(v); }
inline uint32_t bits(Int4 m) {
    return static_cast<uint32_t>(_mm_movemask_ps(__builtin_bit_cast(__m128, m)));
}
inline Float4 mul(Float4 a, Float4 b) {
    Float4 r;
    __asm__("vmulps %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}
inline Float4 add(Float4 a, Float4 b) {
    Float4 r;
    __asm__("vaddps %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}
#endif

// ---- Byte lanes -------------------------------------------------------------------------------

#if SCATTER_SIMD_WIDE
inline Bytes load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store(uint8_t* p, Bytes v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline Bytes splat_bytes(uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
// 0xFF in each lane where a equals b.
inline Bytes equal(Bytes a, Bytes b) { return _mm256_cmpeq_epi8(a, b); }
inline Bytes and_not(Bytes m, Bytes a) { return _mm256_andnot_si256(m, a); }  // ~m & a
inline Bytes both(Bytes a, Bytes b) { return _mm256_and_si256(a, b); }
inline Bytes either(Bytes a, Bytes b) { return _mm256_or_si256(a, b); }
inline Bytes select(Bytes m, Bytes a, Bytes b) { return _mm256_blendv_epi8(b, a, m); }
inline uint32_t bits(Bytes m) { return static_cast<uint32_t>(_mm256_movemask_epi8(m)); }

// The byte masks of 4 * kLanes float lane masks, in lane order.
inline Bytes narrow(Ints m0, Ints m1, Ints m2, Ints m3) {
    // The packs work within 128-bit halves; the permute puts the four quarters in order.
    const __m256i w01 = _mm256_packs_epi32(native(m0), native(m1));
    const __m256i w23 = _mm256_packs_epi32(native(m2), native(m3));
    const __m256i b = _mm256_packs_epi16(w01, w23);
    return _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// kLanes bytes at p, zero-extended into int lanes.
inline Ints widen_bytes(const uint8_t* p) {
    return ints(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
// The kLanes bytes at p: value where lane l of m is set, unchanged elsewhere.
inline void store_bytes_where(uint8_t* p, Ints m, uint8_t value) {
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(native(m)), _mm256_extractf128_si256(native(m), 1));
    const __m128i mask = _mm_packs_epi16(words, words);  // low 8 bytes: 0xFF or 0
    __m128i* at = reinterpret_cast<__m128i*>(p);
    const __m128i old = _mm_loadl_epi64(at);
    _mm_storel_epi64(at, _mm_blendv_epi8(old, _mm_set1_epi8(static_cast<char>(value)), mask));
}
#else
inline Bytes load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, Bytes v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline Bytes splat_bytes(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
inline Bytes equal(Bytes a, Bytes b) { return _mm_cmpeq_epi8(a, b); }
inline Bytes and_not(Bytes m, Bytes a) { return _mm_andnot_si128(m, a); }
inline Bytes both(Bytes a, Bytes b) { return _mm_and_si128(a, b); }
inline Bytes either(Bytes a, Bytes b) { return _mm_or_si128(a, b); }
inline Bytes select(Bytes m, Bytes a, Bytes b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}
inline uint32_t bits(Bytes m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); }

inline Bytes narrow(Ints m0, Ints m1, Ints m2, Ints m3) {
    return _mm_packs_epi16(_mm_packs_epi32(native(m0), native(m1)),
                           _mm_packs_epi32(native(m2), native(m3)));
}

inline Ints widen_bytes(const uint8_t* p) {
    int32_t word;
    __builtin_memcpy(&word, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_cvtsi32_si128(word);
    return ints(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
}
inline void store_bytes_where(uint8_t* p, Ints m, uint8_t value) {
    const __m128i words = _mm_packs_epi32(native(m), native(m));
    const __m128i mask = _mm_packs_epi16(words, words);  // low 4 bytes: 0xFF or 0
    int32_t word;
    __builtin_memcpy(&word, p, 4);
    const __m128i old = _mm_cvtsi32_si128(word);
    const __m128i fresh = select(mask, _mm_set1_epi8(static_cast<char>(value)), old);
    word = _mm_cvtsi128_si32(fresh);
    __builtin_memcpy(p, &word, 4);
}
#endif

// ---- Streaming stores -------------------------------------------------------------------------
//
// A store that goes to memory without first reading its cache line, for outputs far larger
// than the last-level cache that no one reads back soon. p must be aligned to sizeof(Bytes).
// Streaming stores are weakly ordered: a worker issues store_fence() after its last one.
#if SCATTER_SIMD_WIDE
inline void stream(uint8_t* p, Bytes v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
#else
inline void stream(uint8_t* p, Bytes v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
#endif
inline void store_fence() { _mm_sfence(); }
// Four bytes repeated over the lanes, the first in the lowest byte.
inline Bytes splat_word(uint32_t v) { return native(splat_int(static_cast<int32_t>(v))); }

// ---- Interleaved Float3 ---------------------------------------------------------------------
//
// kLanes consecutive Float3 as three vectors of kLanes floats, taken as groups of four points
// per 128-bit half (floats 0..11, and 12..23 in the wide build), so that every shuffle stays
// inside a half. Per half, with points c0..c3:
//   part0 = c0.x c0.y c0.z c1.x,  part1 = c1.y c1.z c2.x c2.y,  part2 = c2.z c3.x c3.y c3.z.
template <class V>
struct Lanes3 {
    V part0, part1, part2;
};
using Float3s = Lanes3<Floats>;

#if SCATTER_SIMD_WIDE
inline Float3s load3(const Float3* p) {
    const float* f = &p->x;
    auto lanes = [f](int lo, int hi) {
        return floats(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(f + lo)),
                                           _mm_loadu_ps(f + hi), 1));
    };
    return {lanes(0, 12), lanes(4, 16), lanes(8, 20)};
}

inline void store3(Float3* p, const Float3s& v) {
    float* f = &p->x;
    _mm_storeu_ps(f + 0, _mm256_castps256_ps128(native(v.part0)));
    _mm_storeu_ps(f + 12, _mm256_extractf128_ps(native(v.part0), 1));
    _mm_storeu_ps(f + 4, _mm256_castps256_ps128(native(v.part1)));
    _mm_storeu_ps(f + 16, _mm256_extractf128_ps(native(v.part1), 1));
    _mm_storeu_ps(f + 8, _mm256_castps256_ps128(native(v.part2)));
    _mm_storeu_ps(f + 20, _mm256_extractf128_ps(native(v.part2), 1));
}
// Within each 128-bit half: two lanes of a, then two of b, chosen by kImm.
template <int kImm>
inline Floats shuffle(Floats a, Floats b) {
    return floats(_mm256_shuffle_ps(native(a), native(b), kImm));
}
#else
inline Float3s load3(const Float3* p) {
    const float* f = &p->x;
    return {load(f), load(f + 4), load(f + 8)};
}

inline void store3(Float3* p, const Float3s& v) {
    float* f = &p->x;
    store(f, v.part0);
    store(f + 4, v.part1);
    store(f + 8, v.part2);
}
template <int kImm>
inline Floats shuffle(Floats a, Floats b) {
    return floats(_mm_shuffle_ps(native(a), native(b), kImm));
}
#endif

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

#if SCATTER_SIMD_WIDE
inline Ints load(const int32_t* p) {
    return ints(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
#else
inline Ints load(const int32_t* p) {
    return ints(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
#endif
// Four int lanes in both builds (a tail of a pixel's layers shorter than kLanes); the float
// forms load4, store4 and splat4 stand with Float4 above.
inline Int4 load4(const int32_t* p) {
    return __builtin_bit_cast(Int4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
#if SCATTER_SIMD_WIDE  // in the baseline build Float4 is Floats, whose select stands above
inline Float4 select(Int4 m, Float4 a, Float4 b) {
    return __builtin_bit_cast(
        Float4, _mm_blendv_ps(__builtin_bit_cast(__m128, b), __builtin_bit_cast(__m128, a),
                              __builtin_bit_cast(__m128, m)));
}
#endif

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
