// The terrain analysis jobs through their exports: TerrainSampleJob (interpolated height,
// slope of the smoothed normal) and LayerWeightByTerrainJob (slope and height curves, host
// noise, the curvature factor). Hand-made heightmaps pin the slopes, the triangle choice and
// the curvature examples; every run goes through every build and schedule.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "scatter/terrain_analysis.h"
#include "scatter_host/lists.h"
#include "scatter_host/services.h"
#include "support/compare.h"
#include "support/floats.h"

namespace scatter {
namespace {

using test::kInf;
using test::kNaN;
const TerrainSample kUntouched{-7.0f, -7.0f};

struct Sampling {
    std::vector<float> heights;
    int32_t resolutionX = 0, resolutionZ = 0, width = 0, height = 0;
    Float3 spacing{1, 1, 1};
    float heightScale = 1.0f;
    int32_t heightsLength = -1;  // the view's length; -1: the vector's
    int32_t cells = -1;          // cells scheduled; -1: resolutionX * resolutionZ
};

std::vector<TerrainSample> run_sampling(const Sampling& s) {
    const int32_t cells = s.cells >= 0 ? s.cells : s.resolutionX * s.resolutionZ;
    return test::same_everywhere("TerrainSampleJob", [&](JobEntry e, const host::Schedule& sc) {
        std::vector<TerrainSample> samples(size_t(cells), kUntouched);
        std::vector<float> heights = s.heights;
        TerrainSampleRecord r{};
        r.samples = host::view(samples);
        r.heights = host::view(heights);
        if (s.heightsLength >= 0) r.heights.length = s.heightsLength;
        r.resolutionX = s.resolutionX;
        r.resolutionZ = s.resolutionZ;
        r.heightmapWidth = s.width;
        r.heightmapHeight = s.height;
        r.sampleSpacing = s.spacing;
        r.heightScale = s.heightScale;
        test::host().run_parallel(e, r, cells, sc);
        return samples;
    });
}

TEST(TerrainSample, FlatMapHasNoSlope) {
    Sampling s{std::vector<float>(25, 0.7f), 4, 4, 5, 5, {2, 0, 3}, 2.0f};
    for (const TerrainSample& t : run_sampling(s)) {
        EXPECT_EQ(t.height, 0.7f * 2.0f);
        EXPECT_EQ(t.slopeDegrees, 0.0f);
    }
}

TEST(TerrainSample, RampOfOnePerSampleIs45Degrees) {
    // h = x on a 9 x 9 map, spacing 1; the 8 x 8 grid puts cell (col, row) on sample (col, row).
    Sampling s;
    s.width = s.height = 9;
    s.resolutionX = s.resolutionZ = 8;
    for (int z = 0; z < 9; ++z)
        for (int x = 0; x < 9; ++x) s.heights.push_back(float(x));
    const std::vector<TerrainSample> out = run_sampling(s);
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 8; ++col) {
            const TerrainSample t = out[size_t(row * 8 + col)];
            EXPECT_EQ(t.height, float(col));
            // The corners' normals are interior from column 1 on; at column 0 the clamped
            // reads halve the gradient of one corner.
            if (col >= 1)
                EXPECT_NEAR(t.slopeDegrees, 45.0f, 2e-4f) << col << " " << row;
            else
                EXPECT_LT(t.slopeDegrees, 45.0f);
        }
    }
}

TEST(TerrainSample, EqualFractionsTakeTheSecondTriangle) {
    // A 4 x 4 map under a 9 x 9 grid: cell (1, 1) has px = pz = 3 / 9, so fx = fz. The
    // heights make the two triangle formulas round differently there.
    Sampling s;
    s.width = s.height = 4;
    s.resolutionX = s.resolutionZ = 9;
    s.heights.assign(16, 0.0f);
    const float h00 = 1.0f, h10 = 1e7f, h01 = -3e6f, h11 = 3.0f;
    s.heights[0] = h00, s.heights[1] = h10, s.heights[4] = h01, s.heights[5] = h11;
    const float px = 3.0f * (1.0f / 9.0f);
    const float first = h00 + px * (h10 - h00) + px * (h11 - h10);
    const float second = h00 + px * (h11 - h01) + px * (h01 - h00);
    ASSERT_NE(first, second);
    EXPECT_EQ(run_sampling(s)[10].height, second);
}

