// Texture weight blending and normalisation: WeightBlendJob, LockedWeightNormalizeJob,
// WeightNormalizeJob.
//
// A layer weight map holds layerCount floats per pixel, pixels row-major (mapColumns pixels a
// row): layer k of pixel f is at f * layerCount + k. No job clamps a weight to [0, 1].
#pragma once

#include "scatter/abi.h"

namespace scatter {

#pragma pack(push, 4)

// WeightBlendJob (parallel over the weight indices): weights[i] = m * newWeights[i] +
// (1 - m) * weights[i], with m the mask entry of the index's pixel at col + row * mapRows.
// A layerCount, mapColumns or mapRows below 1 writes nothing; a mask index past the mask's
// length leaves that weight as it is.
struct WeightBlendRecord {
    ArrayView<float> weights;     // read and written in place
    ArrayView<float> newWeights;  // same layout and length as weights
    ArrayView<float> mask;        // one blend factor per pixel
    int32_t mapRows;              // pixel rows; also the mask's row stride
    int32_t mapColumns;           // pixels per row
    int32_t layerCount;           // weights per pixel
};
static_assert(offsetof(WeightBlendRecord, weights) == 0);
static_assert(offsetof(WeightBlendRecord, newWeights) == 16);
static_assert(offsetof(WeightBlendRecord, mask) == 32);
static_assert(offsetof(WeightBlendRecord, mapRows) == 48);
static_assert(offsetof(WeightBlendRecord, mapColumns) == 52);
static_assert(offsetof(WeightBlendRecord, layerCount) == 56);
static_assert(sizeof(WeightBlendRecord) == 60);

// LockedWeightNormalizeJob (range-unit: every range is one pixel's layers): rescales the
// layers flagged in normalizedLayers so that the pixel sums to 1 again while the locked
// layers keep their weight; a pixel without usable weight becomes the fallback layer.
struct LockedWeightNormalizeRecord {
    ArrayView<float> weights;  // read and written in place
    int32_t fallbackLayer;     // set to 1 when the pixel cannot be normalised
    uint8_t padding20[4];
    ArrayView<int32_t> normalizedLayers;  // per layer; exactly 1 = rescaled
    ArrayView<int32_t> lockedLayers;      // per layer; exactly 1 = locked
};
static_assert(offsetof(LockedWeightNormalizeRecord, weights) == 0);
static_assert(offsetof(LockedWeightNormalizeRecord, fallbackLayer) == 16);
static_assert(offsetof(LockedWeightNormalizeRecord, padding20) == 20);
static_assert(offsetof(LockedWeightNormalizeRecord, normalizedLayers) == 24);
static_assert(offsetof(LockedWeightNormalizeRecord, lockedLayers) == 40);
static_assert(sizeof(LockedWeightNormalizeRecord) == 56);

// WeightNormalizeJob (range-unit: every range is one pixel's layers): divides the pixel's
// weights by their sum; a sum of magnitude 1e-4 or less (or NaN) gives the fallback layer.
struct WeightNormalizeRecord {
    ArrayView<float> weights;  // read and written in place
    int32_t fallbackLayer;     // set to 1 when the pixel cannot be normalised
};
static_assert(offsetof(WeightNormalizeRecord, weights) == 0);
static_assert(offsetof(WeightNormalizeRecord, fallbackLayer) == 16);
static_assert(sizeof(WeightNormalizeRecord) == 20);

#pragma pack(pop)

}  // namespace scatter
