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
        int32_t i = begin;
#if defined(__AVX2__)
        // Eight at a time: the same operations in the same order, on eight lanes.
        const __m256 maxDistance8 = _mm256_set1_ps(maxDistance);
        const __m256 span8 = _mm256_set1_ps(span);
        const __m256 from8 = _mm256_set1_ps(from);
        for (; end - i >= 8; i += 8) {
            const __m256 f = _mm256_loadu_ps(distances + i);
            const __m256 hit = _mm256_and_ps(alive_mask8(rejected + i),
                                             _mm256_cmp_ps(maxDistance8, f, _CMP_GT_OQ));
            const __m256 g = add8(mul8(_mm256_div_ps(f, maxDistance8), span8), from8);
            const Float3x8 s = load_float3x8(scales + i);
            const Float3x8 g3 = spread3(g);
            const Float3x8 hit3 = spread3(hit);
            store_float3x8(scales + i,
                           {_mm256_blendv_ps(s.part0, mul8(s.part0, g3.part0), hit3.part0),
                            _mm256_blendv_ps(s.part1, mul8(s.part1, g3.part1), hit3.part1),
                            _mm256_blendv_ps(s.part2, mul8(s.part2, g3.part2), hit3.part2)});
        }
#endif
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