TEST(TerrainSample, MapsThatCannotBeReadWriteNothing) {
    struct Case {
        const char* name;
        int32_t width, height, length;
    };
    const Case cases[] = {{"width 0", 0, 4, 16},
                          {"height -1", 4, -1, 16},
                          {"width INT32_MIN", INT32_MIN, 4, 16},
                          {"larger than the array", 4, 5, 16},
                          {"product past int32", 65536, 65536, 16}};
    for (const Case& c : cases) {
        Sampling s{std::vector<float>(16, 1.0f), 3, 3, c.width, c.height};
        s.heightsLength = c.length;
        for (const TerrainSample& t : run_sampling(s))
            EXPECT_EQ(test::bytes_of(std::vector{t}), test::bytes_of(std::vector{kUntouched}))
                << c.name;
    }
}

TEST(TerrainSample, NaNAndHugeCoordinatesStayInTheMap) {
    // Grid resolutions of 0 (NaN and infinite rows and u, v), negative ones, NaN spacing and
    // NaN heights, over more cells than the grid has: every read is clamped into the 13 x 7
    // map (the address sanitizer build checks it), and every build agrees.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-2.0f, 5.0f);
    std::vector<float> heights(13 * 7);
    for (float& h : heights) h = rng() % 9 == 0 ? (rng() % 2 ? kNaN : -kNaN) : value(rng);
    struct Case {
        int32_t resolutionX, resolutionZ;
        Float3 spacing;
    };
    for (const Case& c :
         {Case{0, 0, {1, 0, 1}}, Case{0, 4, {0.5f, 0, 2}}, Case{5, 0, {kNaN, 0, 1}},
          Case{-4, 3, {1, 0, 1}}, Case{3, -5, {1, 0, 0}}, Case{21, 11, {0.5f, 0, 2}}}) {
        Sampling s{heights, c.resolutionX, c.resolutionZ, 13, 7, c.spacing, 1.5f};
        s.cells = 300;
        const std::vector<TerrainSample> out = run_sampling(s);
        EXPECT_EQ(out.size(), 300u);
    }
}

// ---- LayerWeightByTerrainJob ----------------------------------------------------------------

struct LayerWeights {
    std::vector<TerrainSample> samples;
    std::vector<float> curvature, heightCurve{1.0f}, slopeCurve{1.0f};
    LayerWeightByTerrainRecord r{};
    int32_t count = 0;  // weight indices scheduled

    LayerWeights(int32_t rows, int32_t columns, int32_t layers, int32_t layer) {
        r.mapRows = rows;
        r.mapColumns = columns;
        r.layerCount = layers;
        r.layerIndex = layer;
        r.noiseScale = 1.0f;
        r.strength = 1.0f;
        r.heightRange = 1.0f;
        r.curvatureSpacing = 1.0f;
        r.curvatureHeightScale = 1.0f;
        r.curvatureRange = 1.0f;
        r.terrainSize = {float(columns), 0, float(rows)};
        samples.assign(size_t(rows > 0 && columns > 0 ? rows * columns : 0),
                       TerrainSample{0.5f, 10.0f});
        count = rows * columns * layers;
    }
    std::vector<float> run() {
        return test::same_everywhere("LayerWeightByTerrainJob",
                                     [&](JobEntry e, const host::Schedule& s) {
                                         std::vector<float> weights(size_t(count), -1.0f);
                                         LayerWeightByTerrainRecord record = r;
                                         record.weights = host::view(weights);
                                         record.samples = host::view(samples);
                                         record.curvatureHeights = host::view(curvature);
                                         record.heightCurve = host::view(heightCurve);
                                         record.slopeCurve = host::view(slopeCurve);
                                         test::host().run_parallel(e, record, count, s);
                                         return weights;
                                     });
    }
};

