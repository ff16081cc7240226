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
#define SCATTER_SIMD_IN_OPERAND_ORDER(name, op)                                  \
    inline float name(float a, float b) {                                        \
        float r;                                                                 \
        __asm__("v" op "ss %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));              \
        return r;                                                                \
    }                                                                            \
    inline Floats name(Floats a, Floats b) {                                     \
        Native r;                                                                \
        __asm__("v" op "ps %2, %1, %0" : "=x"(r) : "x"(native(a)), "x"(native(b))); \
        return floats(r);                                                        \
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

// ==== Terrain kernels: int and four-lane loads, lane sums in lane order, branch-free scalar
// floor and truncation for loops the compiler vectorises. (One block, kept together.) ========

#if SCATTER_SIMD_WIDE
inline Ints load(const int32_t* p) {
    return ints(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
#else
inline Ints load(const int32_t* p) {
    return ints(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
#endif
// Four lanes in both builds (a tail of a pixel's layers shorter than kLanes).
inline Float4 load4(const float* p) { return __builtin_bit_cast(Float4, _mm_loadu_ps(p)); }
inline void store4(float* p, Float4 v) { _mm_storeu_ps(p, __builtin_bit_cast(__m128, v)); }
inline Int4 load4(const int32_t* p) {
    return __builtin_bit_cast(Int4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline Float4 splat4(float v) { return __builtin_bit_cast(Float4, _mm_set1_ps(v)); }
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

// c ? a : b chosen on the bits, both sides computed (a conditional would keep one side under
// a branch and the loop scalar).
inline float pick_bits(bool c, float a, float b) {
    const uint32_t mask = 0u - static_cast<uint32_t>(c);
    return __builtin_bit_cast(float, (__builtin_bit_cast(uint32_t, a) & mask) |
                                         (__builtin_bit_cast(uint32_t, b) & ~mask));
}

// floor(x) of runtime/math.h without branches or the scalar conversion, for loops that the
// compiler vectorises: |x| >= 2^23, infinities and NaN unchanged, a zero result keeps the sign
// of x.
inline float floor_lanes(float x) {
    const uint32_t bits = __builtin_bit_cast(uint32_t, x);
    const bool small = __builtin_bit_cast(float, bits & 0x7FFFFFFFu) < 8388608.0f;
    const float s = pick_bits(small, x, 0.0f);
    float t = static_cast<float>(static_cast<int32_t>(s));  // |s| < 2^23: well defined
    t = pick_bits(t > s, t - 1.0f, t);
    t = pick_bits(t == 0.0f, __builtin_bit_cast(float, bits & 0x80000000u), t);
    return pick_bits(small, t, x);
}

// to_int32(x) of runtime/math.h without the scalar conversion: truncation, INT32_MIN for NaN
// and for values outside int32.
inline int32_t to_int32_lanes(float x) {
    const bool inRange = (x >= -2147483648.0f) & (x < 2147483648.0f);
    const int32_t k = static_cast<int32_t>(pick_bits(inRange, x, 0.0f));
    const int32_t mask = -static_cast<int32_t>(inRange);
    return (k & mask) | (INT32_MIN & ~mask);
}

// ==== End of the terrain kernels' block =======================================================

}  // namespace scatter::SCATTER_NS::simd
