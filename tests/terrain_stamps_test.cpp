// The polygon stamps through their exports: PolygonMaskStampJob over a terrain grid and
// PolygonWeightStampJob over weighted points. Small hand-worked grids pin the grid mapping,
// the half-open bounds, the band rules of both modes, excluded segments and the degenerate
// polygons and views; seeded grids and point sets full of NaN and edge values are checked
// against a scalar transcription of each job built on the rule toolkit, in every build and
// under every schedule (the "all workers" schedule calls the host noise from all workers at
// once).
#define SCATTER_NS stamps_reference
#include "rules/toolkit.h"
#undef SCATTER_NS

#include <cmath>
#include <random>
#include <vector>

#include "scatter/terrain_stamps.h"
#include "scatter_host/geometry.h"
#include "scatter_host/lists.h"
#include "scatter_host/services.h"
#include "support/compare.h"
#include "support/floats.h"

namespace scatter {
namespace {

namespace ref = scatter::stamps_reference;

using test::kInf;
using test::kNaN;
constexpr float kFloatMax = 3.4028235e38f;

// The inputs both stamps have: the polygon, its edges, the bounds, the mode and the band.
struct StampInputs {
    std::vector<Float2> polygon;
    std::vector<EdgeSegment> edges;
    GroundRect bounds{};
    uint8_t useNoise = 0, addMode = 0;
    float noiseScale = 1.0f, falloffDistance = 0.0f;

    template <class Record>
    void fill(Record& r) {
        r.polygon = host::view(polygon);
        r.edges = host::view(edges);
        r.bounds = bounds;
        r.useNoise = useNoise;
        r.addMode = addMode;
        r.noiseScale = noiseScale;
        r.falloffDistance = falloffDistance;
    }
};

// The grid stamp's inputs; `record()` points a record at them.
struct MaskStamp : StampInputs {
    std::vector<float> values;
    std::vector<float> curve;
    int32_t resolutionX = 0, resolutionZ = 0;
    Float3 terrainSize{}, terrainPosition{};