TEST(LayerWeightByTerrain, WritesOnlyItsLayer) {
    LayerWeights l(4, 4, 4, 2);
    l.r.invertNoise = 1;  // without useNoise, t = 1 all the same
    l.r.strength = 0.75f;
    const std::vector<float> out = l.run();
    for (int i = 0; i < l.count; ++i) EXPECT_EQ(out[size_t(i)], i % 4 == 2 ? 0.75f : -1.0f) << i;
    for (int32_t layer : {-1, 4}) {
        LayerWeights outside(4, 4, 4, layer);
        EXPECT_EQ(outside.run(), std::vector<float>(64, -1.0f)) << layer;
    }
}

TEST(LayerWeightByTerrain, CurvesAndNoise) {
    // Slope curve over slope / 90, height curve over (height + offset - min) / range.
    LayerWeights l(3, 3, 2, 1);
    l.slopeCurve = {0.0f, 1.0f};
    l.heightCurve = {1.0f, 0.5f, 0.0f};
    l.r.useNoise = 1;
    l.r.invertNoise = 1;
    l.r.noiseScale = 0.7f;
    l.r.noiseOffsetX = 0.3f;
    l.r.noiseOffsetZ = -0.2f;
    l.r.terrainPosition = {1.5f, 0, 2.5f};
    l.r.heightOffset = 0.25f;
    l.r.heightMin = 0.5f;
    l.r.heightRange = 2.0f;
    l.r.strength = 2.0f;
    for (size_t p = 0; p < 9; ++p) l.samples[p] = {float(p) * 0.25f, float(p) * 10.0f};
    const std::vector<float> out = l.run();
    auto interpolated = [](const std::vector<float>& c, float t) {
        const int32_t n = int32_t(c.size());
        int32_t k = int32_t(std::nearbyint(t * float(n)));
        k = k < 0 ? 0 : (k >= n ? n - 1 : k);
        if (k == n - 1) return c[size_t(n - 1)];
        const float p = float(n - 1) * std::fmin(std::fmax(t, 0.0f), 1.0f);
        return c[size_t(k)] + (c[size_t(k) + 1] - c[size_t(k)]) * (p - std::floor(p));
    };
    for (int p = 0; p < 9; ++p) {
        const int col = p % 3, row = p / 3;
        const TerrainSample s = l.samples[size_t(p)];
        const float n =
            host::services::perlin_noise((float(col) * (3.0f / 3.0f) + 1.5f + 0.3f) / 0.7f,
                                         (2.5f + float(row) * (3.0f / 3.0f) + -0.2f) / 0.7f);
        const float a = interpolated(l.slopeCurve, s.slopeDegrees / 90.0f);
        const float b = interpolated(l.heightCurve, (s.height + 0.25f - 0.5f) / 2.0f);
        EXPECT_EQ(out[size_t(2 * p + 1)], a * b * (1.0f - n) * 2.0f) << p;
        EXPECT_EQ(out[size_t(2 * p)], -1.0f);
    }
}

TEST(LayerWeightByTerrain, CurvatureExamples) {
    // A 5 x 5 curvature map, 0 except the centre at 1; range 2, radius 1 sample. The pixel at
    // (2, 2) compares the centre with its eight neighbours.
    struct Case {
        const char* name;
        uint8_t concave, convex, average;
        int32_t multiply;
        std::vector<float> heightCurve;
        float expected;
    };
    const Case cases[] = {
        {"convex, max-combined into 0", 0, 1, 0, 0, {}, 0.5f},
        {"convex, mean of the neighbours", 0, 1, 1, 0, {}, 0.5f},
        {"concave", 1, 0, 0, 0, {}, 0.0f},
        {"both: the larger", 1, 1, 0, 0, {}, 0.5f},
        {"convex, multiplied", 0, 1, 0, 1, {0.8f}, 0.4f},
        {"concave, multiplied", 1, 0, 0, 1, {0.8f}, 0.0f},
        {"none selected: no curvature step", 0, 0, 0, 1, {0.8f}, 0.8f},
    };
    for (const Case& c : cases) {
        LayerWeights l(5, 5, 1, 0);
        l.curvature.assign(25, 0.0f);
        l.curvature[12] = 1.0f;
        l.heightCurve = c.heightCurve;
        l.r.curvatureMapWidth = l.r.curvatureMapHeight = 5;
        l.r.curvatureRange = 2.0f;
        l.r.curvatureRadius = 1.0f;
        l.r.selectConcave = c.concave;
        l.r.selectConvex = c.convex;
        l.r.averageNeighbours = c.average;
        l.r.multiplyCurvature = c.multiply;
        EXPECT_EQ(l.run()[12], c.expected) << c.name;
    }
}

