// The three exports that are plain functions rather than jobs.
#pragma once

#include <cstdint>

#include "runtime/build.h"

namespace scatter::SCATTER_NS {
uint32_t ReadControlWord();             // the current MXCSR
void WriteControlWord(uint32_t value);  // loads MXCSR
int32_t ConstantTrueProbe();            // 1
}  // namespace scatter::SCATTER_NS