    PolygonMaskStampRecord record(std::vector<float>& grid) {
        PolygonMaskStampRecord r{};
        fill(r);
        r.values = host::view(grid);
        r.falloffCurve = host::view(curve);
        r.resolutionX = resolutionX;
        r.resolutionZ = resolutionZ;
        r.terrainSize = terrainSize;
        r.terrainPosition = terrainPosition;
        r.unread96[0] = 0xAB;  // never read
        return r;
    }
};

// A transcription of the grid stamp, cell by cell, on the toolkit's scalar functions.
std::vector<float> mask_reference(const MaskStamp& s) {
    std::vector<float> v = s.values;
    for (size_t index = 0; index < v.size(); ++index) {
        const int32_t i = int32_t(index);
        const float h = v[index];
        const int32_t row = ref::to_int32(ref::floor(float(i) / float(s.resolutionX)));
        const int32_t col = int32_t(uint32_t(i) - uint32_t(row) * uint32_t(s.resolutionX));
        const float x = s.terrainPosition.x + float(col) * (s.terrainSize.x / float(s.resolutionX));
        if (!(s.bounds.minX <= x && x < s.bounds.minX + s.bounds.width)) continue;
        const float z = s.terrainPosition.z + float(row) * (s.terrainSize.z / float(s.resolutionZ));
        if (!(s.bounds.minZ <= z && z < s.bounds.minZ + s.bounds.depth)) continue;
        if (s.polygon.size() < 3 ||
            !ref::polygon_contains(s.polygon.data(), uint32_t(s.polygon.size()), x, z))
            continue;
        const float base = ref::max(h, 1.0f);
        const float d = ref::edge_distance({x, z}, s.edges.data(), int32_t(s.edges.size()));
        if (!(s.falloffDistance > d)) {
            v[index] = base;
            continue;
        }
        const float n = host::services::perlin_noise(x / s.noiseScale, z / s.noiseScale);
        const float m = s.useNoise ? n : (s.addMode ? 1.0f : 0.0f);
        const float c =
            ref::curve_interpolated(s.curve.data(), int32_t(s.curve.size()), d / s.falloffDistance);
        const float q = s.addMode ? ref::min(base, m * c) : ref::max(base, (1 - m) * (1 - c));
        v[index] = ref::max(h, q);
    }
    return v;
}

// Runs the grid stamp in every build and schedule on fresh copies; returns the grid.
std::vector<float> run_mask(MaskStamp& s) {
    return test::same_everywhere("PolygonMaskStampJob", [&](JobEntry e, const host::Schedule& sc) {
        std::vector<float> grid = s.values;
        PolygonMaskStampRecord r = s.record(grid);
        test::host().run_parallel(e, r, int32_t(grid.size()), sc);
        return grid;
    });
}

// A 3 x 3 grid of unit cells at the origin, a polygon around all of it, no edges.
MaskStamp unit_grid(float h = 0.25f) {
    MaskStamp s;
    s.values.assign(9, h);
    s.polygon = {{-1, -1}, {5, -1}, {5, 5}, {-1, 5}};
    s.resolutionX = s.resolutionZ = 3;
    s.terrainSize = {3, 100, 3};
    s.bounds = {-10, -10, 20, 20};
    return s;
}

TEST(PolygonMaskStamp, CellsMapToTheirLowerCornerRowMajor) {
    // Bounds around the single point (1, 2): only cell 7 (row 2, column 1) lies there.
    MaskStamp s = unit_grid();
    s.bounds = {0.5f, 1.5f, 1.0f, 1.0f};
    const std::vector<float> out = run_mask(s);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[size_t(i)], i == 7 ? 1.0f : 0.25f) << i;
}

TEST(PolygonMaskStamp, BoundsIncludeLowerEdgesOnly) {
    // x in [1, 2) and z in [0, 2): columns 1 only (x = 2 is out), rows 0 and 1.
    MaskStamp s = unit_grid();
    s.bounds = {1, 0, 1, 2};
    const std::vector<float> out = run_mask(s);
    const std::vector<float> expected = {0.25f, 1, 0.25f, 0.25f, 1, 0.25f, 0.25f, 0.25f, 0.25f};
    EXPECT_EQ(out, expected);
}

TEST(PolygonMaskStamp, RowStrideOfANonSquareGrid) {
    // 4 columns by 2 rows over 8 x 2: cell i is at (2 * (i mod 4), i div 4).
    MaskStamp s;
    s.values.assign(8, 0.0f);
    s.resolutionX = 4;
    s.resolutionZ = 2;
    s.terrainSize = {8, 0, 2};
    s.terrainPosition = {10, 5, -3};  // y is not read
    s.bounds = {13.5f, -2.5f, 2, 1};  // x in [13.5, 15.5): column 2; z in [-2.5, -1.5): row 1
    s.polygon = {{0, -10}, {30, -10}, {30, 10}, {0, 10}};
    const std::vector<float> out = run_mask(s);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[size_t(i)], i == 6 ? 1.0f : 0.0f) << i;
}

TEST(PolygonMaskStamp, DegenerateShapesAndViewsStampNothing) {
    struct Case {
        const char* name;
        void (*change)(MaskStamp&);
    };
    const Case cases[] = {
        {"two vertices", [](MaskStamp& s) { s.polygon.resize(2); }},
        {"no vertices", [](MaskStamp& s) { s.polygon.clear(); }},
        {"NaN bounds", [](MaskStamp& s) { s.bounds.minX = kNaN; }},
        {"zero resolution", [](MaskStamp& s) { s.resolutionX = 0; }},
        {"NaN terrain size",
         [](MaskStamp& s) {
             s.terrainSize = {kNaN, 0, kNaN};
         }},
    };
    for (const Case& c : cases) {
        MaskStamp s = unit_grid();
        c.change(s);
        EXPECT_EQ(run_mask(s), std::vector<float>(9, 0.25f)) << c.name;
    }
    // A negative polygon length is no polygon; negative edge and curve lengths are empty.
    MaskStamp s = unit_grid(0.25f);
    std::vector<float> grid = s.values;
    PolygonMaskStampRecord r = s.record(grid);
    r.polygon.length = -4;
    test::host().run_parallel(test::library(), "PolygonMaskStampJob", r, 9);
    EXPECT_EQ(grid, std::vector<float>(9, 0.25f));
    r.polygon.length = 4;
    r.edges.length = -1;
    r.falloffCurve.length = -3;
    r.falloffDistance = 1e30f;
    r.addMode = 1;
    test::host().run_parallel(test::library(), "PolygonMaskStampJob", r, 9);
    EXPECT_EQ(grid, std::vector<float>(9, 1.0f));  // no edge: outside the band
}