// The curvature factor against a plain reference over a 12 x 12 map of seeded values (signed
// zeros and NaN among them; the minimum is taken in its written order), one curvature sample a pixel: pixels whose nine reads stay inside the map
// and pixels at its borders, whose reads clamp, for radii below 0, 0, inside the map and past
// it, the minimum and the mean, each selection. With flat curves and strength 1 the weight is
// the factor itself.
TEST(LayerWeightByTerrain, CurvatureMatchesTheReferenceInsideAndAtTheBorders) {
    constexpr int32_t kSide = 12;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    const auto min = [](float x, float y) { return (x < y || y != y) ? x : y; };
    const auto max = [](float x, float y) { return (x > y || y != y) ? x : y; };
    const auto clamp01 = [&](float v) { return max(0.0f, min(1.0f, v)); };
    // Two maps: seeded values with some specials, and values from a small alphabet without
    // negatives, where the smallest of a ring is often a zero of either sign (which of two
    // equal values the minimum keeps shows in the sign of a zero factor).
    const float specials[] = {0.0f, -0.0f, kNaN, test::from_bits(0xFFC01234u), 0.25f, 1.0f};
    std::vector<float> seeded(size_t(kSide * kSide)), alphabet(seeded.size());
    for (float& c : seeded) c = rng() % 7 == 0 ? specials[rng() % 4] : value(rng);
    for (float& c : alphabet) c = specials[rng() % 6];
    for (const std::vector<float>& map : {seeded, alphabet}) {
        for (const float radius : {-2.0f, 0.0f, 1.0f, 2.0f, 3.0f, 40.0f}) {
            for (int variant = 0; variant < 6; ++variant) {
                const bool average = variant % 2 == 1;
                const int selection = variant / 2;  // convex, concave, both
                LayerWeights l(kSide, kSide, 1, 0);
                l.curvature = map;
                l.r.curvatureMapWidth = l.r.curvatureMapHeight = kSide;
                l.r.curvatureRadius = radius;
                l.r.curvatureRange = 0.3f;
                l.r.curvatureHeightScale = 1.5f;
                l.r.selectConvex = uint8_t(selection != 1);
                l.r.selectConcave = uint8_t(selection != 0);
                l.r.averageNeighbours = uint8_t(average);
                l.r.multiplyCurvature = 1;
                const std::vector<float> out = l.run();
                const int32_t r = int32_t(radius);
                const auto read = [&](int32_t x, int32_t z) {
                    x = x < 0 ? 0 : (x >= kSide ? kSide - 1 : x);
                    z = z < 0 ? 0 : (z >= kSide ? kSide - 1 : z);
                    return map[size_t(x + z * kSide)] * 1.5f;
                };
                for (int32_t z = 0; z < kSide; ++z) {
                    for (int32_t x = 0; x < kSide; ++x) {
                        const float ring[8] = {read(x - r, z - r), read(x + r, z - r),
                                               read(x - r, z + r), read(x + r, z + r),
                                               read(x, z - r),     read(x, z + r),
                                               read(x - r, z),     read(x + r, z)};
                        float f = ring[0];
                        for (int k = 1; k < 8; ++k) f = average ? f + ring[k] : min(f, ring[k]);
                        if (average) f = f * 0.125f;
                        const float centre = read(x, z);
                        const float raised = clamp01((centre - f) / 0.3f);
                        const float sunken = clamp01((f - centre) / 0.3f);
                        const float d = selection == 2 ? max(raised, sunken)
                                                       : (selection == 1 ? sunken : raised);
                        EXPECT_EQ(test::bits(out[size_t(x + z * kSide)]), test::bits(d))
                            << "radius " << radius << ", variant " << variant << ", pixel " << x
                            << " " << z;
                    }
                }
            }
        }
    }
}

