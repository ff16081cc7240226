/*
 * Reads and loads the SSE control register, which is per thread.
 */
#include "runtime/control_word.h"

#include <immintrin.h>

namespace scatter::SCATTER_NS {
uint32_t ReadControlWord() { return _mm_getcsr(); }
// Setting a reserved bit faults.
void WriteControlWord(uint32_t value) { _mm_setcsr(value); }
int32_t ConstantTrueProbe() { return 1; }
}  // namespace scatter::SCATTER_NS