// A 20 x 1 strip of cells at x = 0..19 inside a polygon [-0.5, 19.5] x [-1, 1], whose only
// soft edge runs along x = -0.5: cell x has edge distance x + 0.5.
MaskStamp strip(float h) {
    MaskStamp s;
    s.values.assign(20, h);
    s.polygon = {{-0.5f, -1}, {19.5f, -1}, {19.5f, 1}, {-0.5f, 1}};
    s.edges = {host::edge_segment({-0.5f, -1}, {-0.5f, 1})};
    s.curve = {0.0f, 0.5f, 1.0f};
    s.resolutionX = 20;
    s.resolutionZ = 1;
    s.terrainSize = {20, 0, 1};
    s.bounds = {-100, -100, 200, 200};
    s.falloffDistance = 4;
    return s;
}

TEST(PolygonMaskStamp, BandRulesOfBothModes) {
    // Cells 0..3 are in the band (d = 0.5 .. 3.5); the curve at t = d / 4.
    auto curve_at = [](float d) {
        return ref::curve_interpolated(std::vector<float>{0.0f, 0.5f, 1.0f}.data(), 3, d / 4);
    };
    for (float h : {0.0f, 0.3f, 2.0f, -1.0f}) {
        MaskStamp add = strip(h);
        add.addMode = 1;
        const std::vector<float> a = run_mask(add);
        MaskStamp hard = strip(h);
        const std::vector<float> b = run_mask(hard);
        for (int i = 0; i < 20; ++i) {
            const float d = float(i) + 0.5f;
            const float base = std::max(h, 1.0f);
            // Add mode, no noise: max(h, min(max(h, 1), c)); outside the band max(h, 1).
            const float expectedAdd = d < 4 ? std::max(h, std::min(base, curve_at(d))) : base;
            EXPECT_EQ(a[size_t(i)], expectedAdd) << "add, h " << h << ", cell " << i;
            // Both flags clear: a hard edge, every cell inside at least 1.
            EXPECT_EQ(b[size_t(i)], base) << "hard, h " << h << ", cell " << i;
        }
    }
}

TEST(PolygonMaskStamp, EmptyCurveInAddModeGivesMaxOfHAndZero) {
    MaskStamp s = strip(-0.5f);
    s.curve.clear();
    s.addMode = 1;
    const std::vector<float> out = run_mask(s);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[size_t(i)], 0.0f) << i;
    for (int i = 4; i < 20; ++i) EXPECT_EQ(out[size_t(i)], 1.0f) << i;
}

TEST(PolygonMaskStamp, ExcludedSegmentDoesNotShapeTheBand) {
    // The nearest edge (x = -0.5) is excluded; the one at x = 19.5 takes over, so only the
    // cells 16..19 are in the band.
    MaskStamp s = strip(0.0f);
    s.edges[0].excluded = 1;
    s.edges.push_back(host::edge_segment({19.5f, -1}, {19.5f, 1}));
    s.addMode = 1;
    const std::vector<float> out = run_mask(s);
    EXPECT_EQ(out, mask_reference(s));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[size_t(i)], 1.0f) << i;
    EXPECT_EQ(out[19], 0.125f);  // d = 0.5: the curve at t = 0.125, a quarter from 0 to 0.5
}

TEST(PolygonMaskStamp, NoiseMultipliesTheBand) {
    MaskStamp s = strip(0.0f);
    s.useNoise = 1;
    s.addMode = 1;
    s.noiseScale = 0.37f;
    const std::vector<float> out = run_mask(s);
    EXPECT_EQ(out, mask_reference(s));
    const float n = host::services::perlin_noise(2.0f / 0.37f, 0.0f);
    EXPECT_EQ(out[2], std::min(1.0f, n));  // d = 2.5: t = 0.625 rounds to the last sample, 1
}

