// The noise rules: NoiseScaleJob, NoisePointWeightJob and NoisePointCutJob modulate scales and
// point weights by classic noise; NoisySegmentRejectJob and NoisyAreaRejectJob reject
// candidates near a segment, or inside a polygon or near its edges, with a margin that
// varies with simplex noise.
//
// Every range is cut into blocks: the ground points of the block's candidates that the rule
// processes (the alive ones, or the points whose weight the rule reads) are gathered once, the
// mapped noise of those is computed (eight points at a time in the wide build, four in the
// baseline build), then the rule's effect is applied to them point by point. A candidate the
// rule skips has no output written, and the noise is pure, so leaving out its noise changes
// the work, not a bit of the result.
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
    float u[kBlock];        // the mapped noise, 0 .. 1
    int32_t index[kBlock];  // the point's offset in the block
    int32_t hit[kBlock];    // the reject rules' verdict, 0 or 1
};

// Gathers the ground points whose noise the block needs and returns how many there are:
// where at most half of the points j < count are processed (processed(j)), only those, in
// order; otherwise all of them (a gather in order that the compiler vectorises, where leaving
// out the few skipped points would save less than it costs). block.index maps the gathered
// points to their offsets; the rules test processed(j) again where they write.
template <class Point, class Processed>
inline int32_t gather_processed(const Point* __restrict points, int32_t count,
                                Processed&& processed, GroundBlock& block) {
    int32_t* __restrict index = block.index;
    float* __restrict x = block.x;
    float* __restrict z = block.z;
    int32_t n = 0;
    for (int32_t j = 0; j < count; ++j) {
        index[n] = j;
        n += int32_t(processed(j));
    }
    if (2 * n > count) {
        for (int32_t j = 0; j < count; ++j) {
            index[j] = j;
            x[j] = position_of(points[j]).x;
            z[j] = position_of(points[j]).z;
        }
        return count;
    }
    for (int32_t k = 0; k < n; ++k) {
        const Float3& p = position_of(points[index[k]]);
        x[k] = p.x;
        z[k] = p.z;
    }
    return n;
}

// The reject rules' verdicts on the n gathered points of a block of count: an alive candidate
// whose hit is set is rejected.
inline void reject_hits(uint8_t* __restrict r, const GroundBlock& block, int32_t n,
                        int32_t count) {
    const int32_t* __restrict hit = block.hit;
    if (n == count) {  // every point gathered, in order
        for (int32_t j = 0; j < count; ++j) r[j] = reject_if(r[j], is_alive(r[j]) & (hit[j] != 0));
        return;
    }
    for (int32_t k = 0; k < n; ++k) {
        const int32_t j = block.index[k];
        r[j] = reject_if(r[j], hit[k] != 0);  // gathered: alive
    }
}

// 1 - u with `invert` (bit 0), else u.
inline void apply_invert(GroundBlock& block, int32_t count, bool invert) {
    if (!invert) return;
    for (int32_t j = 0; j < count; ++j) block.u[j] = 1.0f - block.u[j];
}

// The classic-noise rules' parameters: the noise input is ((x, z) + offset) / scale, and u'
// = 1 - u with bit 0 of `invert`.
struct ClassicNoise {
    float offsetX, offsetZ, scale;
    bool invert;
};
template <class Record>
inline ClassicNoise classic_noise_of(const Record& job) {
    return {job.noiseOffset.x, job.noiseOffset.y, job.noiseScale, (job.invert & 1) != 0};
}

// The classic-noise rules' loop over a range: per block, the noise u' of the points that
// processed(i) selects, then apply(first, block, n) for the n gathered points.
template <class Point, class Processed, class Apply>
inline void classic_noise_blocks(const Point* points, int32_t begin, int32_t end,
                                 const ClassicNoise& noise, Processed&& processed,
                                 Apply&& apply) {
    GroundBlock block;
    for_each_block(begin, end, [&](int32_t first, int32_t count) {
        const int32_t n = gather_processed(
            points + first, count, [&](int32_t j) { return processed(first + j); }, block);
        if (n == 0) return;
        unit_noise_block<Kind::classic, true>(block.x, block.z, block.u, n, noise.offsetX,
                                              noise.offsetZ, noise.scale);
        apply_invert(block, n, noise.invert);
        apply(first, block, n);
    });
}

