// The polygon stamps: PolygonMaskStampJob raises the cells of a terrain grid inside a ground
// polygon, PolygonWeightStampJob raises or lowers the weights of points inside it, both with
// a soft edge over the polygon's edge segments, a falloff curve and optional host noise.
//
// A range is cut into blocks. The rectangle test runs first over the whole block (in lanes;
// for the grid it includes the cell's row, column and ground point); only a block with a
// point in the rectangle gathers those points and runs the crossing test and the edge
// distance over them, edge by edge. The cells that are inside then finish one by one: the
// curve, the noise call (only for those in the soft-edge band) and the stored value.
//
// Every lane of the block loops computes the same operations in the same order as the scalar
// forms (floor and to_int32 of runtime/math.h through their branch-free forms on the SIMD
// layer, polygon_contains and edge_distance of the rule toolkit), so only the order of the
// work changes, not a bit of the result.
//
// The stored values come out of NaN-aware min and max whose NaN operands never win, so a NaN
// product never reaches memory and its payload cannot differ between builds.
#include "rules/toolkit.h"
#include "runtime/job.h"
#include "runtime/simd.h"
#include "scatter/terrain_stamps.h"

namespace scatter::SCATTER_NS {
namespace {

// Points that passed the rectangle test, gathered for the polygon and edge passes.
struct StampBlock {
    float px[kBlock];
    float pz[kBlock];
    int32_t index[kBlock];   // the cell or point index
    int32_t inside[kBlock];  // 0 or -1 (all bits), so flipping is an exclusive or
    float distance[kBlock];  // edge distance over the segments
};

// What both stamps read alike from their records: the polygon with its edge segments, the
// mode, and the soft-edge band with its noise.
struct StampShape {
    const Float2* vertices;
    uint32_t vertexCount;
    const EdgeSegment* segments;
    int32_t segmentCount;
    bool useNoise;
    bool addMode;
    float noiseScale;
    float falloff;
    decltype(rt::engine_calls.perlinNoise) perlin;

    template <class Record>
    explicit StampShape(const Record& job)
        : vertices(job.polygon.data),
          vertexCount(polygon_vertex_count(job.polygon)),
          segments(job.edges.data),
          segmentCount(job.edges.length),
          useNoise(job.useNoise != 0),
          addMode(job.addMode != 0),
          noiseScale(job.noiseScale),
          falloff(job.falloffDistance),
          perlin(rt::engine_calls.perlinNoise) {}

    // The crossing test and the edge distance (excluded segments skipped, as edge_distance
    // takes them) of the block's first `count` points.
    void test(StampBlock& block, int32_t count) const {
        polygon_block(vertices, vertexCount, block.px, block.pz, block.inside, count);
        edge_distance_block<true>(segments, segmentCount, block.px, block.pz, block.distance,
                                  count);
    }

    // The noise factor of the block's point m, in the band: the noise when it is used, else 1
    // in add mode and 0 in erase mode (or, for the grid, without add mode). The host's noise
    // is asked either way.
    float noise_factor(const StampBlock& block, int32_t m) const {
        const float n = perlin(block.px[m] / noiseScale, block.pz[m] / noiseScale);
        return useNoise ? n : (addMode ? 1.0f : 0.0f);
    }
};

struct GridMapping {
    float resolutionX;  // as float, the row's divisor
    int32_t columns;    // resolutionX as an integer
    float cellX, cellZ;
    float originX, originZ;
    float minX, maxX, minZ, maxZ;  // bounds, upper edges exclusive
};

// Rectangle test of cells [first, first + count): the ground point of each, and whether it is
// in the bounds. The cell's row is floor(float(i) / float(resolutionX)) in single precision,
// its column i - row * resolutionX in wrapping integers.
//
// The row is a monotonic function of i (the conversion, a correctly rounded division by a
// fixed divisor and floor all preserve order), so when the first and the last cell of the
// block have the same row every cell between them has it too. Then the row's z is tested
// once, a block of a row outside the bounds is passed over whole, and the cells need no
// division. A block over two rows (or with a NaN row) takes the cell-by-cell form.
inline bool grid_block_bounds(const GridMapping& g, int32_t first, int32_t count,
                              float* __restrict xs, float* __restrict zs,
                              int32_t* __restrict passes) {
    const float firstRow = floor(static_cast<float>(first) / g.resolutionX);
    const float lastRow = floor(static_cast<float>(first + count - 1) / g.resolutionX);
    int32_t any = 0;
    if (firstRow == lastRow) {
        const int32_t row = to_int32(firstRow);
        const float z = g.originZ + static_cast<float>(row) * g.cellZ;
        if (!((g.minZ <= z) & (z < g.maxZ))) return false;
        const uint32_t rowStart = static_cast<uint32_t>(row) * static_cast<uint32_t>(g.columns);
        for (int32_t j = 0; j < count; ++j) {
            const int32_t col = static_cast<int32_t>(static_cast<uint32_t>(first + j) - rowStart);
            const float x = g.originX + static_cast<float>(col) * g.cellX;
            const int32_t pass = static_cast<int32_t>((g.minX <= x) & (x < g.maxX));
            xs[j] = x;
            zs[j] = z;
            passes[j] = pass;
            any |= pass;
        }
        return any != 0;
    }
    for (int32_t j = 0; j < count; ++j) {
        const int32_t i = first + j;
        const float rowF = simd::floor(static_cast<float>(i) / g.resolutionX);
        const int32_t row = simd::to_int32_lanes(rowF);
        const int32_t col =
            static_cast<int32_t>(static_cast<uint32_t>(i) -
                                 static_cast<uint32_t>(row) * static_cast<uint32_t>(g.columns));
        const float x = g.originX + static_cast<float>(col) * g.cellX;
        const float z = g.originZ + static_cast<float>(row) * g.cellZ;
        const int32_t pass =
            static_cast<int32_t>((g.minX <= x) & (x < g.maxX) & (g.minZ <= z) & (z < g.maxZ));
        xs[j] = x;
        zs[j] = z;
        passes[j] = pass;
        any |= pass;
    }
    return any != 0;
}

}  // namespace

void PolygonMaskStampJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<PolygonMaskStampRecord>(record);
    float* values = job.values.data;
    const StampShape shape(job);
    const SampledCurve curve = job.falloffCurve;
    const bool addMode = shape.addMode;
    const float falloff = shape.falloff;

