// The rule toolkit: what every spawn rule and terrain stamp shares. The skip of rejected
// candidates, the max-combine, the two sampled-curve lookups, and the ground-plane geometry
// (half-open rectangle, ground distance, segment nearest point, edge distance, polygon
// crossing test). Ground pairs are (x, z): a Float2's second component holds z.
//
// Every comparison is written in the sense the rules use it; a comparison with NaN is false.
// The functions are small and branch-free where a rule calls them per candidate, so the loops
// that call them vectorise.
#pragma once

#include <cstdint>

#include "runtime/build.h"
#include "runtime/math.h"
#include "runtime/simd.h"
#include "scatter/candidates.h"
#include "scatter/rules.h"

namespace scatter::SCATTER_NS {

// ---- The candidate loop -------------------------------------------------------------------

// c ? a : b, chosen on the bits. Both sides are computed for every candidate; a plain
// conditional lets the compiler move the arithmetic of one side under a branch, which it
// then cannot turn back into a vector select (the arithmetic might trap), so the loop stays
// scalar. The rules use this to keep their per-candidate loops vectorisable.
inline float pick(bool c, float a, float b) { return simd::select(c, a, b); }

// A candidate is rejected exactly when its byte is 1; 0, 2, 255 ... are alive.
inline bool is_alive(uint8_t rejected) { return rejected != 1; }

// The rejected byte after a rule's test: 1 when the test hit, else unchanged. A rejected
// candidate stays 1 either way, so writing the result back is the same as skipping it.
inline uint8_t reject_if(uint8_t rejected, bool hit) { return hit ? uint8_t{1} : rejected; }

// mul and add: a * b and a + b issued in operand order, so that with NaN in both operands
// the result is quiet(a) in both builds and on every path (runtime/simd.h). The instruction
// is opaque to the vectoriser, so the rules use these only on paths that are scalar anyway or
// only where two NaN operands can meet.
using simd::add;
using simd::mul;

// All bits set in the lane of each alive candidate (rejected byte not 1), for the kLanes
// candidates whose bytes are at `rejected`.
inline simd::Ints alive_lanes(const uint8_t* rejected) {
    return ~(simd::widen_bytes(rejected) == simd::splat_int(1));
}

// reject_if on kLanes bytes: 1 where the lane of `hit` is set, the byte as it was elsewhere.
inline void reject_lanes(uint8_t* rejected, simd::Ints hit) {
    simd::store_bytes_where(rejected, hit, 1);
}

// The max-combine of a new value into a stored one: the new value when the stored one is NaN
// or the new one is greater, else the stored one. A NaN new value never replaces a number;
// +0 does not replace -0 (nor -0 +0), since neither is greater.
inline float max_combine(float stored, float value) { return max(value, stored); }

// ---- Sampled curves -----------------------------------------------------------------------

// The nearest sample index of t on a curve of n >= 1 samples: k = roundEven(t * n) truncated
// to int32, where NaN and values outside int32 give INT32_MIN; then k < 0 gives 0 and k >= n
// gives n - 1. So a NaN or an enormous t * n selects sample 0, not the last one.
//
// Written without branches or the scalar conversion instruction, so that a loop over
// candidates vectorises: roundEven as its two float additions (from 2^23 on every float is
// already an integer and stays as it is; the sign of a zero does not matter to the index),
// and every value the conversion would turn into INT32_MIN (NaN, negative, 2^31 and above)
// taken as 0 before an ordinary, well-defined conversion.
// roundEven(x) as those two additions, without branches; |x| >= 2^23, infinities and NaN
// unchanged (a zero result may lose the sign of x).
inline float round_even_lanes(float x) {
    const float rounded = pick(x < 0.0f, (x - kTwo23) + kTwo23, (kTwo23 + x) - kTwo23);
    return pick(abs(x) < kTwo23, rounded, x);
}

inline int32_t curve_index(int32_t n, float t) {
    const float r = round_even_lanes(t * static_cast<float>(n));
    const float inRange = pick((r >= 0.0f) & (r < 2147483648.0f), r, 0.0f);
    const int32_t k = static_cast<int32_t>(inRange);
    return k >= n ? n - 1 : k;
}

// The nearest sample at t; an empty curve reads as 0. A negative length (which no host array
// has) is taken as empty rather than read outside the samples.
inline float curve_nearest(const float* samples, int32_t n, float t) {
    if (n <= 0) return 0.0f;
    return samples[curve_index(n, t)];
}
inline float curve_nearest(const SampledCurve& curve, float t) {
    return curve_nearest(curve.data, curve.length, t);
}

// The interpolated value at t. The base sample comes from rounding n * t; the blend fraction
// from (n - 1) * clamp(t, 0, 1), a NaN t clamping to 1. The two roundings differ on purpose:
// with n = 4 and t = 0.5 the result is the midpoint of samples 2 and 3.
inline float curve_interpolated(const float* samples, int32_t n, float t) {
    if (n <= 0) return 0.0f;
    const int32_t k = curve_index(n, t);
    if (k == n - 1) return samples[n - 1];
    const float c = clamp(t, 0.0f, 1.0f);
    const float p = static_cast<float>(n - 1) * c;
    return samples[k] + (samples[k + 1] - samples[k]) * (p - floor(p));
}
inline float curve_interpolated(const SampledCurve& curve, float t) {
    return curve_interpolated(curve.data, curve.length, t);
}

// ---- Ground geometry ----------------------------------------------------------------------

// The ground position of a candidate or of a grid point.
inline const Float3& position_of(const Float3& p) { return p; }
inline const Float3& position_of(const WeightedPoint& p) { return p.position; }

// minX <= x < minX + width and minZ <= z < minZ + depth; a NaN coordinate is outside.
inline bool in_ground_rect(const GroundRect& r, float x, float z) {
    return (r.minX <= x) & (x < r.minX + r.width) & (r.minZ <= z) & (z < r.minZ + r.depth);
}

// sqrt((a.x - b.x)^2 + (a.z - b.z)^2); y takes no part.
inline float ground_distance(float ax, float az, float bx, float bz) {
    const float dx = ax - bx;
    const float dz = az - bz;
    return sqrt(dx * dx + dz * dz);
}
inline float ground_distance(Float2 a, Float2 b) { return ground_distance(a.x, a.y, b.x, b.y); }

// The point of segment s nearest to ground point p, from p's projection t along the
// direction: inside the open interval (-halfLength, halfLength) the projected point, beyond
// +halfLength (t = halfLength included) `end`, otherwise (t NaN included) `start`.
inline Float2 segment_nearest_point(Float2 p, const EdgeSegment& s) {
    const float t = (p.x - s.center.x) * s.direction.x + (p.y - s.center.y) * s.direction.y;
    const bool afterStart = t > -s.halfLength;
    const bool beforeEnd = s.halfLength > t;
    const float onX = s.center.x + s.direction.x * t;
    const float onZ = s.center.y + s.direction.y * t;
    const float endX = pick(afterStart, s.end.x, s.start.x);
    const float endZ = pick(afterStart, s.end.y, s.start.y);
    return {pick(afterStart & beforeEnd, onX, endX), pick(afterStart & beforeEnd, onZ, endZ)};
}

// The edge distance of p over `count` segments in array order: starts at the largest finite
// float and takes each new distance that is smaller, or any new distance while the running
// one is NaN. Segments whose `excluded` is nonzero take no part. No usable segment: 3.4028235e38.
inline float edge_distance(Float2 p, const EdgeSegment* segments, int32_t count) {
    float d = kFloatMax;
    for (int32_t k = 0; k < count; ++k) {
        const EdgeSegment& s = segments[k];
        if (s.excluded != 0) continue;
        d = min(ground_distance(p, segment_nearest_point(p, s)), d);
    }
    return d;
}

// The same over every segment: `excluded` is not tested, and only the first 36 bytes of each
// entry are read.
inline float edge_distance_all(Float2 p, const EdgeSegment* segments, int32_t count) {
    float d = kFloatMax;
    for (int32_t k = 0; k < count; ++k)
        d = min(ground_distance(p, segment_nearest_point(p, segments[k])), d);
    return d;
}

// One polygon edge from vertex `prev` to vertex `cur`, prepared for the crossing test: lo is
// the end with the smaller x (cur when the x are equal), hi the other one.
struct CrossingEdge {
    float curX, prevX;  // the counting test compares the point with both ends' x
    float loX, loZ;
    float spanX, spanZ;  // hi - lo
};

inline CrossingEdge crossing_edge(Float2 prev, Float2 cur) {
    const bool rising = cur.x > prev.x;
    const Float2 lo = rising ? prev : cur;
    const Float2 hi = rising ? cur : prev;
    return {cur.x, prev.x, lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
}

// Whether the edge flips the even-odd state of point (px, pz): it counts only when
// (px <= cur.x) differs from (px <= prev.x), so an edge whose ends have equal x never
// counts; it flips when (px - lo.x) * (hi.z - lo.z) > (hi.x - lo.x) * (pz - lo.z).
inline bool crossing_flips(const CrossingEdge& e, float px, float pz) {
    const bool counts = (px <= e.curX) != (px <= e.prevX);
    return counts & ((px - e.loX) * e.spanZ > e.spanX * (pz - e.loZ));
}

// The crossing test (even-odd rule) of (px, pz) against `count` vertices. Fewer than three
// vertices contain nothing.
inline bool polygon_contains(const Float2* vertices, uint32_t count, float px, float pz) {
    if (count < 3) return false;
    bool inside = false;
    Float2 prev = vertices[count - 1];
    for (uint32_t k = 0; k < count; ++k) {
        const Float2 cur = vertices[k];
        inside = inside != crossing_flips(crossing_edge(prev, cur), px, pz);
        prev = cur;
    }
    return inside;
}

// The crossing test of a block of points (x[j], z[j]), j < count, against vertexCount >= 3
// vertices: the edges in the order polygon_contains walks them, each against the whole block,
// so the inner loop runs over points and vectorises. inside[j] is 0 or -1 (all bits, so a
// flip is an exclusive or).
inline void polygon_block(const Float2* vertices, uint32_t vertexCount, const float* __restrict x,
                          const float* __restrict z, int32_t* __restrict inside, int32_t count) {
    for (int32_t j = 0; j < count; ++j) inside[j] = 0;
    Float2 prev = vertices[vertexCount - 1];
    for (uint32_t k = 0; k < vertexCount; ++k) {
        const Float2 cur = vertices[k];
        const CrossingEdge edge = crossing_edge(prev, cur);
        prev = cur;
        for (int32_t j = 0; j < count; ++j)
            inside[j] ^= -static_cast<int32_t>(crossing_flips(edge, x[j], z[j]));
    }
}

// edge_distance (kSkipExcluded) or edge_distance_all of a block of points, segment by segment
// over the whole block: d[j] starts at the largest float and takes each smaller distance (a
// NaN distance never enters). A segment count of 0 or less leaves the largest float.
template <bool kSkipExcluded>
inline void edge_distance_block(const EdgeSegment* segments, int32_t segmentCount,
                                const float* __restrict x, const float* __restrict z,
                                float* __restrict d, int32_t count) {
    for (int32_t j = 0; j < count; ++j) d[j] = kFloatMax;
    for (int32_t k = 0; k < segmentCount; ++k) {
        const EdgeSegment s = segments[k];
        if (kSkipExcluded && s.excluded != 0) continue;
        for (int32_t j = 0; j < count; ++j) {
            const Float2 p{x[j], z[j]};
            d[j] = min(ground_distance(p, segment_nearest_point(p, s)), d[j]);
        }
    }
}

// The vertex count of a polygon view: its length, with a negative length (which no host
// array has) taken as no vertices rather than as a count of four billion.
inline uint32_t polygon_vertex_count(const GroundPolygon& polygon) {
    return polygon.length < 0 ? 0u : static_cast<uint32_t>(polygon.length);
}

}  // namespace scatter::SCATTER_NS
