// Job records of the noise rules: scale, weight or reject candidates by coherent noise over
// the ground plane, so that the effect varies smoothly from place to place. The noise input
// of a ground point (x, z) is ((x, z) + noiseOffset) / noiseScale (or (x, z) / noiseScale
// where a record has no offset); its noise is mapped onto 0 .. 1, and a larger noiseScale
// gives broader features. A noiseScale of 0 makes the mapped noise 1 everywhere.
#pragma once

#include "scatter/abi.h"
#include "scatter/candidates.h"
#include "scatter/rules.h"

namespace scatter {

// The records end in 4-byte fields and are packed to 4 bytes, so their size is exactly the
// bytes the host must provide. A flag is one byte; the bytes after it are padding.
#pragma pack(push, 4)

// NoiseScaleJob (parallel, classic noise): multiplies the scale of every alive candidate by
// (maxScale - minScale) * u + minScale, u the mapped noise (1 - u with `invert`).
struct NoiseScaleRecord {
    ListRef<uint8_t> rejected;  // read only
    ListRef<Float3> positions;
    ListRef<Float3> scales;  // multiplied in place
    float noiseScale;
    uint8_t invert;      // bit 0 set: 1 - noise
    Float2 noiseOffset;  // added to (x, z) before the division
    float minScale;      // factor where the noise is 0
    float maxScale;      // factor where the noise is 1
};
static_assert(offsetof(NoiseScaleRecord, rejected) == 0);
static_assert(offsetof(NoiseScaleRecord, positions) == 16);
static_assert(offsetof(NoiseScaleRecord, scales) == 32);
static_assert(offsetof(NoiseScaleRecord, noiseScale) == 48);
static_assert(offsetof(NoiseScaleRecord, invert) == 52);
static_assert(offsetof(NoiseScaleRecord, noiseOffset) == 56);
static_assert(offsetof(NoiseScaleRecord, minScale) == 64);
static_assert(offsetof(NoiseScaleRecord, maxScale) == 68);
static_assert(sizeof(NoiseScaleRecord) == 72);

// NoisePointWeightJob (parallel over the points, classic noise): multiplies every weight above
// the smallest positive float by the mapped noise; zero, negative and NaN weights stay.
struct NoisePointWeightRecord {
    ArrayView<WeightedPoint> points;  // weight multiplied in place
    float noiseScale;
    uint8_t invert;      // bit 0 set: 1 - noise
    Float2 noiseOffset;  // added to (x, z) before the division
};
static_assert(offsetof(NoisePointWeightRecord, points) == 0);
static_assert(offsetof(NoisePointWeightRecord, noiseScale) == 16);
static_assert(offsetof(NoisePointWeightRecord, invert) == 20);
static_assert(offsetof(NoisePointWeightRecord, noiseOffset) == 24);
static_assert(sizeof(NoisePointWeightRecord) == 32);

// NoisePointCutJob (parallel over the points, classic noise): sets to 0 every weight (NaN and
// the smallest positive float included, zero and negative ones not) whose mapped noise is at
// or below `threshold`.
struct NoisePointCutRecord {
    ArrayView<WeightedPoint> points;  // weight set to 0 in place
    float threshold;                  // a NaN threshold cuts every processed point
    float noiseScale;
    uint8_t invert;      // bit 0 set: 1 - noise
    Float2 noiseOffset;  // added to (x, z) before the division
};
static_assert(offsetof(NoisePointCutRecord, points) == 0);
static_assert(offsetof(NoisePointCutRecord, threshold) == 16);
static_assert(offsetof(NoisePointCutRecord, noiseScale) == 20);
static_assert(offsetof(NoisePointCutRecord, invert) == 24);
static_assert(offsetof(NoisePointCutRecord, noiseOffset) == 28);
static_assert(sizeof(NoisePointCutRecord) == 36);

// NoisySegmentRejectJob (parallel, simplex noise): rejects alive candidates whose ground
// distance to `segment` is below the margin (maxMargin - minMargin) * u + minMargin plus half
// of bandWidth.
struct NoisySegmentRejectRecord {
    ListRef<Float3> positions;
    ListRef<uint8_t> rejected;  // read and written
    EdgeSegment segment;        // `excluded` is not read
    float minMargin;            // margin where the noise is 0
    float maxMargin;            // margin where the noise is 1
    float noiseScale;           // no offset
    float bandWidth;            // full width of the band; half of it adds to the margin
};
static_assert(offsetof(NoisySegmentRejectRecord, positions) == 0);
static_assert(offsetof(NoisySegmentRejectRecord, rejected) == 16);
static_assert(offsetof(NoisySegmentRejectRecord, segment) == 32);
static_assert(offsetof(NoisySegmentRejectRecord, minMargin) == 72);
static_assert(offsetof(NoisySegmentRejectRecord, maxMargin) == 76);
static_assert(offsetof(NoisySegmentRejectRecord, noiseScale) == 80);
static_assert(offsetof(NoisySegmentRejectRecord, bandWidth) == 84);
static_assert(sizeof(NoisySegmentRejectRecord) == 88);

// NoisyAreaRejectJob (parallel, simplex noise): rejects alive candidates inside `polygon`
// (even-odd rule, three vertices or more), and those whose edge distance over all `edges`
// is below the margin (maxMargin - minMargin) * u + minMargin.
struct NoisyAreaRejectRecord {
    ListRef<Float3> positions;
    ListRef<uint8_t> rejected;     // read and written
    GroundPolygon polygon;         // a negative length is no vertex
    ArrayView<EdgeSegment> edges;  // every segment takes part (`excluded` is not read); a
                                   // negative length is no segment
    float minMargin;               // margin where the noise is 0
    float maxMargin;               // margin where the noise is 1
    float noiseScale;              // no offset
};
static_assert(offsetof(NoisyAreaRejectRecord, positions) == 0);
static_assert(offsetof(NoisyAreaRejectRecord, rejected) == 16);
static_assert(offsetof(NoisyAreaRejectRecord, polygon) == 32);
static_assert(offsetof(NoisyAreaRejectRecord, edges) == 48);
static_assert(offsetof(NoisyAreaRejectRecord, minMargin) == 64);
static_assert(offsetof(NoisyAreaRejectRecord, maxMargin) == 68);
static_assert(offsetof(NoisyAreaRejectRecord, noiseScale) == 72);
static_assert(sizeof(NoisyAreaRejectRecord) == 76);

#pragma pack(pop)

}  // namespace scatter