    GridMapping g;
    g.resolutionX = static_cast<float>(job.resolutionX);
    g.columns = job.resolutionX;
    g.cellX = job.terrainSize.x / static_cast<float>(job.resolutionX);
    g.cellZ = job.terrainSize.z / static_cast<float>(job.resolutionZ);
    g.originX = job.terrainPosition.x;
    g.originZ = job.terrainPosition.z;
    g.minX = job.bounds.minX;
    g.maxX = job.bounds.minX + job.bounds.width;
    g.minZ = job.bounds.minZ;
    g.maxZ = job.bounds.minZ + job.bounds.depth;

    // The ranges are still taken when the polygon stamps nothing, so the host sees every
    // index handed out as done.
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        if (shape.vertexCount < 3) return;
        float xs[kBlock];
        float zs[kBlock];
        int32_t passes[kBlock];
        StampBlock block;
        for_each_block(begin, end, [&](int32_t b, int32_t count) {
            if (!grid_block_bounds(g, b, count, xs, zs, passes)) return;
            int32_t n = 0;
            for (int32_t j = 0; j < count; ++j) {
                if (passes[j] == 0) continue;
                block.px[n] = xs[j];
                block.pz[n] = zs[j];
                block.index[n] = b + j;
                ++n;
            }
            shape.test(block, n);
            for (int32_t m = 0; m < n; ++m) {
                if (block.inside[m] == 0) continue;
                float& cell = values[block.index[m]];
                const float h = cell;
                const float base = max(h, 1.0f);  // a NaN h gives 1
                const float d = block.distance[m];
                if (!(falloff > d)) {
                    cell = base;
                    continue;
                }
                const float f = shape.noise_factor(block, m);
                const float c = curve_interpolated(curve, d / falloff);
                const float q = addMode ? min(base, f * c) : max(base, (1.0f - f) * (1.0f - c));
                cell = max(h, q);
            }
        });
    });
}

void PolygonWeightStampJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<PolygonWeightStampRecord>(record);
    WeightedPoint* points = job.points.data;
    const StampShape shape(job);
    const SampledCurve addCurve = job.addCurve;
    const SampledCurve eraseCurve = job.eraseCurve;
    const bool addMode = shape.addMode;
    const float falloff = shape.falloff;
    const GroundRect bounds = job.bounds;

    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        if (shape.vertexCount < 3) return;
        StampBlock block;
        for_each_block(begin, end, [&](int32_t b, int32_t count) {
            int32_t n = 0;
            for (int32_t j = 0; j < count; ++j) {
                const Float3 p = points[b + j].position;
                if (!in_ground_rect(bounds, p.x, p.z)) continue;
                block.px[n] = p.x;
                block.pz[n] = p.z;
                block.index[n] = b + j;
                ++n;
            }
            if (n == 0) return;
            shape.test(block, n);
            for (int32_t m = 0; m < n; ++m) {
                if (block.inside[m] == 0) continue;
                WeightedPoint& point = points[block.index[m]];
                const float weight = point.weight;
                const float limit = addMode ? 1.0f : min(weight, 0.0f);  // a NaN weight gives 0
                const float d = block.distance[m];
                // A NaN d keeps the recorded distance; a NaN recorded one takes d.
                if (addMode) point.edgeDistance = min(point.edgeDistance, d);
                if (!(falloff > d)) {
                    point.weight = limit;
                    continue;
                }
                const float f = shape.noise_factor(block, m);
                const float t = d / falloff;
                const float a = curve_nearest(eraseCurve, t);
                const float c = curve_nearest(addCurve, t);
                if (addMode) {
                    const float q = min(limit, f * c);
                    point.weight = max(weight, q);
                } else {
                    const float q = max(limit, (1.0f - f) * a);
                    point.weight = min(weight, q);
                }
            }
        });
    });
}

}  // namespace scatter::SCATTER_NS
