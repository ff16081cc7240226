// PolygonInfluenceJob: candidates inside a ground polygon (even-odd rule) have weightsA
// raised to valueA and weightsB to valueB. A polygon of fewer than three vertices changes
// nothing.
//
// The crossing test walks every edge for every candidate. To vectorise it over candidates,
// a range is cut into blocks: each block's ground points are gathered once, then every edge
// is prepared once and tested against the whole block. The flips are the same per-point
// decisions as the scalar test, so only the order of work changes, not a bit of the result.
#include "rules/toolkit.h"
#include "runtime/job.h"
#include "scatter/distance_rules.h"

namespace scatter::SCATTER_NS {
namespace {

constexpr int32_t kBlock = 256;  // ground points and flip states of one block stay in L1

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
        inside[j] = 0;
    }
    Float2 prev = vertices[vertexCount - 1];
    for (uint32_t k = 0; k < vertexCount; ++k) {
        const Float2 cur = vertices[k];
        const CrossingEdge edge = crossing_edge(prev, cur);
        prev = cur;
        for (int32_t j = 0; j < count; ++j)
            inside[j] ^= -static_cast<int32_t>(crossing_flips(edge, px[j], pz[j]));
    }
    const uint8_t* __restrict rejected = job.rejected.list->data + begin;
    float* __restrict weightsA = job.weightsA.list->data + begin;
    float* __restrict weightsB = job.weightsB.list->data + begin;
    const float valueA = job.valueA;
    const float valueB = job.valueB;
    for (int32_t j = 0; j < count; ++j) {
        const bool hit = is_alive(rejected[j]) & (inside[j] != 0);
        const float a0 = weightsA[j];
        const float b0 = weightsB[j];
        weightsA[j] = pick(hit, max_combine(a0, valueA), a0);
        weightsB[j] = pick(hit, max_combine(b0, valueB), b0);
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
        for (int32_t b = begin; b < end; b += kBlock) {
            const int32_t count = end - b < kBlock ? end - b : kBlock;
            polygon_influence_block(job, vertices, vertexCount, b, count, block);
        }
    });
}

}  // namespace scatter::SCATTER_NS
