// What the polygon stamps share: the grid cell's ground point in a form the compiler
// vectorises, and a block of candidate points on which the crossing test and the edge
// distance run edge by edge, so that those loops vectorise over the points.
//
// Every lane computes the same operations in the same order as the scalar forms (floor and
// to_int32 of runtime/math.h, polygon_contains and edge_distance of the rule toolkit), so only
// the order of the work changes, not a bit of the result.
#pragma once

#include <cstdint>

#include "rules/toolkit.h"
#include "runtime/build.h"
#include "runtime/math.h"

namespace scatter::SCATTER_NS {

// floor(x) of runtime/math.h without branches or the scalar conversion: |x| >= 2^23,
// infinities and NaN unchanged, a zero result keeps the sign of x.
inline float floor_lanes(float x) {
    const bool small = abs(x) < kTwo23;
    const float s = pick(small, x, 0.0f);
    float t = static_cast<float>(static_cast<int32_t>(s));  // |s| < 2^23: well defined
    t = pick(t > s, t - 1.0f, t);
    t = pick(t == 0.0f, copy_sign(0.0f, x), t);
    return pick(small, t, x);
}

// to_int32(x) of runtime/math.h without the scalar conversion: truncation, INT32_MIN for NaN
// and for values outside int32.
inline int32_t to_int32_lanes(float x) {
    const bool inRange = (x >= -2147483648.0f) & (x < 2147483648.0f);
    const int32_t k = static_cast<int32_t>(pick(inRange, x, 0.0f));
    const int32_t mask = -static_cast<int32_t>(inRange);
    return (k & mask) | (INT32_MIN & ~mask);
}

constexpr int32_t kStampBlock = 256;  // points of one block, with their states, stay in L1

// Points that passed the rectangle test, gathered for the polygon and edge passes.
struct StampBlock {
    float px[kStampBlock];
    float pz[kStampBlock];
    int32_t index[kStampBlock];   // the cell or point index
    int32_t inside[kStampBlock];  // 0 or -1 (all bits), so flipping is an exclusive or
    float distance[kStampBlock];  // edge distance over the segments
};

// The crossing test (even-odd rule) of the first `count` points against `vertexCount` >= 3
// vertices: the edges in the order polygon_contains walks them, each against every point.
inline void block_crossings(StampBlock& block, int32_t count, const Float2* vertices,
                            uint32_t vertexCount) {
    const float* __restrict px = block.px;
    const float* __restrict pz = block.pz;
    int32_t* __restrict inside = block.inside;
    for (int32_t j = 0; j < count; ++j) inside[j] = 0;
    Float2 prev = vertices[vertexCount - 1];
    for (uint32_t k = 0; k < vertexCount; ++k) {
        const Float2 cur = vertices[k];
        const CrossingEdge edge = crossing_edge(prev, cur);
        prev = cur;
        for (int32_t j = 0; j < count; ++j)
            inside[j] ^= -static_cast<int32_t>(crossing_flips(edge, px[j], pz[j]));
    }
}

// The edge distance of the first `count` points over the segments, in array order, as
// edge_distance takes them: excluded segments skipped, 3.4028235e38 when none is usable, a
// negative segment count taken as none.
inline void block_edge_distances(StampBlock& block, int32_t count, const EdgeSegment* segments,
                                 int32_t segmentCount) {
    const float* __restrict px = block.px;
    const float* __restrict pz = block.pz;
    float* __restrict distance = block.distance;
    for (int32_t j = 0; j < count; ++j) distance[j] = kFloatMax;
    for (int32_t k = 0; k < segmentCount; ++k) {
        const EdgeSegment s = segments[k];
        if (s.excluded != 0) continue;
        for (int32_t j = 0; j < count; ++j) {
            const Float2 p{px[j], pz[j]};
            distance[j] = min(ground_distance(p, segment_nearest_point(p, s)), distance[j]);
        }
    }
}

}  // namespace scatter::SCATTER_NS
