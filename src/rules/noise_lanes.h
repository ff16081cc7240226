// The noise functions of rules/noise.h over a block of ground points, as the noise rules share
// it: noise input, noise and unit remap. The points go simd::kLanes at a time through the
// lane form of the noise (eight in the wide build, four in the baseline build; an evaluation
// is a long chain of dependent operations, and chains side by side keep the processor busy
// where one alone would wait on each step), and the last few one at a time. Both forms run
// the same steps in the same order, so they give the same bits.
#pragma once

#include <cstdint>

#include "rules/noise.h"
#include "runtime/build.h"
#include "runtime/simd.h"

namespace scatter::SCATTER_NS {
namespace noise {

// ---- Blocks of ground points ----------------------------------------------------------------

enum class Kind { classic, simplex };

template <Kind kKind, class V>
inline V noise_at(V px, V py) {
    if constexpr (kKind == Kind::classic)
        return classic_noise(px, py);
    else
        return simplex_noise(px, py);
}

// u[j] = unit remap of the noise at ((x[j], z[j]) + offset) / scale, for j < count. With
// kOffset false the offset is not added at all (x / scale, as the rules without an offset
// field form it: x + 0 would turn -0 into +0).
template <Kind kKind, bool kOffset>
inline void unit_noise_block(const float* __restrict x, const float* __restrict z,
                             float* __restrict u, int32_t count, float offsetX, float offsetZ,
                             float scale) {
    int32_t j = 0;
    const simd::Floats ox = simd::splat(offsetX), oz = simd::splat(offsetZ), s = simd::splat(scale);
    for (; count - j >= simd::kLanes; j += simd::kLanes) {
        simd::Floats px = simd::load(x + j), pz = simd::load(z + j);
        if constexpr (kOffset) {
            px = px + ox;
            pz = pz + oz;
        }
        simd::store(u + j, unit_remap(noise_at<kKind>(px / s, pz / s)));
    }
    for (; j < count; ++j) {
        float px = x[j], pz = z[j];
        if constexpr (kOffset) {
            px = px + offsetX;
            pz = pz + offsetZ;
        }
        u[j] = unit_remap(noise_at<kKind>(px / scale, pz / scale));
    }
}

}  // namespace noise
}  // namespace scatter::SCATTER_NS
