// Job records of the distance and area rules: rejection and influence by distance to a
// circle, a polygon or a segment on the ground plane, and scaling by a per-candidate distance.
// Every list is indexed by candidate; the rules skip candidates whose rejected byte is 1.
#pragma once

#include "scatter/abi.h"
#include "scatter/candidates.h"
#include "scatter/rules.h"

namespace scatter {

// The records end in 4-byte fields and are packed to 4 bytes, so their size is exactly the
// bytes the host must provide.
#pragma pack(push, 4)

// CircleRejectJob (parallel): rejects candidates whose ground distance to `center` is below
// `radius`.
struct CircleRejectRecord {
    ListRef<Float3> positions;
    ListRef<uint8_t> rejected;  // read and written
    float radius;
    Float3 center;  // y does not take part
};
static_assert(offsetof(CircleRejectRecord, positions) == 0);
static_assert(offsetof(CircleRejectRecord, rejected) == 16);
static_assert(offsetof(CircleRejectRecord, radius) == 32);
static_assert(offsetof(CircleRejectRecord, center) == 36);
static_assert(sizeof(CircleRejectRecord) == 48);

// CircleInfluenceJob (parallel): inside `radius`, raises weightsA to valueA and weightsB to the
// falloff curve at distance / radius times curveScale.
struct CircleInfluenceRecord {
    ListRef<uint8_t> rejected;  // read only
    ListRef<Float3> positions;
    ListRef<float> weightsA;
    ListRef<float> weightsB;
    SampledCurve falloffCurve;  // nearest-sample lookup; empty reads as 0
    float curveScale;
    float valueA;
    float radius;
    Float3 center;  // y does not take part
};
static_assert(offsetof(CircleInfluenceRecord, rejected) == 0);
static_assert(offsetof(CircleInfluenceRecord, positions) == 16);
static_assert(offsetof(CircleInfluenceRecord, weightsA) == 32);
static_assert(offsetof(CircleInfluenceRecord, weightsB) == 48);
static_assert(offsetof(CircleInfluenceRecord, falloffCurve) == 64);
static_assert(offsetof(CircleInfluenceRecord, curveScale) == 80);
static_assert(offsetof(CircleInfluenceRecord, valueA) == 84);
static_assert(offsetof(CircleInfluenceRecord, radius) == 88);
static_assert(offsetof(CircleInfluenceRecord, center) == 92);
static_assert(sizeof(CircleInfluenceRecord) == 104);

// PolygonInfluenceJob (parallel): inside `polygon` (even-odd rule), raises weightsA to valueA
// and weightsB to valueB. A polygon of fewer than three vertices changes nothing.
struct PolygonInfluenceRecord {
    ListRef<uint8_t> rejected;  // read only
    ListRef<Float3> positions;
    ListRef<float> weightsA;
    ListRef<float> weightsB;
    GroundPolygon polygon;
    float valueB;
    float valueA;
};
static_assert(offsetof(PolygonInfluenceRecord, rejected) == 0);
static_assert(offsetof(PolygonInfluenceRecord, positions) == 16);
static_assert(offsetof(PolygonInfluenceRecord, weightsA) == 32);
static_assert(offsetof(PolygonInfluenceRecord, weightsB) == 48);
static_assert(offsetof(PolygonInfluenceRecord, polygon) == 64);
static_assert(offsetof(PolygonInfluenceRecord, valueB) == 80);
static_assert(offsetof(PolygonInfluenceRecord, valueA) == 84);
static_assert(sizeof(PolygonInfluenceRecord) == 88);

// SegmentInfluenceJob (parallel): strictly within half of bandWidth of `segment`, raises
// weightsA to valueA and weightsB to valueB.
struct SegmentInfluenceRecord {
    ListRef<uint8_t> rejected;  // read only
    ListRef<Float3> positions;
    ListRef<float> weightsA;
    ListRef<float> weightsB;
    float valueB;
    float valueA;
    EdgeSegment segment;  // `excluded` is not read
    float bandWidth;      // full width of the band centred on the segment
};
static_assert(offsetof(SegmentInfluenceRecord, rejected) == 0);
static_assert(offsetof(SegmentInfluenceRecord, positions) == 16);
static_assert(offsetof(SegmentInfluenceRecord, weightsA) == 32);
static_assert(offsetof(SegmentInfluenceRecord, weightsB) == 48);
static_assert(offsetof(SegmentInfluenceRecord, valueB) == 64);
static_assert(offsetof(SegmentInfluenceRecord, valueA) == 68);
static_assert(offsetof(SegmentInfluenceRecord, segment) == 72);
static_assert(offsetof(SegmentInfluenceRecord, bandWidth) == 112);
static_assert(sizeof(SegmentInfluenceRecord) == 116);

#pragma pack(pop)

// This record ends in a byte, so it is packed to 1 byte: its size is the 61 bytes the job reads.
#pragma pack(push, 1)

// DistanceScaleJob (parallel): where distances[i] is below maxDistance, multiplies scales[i]
// by a linear blend from nearScale (distance 0) towards farScale (maxDistance).
struct DistanceScaleRecord {
    ListRef<Float3> scales;     // multiplied in place
    ListRef<uint8_t> rejected;  // read only
    ListRef<float> distances;
    float maxDistance;  // distances at or beyond it (or NaN) are left alone
    float nearScale;
    float farScale;
    uint8_t reverse;  // bit 0 set: nearScale and farScale swap roles
};
static_assert(offsetof(DistanceScaleRecord, scales) == 0);
static_assert(offsetof(DistanceScaleRecord, rejected) == 16);
static_assert(offsetof(DistanceScaleRecord, distances) == 32);
static_assert(offsetof(DistanceScaleRecord, maxDistance) == 48);
static_assert(offsetof(DistanceScaleRecord, nearScale) == 52);
static_assert(offsetof(DistanceScaleRecord, farScale) == 56);
static_assert(offsetof(DistanceScaleRecord, reverse) == 60);
static_assert(sizeof(DistanceScaleRecord) == 61);

#pragma pack(pop)

}  // namespace scatter
