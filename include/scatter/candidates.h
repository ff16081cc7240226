// Shared per-candidate record types: the packed point form of a candidate and the ground
// geometry records the rules and stamps read. Ground pairs are (x, z).
#pragma once

#include "scatter/abi.h"

namespace scatter {

// The packed form of a candidate used by the point-based jobs.
struct WeightedPoint {
    Float3 position;
    float weight;          // a negative weight marks a dropped point
    int32_t randomCursor;  // the point's cursor into the random table
    float edgeDistance;    // smallest edge distance recorded by the polygon stamps
};
static_assert(sizeof(WeightedPoint) == 24);
static_assert(offsetof(WeightedPoint, position) == 0);
static_assert(offsetof(WeightedPoint, weight) == 12);
static_assert(offsetof(WeightedPoint, randomCursor) == 16);
static_assert(offsetof(WeightedPoint, edgeDistance) == 20);

// Axis-aligned ground rectangle; containment is half-open (lower edges inclusive).
struct GroundRect {
    float minX, minZ, width, depth;
};
static_assert(sizeof(GroundRect) == 16);
static_assert(offsetof(GroundRect, minX) == 0 && offsetof(GroundRect, minZ) == 4);
static_assert(offsetof(GroundRect, width) == 8 && offsetof(GroundRect, depth) == 12);

// A ground segment with every derived field filled by the host (they must agree).
struct EdgeSegment {
    Float2 start;
    Float2 end;
    Float2 center;
    Float2 direction;  // unit vector from start towards end
    float halfLength;
    int32_t excluded;  // non-zero: skipped by the edge distance over an array
};
static_assert(sizeof(EdgeSegment) == 40);
static_assert(offsetof(EdgeSegment, start) == 0 && offsetof(EdgeSegment, end) == 8);
static_assert(offsetof(EdgeSegment, center) == 16 && offsetof(EdgeSegment, direction) == 24);
static_assert(offsetof(EdgeSegment, halfLength) == 32 && offsetof(EdgeSegment, excluded) == 36);

// Entries of the random table that are ever read.
inline constexpr int32_t kRandomTableSize = 10000;

}  // namespace scatter