// The simplex reject rules' loop over a range: per block, the noise u of the alive candidates
// (noise input (x, z) / scale), then hits(block, n) sets the hit of each of the n gathered
// points, and those are rejected.
template <class Hits>
inline void simplex_reject_blocks(const Float3* positions, uint8_t* rejected, int32_t begin,
                                  int32_t end, float noiseScale, Hits&& hits) {
    GroundBlock block;
    for_each_block(begin, end, [&](int32_t first, int32_t count) {
        uint8_t* __restrict r = rejected + first;
        const int32_t n = gather_processed(
            positions + first, count, [r](int32_t j) { return is_alive(r[j]); }, block);
        if (n == 0) return;
        unit_noise_block<Kind::simplex, false>(block.x, block.z, block.u, n, 0.0f, 0.0f,
                                               noiseScale);
        hits(block, n);
        reject_hits(r, block, n, count);
    });
}

}  // namespace

void NoiseScaleJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<NoiseScaleRecord>(record);
    const uint8_t* rejected = job.rejected.list->data;
    const Float3* positions = job.positions.list->data;
    Float3* scales = job.scales.list->data;
    const ClassicNoise noise = classic_noise_of(job);
    const float minScale = job.minScale;
    const float span = job.maxScale - job.minScale;
    const auto alive = [rejected](int32_t i) { return is_alive(rejected[i]); };
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        classic_noise_blocks(positions, begin, end, noise, alive,
                             [&](int32_t first, const GroundBlock& block, int32_t n) {
            // f = (max - min) * u + min, then each component of the scale times f. A NaN
            // minScale or maxScale can meet a NaN scale: the sum and the products are issued
            // with their written first operand, so that operand's NaN comes out.
            for (int32_t m = 0; m < n; ++m) {
                const int32_t i = first + block.index[m];
                if (!alive(i)) continue;
                const float f = add(span * block.u[m], minScale);
                Float3& s = scales[i];
                s = {mul(s.x, f), mul(s.y, f), mul(s.z, f)};
            }
        });
    });
}

void NoisePointWeightJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<NoisePointWeightRecord>(record);
    WeightedPoint* points = job.points.data;
    const ClassicNoise noise = classic_noise_of(job);
    // Only weights above the smallest positive float: zero, negative, NaN stay.
    const auto weighed = [points](int32_t i) { return points[i].weight > kSmallestSubnormal; };
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        classic_noise_blocks(points, begin, end, noise, weighed,
                             [&](int32_t first, const GroundBlock& block, int32_t n) {
            for (int32_t m = 0; m < n; ++m) {
                const int32_t i = first + block.index[m];
                if (weighed(i)) points[i].weight = points[i].weight * block.u[m];
            }
        });
    });
}

void NoisePointCutJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<NoisePointCutRecord>(record);
    WeightedPoint* points = job.points.data;
    const ClassicNoise noise = classic_noise_of(job);
    const float threshold = job.threshold;
    // Zero and negative weights are left alone; NaN and the smallest positive float are
    // processed. The weight stays only where the noise is above the threshold (a NaN
    // threshold cuts).
    const auto cut = [points](int32_t i) { return !(kSmallestSubnormal > points[i].weight); };
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        classic_noise_blocks(points, begin, end, noise, cut,
                             [&](int32_t first, const GroundBlock& block, int32_t n) {
            for (int32_t m = 0; m < n; ++m) {
                const int32_t i = first + block.index[m];
                if (cut(i) && !(block.u[m] > threshold)) points[i].weight = 0.0f;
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
        simplex_reject_blocks(positions, rejected, begin, end, noiseScale,
                              [&](GroundBlock& block, int32_t n) {
            const float* __restrict x = block.x;
            const float* __restrict z = block.z;
            const float* __restrict u = block.u;
            int32_t* __restrict hit = block.hit;
            for (int32_t k = 0; k < n; ++k) {
                // m + bandWidth / 2 > d: a candidate exactly at the margin survives, and a
                // NaN margin or distance rejects nothing.
                const float m = span * u[k] + minMargin;
                const Float2 p{x[k], z[k]};
                const float d = ground_distance(segment_nearest_point(p, segment), p);
                hit[k] = m + halfBand > d;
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
        simplex_reject_blocks(positions, rejected, begin, end, noiseScale,
                              [&](GroundBlock& block, int32_t n) {
            int32_t inside[kBlock];
            float d[kBlock];
            if (vertexCount >= 3) {
                polygon_block(vertices, vertexCount, block.x, block.z, inside, n);
            } else {
                for (int32_t k = 0; k < n; ++k) inside[k] = 0;
            }
            edge_distance_block<false>(segments, segmentCount, block.x, block.z, d, n);
            const float* __restrict u = block.u;
            int32_t* __restrict hit = block.hit;
            for (int32_t k = 0; k < n; ++k) {
                // Inside the polygon rejects whatever the margin; outside, m > d does (no
                // margin exceeds the largest float, so no segment means no rejection).
                const float m = span * u[k] + minMargin;
                hit[k] = (inside[k] != 0) | (m > d[k]);
            }
        });
    });
}

}  // namespace scatter::SCATTER_NS
