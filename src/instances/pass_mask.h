// A predicate over a block of up to 64 records as a bit mask, for the jobs that list or keep
// the records that pass: they store the set bits in order, with no branch on record data.
#pragma once

#include <cstdint>
#include <immintrin.h>

#include "runtime/build.h"

namespace scatter::SCATTER_NS {

// Bit b set when pass(b) holds, for b < block (at most 64). The predicate is stored as one
// byte per record and the bytes are packed with movemask, so no dependency chain runs through
// the mask.
template <class Pass>
inline uint64_t pass_mask(uint32_t block, Pass&& pass) {
    alignas(16) uint8_t keep[64] = {};
    for (uint32_t b = 0; b < block; ++b) keep[b] = uint8_t(pass(b));
    uint64_t mask = 0;
    for (int q = 0; q < 4; ++q) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(keep + 16 * q));
        const uint32_t bits = uint32_t(_mm_movemask_epi8(_mm_sub_epi8(_mm_setzero_si128(), v)));
        mask |= uint64_t(bits) << (16 * q);
    }
    return mask;
}

// Index of the lowest set bit of a non-zero mask.
inline int32_t lowest_bit(uint64_t mask) { return __builtin_ctzll(mask); }

}  // namespace scatter::SCATTER_NS
