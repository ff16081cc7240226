// Processor detection as the library performs it at initialisation: the raw CPUID and XGETBV
// answers, and the feature word built from them (its bits and the levels are in the contract
// header scatter/cpu_features.h). Plain code outside the per-build namespaces: initialisation
// runs before any build is chosen. Tests and the demo include it to report the level.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#endif

#include "scatter/cpu_features.h"

namespace scatter::cpu {

// The raw answers detection looks at.
struct CpuidWords {
    uint32_t maxBasicLeaf;
    uint32_t leaf1Ecx, leaf1Edx;
    uint32_t leaf7Ebx;  // leaf 7 sub-leaf 0; ignored when maxBasicLeaf < 7
    uint64_t xcr0;      // XGETBV(0); ignored unless OSXSAVE and AVX are both reported
};

constexpr uint32_t feature_word(const CpuidWords& w) {
    if (w.maxBasicLeaf == 0) return 0;
    uint32_t f = 0;
    const auto bit = [](uint32_t reg, int n) { return (reg >> n) & 1u; };
    if (bit(w.leaf1Ecx, 23)) f |= kPopcnt;
    if (bit(w.leaf1Edx, 26)) f |= kSse2;
    if (bit(w.leaf1Ecx, 0)) f |= kSse3;
    if (bit(w.leaf1Ecx, 19)) f |= kSse41;
    if (bit(w.leaf1Ecx, 20)) f |= kSse42;
    if (bit(w.leaf1Ecx, 12)) f |= kFma;
    if (bit(w.leaf1Ecx, 29)) f |= kF16c;
    if (bit(w.leaf1Ecx, 27) && bit(w.leaf1Ecx, 28) && ((w.xcr0 >> 1) & 1u) && ((w.xcr0 >> 2) & 1u))
        f |= kAvxUsable;
    if (w.maxBasicLeaf >= 7 && bit(w.leaf7Ebx, 5) && (f & kAvxUsable)) f |= kAvx2;
    return f;
}

#if defined(__x86_64__) || defined(_M_X64)
inline CpuidWords read_cpuid() {
    CpuidWords w{};
    uint32_t a, b, c, d;
    __cpuid(0, a, b, c, d);
    w.maxBasicLeaf = a;
    if (a == 0) return w;
    __cpuid(1, a, b, c, d);
    w.leaf1Ecx = c;
    w.leaf1Edx = d;
    if (((c >> 27) & 1u) && ((c >> 28) & 1u)) {
        uint32_t lo, hi;
        // xgetbv, spelled as bytes so no XSAVE target flag is needed.
        __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
        w.xcr0 = (uint64_t(hi) << 32) | lo;
    }
    if (w.maxBasicLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        w.leaf7Ebx = b;
    }
    return w;
}
#endif

}  // namespace scatter::cpu
