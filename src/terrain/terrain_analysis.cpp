// Terrain analysis: TerrainSampleJob samples a heightmap at the cells of a terrain grid
// (interpolated height, slope of a smoothed normal in degrees), LayerWeightByTerrainJob turns
// those samples into one texture layer's weights by slope and height curves, the host's
// Perlin noise and an optional curvature factor.
//
// Both are gather-bound and call per element (the heightmap reads, the noise), so they are
// scalar. Sums and products whose two operands may both be NaN are issued in the order
// written (the toolkit's add and mul), so a stored NaN is the same in both builds.
#include "rules/toolkit.h"
#include "runtime/job.h"
#include "scatter/terrain_analysis.h"

namespace scatter::SCATTER_NS {
namespace {

inline int64_t clamp_index(int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// A row-major map read with both coordinates clamped into it, times a scale. Coordinates are
// 64-bit, so a neighbour of a coordinate near the int32 limits cannot wrap.
struct ClampedMap {
    const float* values;
    int64_t width, height;
    float scale;

    // A size below 1, or one larger than the array, cannot be read.
    static bool fits(int32_t width, int32_t height, int32_t length) {
        return width >= 1 && height >= 1 && int64_t(width) * height <= length;
    }
    float operator()(int64_t x, int64_t z) const {
        return values[clamp_index(x, width - 1) + clamp_index(z, height - 1) * width] * scale;
    }
};

inline float lerp(float p, float q, float w) { return add(p, mul(q - p, w)); }

struct Normal {
    float x, y, z;
};

inline Normal unit(Normal n) {
    const float length = sqrt(add(add(n.x * n.x, n.y * n.y), n.z * n.z));
    return {n.x / length, n.y / length, n.z / length};
}

// The Sobel normal at heightmap sample (a, b): the unit vector along (-sx / spacing.x, 8,
// -sz / spacing.z).
inline Normal corner_normal(const ClampedMap& H, int64_t a, int64_t b, float spacingX,
                            float spacingZ) {
    const float sx = add(add(H(a + 1, b - 1), 2.0f * H(a + 1, b)), H(a + 1, b + 1)) -
                     add(add(H(a - 1, b - 1), 2.0f * H(a - 1, b)), H(a - 1, b + 1));
    const float sz = add(add(H(a - 1, b + 1), 2.0f * H(a, b + 1)), H(a + 1, b + 1)) -
                     add(add(H(a - 1, b - 1), 2.0f * H(a, b - 1)), H(a + 1, b - 1));
    return unit({-sx / spacingX, 8.0f, -sz / spacingZ});
}

inline Normal lerp(Normal p, Normal q, float w) {
    return {lerp(p.x, q.x, w), lerp(p.y, q.y, w), lerp(p.z, q.z, w)};
}

constexpr float kDegreesPerRadian = 57.29578f;

}  // namespace

void TerrainSampleJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<TerrainSampleRecord>(record);
    TerrainSample* samples = job.samples.data;
    const bool usable =
        ClampedMap::fits(job.heightmapWidth, job.heightmapHeight, job.heights.length);
    const ClampedMap H{job.heights.data, job.heightmapWidth, job.heightmapHeight, job.heightScale};
    const int32_t columns = job.resolutionX;
    const float resolutionX = static_cast<float>(job.resolutionX);
    const float resolutionZ = static_cast<float>(job.resolutionZ);
    const float spanX = static_cast<float>(int64_t(job.heightmapWidth) - 1);
    const float spanZ = static_cast<float>(int64_t(job.heightmapHeight) - 1);
    const float spacingX = job.sampleSpacing.x;
    const float spacingZ = job.sampleSpacing.z;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        if (!usable) return;
        for (int32_t i = begin; i < end; ++i) {
            const int32_t row = to_int32(floor(static_cast<float>(i) / resolutionX));
            const int32_t col =
                static_cast<int32_t>(static_cast<uint32_t>(i) -
                                     static_cast<uint32_t>(row) * static_cast<uint32_t>(columns));
            const float u = static_cast<float>(col) / resolutionX;
            const float v = static_cast<float>(row) / resolutionZ;
            const float px = spanX * u;
            const float pz = spanZ * v;
            // NaN or huge coordinates truncate to INT32_MIN; the clamped reads take row or
            // column 0 then.
            const int32_t x0 = to_int32(px);
            const int32_t z0 = to_int32(pz);
            const float fx = px - static_cast<float>(x0);
            const float fz = pz - static_cast<float>(z0);
            const int64_t x1 = int64_t(x0) + 1;
            const int64_t z1 = int64_t(z0) + 1;

            const Normal n00 = corner_normal(H, x0, z0, spacingX, spacingZ);
            const Normal n10 = corner_normal(H, x1, z0, spacingX, spacingZ);
            const Normal n01 = corner_normal(H, x0, z1, spacingX, spacingZ);
            const Normal n11 = corner_normal(H, x1, z1, spacingX, spacingZ);
            const Normal n = unit(lerp(lerp(n00, n10, fx), lerp(n01, n11, fx), fz));

            // The cell is split along its diagonal from (x0, z0) to (x1, z1); fx = fz takes
            // the second triangle.
            const float h00 = H(x0, z0);
            const float h11 = H(x1, z1);
            float h;
            if (fx > fz) {
                const float h10 = H(x1, z0);
                h = add(add(h00, mul(fx, h10 - h00)), mul(fz, h11 - h10));
            } else {
                const float h01 = H(x0, z1);
                h = add(add(h00, mul(fx, h11 - h01)), mul(fz, h01 - h00));
            }
            samples[i] = {h, arc_cos(n.y) * kDegreesPerRadian};
        }
    });
}