TEST(LayerWeightByTerrain, CurvatureMapThatCannotBeReadIsSkipped) {
    for (int32_t width : {0, -5, 6}) {  // 6 x 5 does not fit the 25 samples
        LayerWeights l(5, 5, 1, 0);
        l.curvature.assign(25, 0.0f);
        l.curvature[12] = 1.0f;
        l.heightCurve = {0.8f};
        l.r.curvatureMapWidth = width;
        l.r.curvatureMapHeight = 5;
        l.r.selectConvex = 1;
        l.r.multiplyCurvature = 1;
        EXPECT_EQ(l.run(), std::vector<float>(25, 0.8f)) << width;
    }
}

TEST(LayerWeightByTerrain, SampleStrideIsMapRows) {
    // 2 rows of 3 columns: pixel p reads sample p mod 3 + 2 * (p div 3).
    LayerWeights l(2, 3, 1, 0);
    l.slopeCurve = {0.0f, 1.0f};
    for (size_t k = 0; k < 6; ++k) l.samples[k] = {0.0f, 90.0f * float(k) / 8.0f};
    const std::vector<float> wide = l.run();
    const int reads[] = {0, 1, 2, 2, 3, 4};
    for (int p = 0; p < 6; ++p) {
        LayerWeights one(2, 3, 1, 0);
        one.slopeCurve = l.slopeCurve;
        one.samples.assign(6, l.samples[size_t(reads[p])]);
        EXPECT_EQ(wide[size_t(p)], one.run()[size_t(p)]) << p;
    }
    // 3 rows of 2 columns: pixels 4 and 5 (row 2) would read samples 6 and 7 of 6; they are
    // left alone.
    LayerWeights tall(3, 2, 1, 0);
    const std::vector<float> out = tall.run();
    for (int p = 0; p < 4; ++p) EXPECT_EQ(out[size_t(p)], 1.0f) << p;
    EXPECT_EQ(out[4], -1.0f);
    EXPECT_EQ(out[5], -1.0f);
}

TEST(LayerWeightByTerrain, DivisorsBelowOneWriteNothing) {
    struct Case {
        int32_t rows, columns, layers;
    };
    for (const Case& c : {Case{0, 2, 2}, Case{2, -1, 2}, Case{2, 2, 0}, Case{2, 2, INT32_MIN}}) {
        LayerWeights l(2, 2, 2, 0);
        l.r.mapRows = c.rows;
        l.r.mapColumns = c.columns;
        l.r.layerCount = c.layers;
        EXPECT_EQ(l.run(), std::vector<float>(8, -1.0f))
            << c.rows << " " << c.columns << " " << c.layers;
    }
}

TEST(LayerWeightByTerrain, SameBitsEverywhere) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> value(-1.0f, 3.0f);
    const float specials[] = {kNaN, -kNaN, kInf, -kInf, 0.0f, -0.0f};
    auto special_or = [&](float v) { return rng() % 8 == 0 ? specials[rng() % 6] : v; };
    for (int variant = 0; variant < 4; ++variant) {
        LayerWeights l(19, 19, 3, 1);
        for (TerrainSample& s : l.samples)
            s = {special_or(value(rng)), special_or(value(rng) * 30.0f)};
        l.curvature.resize(37 * 29);
        for (float& c : l.curvature) c = special_or(value(rng));
        l.heightCurve = {0.1f, kNaN, 0.7f, 1.0f};
        l.slopeCurve = {1.0f, 0.5f, -kNaN, 0.0f};
        l.r.useNoise = uint8_t(variant & 1);
        l.r.invertNoise = 1;
        l.r.noiseScale = 3.3f;
        l.r.strength = 1.25f;
        l.r.heightRange = 2.5f;
        l.r.curvatureMapWidth = 37;
        l.r.curvatureMapHeight = 29;
        l.r.curvatureSpacing = 0.5f;
        l.r.curvatureRadius = 1.2f;
        l.r.curvatureRange = 0.75f;
        l.r.curvatureHeightScale = 2.0f;
        l.r.selectConvex = 1;
        l.r.selectConcave = uint8_t(variant >> 1);
        l.r.averageNeighbours = uint8_t(variant >> 1);
        l.r.multiplyCurvature = variant & 1;
        l.r.terrainSize = {100.0f, 0.0f, 80.0f};
        l.run();
    }
}

}  // namespace
}  // namespace scatter
