// The height and slope rules: HeightRuleJob judges a candidate's height, SlopeRuleJob the
// slope of its normal (the arc cosine of its dot product with up, in degrees), either against
// a hard range or by a curve compared with the candidate's draw; RelativeHeightRuleJob
// compares the grid height under a candidate with the mean or lowest of eight samples on a
// square ring around it. All three only reject.
#include "candidates/random_table.h"
#include "rules/toolkit.h"
#include "runtime/job.h"
#include "scatter/height_rules.h"

namespace scatter::SCATTER_NS {
namespace {

// ---- Curve mode, shared by the height and slope rules ---------------------------------------

// The candidate survives when the curve value is above its draw (equality or a NaN on either
// side rejects); every candidate that is alive advances its cursor by one, rejected or not.
// An empty curve reads as 0, which no draw exceeds. `parameter(i, m, t)` fills t[0 .. m) with
// the curve parameters of candidates i .. i + m.
//
// A range is worked in blocks: a first loop, which the compiler vectorises, computes the curve
// parameters (the slope's arc cosine among them); a second looks up the curve and the draw.
template <bool kEmpty, class Parameter>
inline void curve_rule(const SampledCurve& curve, const float* __restrict table,
                       uint8_t* __restrict rejected, int32_t* __restrict cursors,
                       Parameter&& parameter, int32_t begin, int32_t end) {
    const float* __restrict samples = curve.data;
    const int32_t n = curve.length;
    float t[kBlock];
    for_each_block(begin, end, [&](int32_t i, int32_t m) {
        if constexpr (!kEmpty) parameter(i, m, t);
        for (int32_t k = 0; k < m; ++k) {
            const uint8_t was = rejected[i + k];
            const bool alive = is_alive(was);
            const int32_t cursor = cursors[i + k];
            const float c = kEmpty ? 0.0f : samples[curve_index(n, t[k])];
            const float r = draw_random(table, cursor, 0);
            // Without branches: which side of c > r a candidate falls is a coin toss.
            const uint8_t hit = uint8_t(alive) & uint8_t(!(c > r));
            rejected[i + k] = uint8_t((was & uint8_t(hit - 1u)) | hit);
            cursors[i + k] = advance_cursor(cursor, int32_t(alive));
        }
    });
}

template <class Parameter>
inline void run_curve_rule(const SampledCurve& curve, const float* table, uint8_t* rejected,
                           int32_t* cursors, Parameter&& parameter, int32_t begin, int32_t end) {
    // A negative length (which no host array has) is an empty curve.
    if (curve.length <= 0)
        curve_rule<true>(curve, table, rejected, cursors, parameter, begin, end);
    else
        curve_rule<false>(curve, table, rejected, cursors, parameter, begin, end);
}

// The slopes in degrees of normals[0 .. m), m <= kBlock: the dot product with up as written
// (so an infinite or NaN x or z makes it NaN), its arc cosine, times 180 / pi. The dot
// products come first, so that the arc cosines run over consecutive floats, which the
// compiler vectorises in both builds.
inline void slope_block(const Float3* __restrict normals, int32_t m, float* __restrict slopes) {
    float e[kBlock];
    for (int32_t k = 0; k < m; ++k) {
        const Float3 n = normals[k];
        e[k] = (n.x * 0.0f + n.y * 1.0f) + n.z * 0.0f;
    }
    for (int32_t k = 0; k < m; ++k) slopes[k] = arc_cos(e[k]) * 57.29578f;
}

// min <= v <= max fails: v is outside; a NaN v (or bound) is not.
inline bool outside(float lo, float v, float hi) { return (lo > v) | (v > hi); }

// ---- The height grid --------------------------------------------------------------------

// A column or row, the int32 cell of the candidate plus an offset, clamped into [0, size - 1]
// (the upper bound first). The sum is formed in 64 bits: a cell computed from a NaN or huge
// coordinate (the most negative int32) plus or minus the ring distance stays at the border
// that the cell itself is clamped to, instead of wrapping to the other one.
inline int64_t clamp_cell(int64_t cell, int32_t size) {
    const int64_t last = int64_t(size) - 1;
    const int64_t c = cell > last ? last : cell;
    return c < 0 ? 0 : c;
}

struct HeightGrid {
    const float* heights;
    int32_t resolutionX, resolutionZ;
    float scaleY;
    float sample(int64_t row, int64_t column) const {
        return heights[row * resolutionX + column] * scaleY;
    }
};

// Whether the candidate at (x, z) lies above its reference; false when either side is NaN.
inline bool above_reference(const HeightGrid& g, const RelativeHeightRuleRecord& job, int32_t k,
                            float x, float z) {
    const int32_t cx = to_int32(round_even((x - job.terrainPosition.x) / job.heightmapScale.x));
    const int32_t cz = to_int32(round_even((z - job.terrainPosition.z) / job.heightmapScale.z));
    const int32_t rx = g.resolutionX;
    const int32_t rz = g.resolutionZ;
    const int64_t col = clamp_cell(cx, rx);
    const int64_t colLo = clamp_cell(int64_t(cx) - k, rx);
    const int64_t colHi = clamp_cell(int64_t(cx) + k, rx);
    const int64_t row = clamp_cell(cz, rz);
    const int64_t rowLo = clamp_cell(int64_t(cz) - k, rz);
    const int64_t rowHi = clamp_cell(int64_t(cz) + k, rz);
    const float h = g.sample(row, col);
    const float ring[8] = {g.sample(rowLo, colLo), g.sample(rowLo, col),  g.sample(rowLo, colHi),
                           g.sample(row, colLo),   g.sample(row, colHi),  g.sample(rowHi, colLo),
                           g.sample(rowHi, col),   g.sample(rowHi, colHi)};
    float reference;
    if (job.useAverage != 0) {
        float sum = ring[0];
        for (int j = 1; j < 8; ++j) sum = sum + ring[j];
        reference = sum * 0.125f;
    } else {
        // The NaN-aware minimum with the new sample first: a NaN so far is replaced.
        float m = ring[0];
        for (int j = 1; j < 8; ++j) m = min(ring[j], m);
        reference = m;
    }
    return h + job.heightOffset > reference;
}

}  // namespace

void HeightRuleJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<HeightRuleRecord>(record);
    uint8_t* rejected = job.rejected.list->data;
    const Float3* __restrict positions = job.positions.list->data;
    const float minHeight = job.minHeight;
    const float maxHeight = job.maxHeight;
    if (job.useCurve == 0) {
        for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
            uint8_t* __restrict r = rejected;
            for (int32_t i = begin; i < end; ++i)
                r[i] = reject_if(r[i], outside(minHeight, positions[i].y, maxHeight));
        });
        return;
    }
    const float heightRange = job.heightRange;
    int32_t* cursors = job.randomCursor.list->data;
    const float* table = job.randomTable.data;
    const auto parameter = [=](int32_t i, int32_t m, float* t) {
        for (int32_t k = 0; k < m; ++k) t[k] = (positions[i + k].y - minHeight) / heightRange;
    };
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        run_curve_rule(job.heightCurve, table, rejected, cursors, parameter, begin, end);
    });
}

void SlopeRuleJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<SlopeRuleRecord>(record);
    uint8_t* rejected = job.rejected.list->data;
    const Float3* __restrict normals = job.normals.list->data;
    if (job.useCurve == 0) {
        const float minSlope = job.minSlope;
        const float maxSlope = job.maxSlope;
        for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
            uint8_t* __restrict r = rejected;
            float slopes[kBlock];
            for_each_block(begin, end, [&](int32_t i, int32_t m) {
                slope_block(normals + i, m, slopes);
                for (int32_t k = 0; k < m; ++k)
                    r[i + k] = reject_if(r[i + k], outside(minSlope, slopes[k], maxSlope));
            });
        });
        return;
    }
    int32_t* cursors = job.randomCursor.list->data;
    const float* table = job.randomTable.data;
    const auto parameter = [=](int32_t i, int32_t m, float* t) {
        slope_block(normals + i, m, t);
        for (int32_t k = 0; k < m; ++k) t[k] = t[k] / 90.0f;
    };
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        run_curve_rule(job.slopeCurve, table, rejected, cursors, parameter, begin, end);
    });
}

void RelativeHeightRuleJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<RelativeHeightRuleRecord>(record);
    // A grid without samples has nothing to compare with: nothing is read or rejected.
    if (job.resolutionX < 1 || job.resolutionZ < 1)
        return for_each_range(rangeBlock, jobIndex, [](int32_t, int32_t) {});
    const HeightGrid grid{job.heights.data, job.resolutionX, job.resolutionZ, job.heightmapScale.y};
    const int32_t k = to_int32(round_even(job.sampleDistance / job.heightmapScale.x));
    const bool invert = job.invert != 0;
    uint8_t* __restrict rejected = job.rejected.list->data;
    const Float3* __restrict positions = job.positions.list->data;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            if (!is_alive(rejected[i])) continue;
            const bool above = above_reference(grid, job, k, positions[i].x, positions[i].z);
            if (above != invert) rejected[i] = 1;
        }
    });
}

}  // namespace scatter::SCATTER_NS
