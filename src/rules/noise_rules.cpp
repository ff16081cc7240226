// The noise rules: NoiseScaleJob, NoisePointWeightJob and NoisePointCutJob modulate scales and
// point weights by classic noise; NoisySegmentRejectJob and NoisyAreaRejectJob reject
// candidates near a segment, or inside a polygon or near its edges, with a margin that
// varies with simplex noise.
//
// Every range is cut into blocks: the ground points of a block are gathered once, the mapped
// noise of the whole block is computed (eight points at a time in the wide build, four in
// the baseline build), then the rule's effect is applied point by point. The noise is
// computed for rejected candidates and skipped points too and then left unused; it is pure,
// so only the order of work changes, not a bit of the result.
#include "rules/noise_lanes.h"
#include "rules/toolkit.h"
#include "runtime/job.h"
#include "scatter/noise_rules.h"

namespace scatter::SCATTER_NS {
namespace {

using noise::Kind;
using noise::unit_noise_block;

struct GroundBlock {
    float x[kBlock];
    float z[kBlock];
    float u[kBlock];  // the mapped noise, 0 .. 1
};

template <class Point>
inline void gather_ground(const Point* __restrict points, int32_t count, GroundBlock& block) {
    float* __restrict x = block.x;
    float* __restrict z = block.z;
    for (int32_t j = 0; j < count; ++j) {
        x[j] = points[j].x;
        z[j] = points[j].z;
    }
}

inline void gather_ground(const WeightedPoint* __restrict points, int32_t count,
                          GroundBlock& block) {
    for (int32_t j = 0; j < count; ++j) {
        block.x[j] = points[j].position.x;
        block.z[j] = points[j].position.z;
    }
}

// 1 - u with `invert` (bit 0), else u.
inline void apply_invert(GroundBlock& block, int32_t count, bool invert) {
    if (!invert) return;
    for (int32_t j = 0; j < count; ++j) block.u[j] = 1.0f - block.u[j];
}

}  // namespace

void NoiseScaleJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<NoiseScaleRecord>(record);
    const uint8_t* rejected = job.rejected.list->data;
    const Float3* positions = job.positions.list->data;
    Float3* scales = job.scales.list->data;
    const bool invert = (job.invert & 1) != 0;
    const float offsetX = job.noiseOffset.x;
    const float offsetZ = job.noiseOffset.y;
    const float noiseScale = job.noiseScale;
    const float minScale = job.minScale;
    const float span = job.maxScale - job.minScale;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        GroundBlock block;
        for_each_block(begin, end, [&](int32_t first, int32_t count) {
            gather_ground(positions + first, count, block);
            unit_noise_block<Kind::classic, true>(block.x, block.z, block.u, count, offsetX,
                                                  offsetZ, noiseScale);
            apply_invert(block, count, invert);
            // f = (max - min) * u + min, then each component of the scale times f. A NaN
            // minScale or maxScale can meet a NaN scale: the sum and the products are issued
            // with their written first operand, so that operand's NaN comes out.
            const uint8_t* __restrict r = rejected + first;
            Float3* __restrict s = scales + first;
            for (int32_t j = 0; j < count; ++j) {
                if (!is_alive(r[j])) continue;
                const float f = add(span * block.u[j], minScale);
                s[j] = {mul(s[j].x, f), mul(s[j].y, f), mul(s[j].z, f)};
            }
        });
    });
}

void NoisePointWeightJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<NoisePointWeightRecord>(record);
    WeightedPoint* points = job.points.data;
    const bool invert = (job.invert & 1) != 0;
    const float offsetX = job.noiseOffset.x;
    const float offsetZ = job.noiseOffset.y;
    const float noiseScale = job.noiseScale;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        GroundBlock block;
        for_each_block(begin, end, [&](int32_t first, int32_t count) {
            gather_ground(points + first, count, block);
            unit_noise_block<Kind::classic, true>(block.x, block.z, block.u, count, offsetX,
                                                  offsetZ, noiseScale);
            apply_invert(block, count, invert);
            WeightedPoint* __restrict p = points + first;
            for (int32_t j = 0; j < count; ++j) {
                // Only weights above the smallest positive float: zero, negative, NaN stay.
                const float w = p[j].weight;
                if (w > kSmallestSubnormal) p[j].weight = w * block.u[j];
            }
        });
    });
}

void NoisePointCutJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<NoisePointCutRecord>(record);
    WeightedPoint* points = job.points.data;
    const bool invert = (job.invert & 1) != 0;
    const float threshold = job.threshold;
    const float offsetX = job.noiseOffset.x;
    const float offsetZ = job.noiseOffset.y;
    const float noiseScale = job.noiseScale;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        GroundBlock block;
        for_each_block(begin, end, [&](int32_t first, int32_t count) {
            gather_ground(points + first, count, block);
            unit_noise_block<Kind::classic, true>(block.x, block.z, block.u, count, offsetX,
                                                  offsetZ, noiseScale);
            apply_invert(block, count, invert);
            WeightedPoint* __restrict p = points + first;
            for (int32_t j = 0; j < count; ++j) {
                // Zero and negative weights are left alone; NaN and the smallest positive
                // float are processed. The weight stays only where the noise is above the
                // threshold (a NaN threshold cuts).
                const float w = p[j].weight;
                if (kSmallestSubnormal > w) continue;
                if (!(block.u[j] > threshold)) p[j].weight = 0.0f;
            }
        });
    });
}

void NoisySegmentRejectJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<NoisySegmentRejectRecord>(record);
    const Float3* positions = job.positions.list->data;
    uint8_t* rejected = job.rejected.list->data;
    const EdgeSegment segment = job.segment;
    const float minMargin = job.minMargin;
    const float span = job.maxMargin - job.minMargin;
    const float noiseScale = job.noiseScale;
    const float halfBand = job.bandWidth * 0.5f;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        GroundBlock block;
        for_each_block(begin, end, [&](int32_t first, int32_t count) {
            gather_ground(positions + first, count, block);
            unit_noise_block<Kind::simplex, false>(block.x, block.z, block.u, count, 0.0f, 0.0f,
                                                   noiseScale);
            uint8_t* __restrict r = rejected + first;
            const float* __restrict x = block.x;
            const float* __restrict z = block.z;
            const float* __restrict u = block.u;
            for (int32_t j = 0; j < count; ++j) {
                // m + bandWidth / 2 > d: a candidate exactly at the margin survives, and a
                // NaN margin or distance rejects nothing.
                const float m = span * u[j] + minMargin;
                const Float2 p{x[j], z[j]};
                const float d = ground_distance(segment_nearest_point(p, segment), p);
                r[j] = reject_if(r[j], is_alive(r[j]) & (m + halfBand > d));
            }
        });
    });
}

void NoisyAreaRejectJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<NoisyAreaRejectRecord>(record);
    const Float3* positions = job.positions.list->data;
    uint8_t* rejected = job.rejected.list->data;
    const Float2* vertices = job.polygon.data;
    const uint32_t vertexCount = polygon_vertex_count(job.polygon);
    const EdgeSegment* segments = job.edges.data;
    const int32_t segmentCount = job.edges.length < 0 ? 0 : job.edges.length;
    const float minMargin = job.minMargin;
    const float span = job.maxMargin - job.minMargin;
    const float noiseScale = job.noiseScale;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        GroundBlock block;
        int32_t inside[kBlock];
        float d[kBlock];
        for_each_block(begin, end, [&](int32_t first, int32_t count) {
            gather_ground(positions + first, count, block);
            unit_noise_block<Kind::simplex, false>(block.x, block.z, block.u, count, 0.0f, 0.0f,
                                                   noiseScale);
            if (vertexCount >= 3) {
                polygon_block(vertices, vertexCount, block.x, block.z, inside, count);
            } else {
                for (int32_t j = 0; j < count; ++j) inside[j] = 0;
            }
            edge_distance_block<false>(segments, segmentCount, block.x, block.z, d, count);
            uint8_t* __restrict r = rejected + first;
            const float* __restrict u = block.u;
            for (int32_t j = 0; j < count; ++j) {
                // Inside the polygon rejects whatever the margin; outside, m > d does (no
                // margin exceeds the largest float, so no segment means no rejection).
                const float m = span * u[j] + minMargin;
                r[j] = reject_if(r[j], is_alive(r[j]) & ((inside[j] != 0) | (m > d[j])));
            }
        });
    });
}

}  // namespace scatter::SCATTER_NS
