// Grid points and terrain placement: the cell corner, jitter, push and cursor of every point
// (including cursor sums that wrap), and points dropped onto terrains: the split-cell height,
// the smoothed normal, placedFlags as the memory across runs over two adjacent terrains, and
// the cases that read no samples. Every run goes through every build and schedule.
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <algorithm>
#include <random>
#include <vector>

#include "scatter/grid_placement.h"
#include "scatter_host/lists.h"
#include "scatter_host/services.h"
#include "candidate_fixtures.h"
#include "support/compare.h"

namespace scatter {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// NaN fails both comparisons and comes back unchanged.
float clamp01_of(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
// NaN and values outside int32 give INT32_MIN, where a plain cast would be undefined. The upper
// bound is excluded because 2^31 is the first float past the range; the lower one is included
// because -2^31 is INT32_MIN itself.
int32_t truncate(float x) {
    return (x >= -2147483648.0f && x < 2147483648.0f) ? int32_t(x) : INT32_MIN;
}
// Equal bits, or NaN on both sides with any sign or payload. 0 and -0 have different bits, so they
// count as different.
bool same_float(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (a != a && b != b);
}

// ---- GridPointsJob --------------------------------------------------------------------------

std::vector<float> random_table() {
    std::vector<float> t(kRandomTableSize);
    std::mt19937 g(17);
    std::uniform_real_distribution<float> u(-0.2f, 1.2f);  // some entries clamp
    for (float& v : t) v = u(g);
    // These two entries are pinned for the hand-worked cursor 9999, which draws entry 9999 for x
    // and then wraps to entry 0 for z. The fixed seed keeps the rest the same from run to run.
    t[0] = 0.25f;
    t[9999] = 0.75f;
    return t;
}

GridPointsRecord grid_record(int32_t columns) {
    // Fields not set here stay zero: jitter and push are off and the cursor starts at 0 until a
    // test changes them.
    GridPointsRecord r{};
    r.gridOrigin = {-3.5f, 2.0f, 10.25f};
    r.bounds = {-2.0f, 11.0f, 6.0f, 5.0f};
    r.pointWeight = 0.75f;
    r.cellSize = 1.5f;
    r.columns = columns;
    r.cursorRowStride = 10;
    return r;
}

// The point of index i, written out from the job's steps (finite inputs).
WeightedPoint reference_grid_point(const GridPointsRecord& r, const std::vector<float>& table,
                                   int32_t i) {
    // Index 23 with 7 columns: 23 / 7 = 3.28 floors to row 3, and the column is 23 - 3 * 7 = 2.
    const int32_t row = truncate(std::floor(float(i) / float(r.columns)));
    const int32_t col = int32_t(uint32_t(i) - uint32_t(row) * uint32_t(r.columns));
    // The sum is taken in uint32 so that it wraps instead of overflowing, and the remainder is
    // never negative. The addends -7 and -9995 at row 0, column 0 give 4294957294, which is entry
    // 7294; a signed remainder would give -2.
    const uint32_t c = uint32_t(r.cursorBase) + uint32_t(r.cursorOffset) +
                       uint32_t(row) * uint32_t(r.cursorRowStride) + uint32_t(col);
    int32_t k = int32_t(c % 10000u);
    // Half a cell: jitter moves a point by at most this much to either side of its corner.
    const float h = r.cellSize * 0.5f;
    float x = float(col) * r.cellSize + r.gridOrigin.x;
    float y = r.gridOrigin.y + 10.0f;
    float z = float(row) * r.cellSize + r.gridOrigin.z;
    // Two draws, x first and then z, each mapping [0, 1] to [-h, h]. With a cell of 1.5, h is 0.75
    // and a draw of 0.25 moves the point by 0.25 * 1.5 - 0.75 = -0.375. Only the table index wraps
    // at 10000; k itself goes on counting.
    if (r.useJitter) {
        const float r0 = clamp01_of(table[size_t(k)]);
        const float r1 = clamp01_of(table[size_t((k + 1) % 10000)]);
        x = x + (r0 * (h + h) - h);
        z = z + (r1 * (h + h) - h);
        k += 2;
    }
    // The push takes its draw after the jitter's two, so swapping the blocks would change which
    // entries both of them read. The draw picks a distance between offsetMin and offsetMax.
    if (r.useOffset) {
        // After jitter k can already be 10000 or 10001, so it is reduced again before indexing.
        const float r2 = clamp01_of(table[size_t(k % 10000)]);
        const float d = r2 * (r.offsetMax - r.offsetMin) + r.offsetMin;
        k += 1;
        // The angle depends on the fraction of offsetMin alone, so every point of a run is pushed
        // along the same line. Taking floor, not truncation, keeps the fraction from going
        // negative: 2.3 gives 0.3 and -0.25 gives 0.75, which become 109.5 and 273.75 before the
        // last factor.
        const float a = (r.offsetMin - std::floor(r.offsetMin)) * 365.0f * 0.017453292f;
        const Quaternion q = host::services::from_euler_rad({0.0f, a, 0.0f});
        // These three sums add d times the first column of q's rotation matrix, which is the x
        // axis turned by q.
        x += d * (1.0f - 2.0f * (q.y * q.y + q.z * q.z));
        y += d * (2.0f * (q.x * q.y + q.w * q.z));
        z += d * (2.0f * (q.x * q.z - q.w * q.y));
    }
    // The bounds are tested on the moved position, not on the cell corner. They are half-open: the
    // minimum edge is inside, the maximum edge is not, and a NaN coordinate fails a comparison and
    // counts as outside.
    const GroundRect& b = r.bounds;
    const bool inside = b.minX <= x && x < b.minX + b.width && b.minZ <= z && z < b.minZ + b.depth;
    // A point outside is still written in full, with weight 0. The cursor starts at 9999 at most
    // and takes up to three draws, so k lies in [0, 10002].
    return {{x, y, z}, inside ? r.pointWeight : 0.0f, k, 1000000.0f};
}

// The record is taken by value, so the views set here don't reach the caller's copy. Both vectors
// must keep their storage until the run returns.
std::vector<WeightedPoint> run_grid(JobEntry e, const host::Schedule& s, GridPointsRecord r,
                                    std::vector<float>& table, int32_t n) {
    // Filled with 9s so that a point the job fails to write doesn't pass for a result.
    std::vector<WeightedPoint> points(size_t(n), WeightedPoint{{9, 9, 9}, 9, 9, 9});
    r.points = host::view(points);
    r.randomTable = host::view(table);
    test::host().run_parallel(e, r, n, s);
    return points;
}

TEST(GridPoints, EveryPointMatchesItsCellJitterPushAndCursor) {
    std::vector<float> table = random_table();
    // In the jitter and push case, row 0, column 2 starts at 9990 + 7 + 2 = 9999: its draws use
    // entries 9999, 0 and 1, and its cursor ends at 10002.
    struct Case {
        const char* name;
        bool jitter, offset;
        int32_t cursorBase, cursorOffset, rowStride, columns;
        float offsetMin, offsetMax;
    } cases[] = {
        {"corners", false, false, 0, 0, 10, 7, 0, 0},
        {"jitter", true, false, 5, 3, 10, 7, 0, 0},
        {"push", false, true, 100, 0, 33, 5, 2.3f, 4.0f},
        {"jitter and push", true, true, 9990, 7, 1000, 9, -1.7f, 0.5f},
        {"negative push direction fraction", true, true, 0, 0, 1, 4, -0.25f, -0.1f},
        // Sums that pass INT32_MAX wrap, then index the table at their uint32 value.
        {"wrapping cursor sum", true, true, INT32_MAX - 40, 35, 1 << 28, 6, 0.5f, 1.0f},
        {"negative addends", true, false, -7, -9995, 3, 8, 0, 0},
    };
    // Not a multiple of 7 or 9, so in those cases the last row is cut short: 200 = 28 * 7 + 4.
    constexpr int32_t n = 200;
    for (const Case& c : cases) {
        GridPointsRecord r = grid_record(c.columns);
        r.useJitter = c.jitter;
        r.useOffset = c.offset;
        r.cursorBase = c.cursorBase;
        r.cursorOffset = c.cursorOffset;
        r.cursorRowStride = c.rowStride;
        r.offsetMin = c.offsetMin;
        r.offsetMax = c.offsetMax;
        std::vector<WeightedPoint> expected;
        for (int32_t i = 0; i < n; ++i) expected.push_back(reference_grid_point(r, table, i));
        const auto out =
            test::same_everywhere("GridPointsJob", [&](JobEntry e, const host::Schedule& s) {
                return test::bytes_of(run_grid(e, s, r, table, n));
            });
        // The comparison is on raw bytes, so the order of the float operations in the reference
        // matters: regrouping a sum there can change a last bit and fail the test.
        EXPECT_TRUE(test::same_bytes(test::bytes_of(expected), out)) << c.name;
    }
}

TEST(GridPoints, HandWorkedCellsCursorsAndBounds) {
    std::vector<float> table = random_table();
    const JobEntry e = test::entry(test::Build::exported, "GridPointsJob");
    GridPointsRecord r = grid_record(4);
    r.gridOrigin = {0, 0, 0};
    r.cellSize = 1.0f;
    r.bounds = {0.0f, 0.0f, 2.0f, 100.0f};
    // Index 6 with 4 columns is row 1, column 2: cursor 1 * 10 + 2 = 12 before any draw.
    std::vector<WeightedPoint> p = run_grid(e, {}, r, table, 8);
    EXPECT_EQ(p[6].randomCursor, 12);
    EXPECT_EQ(p[6].position.x, 2.0f);
    EXPECT_EQ(p[6].position.y, 10.0f);
    EXPECT_EQ(p[6].position.z, 1.0f);
    EXPECT_EQ(p[6].edgeDistance, 1000000.0f);
    // Point 1 lies at x = 1, inside the width of 2, and keeps the record's weight.
    EXPECT_EQ(p[1].weight, 0.75f);
    EXPECT_EQ(p[2].weight, 0.0f);  // x = minX + width is outside
    r.useJitter = 1;
    // Jitter takes two draws: 12 becomes 14.
    EXPECT_EQ(run_grid(e, {}, r, table, 8)[6].randomCursor, 14);
    r.useOffset = 1;
    // Jitter is still on, so the push adds a third draw. Both offsets are zero, so it moves the
    // point by nothing but still advances the cursor.
    EXPECT_EQ(run_grid(e, {}, r, table, 8)[6].randomCursor, 15);

    // Cursor 9999 with jitter draws entries 9999 and 0 and keeps 10001, unreduced.
    r = grid_record(1);
    r.gridOrigin = {0, 0, 0};
    r.cellSize = 2.0f;
    r.useJitter = 1;
    r.cursorBase = 9999;
    const WeightedPoint q = run_grid(e, {}, r, table, 1)[0];
    EXPECT_EQ(q.randomCursor, 10001);
    // The corner is 0 and h is 1, so the draws of 0.75 and 0.25 put the point at x = 0.5 and z =
    // -0.5.
    EXPECT_EQ(q.position.x, 0.75f * 2.0f - 1.0f);
    EXPECT_EQ(q.position.z, 0.25f * 2.0f - 1.0f);
}

TEST(GridPoints, DegenerateFieldsWriteEveryPointAlike) {
    // columns 0 and NaN sizes compute as written, reaching no memory but element i.
    std::vector<float> table = random_table();
    // The reference is written for finite inputs and isn't used here; the builds and schedules are
    // compared with each other.
    for (int32_t columns : {0, -3}) {
        for (float cell : {1.0f, kNaN}) {
            GridPointsRecord r = grid_record(columns);
            r.cellSize = cell;
            r.useJitter = 1;
            r.useOffset = 1;
            r.offsetMin = kNaN;
            r.gridOrigin.x = kNaN;
            const auto out =
                test::same_everywhere("GridPointsJob", [&](JobEntry e, const host::Schedule& s) {
                    return test::bytes_of(run_grid(e, s, r, table, 50));
                });
            ASSERT_EQ(out.size(), 50 * sizeof(WeightedPoint));
            WeightedPoint first;
            std::memcpy(&first, out.data(), sizeof first);
            // The first point's x is NaN, so its cursor is what gets checked: a start in [0, 9999]
            // plus at most three draws.
            EXPECT_GE(first.randomCursor, 0);
            EXPECT_LE(first.randomCursor, 10002);
        }
    }
}

// ---- TerrainPlacementJob --------------------------------------------------------------------

struct Terrain {
    // Unscaled samples, row after row along z with x running fastest: sample (x, z) is element z *
    // resX + x.
    std::vector<float> heights;
    int32_t resX = 0, resZ = 0;
    Float3 spacing{1, 1, 1}, size{1, 1, 1}, position{0, 0, 0};
    float scale = 1.0f;
    uint8_t layer = 0;

    // Coordinates off the grid read the nearest border sample: with resX = 5, x = -1 reads column
    // 0 and x = 5 reads column 4. They are 64-bit so that neither a neighbour's index nor z * resX
    // overflows. Both resolutions must be at least 1, because the clamp to 0 still indexes the
    // array.
    float sample(int64_t x, int64_t z) const {
        x = std::max<int64_t>(std::min<int64_t>(x, resX - 1), 0);
        z = std::max<int64_t>(std::min<int64_t>(z, resZ - 1), 0);
        return heights[size_t(z * resX + x)] * scale;
    }
};

// A terrain of res x res samples over [x0, x0 + extent] x [z0, z0 + extent], heights from a
// smooth function of world position (so two terrains meet at their shared edge).
Terrain smooth_terrain(int32_t res, float x0, float z0, float extent, float y, uint8_t layer) {
    Terrain t;
    t.resX = t.resZ = res;
    t.size = {extent, 50.0f, extent};
    // res samples span res - 1 intervals: 33 samples over 100 are 3.125 apart.
    t.spacing = {extent / float(res - 1), 1.0f, extent / float(res - 1)};
    t.position = {x0, y, z0};
    t.scale = 2.0f;
    t.layer = layer;
    for (int32_t z = 0; z < res; ++z)
        for (int32_t x = 0; x < res; ++x) {
            const float wx = x0 + float(x) * t.spacing.x;
            const float wz = z0 + float(z) * t.spacing.z;
            t.heights.push_back(std::sin(wx * 0.05f) * 4.0f + std::cos(wz * 0.07f) * 3.0f +
                                float((x * 7 + z * 13) % 5) * 0.1f);
        }
    return t;
}

// The fourteen per-candidate lists of n candidates, every byte 7 (placedFlags 0) so that
// untouched elements show.
struct Candidates : host::CandidateSet {
    explicit Candidates(size_t n) : host::CandidateSet(test::host()) {
        size_to(int32_t(n));
        for_each([](auto& list) { std::memset(list.span().data(), 7, list.span().size_bytes()); });
        std::ranges::fill(placedFlags.span(), uint8_t(0));
    }
    std::vector<uint8_t> bytes() const { return test::candidate_bytes(*this); }
};

TerrainPlacementRecord placement_record(Terrain& t, std::vector<WeightedPoint>& points,
                                        Candidates& c) {
    TerrainPlacementRecord r{};
    r.heights = host::view(t.heights);
    r.points = host::view(points);
    c.bind(r);
    r.heightResolutionX = t.resX;
    r.heightResolutionZ = t.resZ;
    r.sampleSpacing = t.spacing;
    r.terrainSize = t.size;
    r.heightScale = t.scale;
    r.terrainPosition = t.position;
    r.layer = t.layer;
    return r;
}

// The slope is taken over the 3 x 3 samples around the vertex with weights 1, 2, 1. The weights
// sum to 4 and the two sides are 2 cells apart, so sx is 8 times the rise per cell; hence the 8
// for y and its square 64 under the root. A rise of 1 per cell along x at spacing 1 gives (-8, 8,
// 0) / sqrt(128), a 45 degree slope. At the border the clamped samples shorten the difference to
// one cell.
Float3 reference_vertex_normal(const Terrain& t, int64_t X, int64_t Z) {
    auto H = [&](int64_t x, int64_t z) { return t.sample(x, z); };
    const float sx = (H(X + 1, Z - 1) + 2.0f * H(X + 1, Z) + H(X + 1, Z + 1)) -
                     (H(X - 1, Z - 1) + 2.0f * H(X - 1, Z) + H(X - 1, Z + 1));
    const float sz = (H(X - 1, Z + 1) + 2.0f * H(X, Z + 1) + H(X + 1, Z + 1)) -
                     (H(X - 1, Z - 1) + 2.0f * H(X, Z - 1) + H(X + 1, Z - 1));
    const float nx = -sx / t.spacing.x, nz = -sz / t.spacing.z;
    const float l = std::sqrt((nz * nz + nx * nx) + 64.0f);
    return {nx / l, 8.0f / l, nz / l};
}

Float3 lerp(Float3 a, Float3 b, float t) {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

// One run of the job over every point, written out from its steps.
void reference_place(const Terrain& t, const std::vector<WeightedPoint>& points, Candidates& c) {
    for (size_t i = 0; i < points.size(); ++i) {
        const WeightedPoint& p = points[i];
        // A candidate settled by an earlier terrain keeps all its values, so the first terrain to
        // place a point wins.
        if (c.placedFlags[i] == 1) continue;
        // A negative weight rejects the point for every later terrain too, since placedFlags is
        // set. Weights of -0 and NaN fail the comparison and go on.
        if (0.0f > p.weight) {
            c.rejected[i] = 1;
            c.placedFlags[i] = 1;
            continue;
        }
        const float v = (p.position.z - t.position.z) / t.size.z;
        const float u = (p.position.x - t.position.x) / t.size.x;
        // Both edges are inside, and NaN makes each comparison false, so it passes. placedFlags
        // stays 0 on this path, which leaves the point open to the next terrain. The resolution
        // test must come before any sample is read.
        if (v > 1 || 0 > u || u > 1 || 0 > v || t.resX < 1 || t.resZ < 1) {
            c.rejected[i] = 1;
            continue;
        }
        const float fx = float(t.resX - 1) * u, fz = float(t.resZ - 1) * v;
        // A NaN coordinate becomes INT32_MIN here and is clamped to sample 0 later, while ax or az
        // stays NaN and carries it into the height.
        const int32_t ix = truncate(fx), iz = truncate(fz);
        const float ax = fx - float(ix), az = fz - float(iz);
        // The + 1 is done in 64 bits and clamped in sample: at u = 1, ix is the last column, ax is
        // 0 and both columns read the same sample.
        const float h00 = t.sample(ix, iz), h10 = t.sample(int64_t(ix) + 1, iz);
        const float h01 = t.sample(ix, int64_t(iz) + 1),
                    h11 = t.sample(int64_t(ix) + 1, int64_t(iz) + 1);
        // The diagonal from h00 to h11 splits the cell, and each side uses just its own three
        // corners. With ax = 0.75, az = 0.25, h00 = 0, h10 = 4 and h11 = 8, the first formula
        // gives 0.25 * 4 + 0.75 * 4 = 4 without h01. A NaN fraction fails the comparison and takes
        // the second.
        const float height = ax > az ? az * (h11 - h10) + (ax * (h10 - h00) + h00)
                                     : az * (h01 - h00) + (ax * (h11 - h01) + h00);
        // The normals of the four cell corners are blended along x on both rows and then along z.
        // Unlike the height, this doesn't follow the diagonal.
        const Float3 A = lerp(reference_vertex_normal(t, ix, iz),
                              reference_vertex_normal(t, int64_t(ix) + 1, iz), ax);
        const Float3 B = lerp(reference_vertex_normal(t, ix, int64_t(iz) + 1),
                              reference_vertex_normal(t, int64_t(ix) + 1, int64_t(iz) + 1), ax);
        const Float3 N = lerp(A, B, az);
        // Blending unit vectors shortens them, so the result is normalised again.
        const float l = std::sqrt((N.z * N.z + N.y * N.y) + N.x * N.x);
        // The point's own y is not used; the terrain supplies the height.
        c.positions[i] = {p.position.x, height + t.position.y, p.position.z};
        c.normals[i] = {N.x / l, N.y / l, N.z / l};
        c.scales[i] = {1, 1, 1};
        c.rotations[i] = host::services::from_euler_rad({0, 0, 0});
        c.randomCursor[i] = p.randomCursor;
        c.distances[i] = p.edgeDistance;
        c.distanceFactors[i] = 1.0f;
        c.layers[i] = t.layer;
        // Clears the rejection an earlier terrain may have left on this point.
        c.rejected[i] = 0;
        c.placedFlags[i] = 1;
        c.marks[i] = 0;
        c.weightsA[i] = 0;
        c.weightsB[i] = 0;
        c.flagsA[i] = 0;
    }
}

// Runs the job once per terrain, in order, over the same points and arrays, from fresh
// candidates (candidate `placed`, when given, already placed).
std::vector<uint8_t> run_placement(JobEntry e, const host::Schedule& s,
                                   std::vector<Terrain>& terrains,
                                   std::vector<WeightedPoint> points, int32_t placed = -1) {
    Candidates c(points.size());
    if (placed >= 0) c.placedFlags[placed] = 1;
    for (Terrain& t : terrains) {
        TerrainPlacementRecord r = placement_record(t, points, c);
        test::host().run_parallel(e, r, int32_t(points.size()), s);
    }
    return c.bytes();
}

std::vector<WeightedPoint> scattered_points(size_t n, float x0, float x1, float z0, float z1,
                                            uint32_t seed) {
    std::mt19937 g(seed);
    // Weights from -0.2 to 1 make about one point in six negative. The braces below evaluate their
    // elements left to right, so the seed fixes which draw goes to which field.
    std::uniform_real_distribution<float> x(x0, x1), z(z0, z1), w(-0.2f, 1.0f);
    std::vector<WeightedPoint> points;
    for (size_t i = 0; i < n; ++i)
        points.push_back({{x(g), 3.0f, z(g)}, w(g), int32_t(g() % 20000), float(i)});
    return points;
}

TEST(TerrainPlacement, TwoAdjacentTerrainsPlaceEachPointOnce) {
    // Terrain A over x in [0, 100], B over [100, 200]; both z in [0, 100]. Points spread over
    // both and beyond, some exactly on the shared edge x = 100 and on the outer edges.
    std::vector<Terrain> terrains = {smooth_terrain(33, 0.0f, 0.0f, 100.0f, 5.0f, 3),
                                     smooth_terrain(17, 100.0f, 0.0f, 100.0f, -2.0f, 4)};
    std::vector<WeightedPoint> points = scattered_points(600, -20.0f, 220.0f, -10.0f, 110.0f, 5);
    const size_t edge = points.size();
    for (float z : {0.0f, 12.5f, 50.0f, 100.0f}) points.push_back({{100.0f, 0, z}, 1.0f, 7, 2.0f});
    points.push_back({{200.0f, 0, 100.0f}, 1.0f, 8, 2.0f});  // B's far corner
    points.push_back({{-0.0f, 0, 0.0f}, -0.0f, 9, 2.0f});    // A's near corner, weight -0
    points.push_back({{kNaN, 0, 10.0f}, 1.0f, 10, 2.0f});    // NaN passes the bounds tests
    points.push_back({{50.0f, 0, kNaN}, 1.0f, 11, 2.0f});

    Candidates expected(points.size());
    expected.placedFlags[3] = 1;  // already placed: left untouched by every run
    for (const Terrain& t : terrains) reference_place(t, points, expected);

    const auto out =
        test::same_everywhere("TerrainPlacementJob", [&](JobEntry e, const host::Schedule& s) {
            return run_placement(e, s, terrains, points, 3);
        });
    const std::vector<uint8_t> want = expected.bytes();
    ASSERT_EQ(out.size(), want.size());
    // The NaN points carry NaN through the height; compare floats with NaN equal to NaN.
    for (size_t b = 0; b + 4 <= want.size(); b += 4) {
        float x, y;
        std::memcpy(&x, &want[b], 4);
        std::memcpy(&y, &out[b], 4);
        if (!same_float(x, y)) {
            EXPECT_TRUE(test::same_bytes(want, out));
            break;
        }
    }

    // The rules the reference encodes, checked directly on its outcome.
    int placedA = 0, placedB = 0, outside = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const float x = points[i].position.x, z = points[i].position.z;
        if (i == 3) {
            EXPECT_EQ(expected.rejected[i], 7);  // untouched
            continue;
        }
        if (0.0f > points[i].weight) {
            EXPECT_EQ(expected.rejected[i], 1);
            EXPECT_EQ(expected.placedFlags[i], 1);
            EXPECT_EQ(expected.layers[i], 7);
        } else if (x >= 0 && x <= 100 && z >= 0 && z <= 100) {
            ++placedA;
            EXPECT_EQ(expected.layers[i], 3) << i;
        } else if (x > 100 && x <= 200 && z >= 0 && z <= 100) {
            ++placedB;
            EXPECT_EQ(expected.layers[i], 4) << i;
            EXPECT_EQ(expected.rejected[i], 0);  // rejected by A, placed by B
        } else if (!std::isnan(x) && !std::isnan(z)) {
            ++outside;
            EXPECT_EQ(expected.rejected[i], 1);
            EXPECT_EQ(expected.placedFlags[i], 0);  // a later terrain may still place it
        }
    }
    EXPECT_GT(placedA, 100);
    EXPECT_GT(placedB, 100);
    EXPECT_GT(outside, 20);
    // The shared edge belongs to A (u = 1 is placed, on A's last sample column).
    for (size_t i = edge; i < edge + 4; ++i) EXPECT_EQ(expected.layers[i], 3);
    EXPECT_EQ(expected.layers[edge + 4], 4);
    EXPECT_EQ(expected.layers[edge + 5], 3);
    EXPECT_EQ(expected.positions[edge + 5].y, terrains[0].sample(0, 0) + 5.0f);
}

TEST(TerrainPlacement, FlatFieldAndTheDiagonalOfACell) {
    // Flat: every normal is exactly (0, 1, 0) and the height is scale * sample + position.y.
    Terrain flat;
    flat.resX = 5;
    flat.resZ = 4;
    flat.heights.assign(20, 7.0f);
    flat.scale = 2.0f;
    flat.size = {10.0f, 1.0f, 6.0f};
    flat.spacing = {2.5f, 1.0f, 2.0f};
    flat.position = {1.0f, 5.0f, 1.0f};
    std::vector<WeightedPoint> points = scattered_points(50, 1.0f, 11.0f, 1.0f, 7.0f, 9);
    for (WeightedPoint& p : points) p.weight = 1.0f;
    std::vector<Terrain> terrains = {flat};
    const auto out =
        test::same_everywhere("TerrainPlacementJob", [&](JobEntry e, const host::Schedule& s) {
            return run_placement(e, s, terrains, points);
        });
    const size_t n = points.size();
    // The bytes start with positions, rotations, scales and normals, n of each.
    std::vector<Float3> positions(n), normals(n);
    std::memcpy(positions.data(), out.data(), n * sizeof(Float3));
    std::memcpy(normals.data(), out.data() + n * (2 * sizeof(Float3) + sizeof(Quaternion)),
                n * sizeof(Float3));
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(positions[i].y, 19.0f);
        EXPECT_EQ(normals[i].x, 0.0f);
        EXPECT_EQ(normals[i].y, 1.0f);
        EXPECT_EQ(normals[i].z, 0.0f);
    }

    // On the diagonal (ax = az) the second formula is used. The two agree in exact arithmetic
    // there; with H(X1, Z0) = 1e8 the first rounds to 0 and the second gives 0.5.
    Terrain cell;
    cell.resX = cell.resZ = 3;
    cell.heights = {0.0f, 1e8f, 0.0f,  //
                    0.3f, 1.0f, 0.0f,  //
                    0.0f, 0.0f, 0.0f};
    cell.size = {2.0f, 1.0f, 2.0f};
    std::vector<WeightedPoint> diagonal = {{{0.5f, 0, 0.5f}, 1.0f, 0, 0}};  // ax = az = 0.5
    std::vector<Terrain> one = {cell};
    const auto d =
        test::same_everywhere("TerrainPlacementJob", [&](JobEntry e, const host::Schedule& s) {
            return run_placement(e, s, one, diagonal);
        });
    Float3 p;
    std::memcpy(&p, d.data(), sizeof p);
    EXPECT_EQ(p.y, 0.5f);
}

TEST(TerrainPlacement, ResolutionBelowOneReadsNoSampleAndPlacesNothing) {
    std::vector<WeightedPoint> points = scattered_points(40, -1.0f, 11.0f, -1.0f, 11.0f, 3);
    for (auto [resX, resZ] : {std::pair{0, 4}, {4, 0}, {-5, 4}, {4, INT32_MIN}}) {
        Terrain t;
        t.resX = resX;
        t.resZ = resZ;
        t.size = {10.0f, 1.0f, 10.0f};  // no samples at all: heights stays empty
        std::vector<Terrain> terrains = {t};
        Candidates expected(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            // Negative weights are dropped for good as usual; every other point is outside.
            expected.rejected[i] = 1;
            if (0.0f > points[i].weight) expected.placedFlags[i] = 1;
        }
        const auto out =
            test::same_everywhere("TerrainPlacementJob", [&](JobEntry e, const host::Schedule& s) {
                return run_placement(e, s, terrains, points);
            });
        EXPECT_TRUE(test::same_bytes(expected.bytes(), out)) << resX << " x " << resZ;
    }
}

// NaN and infinite samples, spacings and sizes, a huge resolution over a small array seen
// through clamped indices, and points off in every direction: every build and schedule gives
// the same bytes (NaN bits included), and nothing is read outside the samples.
TEST(TerrainPlacement, DegenerateTerrainsGiveTheSameBytesEverywhere) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<WeightedPoint> points = scattered_points(64, -2.0f, 12.0f, -2.0f, 12.0f, 21);
    points.push_back({{kNaN, 0, kNaN}, kNaN, 1, kNaN});
    points.push_back({{inf, 0, -inf}, 1.0f, 2, 0});
    std::vector<Terrain> cases;
    Terrain nanSamples = smooth_terrain(6, 0.0f, 0.0f, 10.0f, 1.0f, 1);
    nanSamples.heights[7] = kNaN;
    nanSamples.heights[8] = -kNaN;
    nanSamples.heights[14] = inf;
    nanSamples.heights[20] = -inf;
    cases.push_back(nanSamples);
    Terrain nanScale = smooth_terrain(5, 0.0f, 0.0f, 10.0f, kNaN, 1);
    nanScale.scale = kNaN;
    nanScale.spacing = {0.0f, 1.0f, kNaN};
    cases.push_back(nanScale);
    Terrain noSize = smooth_terrain(4, 0.0f, 0.0f, 10.0f, 0.0f, 1);
    noSize.size = {0.0f, 1.0f, -0.0f};
    cases.push_back(noSize);
    Terrain nanSize = smooth_terrain(4, 0.0f, 0.0f, 10.0f, 0.0f, 1);
    nanSize.size = {kNaN, 1.0f, 10.0f};
    cases.push_back(nanSize);
    for (Terrain& t : cases) {
        std::vector<Terrain> one = {t};
        test::same_everywhere("TerrainPlacementJob", [&](JobEntry e, const host::Schedule& s) {
            return run_placement(e, s, one, points);
        });
    }
}

}  // namespace
}  // namespace scatter
