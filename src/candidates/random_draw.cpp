// The random draw jobs: ProbabilityScaleJob keeps a candidate by its probability and scales
// it, RandomValueJob writes a value in [minimum, 1], PointProbabilityJob thins weighted
// points. Every draw is draw_random with k = 0.
#include "scatter/random_draw.h"

#include "candidates/byte_blocks.h"
#include "candidates/random_table.h"
#include "runtime/job.h"
#include "runtime/math.h"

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
                const float s = scaleFactors[i];
                scales[i] = {scales[i].x * s, scales[i].y * s, scales[i].z * s};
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

}  // namespace scatter::SCATTER_NS