namespace {

// min, max and clamp of runtime/math.h (a NaN second operand yields the first) chosen on the
// bits: the curvature map's values are arbitrary, and a branch on them would go the wrong way
// about every other pixel.
inline float min_bits(float x, float y) { return pick((x < y) | (y != y), x, y); }
inline float max_bits(float x, float y) { return pick((x > y) | (y != y), x, y); }
inline float clamp_bits(float v, float lo, float hi) { return max_bits(lo, min_bits(hi, v)); }

struct Curvature {
    ClampedMap C;
    int32_t radius;  // in samples
    float range;
    bool concave, convex, average;

    // The factor at map coordinates (x, z): the centre against the mean or the minimum of the
    // eight samples at distance `radius` (corners, then the column, then the row).
    float operator()(float x, float z) const {
        const int64_t cx = to_int32(round_even(x));
        const int64_t cz = to_int32(round_even(z));
        const int64_t r = radius;
        float centre;
        float ring[8];
        const int64_t reach = r < 0 ? -r : r;
        if ((cx - reach >= 0) & (cx + reach < C.width) & (cz - reach >= 0) &
            (cz + reach < C.height)) {
            // All nine inside the map: no read needs its clamp.
            const float* c = C.values + cx + cz * C.width;
            const int64_t down = r * C.width;
            const float s = C.scale;
            centre = c[0] * s;
            ring[0] = c[-down - r] * s;
            ring[1] = c[-down + r] * s;
            ring[2] = c[down - r] * s;
            ring[3] = c[down + r] * s;
            ring[4] = c[-down] * s;
            ring[5] = c[down] * s;
            ring[6] = c[-r] * s;
            ring[7] = c[r] * s;
        } else {
            centre = C(cx, cz);
            const float clamped[8] = {C(cx - r, cz - r), C(cx + r, cz - r), C(cx - r, cz + r),
                                      C(cx + r, cz + r), C(cx, cz - r),     C(cx, cz + r),
                                      C(cx - r, cz),     C(cx + r, cz)};
            for (int k = 0; k < 8; ++k) ring[k] = clamped[k];
        }
        float f = ring[0];
        if (average) {
            for (int k = 1; k < 8; ++k) f = add(f, ring[k]);
            f = f * 0.125f;
        } else {
            // min keeps the later of two equal values (so of +0 and -0 the later) and passes
            // over a NaN (of two NaN it keeps the earlier): the fold from left to right gives
            // the last of the smallest values, or ring[0] when all are NaN, and so does any
            // bracketing that keeps the order. A tree of depth 3 instead of a chain of 7.
            f = min_bits(min_bits(min_bits(ring[0], ring[1]), min_bits(ring[2], ring[3])),
                         min_bits(min_bits(ring[4], ring[5]), min_bits(ring[6], ring[7])));
        }
        const float raised = clamp_bits((centre - f) / range, 0.0f, 1.0f);
        const float sunken = clamp_bits((f - centre) / range, 0.0f, 1.0f);
        if (convex && concave) return max_bits(raised, sunken);
        return concave ? sunken : raised;
    }
};

}  // namespace

void LayerWeightByTerrainJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<LayerWeightByTerrainRecord>(record);
    float* weights = job.weights.data;
    const TerrainSample* samples = job.samples.data;
    const int64_t sampleCount = job.samples.length;
    const int32_t rows = job.mapRows;
    const int32_t columns = job.mapColumns;
    const int32_t layers = job.layerCount;
    const int32_t layer = job.layerIndex;
    const bool usable = rows >= 1 && columns >= 1 && layers >= 1;
    const bool useNoise = (job.useNoise & 1) != 0;
    const bool invertNoise = job.invertNoise != 0;
    const float noiseScale = job.noiseScale;
    const float strength = job.strength;
    const float cellX = job.terrainSize.x / static_cast<float>(rows);
    const float cellZ = job.terrainSize.z / static_cast<float>(columns);
    const float originX = job.terrainPosition.x;
    const float originZ = job.terrainPosition.z;
    const float offsetX = job.noiseOffsetX;
    const float offsetZ = job.noiseOffsetZ;
    const float heightOffset = job.heightOffset;
    const float heightMin = job.heightMin;
    const float heightRange = job.heightRange;
    const SampledCurve heightCurve = job.heightCurve;
    const SampledCurve slopeCurve = job.slopeCurve;
    const bool multiply = job.multiplyCurvature != 0;
    // The curvature step runs when a measure is selected and its map can be read.
    const bool curvatureOn = (job.selectConcave != 0 || job.selectConvex != 0) &&
                             ClampedMap::fits(job.curvatureMapWidth, job.curvatureMapHeight,
                                              job.curvatureHeights.length);
    const Curvature curvature{{job.curvatureHeights.data, job.curvatureMapWidth,
                               job.curvatureMapHeight, job.curvatureHeightScale},
                              to_int32(round_even(job.curvatureRadius / job.curvatureSpacing)),
                              job.curvatureRange,
                              job.selectConcave != 0,
                              job.selectConvex != 0,
                              job.averageNeighbours != 0};
    const float curvatureStep =
        static_cast<float>(job.curvatureMapWidth) / static_cast<float>(rows);
    const auto perlin = rt::engine_calls.perlinNoise;

    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        // A layer index outside [0, layerCount) matches no index: nothing is written.
        if (!usable || layer < 0 || layer >= layers) return;
        // The first index of the layer at or after begin, then every layerCount-th: one
        // pixel after another, so the pixel's column and row are divided out once a range
        // and then stepped (the column wraps at mapColumns, the row at mapRows).
        const int64_t offset = (int64_t(layer) - begin % layers + layers) % layers;
        const int64_t first = int64_t(begin) + offset;
        if (first >= end) return;
        const int32_t p0 = static_cast<int32_t>(first) / layers;
        int32_t col = p0 % columns;
        int32_t row = (p0 / columns) % rows;
        for (int64_t i = first; i < end; i += layers) {
            if (i != first && ++col == columns) {
                col = 0;
                if (++row == rows) row = 0;
            }
            // The samples' row stride is mapRows; with more rows than columns the index can
            // pass the samples, and such a weight is left as it is.
            const int64_t si = int64_t(col) + int64_t(row) * rows;
            if (si >= sampleCount) continue;
            const TerrainSample s = samples[si];
            const float fcol = static_cast<float>(col);
            const float frow = static_cast<float>(row);
            const float noise = perlin((fcol * cellX + originX + offsetX) / noiseScale,
                                       (originZ + frow * cellZ + offsetZ) / noiseScale);
            const float t = useNoise ? (invertNoise ? 1.0f - noise : noise) : 1.0f;
            const float a = curve_interpolated(slopeCurve, s.slopeDegrees / 90.0f);
            const float b = curve_interpolated(
                heightCurve, (add(s.height, heightOffset) - heightMin) / heightRange);
            float w = mul(mul(mul(a, b), t), strength);
            if (curvatureOn) {
                const float d = curvature(fcol * curvatureStep, frow * curvatureStep);
                w = multiply ? mul(w, d) : max_bits(w, mul(mul(t, d), strength));
            }
            weights[i] = w;
        }
    });
}

}  // namespace scatter::SCATTER_NS