// Seeded grids: values with NaN, infinities and signed zeros, a 40-vertex star polygon,
// segments on its outline (some excluded, one with NaN fields), every flag combination.
TEST(PolygonMaskStamp, MatchesTheTranscriptionEverywhere) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-0.5f, 1.5f);
    const float specials[] = {kNaN, -kNaN, kInf, -kInf, 0.0f, -0.0f, 1.0f};
    for (int flags = 0; flags < 4; ++flags) {
        MaskStamp s;
        s.resolutionX = 67;
        s.resolutionZ = 45;
        s.values.resize(size_t(s.resolutionX * s.resolutionZ));
        for (float& v : s.values) v = rng() % 8 == 0 ? specials[rng() % 7] : value(rng);
        for (int k = 0; k < 40; ++k) {
            const double angle = 6.283185307179586 * k / 40;
            const double radius = k % 2 ? 9.0 : 14.0;
            s.polygon.push_back(
                {float(16 + radius * std::cos(angle)), float(11 + radius * std::sin(angle))});
        }
        for (int k = 0; k < 40; ++k)
            s.edges.push_back(
                host::edge_segment(s.polygon[size_t(k)], s.polygon[size_t((k + 1) % 40)], k % 5 == 0));
        s.edges[3].halfLength = kNaN;
        s.curve = {0.0f, 0.2f, kNaN, 0.9f, 1.0f};
        s.terrainSize = {33.5f, 0, 22.5f};
        s.terrainPosition = {-0.25f, 0, 0.5f};
        s.bounds = {1.0f, 0.0f, 30.0f, 21.0f};
        s.useNoise = flags & 1;
        s.addMode = (flags >> 1) & 1;
        s.noiseScale = 2.5f;
        s.falloffDistance = 3.0f;
        EXPECT_EQ(test::bytes_of(run_mask(s)), test::bytes_of(mask_reference(s)))
            << "flags " << flags;
    }
}

// Rows longer than the job's blocks: most blocks lie in one row (tested for z once), some
// straddle two; both forms must agree with the cell-by-cell transcription.
TEST(PolygonMaskStamp, LongRowsMatchTheTranscription) {
    MaskStamp s;
    s.resolutionX = 1000;
    s.resolutionZ = 7;
    s.values.assign(7000, 0.5f);
    s.polygon = {{100, -1}, {900, 0.5f}, {700, 9}, {300, 6}};
    s.edges = {host::edge_segment({100, -1}, {900, 0.5f}), host::edge_segment({700, 9}, {300, 6})};
    s.curve = {0.0f, 1.0f};
    s.terrainSize = {1000.0f, 0.0f, 7.0f};
    s.bounds = {150.0f, 1.0f, 700.0f, 4.0f};  // rows 1 to 4
    s.falloffDistance = 1.5f;
    s.addMode = 1;
    const std::vector<float> expected = mask_reference(s);
    EXPECT_EQ(test::bytes_of(run_mask(s)), test::bytes_of(expected));
    int stamped = 0;
    for (float v : expected) stamped += v != 0.5f;
    EXPECT_GT(stamped, 1000);
    // A negative resolution makes the row fall with i; the same rule holds.
    s.resolutionX = -1000;
    s.terrainSize = {-1000.0f, 0.0f, 7.0f};
    s.bounds = {-10.0f, -10.0f, 2000.0f, 20.0f};
    EXPECT_EQ(test::bytes_of(run_mask(s)), test::bytes_of(mask_reference(s)));
}

// ---- PolygonWeightStampJob ------------------------------------------------------------------

// The point stamp's inputs: add mode and wide bounds unless a test says otherwise.
struct WeightStamp : StampInputs {
    std::vector<WeightedPoint> points;
    std::vector<float> addCurve, eraseCurve;

    WeightStamp() {
        addMode = 1;
        bounds = {-100, -100, 200, 200};
    }

    PolygonWeightStampRecord record(std::vector<WeightedPoint>& p) {
        PolygonWeightStampRecord r{};
        fill(r);
        r.points = host::view(p);
        r.addCurve = host::view(addCurve);
        r.eraseCurve = host::view(eraseCurve);
        return r;
    }
};

