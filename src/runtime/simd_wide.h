// The wide build's SIMD layer: AVX2, 8 float lanes, 32 byte lanes.
// Included by runtime/simd.h only, after the lane types and their register types;
// runtime/simd_baseline.h defines the same operations for the other build.
#pragma once

#ifndef SCATTER_SIMD_ISA
#error "include runtime/simd.h"
#endif

namespace scatter::SCATTER_NS::simd {

// ---- Float lanes ----------------------------------------------------------------------------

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

// floor(x), exactly, lane by lane (the contract stands in runtime/simd.h).
inline Floats floor(Floats x) {
    return floats(_mm256_round_ps(native(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}

// The rounding conversion, lane by lane: to nearest, ties to even (the control word's
// rounding); NaN and values beyond int32 give INT32_MIN.
inline Ints round_to_int(Floats x) {
    return ints(_mm256_cvtps_epi32(native(x)));
}

// load_xz's lanes from its groups of four records, quad(first, wantZ).
template <class Quad>
inline void join_quads(Quad&& quad, Floats& x, Floats& z) {
    x = floats(_mm256_set_m128(quad(4, false), quad(0, false)));
    z = floats(_mm256_set_m128(quad(4, true), quad(0, true)));
}

// ---- First-operand-NaN arithmetic -----------------------------------------------------------

// One definition for each operation, scalar, lanes and four lanes: `op` is the instruction's
// stem.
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
    }                                                                               \
    inline Float4 name(Float4 a, Float4 b) {                                        \
        Float4 r;                                                                   \
        __asm__("v" op "ps %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));                 \
        return r;                                                                   \
    }
SCATTER_SIMD_IN_OPERAND_ORDER(mul, "mul")
SCATTER_SIMD_IN_OPERAND_ORDER(add, "add")
#undef SCATTER_SIMD_IN_OPERAND_ORDER

// ---- Four lanes -------------------------------------------------------------------------------

inline Float4 sqrt(Float4 v) { return _mm_sqrt_ps(v); }
inline uint32_t bits(Int4 m) {
    return static_cast<uint32_t>(_mm_movemask_ps(__builtin_bit_cast(__m128, m)));
}

// ---- Byte lanes, streaming stores, interleaved Float3, int lanes ------------------------------

inline Bytes load(const uint8_t* p) {
    return bytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
inline void store(uint8_t* p, Bytes v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), native(v));
}
inline Bytes splat_bytes(uint8_t v) { return bytes(_mm256_set1_epi8(static_cast<char>(v))); }
inline Bytes select(Bytes m, Bytes a, Bytes b) {
    return bytes(_mm256_blendv_epi8(native(b), native(a), native(m)));
}
inline uint32_t bits(Bytes m) { return static_cast<uint32_t>(_mm256_movemask_epi8(native(m))); }

// The byte masks of 4 * kLanes float lane masks, in lane order.
inline Bytes narrow(Ints m0, Ints m1, Ints m2, Ints m3) {
    // The packs work within 128-bit halves; the permute puts the four quarters in order.
    const __m256i w01 = _mm256_packs_epi32(native(m0), native(m1));
    const __m256i w23 = _mm256_packs_epi32(native(m2), native(m3));
    const __m256i b = _mm256_packs_epi16(w01, w23);
    return bytes(_mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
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
inline void stream(uint8_t* p, Bytes v) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), native(v));
}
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
inline Ints load(const int32_t* p) {
    return ints(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
inline Float4 select(Int4 m, Float4 a, Float4 b) {
    return __builtin_bit_cast(
        Float4, _mm_blendv_ps(__builtin_bit_cast(__m128, b), __builtin_bit_cast(__m128, a),
                              __builtin_bit_cast(__m128, m)));
}

}  // namespace scatter::SCATTER_NS::simd
