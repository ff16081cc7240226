// The random draw jobs: ProbabilityScaleJob keeps a candidate by its probability and scales
// it, RandomValueJob writes a value in [minimum, 1], PointProbabilityJob thins weighted
// points; every draw is draw_random with k = 0. ThresholdRejectJob rejects alive candidates
// whose value lies strictly on the rejected side of the threshold (equality and NaN on either
// side never reject: ordered compares).
#include "candidates/byte_blocks.h"
#include "candidates/random_table.h"
#include "runtime/job.h"
#include "runtime/math.h"
#include "scatter/random_draw.h"

namespace scatter::SCATTER_NS {

// Alive candidates: kept when probability > draw (then scaled), otherwise rejected, NaN on
// either side included. The cursor is read, not advanced.
void ProbabilityScaleJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<ProbabilityScaleRecord>(record);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        uint8_t* rejected = job.rejected.list->data;
        const float* probabilities = job.probabilities.list->data;
        const float* scaleFactors = job.scaleFactors.list->data;
        Float3* scales = job.scales.list->data;
        const int32_t* cursors = job.randomCursor.list->data;
        const float* table = job.randomTable.data;
        blocks::for_each_alive(rejected, begin, end, [&](int32_t i) {
            const float r = draw_random(table, cursors[i], 0);
            if (probabilities[i] > r) {
                // The stored component is the first operand: where both are NaN its NaN is
                // kept, in every build.
                const float s = scaleFactors[i];
                scales[i] = {simd::mul(scales[i].x, s), simd::mul(scales[i].y, s),
                             simd::mul(scales[i].z, s)};
            } else {
                rejected[i] = 1;
            }
        });
    });
}

// Alive candidates: output = clamp of (draw x (1 - minimum)) + minimum, with min(v, 1) then
// max(v, 0) (a NaN becomes 1); the cursor advances by 1. Rejected ones are not touched.
void RandomValueJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<RandomValueRecord>(record);
    const float minimum = job.minimum;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        int32_t* cursors = job.randomCursor.list->data;
        float* output = job.output.list->data;
        const uint8_t* rejected = job.rejected.list->data;
        const float* table = job.randomTable.data;
        const float span = 1.0f - minimum;
        blocks::for_each_alive(rejected, begin, end, [&](int32_t i) {
            const int32_t c = cursors[i];
            float v = draw_random(table, c, 0) * span + minimum;
            v = min(v, 1.0f);
            v = max(v, 0.0f);
            output[i] = v;
            cursors[i] = advance_cursor(c, 1);
        });
    });
}

// Every point, whatever its weight: dropped (weight -1.0) unless weight x factor > draw, NaN
// included; the cursor advances by 1.
void PointProbabilityJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<PointProbabilityRecord>(record);
    const float factor = job.factor;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        WeightedPoint* points = job.points.data;
        const float* table = job.randomTable.data;
        for (int32_t i = begin; i < end; ++i) {
            WeightedPoint& p = points[i];
            const int32_t c = p.randomCursor;
            if (!(p.weight * factor > draw_random(table, c, 0))) p.weight = -1.0f;
            p.randomCursor = advance_cursor(c, 1);
        }
    });
}

namespace {

// rejected[i] = 1 where test(values[i]) holds, for alive candidates of [begin, end). A block
// of rejected candidates is passed over without reading its values; in an alive block,
// writing 1 over a rejected lane's 1 changes nothing, so the block becomes
// test ? 1 : rejected.
template <bool kBelow>
inline void reject_range(uint8_t* rejected, const float* values, float threshold, int32_t begin,
                         int32_t end) {
    using namespace simd;
    const Bytes one = splat_bytes(1);
    const Floats t = splat(threshold);
    // threshold > value, or value > threshold, as written.
    const auto test = [&](const float* v) {
        return kBelow ? greater(t, load(v)) : greater(load(v), t);
    };
    int32_t i = blocks::for_each_live_block(rejected, begin, end, [&](int32_t j, Bytes r, Bytes) {
        const float* v = values + j;
        const Bytes hit =
            narrow(test(v), test(v + kLanes), test(v + 2 * kLanes), test(v + 3 * kLanes));
        store(rejected + j, select(hit, one, r));
    });
    for (; i < end; ++i) {
        if (rejected[i] == 1) continue;
        if (kBelow ? threshold > values[i] : values[i] > threshold) rejected[i] = 1;
    }
}

}  // namespace

void ThresholdRejectJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<ThresholdRejectRecord>(record);
    const float threshold = job.threshold;
    const bool rejectBelow = job.rejectBelow != 0;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        uint8_t* rejected = job.rejected.list->data;
        const float* values = job.values.list->data;
        if (rejectBelow)
            reject_range<true>(rejected, values, threshold, begin, end);
        else
            reject_range<false>(rejected, values, threshold, begin, end);
    });
}

}  // namespace scatter::SCATTER_NS
