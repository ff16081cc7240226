// A predicate over a block of up to 64 records as a bit mask, for the jobs that list or keep
// the records that pass: they store the set bits in order, with no branch on record data.
#pragma once

#include <cstdint>

#include "runtime/build.h"
#include "runtime/simd.h"

namespace scatter::SCATTER_NS {

// Bit b set when pass(b) holds, for b < block (at most 64). The predicate is stored as one
// byte per record and the bytes are packed a vector at a time, so no dependency chain runs
// through the mask.
template <class Pass>
inline uint64_t pass_mask(uint32_t block, Pass&& pass) {
    using namespace simd;
    alignas(32) uint8_t keep[64] = {};
    for (uint32_t b = 0; b < block; ++b) keep[b] = uint8_t(pass(b));
    const Bytes one = splat_bytes(1);
    uint64_t mask = 0;
    for (int32_t q = 0; q < 64; q += kByteLanes)
        mask |= uint64_t(bits(load(keep + q) == one)) << q;
    return mask;
}

// Index of the lowest set bit of a non-zero mask.
inline int32_t lowest_bit(uint64_t mask) { return __builtin_ctzll(mask); }

}  // namespace scatter::SCATTER_NS
