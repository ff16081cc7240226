// Blocks of per-candidate bytes for the mask loops: 32 candidates at a time in the wide
// build, 16 in the baseline build. The loops scan `rejected` a block at a time, so a block
// of rejected candidates costs one load and one compare, and work on alive blocks is done
// with byte compares and selects. Every operation is exact (integer compares and ordered
// float compares), so both builds give the same bytes.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "runtime/build.h"

namespace scatter::SCATTER_NS::blocks {

#if defined(__AVX2__)

inline constexpr int32_t kWidth = 32;
using Bytes = __m256i;
inline constexpr uint32_t kAllLanes = 0xFFFFFFFFu;

inline Bytes load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store(uint8_t* p, Bytes v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline Bytes splat(uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
// 0xFF in each lane where a equals b.
inline Bytes equal(Bytes a, Bytes b) { return _mm256_cmpeq_epi8(a, b); }
inline Bytes and_not(Bytes m, Bytes a) { return _mm256_andnot_si256(m, a); }  // ~m & a
inline Bytes both(Bytes a, Bytes b) { return _mm256_and_si256(a, b); }
inline Bytes either(Bytes a, Bytes b) { return _mm256_or_si256(a, b); }
// Lane by lane: m ? a : b, for m lanes that are 0x00 or 0xFF.
inline Bytes select(Bytes m, Bytes a, Bytes b) { return _mm256_blendv_epi8(b, a, m); }
// Bit j set when lane j of m is 0xFF.
inline uint32_t lanes(Bytes m) { return static_cast<uint32_t>(_mm256_movemask_epi8(m)); }

using Floats = __m256;
inline Floats load_floats(const float* p) { return _mm256_loadu_ps(p); }
inline Floats splat_float(float v) { return _mm256_set1_ps(v); }
// Ordered compare: false when either side is NaN.
inline __m256i greater(Floats a, Floats b) {
    return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_GT_OQ));
}

// The byte masks of 32 float lane masks (each 0 or all ones), in candidate order.
inline Bytes narrow(__m256i m0, __m256i m1, __m256i m2, __m256i m3) {
    // The packs work within 128-bit halves; the permute puts the four quarters in order.
    const __m256i w01 = _mm256_packs_epi32(m0, m1);
    const __m256i w23 = _mm256_packs_epi32(m2, m3);
    const __m256i b = _mm256_packs_epi16(w01, w23);
    return _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}
inline constexpr int32_t kFloatsPerVector = 8;

#else

inline constexpr int32_t kWidth = 16;
using Bytes = __m128i;
inline constexpr uint32_t kAllLanes = 0xFFFFu;

inline Bytes load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, Bytes v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline Bytes splat(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
inline Bytes equal(Bytes a, Bytes b) { return _mm_cmpeq_epi8(a, b); }
inline Bytes and_not(Bytes m, Bytes a) { return _mm_andnot_si128(m, a); }
inline Bytes both(Bytes a, Bytes b) { return _mm_and_si128(a, b); }
inline Bytes either(Bytes a, Bytes b) { return _mm_or_si128(a, b); }
inline Bytes select(Bytes m, Bytes a, Bytes b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}
inline uint32_t lanes(Bytes m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); }

using Floats = __m128;
inline Floats load_floats(const float* p) { return _mm_loadu_ps(p); }
inline Floats splat_float(float v) { return _mm_set1_ps(v); }
inline __m128i greater(Floats a, Floats b) { return _mm_castps_si128(_mm_cmpgt_ps(a, b)); }

inline Bytes narrow(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
    return _mm_packs_epi16(_mm_packs_epi32(m0, m1), _mm_packs_epi32(m2, m3));
}
inline constexpr int32_t kFloatsPerVector = 4;

#endif

static_assert(kWidth == 4 * kFloatsPerVector);

// True when the kRunBlocks blocks at p hold only rejected candidates (every byte exactly 1):
// a compare and an and per block, one test for the run.
inline constexpr int32_t kRunBlocks = 8;
inline bool all_rejected_run(const uint8_t* p) {
    const Bytes one = splat(1);
    const auto on = [&](int32_t k) { return equal(load(p + k * kWidth), one); };
    const Bytes x = both(both(both(on(0), on(1)), both(on(2), on(3))),
                         both(both(on(4), on(5)), both(on(6), on(7))));
    return lanes(x) == kAllLanes;
}

// Calls work(i, r, dead) for every block [i, i + kWidth) of [begin, end) that holds an alive
// candidate, in increasing order, with r its rejected bytes and dead the lanes that hold 1.
// A block of rejected candidates costs one load and compare; a run of them is then passed
// over kRunBlocks blocks at a time. Returns where the whole blocks end: the caller finishes the
// range element by element from there.
template <class Work>
inline int32_t for_each_live_block(const uint8_t* rejected, int32_t begin, int32_t end,
                                   Work&& work) {
    const Bytes one = splat(1);
    int32_t i = begin;
    while (end - i >= kWidth) {
        const Bytes r = load(rejected + i);
        const Bytes dead = equal(r, one);
        if (lanes(dead) == kAllLanes) {
            i += kWidth;
            while (end - i >= kRunBlocks * kWidth && all_rejected_run(rejected + i))
                i += kRunBlocks * kWidth;
            continue;
        }
        work(i, r, dead);
        i += kWidth;
    }
    return i;
}

// Calls alive(i) for every i in [begin, end) whose rejected byte is not 1, in increasing
// order, for jobs whose per-candidate work stays scalar.
template <class Alive>
inline void for_each_alive(const uint8_t* rejected, int32_t begin, int32_t end, Alive&& alive) {
    int32_t i = for_each_live_block(rejected, begin, end, [&](int32_t base, Bytes, Bytes dead) {
        uint32_t live = ~lanes(dead) & kAllLanes;
        while (live != 0) {
            alive(base + __builtin_ctz(live));
            live &= live - 1;
        }
    });
    for (; i < end; ++i)
        if (rejected[i] != 1) alive(i);
}

}  // namespace scatter::SCATTER_NS::blocks
