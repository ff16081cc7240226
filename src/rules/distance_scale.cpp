// DistanceScaleJob: where a candidate's distance is below maxDistance, multiplies its scale
// by a linear blend from nearScale at distance 0 towards farScale at maxDistance (the two
// swap roles when bit 0 of `reverse` is set).
#include "rules/toolkit.h"
#include "runtime/job.h"
#include "scatter/distance_rules.h"

namespace scatter::SCATTER_NS {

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
