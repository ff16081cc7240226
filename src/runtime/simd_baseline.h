// The baseline build's SIMD layer: SSE2, 4 float lanes, 16 byte lanes.
// Included by runtime/simd.h only, after the lane types and their register types;
// runtime/simd_wide.h defines the same operations for the other build.
#pragma once

#ifndef SCATTER_SIMD_ISA
#error "include runtime/simd.h"
#endif

namespace scatter::SCATTER_NS::simd {

// ---- Float lanes ----------------------------------------------------------------------------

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

// floor(x), exactly, lane by lane (the contract stands in runtime/simd.h).
inline Floats floor(Floats x) {
    const Floats t = floats(_mm_cvtepi32_ps(_mm_cvttps_epi32(native(x))));
    const Floats f = t - as_floats(greater(t, x) & as_ints(splat(1.0f)));
    const Ints sign = splat_int(INT32_MIN);
    const Floats signedF = as_floats(as_ints(f) | (as_ints(x) & sign));
    const Ints small = greater(splat(8388608.0f), abs(x));
    return select(small, signedF, x);
}

// The rounding conversion, lane by lane: to nearest, ties to even (the control word's
// rounding); NaN and values beyond int32 give INT32_MIN.
inline Ints round_to_int(Floats x) {
    return ints(_mm_cvtps_epi32(native(x)));
}

// load_xz's lanes from its groups of four records, quad(first, wantZ).
template <class Quad>
inline void join_quads(Quad&& quad, Floats& x, Floats& z) {
    x = floats(quad(0, false));
    z = floats(quad(0, true));
}

// ---- First-operand-NaN arithmetic -----------------------------------------------------------

// One definition for each operation, scalar and lanes: `op` is the instruction's stem.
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
SCATTER_SIMD_IN_OPERAND_ORDER(mul, "mul")
SCATTER_SIMD_IN_OPERAND_ORDER(add, "add")
#undef SCATTER_SIMD_IN_OPERAND_ORDER

// ---- Four lanes -------------------------------------------------------------------------------

// Float4 and Int4 are Floats and Ints in this build: the float lanes' sqrt, bits, mul, add
// and select serve them.

// ---- Byte lanes, streaming stores, interleaved Float3, int lanes ------------------------------

inline Bytes load(const uint8_t* p) {
    return bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline void store(uint8_t* p, Bytes v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), native(v)); }
inline Bytes splat_bytes(uint8_t v) { return bytes(_mm_set1_epi8(static_cast<char>(v))); }
inline Bytes select(Bytes m, Bytes a, Bytes b) { return (m & a) | (~m & b); }
inline uint32_t bits(Bytes m) { return static_cast<uint32_t>(_mm_movemask_epi8(native(m))); }

inline Bytes narrow(Ints m0, Ints m1, Ints m2, Ints m3) {
    return bytes(_mm_packs_epi16(_mm_packs_epi32(native(m0), native(m1)),
                                 _mm_packs_epi32(native(m2), native(m3))));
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
    const Bytes fresh = select(bytes(mask), splat_bytes(value), bytes(old));
    word = _mm_cvtsi128_si32(native(fresh));
    __builtin_memcpy(p, &word, 4);
}
inline void stream(uint8_t* p, Bytes v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), native(v)); }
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
inline Ints load(const int32_t* p) {
    return ints(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace scatter::SCATTER_NS::simd
