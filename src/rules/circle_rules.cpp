// The circle rules: CircleRejectJob rejects candidates inside a ground circle, and
// CircleInfluenceJob raises two weights inside it, the second by a falloff curve over
// distance / radius. Only x and z of the centre and the positions take part.
#include "rules/toolkit.h"
#include "runtime/job.h"
#include "scatter/distance_rules.h"

namespace scatter::SCATTER_NS {
namespace {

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
inline void circle_influence(const uint8_t* __restrict rejected,
                             const Float3* __restrict positions, float* __restrict weightsA,
                             float* __restrict weightsB, const float* __restrict samples,
                             const CircleInfluenceRecord& job, int32_t begin, int32_t end) {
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
        const float a0 = weightsA[i];
        const float b0 = weightsB[i];
        weightsA[i] = pick(hit, max_combine(a0, valueA), a0);
        weightsB[i] = pick(hit, max_combine(b0, b), b0);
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
    const Curve curve = job.falloffCurve.length <= 0 ? Curve::empty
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

}  // namespace scatter::SCATTER_NS