std::vector<WeightedPoint> weight_reference(const WeightStamp& s) {
    std::vector<WeightedPoint> out = s.points;
    for (WeightedPoint& p : out) {
        const float x = p.position.x, z = p.position.z;
        if (!ref::in_ground_rect(s.bounds, x, z)) continue;
        if (s.polygon.size() <= 2 ||
            !ref::polygon_contains(s.polygon.data(), uint32_t(s.polygon.size()), x, z))
            continue;
        const float limit = s.addMode ? 1.0f : ref::min(p.weight, 0.0f);
        const float d = ref::edge_distance({x, z}, s.edges.data(), int32_t(s.edges.size()));
        if (s.addMode) p.edgeDistance = ref::min(p.edgeDistance, d);
        if (!(s.falloffDistance > d)) {
            p.weight = limit;
            continue;
        }
        const float n = host::services::perlin_noise(x / s.noiseScale, z / s.noiseScale);
        const float m = s.useNoise ? n : (s.addMode ? 1.0f : 0.0f);
        const float t = d / s.falloffDistance;
        const float a = ref::curve_nearest(s.eraseCurve.data(), int32_t(s.eraseCurve.size()), t);
        const float b = ref::curve_nearest(s.addCurve.data(), int32_t(s.addCurve.size()), t);
        if (s.addMode)
            p.weight = ref::max(p.weight, ref::min(limit, m * b));
        else
            p.weight = ref::min(p.weight, ref::max(limit, (1 - m) * a));
    }
    return out;
}

std::vector<WeightedPoint> run_weights(WeightStamp& s) {
    return test::same_everywhere("PolygonWeightStampJob",
                                 [&](JobEntry e, const host::Schedule& sc) {
                                     std::vector<WeightedPoint> p = s.points;
                                     PolygonWeightStampRecord r = s.record(p);
                                     test::host().run_parallel(e, r, int32_t(p.size()), sc);
                                     return p;
                                 });
}

WeightedPoint point(float x, float z, float weight, float edgeDistance = 50.0f) {
    return {{x, 7.0f, z}, weight, 1234, edgeDistance};
}

TEST(PolygonWeightStamp, BoundsEdgesAndDegeneratePolygons) {
    WeightStamp s;
    s.polygon = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
    s.bounds = {0, 0, 2, 2};
    s.points = {point(0, 0, 0.25f), point(2, 1, 0.25f), point(1, 2, 0.25f),
                point(1.99f, 1.99f, 0.25f), point(kNaN, 1, 0.25f)};
    std::vector<WeightedPoint> out = run_weights(s);
    const float expected[] = {1, 0.25f, 0.25f, 1, 0.25f};
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].weight, expected[i]) << i;
        EXPECT_EQ(out[i].randomCursor, 1234);
        EXPECT_EQ(out[i].position.y, 7.0f);
    }
    // Two vertices change nothing, even with bounds around everything.
    s.polygon.resize(2);
    s.bounds = {-100, -100, 200, 200};
    out = run_weights(s);
    EXPECT_EQ(test::bytes_of(out), test::bytes_of(s.points));
    // Nor does a negative vertex count.
    s.polygon = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
    std::vector<WeightedPoint> points = s.points;
    PolygonWeightStampRecord r = s.record(points);
    r.polygon.length = -4;
    test::host().run_parallel(test::library(), "PolygonWeightStampJob", r, int32_t(points.size()));
    EXPECT_EQ(test::bytes_of(points), test::bytes_of(s.points));
}

TEST(PolygonWeightStamp, EmptyEdgesInBothModes) {
    WeightStamp s;
    s.polygon = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
    s.falloffDistance = 1e30f;  // no edge: every point is outside the band anyway
    for (float w : {-0.5f, 0.25f, 3.0f, kNaN}) s.points.push_back(point(1, 1, w, kNaN));
    s.points.push_back(point(1, 1, 0.5f, 2.0f));
    std::vector<WeightedPoint> add = run_weights(s);
    for (const WeightedPoint& p : add) EXPECT_EQ(p.weight, 1.0f);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(add[i].edgeDistance, kFloatMax);  // min(NaN, max) takes max
    EXPECT_EQ(add[4].edgeDistance, 2.0f);
    s.addMode = 0;
    std::vector<WeightedPoint> erase = run_weights(s);
    const float expected[] = {-0.5f, 0.0f, 0.0f, 0.0f, 0.0f};  // min(weight, 0); NaN gives 0
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(erase[i].weight, expected[i]) << i;
        EXPECT_EQ(__builtin_bit_cast(uint32_t, erase[i].edgeDistance),
                  __builtin_bit_cast(uint32_t, s.points[i].edgeDistance));  // erase keeps it
    }
}

