// SegmentInfluenceJob: candidates strictly within half of bandWidth of a ground segment (its
// nearest point, so beyond an end the distance is to that end) have weightsA raised to valueA
// and weightsB to valueB.
#include "rules/toolkit.h"
#include "runtime/job.h"
#include "scatter/distance_rules.h"

namespace scatter::SCATTER_NS {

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
            const float a0 = weightsA[i];
            const float b0 = weightsB[i];
            weightsA[i] = pick(hit, max_combine(a0, valueA), a0);
            weightsB[i] = pick(hit, max_combine(b0, valueB), b0);
        }
    });
}

}  // namespace scatter::SCATTER_NS
