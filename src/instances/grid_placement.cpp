// Grid points and terrain placement: one WeightedPoint per grid cell, and points dropped onto
// a terrain's height field (split-cell height, smoothed normal) as candidates.
//
// Sums and products whose two operands may both be NaN go through the toolkit's add and mul,
// which keep the first operand's NaN in both builds (the compiler may otherwise swap the
// operands of a commutative operation, and which NaN survives would depend on the build).
#include "candidates/random_table.h"
#include "runtime/host_calls.h"
#include "runtime/job.h"
#include "runtime/math.h"
#include "rules/toolkit.h"
#include "scatter/grid_placement.h"

namespace scatter::SCATTER_NS {

namespace {

using simd::Float4;

// The push direction is the fraction of offsetMin taken as a part of 365 degrees.
constexpr float kDegreesPerTurn = 365.0f;
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kPointLift = 10.0f;
constexpr float kNoEdge = 1000000.0f;

inline Quaternion host_rotation(float x, float y, float z) {
    const Float3 euler{x, y, z};
    Quaternion q{};
    rt::engine_calls.fromEulerRad(&euler, &q);
    return q;
}

// ---- GridPointsJob --------------------------------------------------------------------------

struct GridSetup {
    WeightedPoint* points;
    const float* table;
    Float3 origin;
    GroundRect bounds;
    uint32_t cursorStart;  // cursorBase + cursorOffset
    uint32_t rowStride;
    float pointWeight;
    bool useOffset;
    bool useJitter;
    float offsetMin;
    float offsetSpan;  // offsetMax - offsetMin
    float cellSize;
    int32_t columns;
    float yaw;  // radians about the vertical, one direction for the whole job
    float h;    // half a cell
};

inline void grid_point(const GridSetup& s, int32_t i) {
    const int32_t row = to_int32(floor(float(i) / float(s.columns)));
    const int32_t col = int32_t(uint32_t(i) - uint32_t(row) * uint32_t(s.columns));
    const uint32_t c = (s.cursorStart + uint32_t(row) * s.rowStride) + uint32_t(col);
    int32_t k = int32_t(c % uint32_t(kRandomTableSize));

    float x = add(mul(float(col), s.cellSize), s.origin.x);
    float y = s.origin.y + kPointLift;
    float z = add(mul(float(row), s.cellSize), s.origin.z);
    if (s.useJitter) {
        const float r0 = draw_random(s.table, k, 0);
        const float r1 = draw_random(s.table, k, 1);
        x = add(x, mul(r0, add(s.h, s.h)) - s.h);
        z = add(z, mul(r1, add(s.h, s.h)) - s.h);
        y = y + 0.0f;
        k = k + 2;
    }
    if (s.useOffset) {
        const float r2 = draw_random(s.table, k, 0);
        const float d = add(mul(r2, s.offsetSpan), s.offsetMin);
        k = k + 1;
        const Quaternion q = host_rotation(0.0f, s.yaw, 0.0f);
        x = add(x, mul(d, 1.0f - 2.0f * add(q.y * q.y, q.z * q.z)));
        y = add(y, mul(d, 2.0f * add(mul(q.x, q.y), mul(q.w, q.z))));
        z = add(z, mul(d, 2.0f * (mul(q.x, q.z) - mul(q.w, q.y))));
    }
    const bool inside = in_ground_rect(s.bounds, x, z);
    s.points[i] = {{x, y, z}, inside ? s.pointWeight : 0.0f, k, kNoEdge};
}

// ---- TerrainPlacementJob --------------------------------------------------------------------

struct TerrainSetup {
    const float* heights;
    int32_t resX;
    int32_t resZ;
    float spacingX;
    float spacingZ;
    float heightScale;
};

// k clamped into [0, size - 1] (min first, then max with 0).
inline int64_t clamp_index(int64_t k, int32_t size) {
    const int64_t top = int64_t(size) - 1;
    const int64_t m = k < top ? k : top;
    return m > 0 ? m : 0;
}

// The scaled samples of columns ix - 1 .. ix + 2 and rows iz - 1 .. iz + 2, every index
// clamped per axis: P[row][column].
struct Patch {
    float p[4][4];
};

inline Patch load_patch(const TerrainSetup& t, int32_t ix, int32_t iz) {
    int64_t cols[4];
    for (int a = 0; a < 4; ++a) cols[a] = clamp_index(int64_t(ix) + (a - 1), t.resX);
    Patch patch;
    for (int b = 0; b < 4; ++b) {
        const int64_t row = clamp_index(int64_t(iz) + (b - 1), t.resZ) * int64_t(t.resX);
        for (int a = 0; a < 4; ++a) patch.p[b][a] = mul(t.heights[row + cols[a]], t.heightScale);
    }
    return patch;
}

// ---- Four lanes, one per cell vertex ------------------------------------------------------
// The four vertex normals of a cell are computed side by side in four lanes (in both builds),
// lane j holding vertex (ix + (j & 1), iz + (j >> 1)).

// Lanes {P[r][c], P[r][c + 1], P[r + 1][c], P[r + 1][c + 1]}: the sample at offset (c, r)
// from each lane's vertex, rows and columns counted from the patch's corner.
inline Float4 lanes_at(const Patch& patch, int r, int c) {
    return simd::low_halves(simd::load2(&patch.p[r][c]), simd::load2(&patch.p[r + 1][c]));
}

// (a + 2b) + c, each sum with its first operand's NaN where both are NaN.
inline Float4 weighted3(Float4 a, Float4 b, Float4 c) {
    return simd::add(simd::add(a, simd::splat4(2.0f) * b), c);
}

// The unit normals of the cell's four vertices, each from its eight neighbours:
// (-Sx / spacing.x, 8, -Sz / spacing.z) over sqrt((nz^2 + nx^2) + 64).
struct VertexNormals {
    alignas(16) float x[4];
    alignas(16) float y[4];
    alignas(16) float z[4];
};

inline VertexNormals vertex_normals(const Patch& patch, float spacingX, float spacingZ) {
    const Float4 sx =
        weighted3(lanes_at(patch, 0, 2), lanes_at(patch, 1, 2), lanes_at(patch, 2, 2)) -
        weighted3(lanes_at(patch, 0, 0), lanes_at(patch, 1, 0), lanes_at(patch, 2, 0));
    const Float4 sz =
        weighted3(lanes_at(patch, 2, 0), lanes_at(patch, 2, 1), lanes_at(patch, 2, 2)) -
        weighted3(lanes_at(patch, 0, 0), lanes_at(patch, 0, 1), lanes_at(patch, 0, 2));
    const Float4 nx = -sx / simd::splat4(spacingX);
    const Float4 nz = -sz / simd::splat4(spacingZ);
    const Float4 length = simd::sqrt(simd::add(nz * nz, nx * nx) + simd::splat4(64.0f));
    VertexNormals n;
    simd::store4(n.x, nx / length);
    simd::store4(n.y, simd::splat4(8.0f) / length);
    simd::store4(n.z, nz / length);
    return n;
}

// a + t (b - a), per component.
inline Float3 lerp3(const Float3& a, const Float3& b, float t) {
    return {add(a.x, mul(t, b.x - a.x)), add(a.y, mul(t, b.y - a.y)), add(a.z, mul(t, b.z - a.z))};
}

struct Surface {
    float height;
    Float3 normal;
};

// Height on the half of the cell (split along its diagonal from (X0, Z0) to (X1, Z1)) that
// holds the point, and the vertex normals blended across the cell. u and v lie in [0, 1] or
// are NaN.
inline Surface surface_at(const TerrainSetup& t, float u, float v) {
    const float fx = mul(float(t.resX - 1), u);
    const float fz = mul(float(t.resZ - 1), v);
    const int32_t ix = to_int32(fx);
    const int32_t iz = to_int32(fz);
    const float ax = fx - float(ix);
    const float az = fz - float(iz);
    const Patch patch = load_patch(t, ix, iz);
    const auto& P = patch.p;
    const float h00 = P[1][1], h10 = P[1][2], h01 = P[2][1], h11 = P[2][2];
    Surface s;
    if (ax > az)
        s.height = add(mul(az, h11 - h10), add(mul(ax, h10 - h00), h00));
    else
        s.height = add(mul(az, h01 - h00), add(mul(ax, h11 - h01), h00));

    const VertexNormals n = vertex_normals(patch, t.spacingX, t.spacingZ);
    const Float3 n00{n.x[0], n.y[0], n.z[0]};
    const Float3 n10{n.x[1], n.y[1], n.z[1]};
    const Float3 n01{n.x[2], n.y[2], n.z[2]};
    const Float3 n11{n.x[3], n.y[3], n.z[3]};
    const Float3 A = lerp3(n00, n10, ax);
    const Float3 B = lerp3(n01, n11, ax);
    const Float3 N = lerp3(A, B, az);
    const float length = sqrt(add(add(N.z * N.z, N.y * N.y), N.x * N.x));
    s.normal = {N.x / length, N.y / length, N.z / length};
    return s;
}

}  // namespace

// Cursors are formed in uint32 (a sum that passes int32 wraps) and index the table at their
// uint32 value mod 10000; the stored cursor is that index plus the draws taken, unreduced.
// `columns` 0 computes as written (row becomes the conversion's INT32_MIN, col = i): no
// memory is reached through it.
void GridPointsJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<GridPointsRecord>(record);
    GridSetup s;
    s.points = job.points.data;
    s.table = job.randomTable.data;
    s.origin = job.gridOrigin;
    s.bounds = job.bounds;
    s.cursorStart = uint32_t(job.cursorBase) + uint32_t(job.cursorOffset);
    s.rowStride = uint32_t(job.cursorRowStride);
    s.pointWeight = job.pointWeight;
    s.useOffset = job.useOffset != 0;
    s.useJitter = job.useJitter != 0;
    s.offsetMin = job.offsetMin;
    s.offsetSpan = job.offsetMax - job.offsetMin;
    s.cellSize = job.cellSize;
    s.columns = job.columns;
    s.yaw = mul(mul(job.offsetMin - floor(job.offsetMin), kDegreesPerTurn), kRadiansPerDegree);
    s.h = mul(job.cellSize, 0.5f);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) grid_point(s, i);
    });
}

