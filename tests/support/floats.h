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

// Which of two NaN operands a job's plain float arithmetic passes on follows the operand order
// the compiler emits, which the written order does not bind (it treats + and × as
// commutative). The shipped builds keep the written order where the NaN fixtures check it; the
// ThreadSanitizer build's instrumented code does not always, so those fixtures skip it until
// the arithmetic goes through operand-order helpers.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kOperandOrderFollowsTheSource = false;
#else
inline constexpr bool kOperandOrderFollowsTheSource = true;
#endif

}  // namespace scatter::test
