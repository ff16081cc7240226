// Float bit patterns for tests: the special values and the bits of a float, so that a test
// can say which NaN or which zero it expects.
#pragma once

#include <bit>
#include <cstdint>

namespace scatter::test {

inline constexpr float kNaN = __builtin_nanf("");  // the default quiet NaN, 0x7FC00000
inline constexpr float kInf = __builtin_inff();

constexpr uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }
constexpr float from_bits(uint32_t b) { return std::bit_cast<float>(b); }

}  // namespace scatter::test