// placedFlags is the memory across runs: a point placed, or dropped for its negative weight,
// is left alone; a point outside this terrain is rejected and may still be placed by a later
// run. With a height resolution below 1 there are no samples: a point that would be placed is
// treated as outside.
void TerrainPlacementJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<TerrainPlacementRecord>(record);
    TerrainSetup t;
    t.heights = job.heights.data;
    t.resX = job.heightResolutionX;
    t.resZ = job.heightResolutionZ;
    t.spacingX = job.sampleSpacing.x;
    t.spacingZ = job.sampleSpacing.z;
    t.heightScale = job.heightScale;
    const bool hasSamples = t.resX >= 1 && t.resZ >= 1;
    const Float3 position = job.terrainPosition;
    const float sizeX = job.terrainSize.x;
    const float sizeZ = job.terrainSize.z;
    const uint8_t layer = job.layer;
    const WeightedPoint* points = job.points.data;
    uint8_t* rejected = job.rejected.data;
    uint8_t* placed = job.placedFlags.data;

    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            if (placed[i] == 1) continue;
            const WeightedPoint p = points[i];
            if (0.0f > p.weight) {
                rejected[i] = 1;
                placed[i] = 1;
                continue;
            }
            const float v = (p.position.z - position.z) / sizeZ;
            const float u = (p.position.x - position.x) / sizeX;
            if (v > 1.0f || 0.0f > u || u > 1.0f || 0.0f > v || !hasSamples) {
                rejected[i] = 1;
                continue;
            }
            const Surface s = surface_at(t, u, v);
            job.positions.data[i] = {p.position.x, add(s.height, position.y), p.position.z};
            job.normals.data[i] = s.normal;
            job.scales.data[i] = {1.0f, 1.0f, 1.0f};
            job.rotations.data[i] = host_rotation(0.0f, 0.0f, 0.0f);
            job.randomCursor.data[i] = p.randomCursor;
            job.distances.data[i] = p.edgeDistance;
            job.distanceFactors.data[i] = 1.0f;
            job.layers.data[i] = layer;
            rejected[i] = 0;
            placed[i] = 1;
            job.marks.data[i] = 0;
            job.weightsA.data[i] = 0.0f;
            job.weightsB.data[i] = 0.0f;
            job.flagsA.data[i] = 0;
        }
    });
}

}  // namespace scatter::SCATTER_NS
