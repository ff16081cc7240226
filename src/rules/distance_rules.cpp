// The distance and area rules. Only x and z of centres, segments, vertices and positions take
// part.
//   CircleRejectJob      rejects candidates inside a ground circle;
//   CircleInfluenceJob   raises two weights inside it, the second by a falloff curve over
//                        distance / radius;
//   SegmentInfluenceJob  raises two weights strictly within half of bandWidth of a segment
//                        (its nearest point, so beyond an end the distance is to that end);
//   PolygonInfluenceJob  raises two weights inside a polygon (even-odd rule); fewer than three
//                        vertices change nothing;
//   DistanceScaleJob     where a candidate's distance is below maxDistance, multiplies its
//                        scale by a linear blend from nearScale at distance 0 towards farScale
//                        at maxDistance (the two swap roles when bit 0 of `reverse` is set).
#include "rules/toolkit.h"
#include "runtime/job.h"
#include "scatter/distance_rules.h"

namespace scatter::SCATTER_NS {

namespace {

// The influence rules' weight after a candidate's test: the stored weight max-combined with
// the rule's value where the test hit, else the stored weight. The loads and stores stay in
// the callers' loops, whose restrict pointers let the compiler vectorise them.
inline float raised(bool hit, float stored, float value) {
    return pick(hit, max_combine(stored, value), stored);
}

// radius > d: a candidate exactly at the radius survives, and a NaN distance or radius never
// hits, so a radius of 0 or less makes the circle inert.
inline bool inside_circle(float radius, float cx, float cz, const Float3& p) {
    return radius > ground_distance(cx, cz, p.x, p.z);
}

}  // namespace

void CircleRejectJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<CircleRejectRecord>(record);
    const Float3* __restrict positions = job.positions.list->data;
    uint8_t* __restrict rejected = job.rejected.list->data;
    const float radius = job.radius;
    const float cx = job.center.x;
    const float cz = job.center.z;
    for_each_range(rangeBlock, jobIndex, [=](int32_t begin, int32_t end) {
        // kLanes at a time: the same operations in the same order, lane by lane.
        const simd::Floats radiusLanes = simd::splat(radius);
        const simd::Floats cxLanes = simd::splat(cx);
        const simd::Floats czLanes = simd::splat(cz);
        int32_t i = begin;
        for (; end - i >= simd::kLanes; i += simd::kLanes) {
            const simd::Float3s p = simd::load3(positions + i);
            const simd::Floats dx = cxLanes - simd::x_of(p);
            const simd::Floats dz = czLanes - simd::z_of(p);
            const simd::Floats d = simd::sqrt(dx * dx + dz * dz);
            reject_lanes(rejected + i, simd::greater(radiusLanes, d));
        }
        for (; i < end; ++i)
            rejected[i] = reject_if(rejected[i], inside_circle(radius, cx, cz, positions[i]));
    });
}

namespace {

// One range of CircleInfluenceJob. The falloff at t = distance / radius is read for every
// candidate and used only inside the circle; an empty curve reads as 0. The lists arrive as
// restrict parameters: the curve read is a gather, which the compiler vectorises only when it
// knows the stores cannot reach the samples.
//
// The product c * curveScale has two NaN operands only when curveScale is NaN; only then is
// it issued in operand order (mul), which keeps that rare loop scalar.
enum class Curve { empty, samples, samplesNaNScale };

template <Curve kCurve>
inline void circle_influence(const uint8_t* __restrict rejected, const Float3* __restrict positions,
                             float* __restrict weightsA, float* __restrict weightsB,
                             const float* __restrict samples, const CircleInfluenceRecord& job,
                             int32_t begin, int32_t end) {
    const int32_t n = job.falloffCurve.length;
    const float curveScale = job.curveScale;
    const float valueA = job.valueA;
    const float radius = job.radius;
    const float cx = job.center.x;
    const float cz = job.center.z;
    for (int32_t i = begin; i < end; ++i) {
        const Float3 p = positions[i];
        const float d = ground_distance(cx, cz, p.x, p.z);
        const bool hit = is_alive(rejected[i]) & (radius > d);
        const float c = kCurve == Curve::empty ? 0.0f : samples[curve_index(n, d / radius)];
        const float b = kCurve == Curve::samplesNaNScale ? mul(c, curveScale) : c * curveScale;
        weightsA[i] = raised(hit, weightsA[i], valueA);
        weightsB[i] = raised(hit, weightsB[i], b);
    }
}

}  // namespace

void CircleInfluenceJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<CircleInfluenceRecord>(record);
    const uint8_t* rejected = job.rejected.list->data;
    const Float3* positions = job.positions.list->data;
    float* weightsA = job.weightsA.list->data;
    float* weightsB = job.weightsB.list->data;
    const float* samples = job.falloffCurve.data;
    const Curve curve = job.falloffCurve.length <= 0       ? Curve::empty
                        : job.curveScale != job.curveScale ? Curve::samplesNaNScale
                                                           : Curve::samples;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        switch (curve) {
            case Curve::empty:
                return circle_influence<Curve::empty>(rejected, positions, weightsA, weightsB,
                                                      samples, job, begin, end);
            case Curve::samples:
                return circle_influence<Curve::samples>(rejected, positions, weightsA, weightsB,
                                                        samples, job, begin, end);
            case Curve::samplesNaNScale:
                return circle_influence<Curve::samplesNaNScale>(rejected, positions, weightsA,
                                                                weightsB, samples, job, begin, end);
        }
    });
}

void SegmentInfluenceJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<SegmentInfluenceRecord>(record);
    const uint8_t* __restrict rejected = job.rejected.list->data;
    const Float3* __restrict positions = job.positions.list->data;
    float* __restrict weightsA = job.weightsA.list->data;
    float* __restrict weightsB = job.weightsB.list->data;
    const float valueA = job.valueA;
    const float valueB = job.valueB;
    const EdgeSegment segment = job.segment;
    // An open band: a candidate exactly half a width away is outside, and a width of 0 or
    // less (or NaN) holds nothing.
    const float halfWidth = job.bandWidth * 0.5f;
    for_each_range(rangeBlock, jobIndex, [=, &segment](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            const Float2 p{positions[i].x, positions[i].z};
            const float d = ground_distance(segment_nearest_point(p, segment), p);
            const bool hit = is_alive(rejected[i]) & (halfWidth > d);
            weightsA[i] = raised(hit, weightsA[i], valueA);
            weightsB[i] = raised(hit, weightsB[i], valueB);
        }
    });
}

namespace {

// PolygonInfluenceJob's crossing test walks every edge for every candidate. To vectorise it
// over candidates, a range is cut into blocks: each block's ground points are gathered once,
// then every edge is prepared once and tested against the whole block. The flips are the same
// per-point decisions as the scalar test, so only the order of work changes, not a bit of the
// result.
struct PolygonInfluenceBlock {
    float px[kBlock];
    float pz[kBlock];
    int32_t inside[kBlock];  // 0 or -1 (all bits), so flipping is an exclusive or
};

// One block [begin, begin + count) of a range, count <= kBlock.
inline void polygon_influence_block(const PolygonInfluenceRecord& job, const Float2* vertices,
                                    uint32_t vertexCount, int32_t begin, int32_t count,
                                    PolygonInfluenceBlock& block) {
    const Float3* __restrict positions = job.positions.list->data + begin;
    float* __restrict px = block.px;
    float* __restrict pz = block.pz;
    int32_t* __restrict inside = block.inside;
    for (int32_t j = 0; j < count; ++j) {
        px[j] = positions[j].x;
        pz[j] = positions[j].z;
    }
    polygon_block(vertices, vertexCount, px, pz, inside, count);
    const uint8_t* __restrict rejected = job.rejected.list->data + begin;
    float* __restrict weightsA = job.weightsA.list->data + begin;
    float* __restrict weightsB = job.weightsB.list->data + begin;
    const float valueA = job.valueA;
    const float valueB = job.valueB;
    for (int32_t j = 0; j < count; ++j) {
        const bool hit = is_alive(rejected[j]) & (inside[j] != 0);
        weightsA[j] = raised(hit, weightsA[j], valueA);
        weightsB[j] = raised(hit, weightsB[j], valueB);
    }
}

}  // namespace

void PolygonInfluenceJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<PolygonInfluenceRecord>(record);
    const Float2* vertices = job.polygon.data;
    const uint32_t vertexCount = polygon_vertex_count(job.polygon);
    // The ranges are still taken, so the host sees every index handed out as done.
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        if (vertexCount < 3) return;
        PolygonInfluenceBlock block;
        for_each_block(begin, end, [&](int32_t first, int32_t count) {
            polygon_influence_block(job, vertices, vertexCount, first, count, block);
        });
    });
}

void DistanceScaleJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<DistanceScaleRecord>(record);
    Float3* __restrict scales = job.scales.list->data;
    const uint8_t* __restrict rejected = job.rejected.list->data;
    const float* __restrict distances = job.distances.list->data;
    const float maxDistance = job.maxDistance;
    // g = r * (to - from) + from, with (to - from) the same value for every candidate.
    const bool reverse = (job.reverse & 1) != 0;
    const float from = reverse ? job.farScale : job.nearScale;
    const float to = reverse ? job.nearScale : job.farScale;
    const float span = to - from;
    for_each_range(rangeBlock, jobIndex, [=](int32_t begin, int32_t end) {
        // kLanes at a time: the same operations in the same order, lane by lane.
        using namespace simd;
        const Floats maxDistanceLanes = splat(maxDistance);
        const Floats spanLanes = splat(span);
        const Floats fromLanes = splat(from);
        int32_t i = begin;
        for (; end - i >= kLanes; i += kLanes) {
            const Floats f = load(distances + i);
            const Ints hit = alive_lanes(rejected + i) & greater(maxDistanceLanes, f);
            const Floats g = add(mul(f / maxDistanceLanes, spanLanes), fromLanes);
            const Float3s s = load3(scales + i);
            const Float3s g3 = spread3(g);
            const Lanes3<Ints> hit3 = spread3(hit);
            store3(scales + i, {select(hit3.part0, mul(s.part0, g3.part0), s.part0),
                                select(hit3.part1, mul(s.part1, g3.part1), s.part1),
                                select(hit3.part2, mul(s.part2, g3.part2), s.part2)});
        }
        for (; i < end; ++i) {
            const float f = distances[i];
            // Not (maxDistance > f): at or beyond maxDistance, or NaN, the scale stays. A
            // negative distance passes and extrapolates beyond `from`.
            const bool hit = is_alive(rejected[i]) & (maxDistance > f);
            const float g = add(mul(f / maxDistance, span), from);
            const Float3 s = scales[i];
            scales[i] = {pick(hit, mul(s.x, g), s.x), pick(hit, mul(s.y, g), s.y),
                         pick(hit, mul(s.z, g), s.z)};
        }
    });
}

}  // namespace scatter::SCATTER_NS
