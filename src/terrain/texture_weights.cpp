// Texture weight maps: WeightBlendJob blends a second map in by a per-pixel mask,
// LockedWeightNormalizeJob and WeightNormalizeJob restore each pixel's sum. The two
// normalisations are range-unit jobs: the host hands out ranges of exactly one pixel's
// layers, so layer k of the pixel is weights[begin + k] and no two workers share a pixel.
//
// Sums and products whose two operands may both be NaN are issued in the order written (the
// toolkit's add and mul), so the NaN that is stored is the same in both builds. The two
// normalisations work on a pixel's layers kLanes at a time (a shorter tail four at a time,
// then one by one): the selects, compares and divides lane by lane, each sum still added
// lane after lane in layer order.
#include "rules/toolkit.h"
#include "runtime/simd.h"
#include "runtime/job.h"
#include "scatter/texture_weights.h"

namespace scatter::SCATTER_NS {

void WeightBlendJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<WeightBlendRecord>(record);
    float* weights = job.weights.data;
    const float* newWeights = job.newWeights.data;
    const float* mask = job.mask.data;
    const int64_t maskLength = job.mask.length;
    const int32_t rows = job.mapRows;
    const int32_t columns = job.mapColumns;
    const int32_t layers = job.layerCount;
    // A divisor below 1 gives no pixel: nothing is written.
    const bool usable = rows >= 1 && columns >= 1 && layers >= 1;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        if (!usable) return;
        // The indices of one pixel share its mask entry: the division is done once a pixel.
        int32_t i = begin;
        while (i < end) {
            const int32_t f = i / layers;
            const int64_t pixelEnd = int64_t(f) * layers + layers;
            const int32_t stop = pixelEnd < end ? int32_t(pixelEnd) : end;
            const int32_t col = f % columns;
            const int32_t row = (f / columns) % rows;
            // The row stride is mapRows; for a map with more rows than columns the index can
            // pass the mask, and such a pixel keeps its weights.
            const int64_t m = int64_t(col) + int64_t(row) * rows;
            if (m < maskLength) {
                const float w = mask[m];
                const float keep = 1.0f - w;
                for (int32_t k = i; k < stop; ++k)
                    weights[k] = add(mul(w, newWeights[k]), mul(keep, weights[k]));
            }
            i = stop;
        }
    });
}

namespace {

// Every weight of the pixel 0, then the fallback layer's 1 when it is one of the pixel's
// layers (a fallback outside them would write into another pixel).
inline void reset_to_fallback(float* pixel, int32_t layers, int32_t fallback) {
    for (int32_t k = 0; k < layers; ++k) pixel[k] = 0.0f;
    if (fallback >= 0 && fallback < layers) pixel[fallback] = 1.0f;
}

}  // namespace

void LockedWeightNormalizeJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    using simd::kLanes;
    const auto& job = record_of<LockedWeightNormalizeRecord>(record);
    float* weights = job.weights.data;
    const int32_t* normalized = job.normalizedLayers.data;
    const int32_t* locked = job.lockedLayers.data;
    const int32_t fallback = job.fallbackLayer;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        float* pixel = weights + begin;
        const int32_t layers = end - begin;
        // A layer outside a sum adds -0, which leaves every sum as it was (-0 + -0 is -0,
        // +0 + -0 is +0, a NaN keeps its bits), so the sums need no branch.
        float lockedSum = 0.0f;
        float freeSum = 0.0f;
        int32_t k = 0;
        for (; k + kLanes <= layers; k += kLanes) {
            const simd::Floats w = simd::load(pixel + k);
            const simd::Floats none = simd::splat(-0.0f);
            lockedSum =
                simd::add_lanes(lockedSum, simd::select(simd::load(locked + k) == 1, w, none));
            freeSum =
                simd::add_lanes(freeSum, simd::select(simd::load(normalized + k) == 1, w, none));
        }
        if (kLanes > 4 && k + 4 <= layers) {
            const simd::Float4 w = simd::load4(pixel + k);
            const simd::Float4 none = simd::splat4(-0.0f);
            lockedSum =
                simd::add_lanes(lockedSum, simd::select(simd::load4(locked + k) == 1, w, none));
            freeSum =
                simd::add_lanes(freeSum, simd::select(simd::load4(normalized + k) == 1, w, none));
            k += 4;
        }
        for (; k < layers; ++k) {
            lockedSum = add(lockedSum, pick(locked[k] == 1, pixel[k], -0.0f));
            freeSum = add(freeSum, pick(normalized[k] == 1, pixel[k], -0.0f));
        }
        const float scale = freeSum / (1.0f - lockedSum);
        if (!(abs(lockedSum + scale) > kSmallestSubnormal)) {
            reset_to_fallback(pixel, layers, fallback);
            return;
        }
        // A scale of 0 (the rescaled layers weigh nothing in all, the locked ones something
        // other than 1): a rescaled layer at 0 stays 0 instead of becoming 0 / 0. With a
        // nonzero scale no weight is held back (`keepZero` is 0 in every lane).
        const bool zeroScale = scale == 0.0f;
        const int32_t keepZero = zeroScale ? -1 : 0;
        k = 0;
        for (; k + kLanes <= layers; k += kLanes) {
            const simd::Floats w = simd::load(pixel + k);
            const simd::Ints rescaled =
                (simd::load(normalized + k) == 1) & ~(keepZero & (w == 0.0f));
            simd::store(pixel + k, simd::select(rescaled, w / simd::splat(scale), w));
        }
        if (kLanes > 4 && k + 4 <= layers) {
            const simd::Float4 w = simd::load4(pixel + k);
            const simd::Int4 rescaled =
                (simd::load4(normalized + k) == 1) & ~(keepZero & (w == 0.0f));
            simd::store4(pixel + k, simd::select(rescaled, w / simd::splat4(scale), w));
            k += 4;
        }
        for (; k < layers; ++k) {
            const float w = pixel[k];
            const bool rescaled = (normalized[k] == 1) & !(zeroScale & (w == 0.0f));
            pixel[k] = pick(rescaled, w / scale, w);
        }
    });
}

void WeightNormalizeJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    using simd::kLanes;
    const auto& job = record_of<WeightNormalizeRecord>(record);
    float* weights = job.weights.data;
    const int32_t fallback = job.fallbackLayer;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        float* pixel = weights + begin;
        const int32_t layers = end - begin;
        float sum = 0.0f;
        for (int32_t k = 0; k < layers; ++k) sum = add(sum, pixel[k]);
        if (!(abs(sum) > 1e-4f)) {  // also a NaN sum
            reset_to_fallback(pixel, layers, fallback);
            return;
        }
        int32_t k = 0;
        for (; k + kLanes <= layers; k += kLanes)
            simd::store(pixel + k, simd::load(pixel + k) / simd::splat(sum));
        if (kLanes > 4 && k + 4 <= layers) {
            simd::store4(pixel + k, simd::load4(pixel + k) / simd::splat4(sum));
            k += 4;
        }
        for (; k < layers; ++k) pixel[k] = pixel[k] / sum;
    });
}

}  // namespace scatter::SCATTER_NS