TEST(PolygonWeightStamp, BandInAddAndEraseModes) {
    // Polygon [0, 10] x [-1, 1], soft edge along x = 0, band 4 wide; points at x = 0.5 .. 9.5.
    WeightStamp s;
    s.polygon = {{0, -1}, {10, -1}, {10, 1}, {0, 1}};
    s.edges = {host::edge_segment({0, -1}, {0, 1}), host::edge_segment({10, -1}, {10, 1}, 1)};  // the far one excluded
    s.addCurve = {0.0f, 0.25f, 0.5f, 0.75f};
    s.eraseCurve = {1.0f, 0.6f, 0.2f, 0.1f};
    s.falloffDistance = 4;
    for (int k = 0; k < 10; ++k) s.points.push_back(point(k + 0.5f, 0, k % 2 ? 0.1f : 0.9f));
    const std::vector<WeightedPoint> add = run_weights(s);
    s.addMode = 0;
    const std::vector<WeightedPoint> erase = run_weights(s);
    for (int k = 0; k < 10; ++k) {
        const float w = k % 2 ? 0.1f : 0.9f;
        const float d = k + 0.5f;
        const int sample = std::min(3, int(std::nearbyint(d / 4 * 4)));
        // Add mode: max(w, min(1, b)) in the band, 1 beyond it; the distance is recorded.
        EXPECT_EQ(add[size_t(k)].weight, d < 4 ? std::max(w, s.addCurve[size_t(sample)]) : 1.0f)
            << k;
        EXPECT_EQ(add[size_t(k)].edgeDistance, std::min(50.0f, d));
        // Erase mode, no noise (m = 0): min(w, max(min(w, 0), a)) in the band, min(w, 0) beyond.
        EXPECT_EQ(erase[size_t(k)].weight, d < 4 ? std::min(w, s.eraseCurve[size_t(sample)]) : 0.0f)
            << k;
        EXPECT_EQ(erase[size_t(k)].edgeDistance, 50.0f);
    }
}

TEST(PolygonWeightStamp, MatchesTheTranscriptionEverywhere) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> ground(-12.0f, 12.0f);
    std::uniform_real_distribution<float> weight(-0.5f, 1.5f);
    const float specials[] = {kNaN, -kNaN, kInf, -kInf, 0.0f, -0.0f};
    for (int flags = 0; flags < 4; ++flags) {
        WeightStamp s;
        for (int i = 0; i < 3001; ++i) {
            WeightedPoint p = point(ground(rng), ground(rng), weight(rng), std::abs(ground(rng)));
            if (rng() % 8 == 0) {
                switch (rng() % 4) {
                    case 0: p.position.x = specials[rng() % 6]; break;
                    case 1: p.position.z = specials[rng() % 6]; break;
                    case 2: p.weight = specials[rng() % 6]; break;
                    default: p.edgeDistance = specials[rng() % 6]; break;
                }
            }
            s.points.push_back(p);
        }
        for (int k = 0; k < 24; ++k) {
            const double angle = 6.283185307179586 * k / 24;
            const double radius = k % 2 ? 5.0 : 10.0;
            s.polygon.push_back({float(radius * std::cos(angle)), float(radius * std::sin(angle))});
        }
        for (int k = 0; k < 24; ++k)
            s.edges.push_back(
                host::edge_segment(s.polygon[size_t(k)], s.polygon[size_t((k + 1) % 24)], k % 7 == 0));
        s.addCurve = {0.0f, 0.3f, kNaN, 0.8f};
        s.eraseCurve = {1.0f, 0.5f, 0.25f};
        s.addMode = flags & 1;
        s.useNoise = (flags >> 1) & 1;
        s.noiseScale = 1.7f;
        s.falloffDistance = 2.5f;
        s.bounds = {-9, -11, 19, 20};
        EXPECT_EQ(test::bytes_of(run_weights(s)), test::bytes_of(weight_reference(s)))
            << "flags " << flags;
    }
}

}  // namespace
}  // namespace scatter
