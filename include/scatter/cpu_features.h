// The processor levels: the bits of the feature word, the level each set of features gives,
// and the level that selects the wide build (level 6; the baseline build runs below it).
// The library builds the feature word from CPUID and XGETBV (src/runtime/cpu_detect.h).
#pragma once

#include <cstdint>

namespace scatter::cpu {

// Bit positions in the feature word.
enum FeatureBit : uint32_t {
    kPopcnt = 1u << 2,
    kSse2 = 1u << 4,
    kSse3 = 1u << 5,
    kSse41 = 1u << 7,
    kSse42 = 1u << 8,
    kAvxUsable = 1u << 9,
    kAvx2 = 1u << 10,
    kFma = 1u << 14,
    kF16c = 1u << 15,
};

// The first row whose mask is fully present.
constexpr int level_from_features(uint32_t f) {
    constexpr uint32_t masks[] = {0xC7B4, 0x03B4, 0x01B4, 0x00B0, 0x0030, 0x0010};
    for (int i = 0; i < 6; ++i)
        if ((f & masks[i]) == masks[i]) return 6 - i;
    return 0;
}

// The wide build runs at level 6 (levels up to 9 would be accepted; detection gives at most 6).
constexpr bool selects_wide_build(int level) { return level >= 6 && level <= 9; }

}  // namespace scatter::cpu
