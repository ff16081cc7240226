// The shared random table and the draw rule every job uses for repeatable random values.
#pragma once

#include <cstdint>

#include "runtime/build.h"
#include "runtime/math.h"
#include "scatter/candidates.h"

namespace scatter::SCATTER_NS {

// Table index of cursor + k. For every non-negative value this is (cursor + k) mod 10000;
// a negative or overflowing sum is taken as its uint32 value, which keeps the index inside
// the table.
inline uint32_t random_index(int32_t cursor, int32_t k) {
    const uint32_t c = static_cast<uint32_t>(cursor) + static_cast<uint32_t>(k);
    return c % static_cast<uint32_t>(kRandomTableSize);
}

// The table entry as stored, not clamped (the transform rule draws raw values).
inline float raw_draw(const float* table, int32_t cursor, int32_t k) {
    return table[random_index(cursor, k)];
}

// The k-th random value of a candidate whose cursor is `cursor`, clamped to [0, 1] (NaN
// passes through).
inline float draw_random(const float* table, int32_t cursor, int32_t k) {
    return clamp01(table[random_index(cursor, k)]);
}

// The cursor after d draws.
inline int32_t advance_cursor(int32_t cursor, int32_t d) {
    return static_cast<int32_t>(static_cast<uint32_t>(cursor) + static_cast<uint32_t>(d));
}

}  // namespace scatter::SCATTER_NS
