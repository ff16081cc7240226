// The map and layer rules through their exports: MapRangeRejectJob, MapRangeMarkJob,
// MapScaleJob, MapPointWeightJob, GridMapMarkJob, LayerExcludeJob and LayerIncludeJob. Every
// run goes through every build and schedule (same_everywhere), which must agree bit for bit.
//
// MapScaleJob with a multiplier of 256 scales by the map value itself, so it serves as the
// probe of the tiled lookup: which pixel and byte a point reads, or that it reads none.
// Hand-worked fixtures pin the lookups, the skipped half pixel, the channels and the
// thresholds; seeded sets full of NaN, infinities and huge coordinates are checked against a
// literal transcription of each rule written with the C library.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "reserved_space.h"
#include "scatter/map_rules.h"
#include "scatter_host/lists.h"
#include "support/compare.h"
#include "support/floats.h"

namespace scatter {
namespace {

using test::bits;
using test::from_bits;
using test::kInf;
using test::kNaN;

// ---- Candidates -----------------------------------------------------------------------------

struct Candidates {
    std::vector<Float3> positions;
    std::vector<uint8_t> rejected, marks, layers;
    std::vector<Float3> scales;
    std::vector<WeightedPoint> points;  // at the same positions

    size_t size() const { return positions.size(); }
    void add(Float3 p, uint8_t r = 0, uint8_t layer = 0, float weight = 1.0f) {
        positions.push_back(p);
        rejected.push_back(r);
        marks.push_back(r == 2 ? 2 : 0);
        layers.push_back(layer);
        scales.push_back({1.0f, 2.0f, -0.5f});
        points.push_back({p, weight, int32_t(points.size()), 0.25f});
    }
    std::vector<uint8_t> bytes() const {
        return test::bytes_of_all(positions, rejected, marks, layers, scales, points);
    }
    static Candidates from_bytes(const std::vector<uint8_t>& bytes, size_t n) {
        Candidates c;
        c.positions.resize(n);
        c.rejected.resize(n);
        c.marks.resize(n);
        c.layers.resize(n);
        c.scales.resize(n);
        c.points.resize(n);
        const uint8_t* at = bytes.data();
        auto take = [&](auto& v) {
            const size_t size = v.size() * sizeof(v[0]);
            std::memcpy(v.data(), at, size);
            at += size;
        };
        take(c.positions), take(c.rejected), take(c.marks), take(c.layers), take(c.scales),
            take(c.points);
        return c;
    }
};

struct HostLists {
    host::List<Float3> positions;
    host::List<uint8_t> rejected, marks, layers;
    host::List<Float3> scales;
    host::List<WeightedPoint> points;

    explicit HostLists(const Candidates& c)
        : positions(test::host(), c.positions),
          rejected(test::host(), c.rejected),
          marks(test::host(), c.marks),
          layers(test::host(), c.layers),
          scales(test::host(), c.scales),
          points(test::host(), c.points) {}
    Candidates result() const {
        return {positions.to_vector(), rejected.to_vector(), marks.to_vector(),
                layers.to_vector(),    scales.to_vector(),   points.to_vector()};
    }
};

// Runs a rule everywhere on fresh copies of `input`; returns the candidates after it.
template <class Record, class Bind>
Candidates run_rule(const char* job, const Candidates& input, Bind&& bind) {
    const auto bytes = test::same_everywhere(job, [&](JobEntry e, const host::Schedule& s) {
        HostLists lists(input);
        Record record = bind(lists);
        test::host().run_parallel(e, record, int32_t(input.size()), s);
        return lists.result().bytes();
    });
    return Candidates::from_bytes(bytes, input.size());
}

// A seeded set on [lo, hi)^2; one candidate in six has a special coordinate (NaN,
// infinities, huge values, signed zeros, values just off a pixel boundary).
Candidates random_candidates(int32_t n, uint32_t seed, float lo, float hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> ground(lo, hi);
    std::uniform_real_distribution<float> weight(-1.0f, 2.0f);
    const uint8_t rejectedBytes[] = {0, 0, 0, 1, 2, 255};
    const float specials[] = {kNaN,     -kNaN,   kInf,     -kInf,      0.0f,     -0.0f,    3.0e38f,
                              -3.0e38f, 1.0e10f, -1.0e10f, 8388608.5f, 1.4e-45f, -1.4e-45f};
    Candidates c;
    for (int32_t i = 0; i < n; ++i) {
        Float3 p{ground(rng), weight(rng), ground(rng)};
        if (rng() % 6 == 0) (rng() % 2 ? p.x : p.z) = specials[rng() % 13];
        c.add(p, rejectedBytes[rng() % 6], uint8_t(rng() % 12 == 0 ? rng() % 256 : rng() % 9),
              weight(rng));
        if (rng() % 16 == 0) c.scales.back().y = rng() % 2 ? kNaN : kInf;
        if (rng() % 16 == 0) c.points.back().weight = rng() % 2 ? kNaN : -0.0f;
    }
    return c;
}

// A map of w x h pixels with every byte of every pixel different where it can be.
std::vector<MapPixel> numbered_map(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<MapPixel> m(size_t(w) * size_t(h));
    for (MapPixel& p : m) p = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    return m;
}

// ---- Literal transcriptions of the lookups ----------------------------------------------------

// Conversion to int32 by truncation; NaN and values beyond int32 give INT32_MIN.
int32_t to_int(float r) {
    return (r >= -2147483648.0f && r < 2147483648.0f) ? int32_t(r) : INT32_MIN;
}
int32_t round_to_int(float x) { return to_int(std::nearbyint(x)); }  // ties to even

struct Map {
    const MapPixel* pixels;
    int32_t width, height;
    int32_t channel;
    bool invert;
};

// The map value at pixel (c, r), or -1 when the point has none (no pixel, or off the map).
int32_t value_at(const Map& m, int64_t c, int64_t r) {
    if (c < 0 || r < 0 || c >= m.width || r >= m.height) return -1;
    int32_t b = 0;
    const uint8_t* p = &m.pixels[r * m.width + c].alpha;
    switch (m.channel) {
        case 0: b = p[1]; break;
        case 1: b = p[2]; break;
        case 2: b = p[3]; break;
        case 3: b = p[0]; break;
        default: b = 0;
    }
    return m.invert ? 256 - b : b;
}

int32_t tiled_value(const Map& m, const GroundRect& a, Float2 tiling, float x, float z) {
    const float W = float(m.width), H = float(m.height);
    const float left = (a.minX + a.width * 0.5f) - a.width * 0.5f;
    const float bottom = (a.minZ + a.depth * 0.5f) - a.depth * 0.5f;
    const float pixelX = a.width / W, pixelZ = a.depth / H;
    const float u = ((x - left) / pixelX) / W * tiling.x;
    const float v = ((z - bottom) / pixelZ) / H * tiling.y;
    const int32_t c = round_to_int((u - std::floor(u)) * W);
    const int32_t r = round_to_int((v - std::floor(v)) * H);
    return value_at(m, c, r);
}

int32_t grid_value(const Map& m, Float3 origin, Float2 cell, float x, float z) {
    const int32_t c = round_to_int((x - origin.x) / cell.x);
    const int32_t r = round_to_int((z - origin.z) / cell.y);
    return value_at(m, c, r);
}

int32_t threshold(float f) { return round_to_int(f * 256.0f); }

// The map scale factor, with the stored value first in the product. A NaN result matches any
// NaN in the reference comparisons: the payload rule is pinned by its own fixture below.
float factor(int32_t value, float multiplier) { return float(value) * 0.00390625f * multiplier; }

::testing::AssertionResult same_floats(const float* e, const float* a, size_t n, const char* what) {
    for (size_t i = 0; i < n; ++i)
        if (bits(e[i]) != bits(a[i]) && !(e[i] != e[i] && a[i] != a[i]))
            return ::testing::AssertionFailure()
                   << what << " float " << i << ": expected " << e[i] << ", got " << a[i];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_candidates(const Candidates& e, const Candidates& a) {
    if (auto r = test::same_bytes(e.rejected, a.rejected); !r) return r << " (rejected)";
    if (auto r = test::same_bytes(e.marks, a.marks); !r) return r << " (marks)";
    if (auto r = test::same_bytes(test::bytes_of(e.positions), test::bytes_of(a.positions)); !r)
        return r << " (positions)";
    if (auto r = same_floats(&e.scales[0].x, &a.scales[0].x, 3 * e.size(), "scales"); !r) return r;
    for (size_t i = 0; i < e.size(); ++i) {
        if (auto r = same_floats(&e.points[i].weight, &a.points[i].weight, 1, "weight"); !r)
            return r << " (point " << i << ")";
        const WeightedPoint& p = e.points[i];
        const WeightedPoint& q = a.points[i];
        if (std::memcmp(&p.position, &q.position, 12) != 0 || p.randomCursor != q.randomCursor ||
            bits(p.edgeDistance) != bits(q.edgeDistance))
            return ::testing::AssertionFailure() << "point " << i << " changed beyond its weight";
    }
    return ::testing::AssertionSuccess();
}

// ---- Records ----------------------------------------------------------------------------------

struct Tiled {
    std::vector<MapPixel>* map;
    int32_t width, height;
    int32_t channel = 0;
    uint8_t invert = 0;
    GroundRect area{0, 0, 8, 8};
    Float2 tiling{1, 1};
    MapPixel* data() const { return map && !map->empty() ? map->data() : nullptr; }
    Map reference() const { return {data(), width, height, channel, invert != 0}; }
};

MapScaleRecord scale_record(HostLists& l, const Tiled& t, float multiplier) {
    return {l.positions.ref(), l.rejected.ref(),
            l.scales.ref(),    {t.data(), 0, 0},
            t.invert,          {},
            t.channel,         t.width,
            t.height,          t.area,
            multiplier,        t.tiling};
}
MapRangeRejectRecord reject_record(HostLists& l, const Tiled& t, float minValue, float maxValue) {
    return {l.positions.ref(), l.rejected.ref(), {t.data(), 0, 0}, t.invert, {},       t.channel,
            t.width,           t.height,         t.area,           minValue, maxValue, t.tiling};
}
MapRangeMarkRecord mark_record(HostLists& l, const Tiled& t, float minValue, float maxValue) {
    return {
        l.positions.ref(), l.marks.ref(), l.rejected.ref(), {t.data(), 0, 0}, t.invert, {},
        t.channel,         t.width,       t.height,         t.area,           minValue, maxValue,
        t.tiling};
}
MapPointWeightRecord weight_record(HostLists& l, const Tiled& t, float multiplier) {
    return {l.points.ref(), {t.data(), 0, 0}, t.invert, {},         t.channel,
            t.width,        t.height,         t.area,   multiplier, t.tiling};
}

// The value each candidate reads, through MapScaleJob with multiplier 512 (a scale of 1
// becomes twice the value, always even), or -1 where its scale did not change.
std::vector<int32_t> probe(const Candidates& c, const Tiled& t) {
    Candidates alive = c;
    for (auto& s : alive.scales) s = {1.0f, 1.0f, 1.0f};
    for (auto& r : alive.rejected) r = 0;
    const Candidates out = run_rule<MapScaleRecord>(
        "MapScaleJob", alive, [&](HostLists& l) { return scale_record(l, t, 512.0f); });
    std::vector<int32_t> v;
    for (const Float3& s : out.scales) v.push_back(s.x == 1.0f ? -1 : int32_t(s.x) / 2);
    return v;
}

// ---- The tiled lookup -----------------------------------------------------------------------

TEST(TiledLookup, RoundsToTheNearestPixelAndSkipsTheLastHalfPixelOfEveryTile) {
    // 4 x 4 pixels over (0, 0, 8, 8): one pixel is 2 units; red = 10 * column + row + 1.
    std::vector<MapPixel> map(16);
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c) map[size_t(r * 4 + c)].red = uint8_t(10 * c + r + 1);
    struct Case {
        float x, z;
        Float2 tiling;
        int32_t value;  // -1: nothing read, the candidate unchanged
    } cases[] = {
        {1.0f, 0.0f, {1, 1}, 1},    // u = 0.125: 0.5 rounds to column 0
        {3.0f, 0.0f, {1, 1}, 21},   // 1.5 rounds to column 2
        {5.0f, 0.0f, {1, 1}, 21},   // 2.5 rounds to column 2 too
        {7.0f, 0.0f, {1, 1}, -1},   // 3.5 rounds to 4: the skipped half pixel
        {7.5f, 0.0f, {1, 1}, -1},   // 3.75 rounds to 4
        {0.0f, 7.5f, {1, 1}, -1},   // the same along z
        {0.0f, 6.9f, {1, 1}, 4},    // 3.45: row 3
        {8.0f, 0.0f, {1, 1}, 1},    // the next tile starts again at column 0
        {-0.9f, 0.0f, {1, 1}, -1},  // u = -0.1125: fraction 0.8875, 3.55 rounds to 4
        {-1.1f, 0.0f, {1, 1}, 31},  // fraction 0.8625, 3.45: column 3
        {5.0f, 0.0f, {2, 2}, 11},   // two tiles: u = 1.25, column 1
        {1.0f, 0.0f, {2, 2}, 11},   // x = 1 reads the column of x = 5
    };
    Candidates c;
    for (const Case& k : cases) c.add({k.x, 0.0f, k.z});
    for (Float2 tiling : {Float2{1, 1}, Float2{2, 2}}) {
        Tiled t{&map, 4, 4};
        t.tiling = tiling;
        const std::vector<int32_t> got = probe(c, t);
        for (size_t i = 0; i < c.size(); ++i) {
            if (cases[i].tiling.x != tiling.x) continue;
            EXPECT_EQ(got[i], cases[i].value)
                << "x " << cases[i].x << ", z " << cases[i].z << ", tiling " << tiling.x;
        }
    }
}

TEST(TiledLookup, ChannelsSelectTheirByteAndAnyOtherChannelReadsZero) {
    std::vector<MapPixel> map(1, MapPixel{10, 20, 30, 40});  // alpha, red, green, blue
    Candidates c;
    c.add({1.0f, 0.0f, 1.0f});
    c.add({7.9f, 0.0f, 1.0f});  // the skipped half pixel: no value, whatever the channel
    struct Case {
        int32_t channel;
        uint8_t invert;
        int32_t value;
    } cases[] = {{0, 0, 20},  {1, 0, 30}, {2, 0, 40}, {3, 0, 10},          {0, 1, 236},
                 {3, 7, 246}, {4, 0, 0},  {-1, 0, 0}, {INT32_MIN, 1, 256}, {100, 1, 256}};
    for (const Case& k : cases) {
        Tiled t{&map, 1, 1, k.channel, k.invert};
        const std::vector<int32_t> got = probe(c, t);
        EXPECT_EQ(got[0], k.value) << "channel " << k.channel << ", invert " << int(k.invert);
        EXPECT_EQ(got[1], -1) << "channel " << k.channel;
    }
}

TEST(TiledLookup, NaNHugeAndDegenerateInputsReadNothingOutsideTheMap) {
    // Every coordinate the arithmetic turns into no pixel leaves the candidate alone; the map
    // is exactly width x height pixels (AddressSanitizer watches the reads), or no map at all
    // for the sizes below 1.
    Candidates c = random_candidates(777, 11, -20.0f, 20.0f);
    for (float s : {kNaN, kInf, -kInf, 3.0e38f, -3.0e38f, 1.0e20f, 16777216.0f}) {
        c.add({s, 0.0f, 1.0f});
        c.add({1.0f, 0.0f, s});
    }
    std::vector<MapPixel> map = numbered_map(5, 3, 12);
    struct Case {
        int32_t width, height;
        GroundRect area;
        Float2 tiling;
        bool hasMap;
    } cases[] = {
        {5, 3, {0, 0, 8, 8}, {1, 1}, true},
        {5, 3, {0, 0, 8, 8}, {kNaN, 1}, true},
        {5, 3, {0, 0, 8, 8}, {kInf, -kInf}, true},
        {5, 3, {0, 0, 8, 8}, {1.0e30f, -3.0f}, true},
        {5, 3, {0, 0, 0, 0}, {1, 1}, true},   // pixel size 0: u = inf or NaN
        {5, 3, {0, 0, -8, 8}, {1, 1}, true},  // a negative width
        {5, 3, {kNaN, 0, 8, kInf}, {1, 1}, true},
        {5, 3, {-3.0e38f, 0, 3.0e38f, 8}, {1, 1}, true},
        {0, 3, {0, 0, 8, 8}, {1, 1}, false},
        {5, 0, {0, 0, 8, 8}, {1, 1}, false},
        {-5, 3, {0, 0, 8, 8}, {1, 1}, false},
        {INT32_MIN, INT32_MIN, {0, 0, 8, 8}, {1, 1}, false},
        {5, INT32_MIN, {0, 0, 8, 8}, {1, 1}, false},
    };
    for (const Case& k : cases) {
        std::vector<MapPixel> none;
        Tiled t{k.hasMap ? &map : &none, k.width, k.height, 1};
        t.area = k.area;
        t.tiling = k.tiling;
        const std::vector<int32_t> got = probe(c, t);
        for (size_t i = 0; i < c.size(); ++i) {
            const int32_t expected = k.hasMap ? tiled_value(t.reference(), t.area, t.tiling,
                                                            c.positions[i].x, c.positions[i].z)
                                              : -1;
            ASSERT_EQ(got[i], expected)
                << "candidate " << i << " at " << c.positions[i].x << ", " << c.positions[i].z
                << "; map " << k.width << " x " << k.height;
        }
    }
}

#if defined(__linux__)
// A map of 2^20 x 2^12 pixels (16 GiB of address space, never touched but for two pages):
// byte offsets past 2^31 and past 2^32 are formed in 64 bits.
TEST(TiledLookup, FormsPixelOffsetsIn64Bits) {
    const int32_t w = 1 << 20, h = 1 << 12;
    const test::ReservedSpace block(size_t(w) * size_t(h) * 4);
    if (!block) GTEST_SKIP() << "no 16 GiB of address space";
    MapPixel* map = block.as<MapPixel>();
    const int32_t c = 12345, r = h - 3;  // pixel index about 2^32 - 2^21
    map[size_t(r) * w + c].red = 77;
    map[size_t(2048) * w + 7].red = 55;  // byte offset 2^33 + 28... past 2^31 either way
    Candidates cs;
    cs.add({float(c) + 0.25f, 0.0f, float(r) + 0.25f});
    cs.add({7.25f, 0.0f, 2048.25f});
    std::vector<MapPixel> none;
    Tiled t{&none, w, h};
    t.area = {0.0f, 0.0f, float(w), float(h)};
    const auto bytes_of_run =
        test::same_everywhere("MapScaleJob", [&](JobEntry e, const host::Schedule& s) {
            HostLists l(cs);
            MapScaleRecord record = scale_record(l, t, 512.0f);
            record.map.data = map;
            test::host().run_parallel(e, record, int32_t(cs.size()), s);
            return l.result().bytes();
        });
    const Candidates out = Candidates::from_bytes(bytes_of_run, cs.size());
    EXPECT_EQ(out.scales[0].x, 154.0f);
    EXPECT_EQ(out.scales[1].x, 110.0f);
}
#endif

// ---- Thresholds -------------------------------------------------------------------------------

TEST(MapRangeReject, ThresholdsRoundToEvenAndIncludeBothEnds) {
    // One row of 256 pixels whose red byte is the column: candidate b reads byte b.
    std::vector<MapPixel> map(256);
    for (int32_t b = 0; b < 256; ++b) map[size_t(b)].red = uint8_t(b);
    Candidates c;
    for (int32_t b = 0; b < 256; ++b) c.add({float(b) + 0.25f, 0.0f, 0.25f});
    struct Case {
        float minValue, maxValue;
        uint8_t invert;
        int32_t lo, hi;  // the values inside, both ends included
    } cases[] = {
        {0.5f, 1.0f, 0, 128, 256},
        {0.5f, 1.0f, 1, 128, 256},           // inverted: bytes 0..128 give 256..128
        {0.998f, 1.0f, 0, 255, 256},         // 255.488 rounds to 255
        {128.5f / 256, 1.0f, 0, 128, 256},   // a tie rounds to even 128, not up to 129
        {129.5f / 256, 1.0f, 0, 130, 256},   // a tie rounds to even 130, not down to 129
        {0.0f, 127.5f / 256, 0, 0, 128},     // 127.5 rounds to 128
        {0.0f, 128.5f / 256, 0, 0, 128},     // 128.5 rounds to 128
        {-0.4f / 256, 0.4f / 256, 0, 0, 0},  // -0.4 and 0.4 both round to 0
        {kNaN, 1.0f, 0, INT32_MIN, 256},     // NaN: the most negative threshold
        {0.0f, kNaN, 0, 0, INT32_MIN},       // so a NaN maximum lets nothing in
        {0.0f, 1.0e30f, 0, 0, INT32_MIN},    // nor does one beyond int32
        {0.75f, 0.25f, 0, 192, 64},          // an empty range
    };
    for (const Case& k : cases) {
        Tiled t{&map, 256, 1, 0, k.invert};
        t.area = {0, 0, 256, 1};
        const Candidates out = run_rule<MapRangeRejectRecord>(
            "MapRangeRejectJob", c,
            [&](HostLists& l) { return reject_record(l, t, k.minValue, k.maxValue); });
        for (int32_t b = 0; b < 256; ++b) {
            const int32_t value = k.invert ? 256 - b : b;
            EXPECT_EQ(out.rejected[size_t(b)], (k.lo <= value && value <= k.hi) ? 1 : 0)
                << "byte " << b << ", range " << k.minValue << " .. " << k.maxValue << ", invert "
                << int(k.invert);
        }
    }
}

// ---- The rules against their transcriptions ---------------------------------------------------

struct TiledCase {
    int32_t width, height, channel;
    uint8_t invert;
    GroundRect area;
    Float2 tiling;
};
const TiledCase kTiledCases[] = {
    {7, 5, 0, 0, {-10, -10, 20, 20}, {1, 1}}, {7, 5, 1, 1, {-10, -10, 20, 20}, {2.5f, 3}},
    {16, 1, 2, 0, {-3, 4, 6, 2}, {-1, 1}},    {1, 9, 3, 2, {0.1f, -7, 3, 3}, {1, 0.5f}},
    {7, 5, 9, 1, {-10, -10, 20, 20}, {1, 1}}, {3, 3, 0, 0, {-10, -10, 0, 20}, {1, 1}},
};

void range_reference(Candidates& c, const Tiled& t, float minValue, float maxValue, bool mark) {
    const int32_t lo = threshold(minValue), hi = threshold(maxValue);
    for (size_t i = 0; i < c.size(); ++i) {
        if (c.rejected[i] == 1) continue;
        const int32_t v =
            tiled_value(t.reference(), t.area, t.tiling, c.positions[i].x, c.positions[i].z);
        if (v >= 0 && lo <= v && v <= hi) (mark ? c.marks[i] : c.rejected[i]) = 1;
    }
}

TEST(MapRangeRules, RejectAndMarkMatchTheirRuleOverSeededCandidates) {
    const Candidates input = random_candidates(1037, 21, -12.0f, 12.0f);
    for (const TiledCase& k : kTiledCases) {
        std::vector<MapPixel> map = numbered_map(k.width, k.height, 22);
        const Tiled t{&map, k.width, k.height, k.channel, k.invert, k.area, k.tiling};
        for (auto [minValue, maxValue] : {std::pair{0.25f, 0.75f}, {0.0f, 1.0f}, {0.5f, 0.5f}}) {
            Candidates expected = input;
            range_reference(expected, t, minValue, maxValue, false);
            EXPECT_TRUE(same_candidates(
                expected, run_rule<MapRangeRejectRecord>("MapRangeRejectJob", input,
                                                         [&](HostLists& l) {
                                                             return reject_record(l, t, minValue,
                                                                                  maxValue);
                                                         })))
                << k.width << " x " << k.height << ", channel " << k.channel;
            expected = input;
            range_reference(expected, t, minValue, maxValue, true);
            EXPECT_TRUE(same_candidates(
                expected, run_rule<MapRangeMarkRecord>(
                              "MapRangeMarkJob", input,
                              [&](HostLists& l) { return mark_record(l, t, minValue, maxValue); })))
                << k.width << " x " << k.height << ", channel " << k.channel;
        }
    }
}

TEST(MapScaleRules, ScaleAndPointWeightMatchTheirRuleOverSeededCandidates) {
    const Candidates input = random_candidates(1037, 23, -12.0f, 12.0f);
    for (const TiledCase& k : kTiledCases) {
        std::vector<MapPixel> map = numbered_map(k.width, k.height, 24);
        const Tiled t{&map, k.width, k.height, k.channel, k.invert, k.area, k.tiling};
        for (float multiplier : {1.0f, -2.5f, 0.0f, kNaN, kInf}) {
            Candidates expected = input;
            Candidates points = input;
            for (size_t i = 0; i < input.size(); ++i) {
                const int32_t v = tiled_value(t.reference(), t.area, t.tiling, input.positions[i].x,
                                              input.positions[i].z);
                if (v < 0) continue;
                const float f = factor(v, multiplier);
                points.points[i].weight = points.points[i].weight * f;  // no skip
                if (input.rejected[i] == 1) continue;
                Float3& s = expected.scales[i];
                s = {s.x * f, s.y * f, s.z * f};
            }
            EXPECT_TRUE(same_candidates(
                expected, run_rule<MapScaleRecord>(
                              "MapScaleJob", input,
                              [&](HostLists& l) { return scale_record(l, t, multiplier); })))
                << k.width << " x " << k.height << ", multiplier " << multiplier;
            EXPECT_TRUE(same_candidates(
                points, run_rule<MapPointWeightRecord>(
                            "MapPointWeightJob", input,
                            [&](HostLists& l) { return weight_record(l, t, multiplier); })))
                << k.width << " x " << k.height << ", multiplier " << multiplier;
        }
    }
}

TEST(MapScaleRules, ByteValuesScaleByValueOver256AndPointsOfAnyWeightChange) {
    std::vector<MapPixel> map(1, MapPixel{0, 255, 0, 0});
    Candidates c;
    c.add({1, 0, 1}, 0, 0, 1.0f);
    c.add({1, 0, 1}, 0, 0, -1.0f);  // a dropped point changes too
    c.add({1, 0, 1}, 0, 0, 0.0f);
    c.add({1, 0, 1}, 1, 0, 2.0f);  // a rejected candidate keeps its scale; its point changes
    Tiled red{&map, 1, 1, 0, 0};
    Candidates out = run_rule<MapScaleRecord>(
        "MapScaleJob", c, [&](HostLists& l) { return scale_record(l, red, 1.0f); });
    EXPECT_EQ(out.scales[0].x, 255.0f / 256.0f);
    EXPECT_EQ(out.scales[3].x, 1.0f);
    out = run_rule<MapPointWeightRecord>("MapPointWeightJob", c,
                                         [&](HostLists& l) { return weight_record(l, red, 1.0f); });
    EXPECT_EQ(out.points[0].weight, 255.0f / 256.0f);
    EXPECT_EQ(out.points[1].weight, -255.0f / 256.0f);
    EXPECT_EQ(out.points[3].weight, 2.0f * 255.0f / 256.0f);
    Tiled invertedGreen{&map, 1, 1, 1, 1};  // 256 - 0: exactly 1
    out = run_rule<MapScaleRecord>(
        "MapScaleJob", c, [&](HostLists& l) { return scale_record(l, invertedGreen, 1.0f); });
    EXPECT_EQ(out.scales[0].x, 1.0f);
    EXPECT_EQ(out.scales[0].z, -0.5f);
}

// Two NaN operands in one product: the stored scale or weight comes first, so its NaN (made
// quiet) is the one that comes out, in every build and on every path.
TEST(MapScaleRules, TheStoredValuesNaNWinsOverAMultipliersNaN) {
    const float storedNaN = from_bits(0x7F800AAAu);  // signalling, payload 0xAAA
    const float multiplierNaN = from_bits(0xFFC00BBBu);
    std::vector<MapPixel> map(1, MapPixel{0, 128, 0, 0});
    Candidates c;
    for (int i = 0; i < 13; ++i) c.add({1.0f, 0.0f, 1.0f}, 0, 0, storedNaN);  // blocks and a tail
    for (Float3& s : c.scales) s = {storedNaN, 1.0f, -storedNaN};
    Tiled t{&map, 1, 1};
    Candidates out = run_rule<MapScaleRecord>(
        "MapScaleJob", c, [&](HostLists& l) { return scale_record(l, t, multiplierNaN); });
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(bits(out.scales[i].x), 0x7FC00AAAu) << i;
        EXPECT_EQ(bits(out.scales[i].y), 0xFFC00BBBu) << i;  // 1 * NaN: the multiplier's
        EXPECT_EQ(bits(out.scales[i].z), 0xFFC00AAAu) << i;
    }
    out = run_rule<MapPointWeightRecord>(
        "MapPointWeightJob", c, [&](HostLists& l) { return weight_record(l, t, multiplierNaN); });
    for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(bits(out.points[i].weight), 0x7FC00AAAu) << i;
}

// ---- GridMapMarkJob -----------------------------------------------------------------------------

GridMapMarkRecord grid_record(HostLists& l, const MapPixel* map, int32_t w, int32_t h,
                              int32_t channel, float minValue, float maxValue, Float3 origin,
                              Float2 cell, uint8_t markOutside) {
    return {l.rejected.ref(),
            l.marks.ref(),
            l.positions.ref(),
            {const_cast<MapPixel*>(map), 0, 0},
            minValue,
            maxValue,
            channel,
            w,
            h,
            origin,
            cell,
            markOutside};
}

TEST(GridMapMark, CellsAreCentredOnTheOriginAndOffGridMarksOnlyWithMarkOutside) {
    std::vector<MapPixel> map = {{0, 200, 0, 0}, {0, 10, 0, 0}};  // 2 x 1, red 200 and 10
    Candidates c;
    c.add({-0.4f, 0, 0});    // column 0: 200, inside [128, 256]
    c.add({-0.6f, 0, 0});    // off the grid
    c.add({1.4f, 0, 0.4f});  // column 1: 10, outside
    c.add({0.5f, 0, 0});     // 0.5 ties to column 0
    c.add({1.5f, 0, 0});     // 1.5 ties to 2: off the grid
    c.add({0, 0, -0.6f});    // row -1: off
    c.add({kNaN, 0, 0});     // off
    c.add({0, 0, 0}, 1);     // rejected: never marked
    c.add({-5, 0, 0}, 1);
    c.add({0, 0, 0}, 2);  // its mark byte holds 2: set to 1 on a hit
    for (uint8_t markOutside : {0, 1, 2}) {
        const Candidates out = run_rule<GridMapMarkRecord>("GridMapMarkJob", c, [&](HostLists& l) {
            return grid_record(l, map.data(), 2, 1, 0, 0.5f, 1.0f, {0, 99, 0}, {1, 1}, markOutside);
        });
        const uint8_t o = markOutside ? 1 : 0;
        EXPECT_EQ(out.marks, (std::vector<uint8_t>{1, o, 0, 1, o, o, o, 0, 0, 1}))
            << "markOutside " << int(markOutside);
        EXPECT_EQ(out.rejected, c.rejected);
    }
}

TEST(GridMapMark, MatchesItsRuleOverSeededCandidatesAndDegenerateGrids) {
    const Candidates input = random_candidates(1037, 31, -6.0f, 10.0f);
    std::vector<MapPixel> map = numbered_map(9, 7, 32);
    struct Case {
        int32_t w, h, channel;
        Float3 origin;
        Float2 cell;
        bool hasMap;
    } cases[] = {
        {9, 7, 0, {-1, 0, 0.5f}, {1, 1}, true}, {9, 7, 3, {2, 0, -3}, {0.75f, 1.5f}, true},
        {9, 7, 1, {0, 0, 0}, {-1, 1}, true},    {9, 7, 2, {0, 0, 0}, {0, 0}, true},
        {9, 7, 1, {kNaN, 0, 0}, {1, 1}, true},  {9, 7, 1, {0, 0, 0}, {kInf, 1.0e-30f}, true},
        {9, 7, 7, {0, 0, 0}, {1, 1}, true},     {0, 7, 0, {0, 0, 0}, {1, 1}, false},
        {9, -7, 0, {0, 0, 0}, {1, 1}, false},   {INT32_MIN, INT32_MIN, 0, {0, 0, 0}, {1, 1}, false},
    };
    for (const Case& k : cases) {
        const Map m{k.hasMap ? map.data() : nullptr, k.w, k.h, k.channel, false};
        for (uint8_t markOutside : {0, 1}) {
            Candidates expected = input;
            const int32_t lo = threshold(0.25f), hi = threshold(0.6f);
            for (size_t i = 0; i < input.size(); ++i) {
                if (input.rejected[i] == 1) continue;
                const int32_t v = k.hasMap ? grid_value(m, k.origin, k.cell, input.positions[i].x,
                                                        input.positions[i].z)
                                           : -1;
                if (v >= 0 ? (lo <= v && v <= hi) : markOutside != 0) expected.marks[i] = 1;
            }
            const Candidates out =
                run_rule<GridMapMarkRecord>("GridMapMarkJob", input, [&](HostLists& l) {
                    return grid_record(l, m.pixels, k.w, k.h, k.channel, 0.25f, 0.6f, k.origin,
                                       k.cell, markOutside);
                });
            EXPECT_TRUE(same_candidates(expected, out))
                << k.w << " x " << k.h << ", channel " << k.channel;
        }
    }
}

// ---- Layer rules ----------------------------------------------------------------------------------

TEST(LayerRules, OnlyBitZeroOfAFlagCountsAndLayersAbove7AreNeverFlagged) {
    Candidates c;
    const uint8_t layers[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 200, 255};
    for (uint8_t layer : layers) c.add({0, 0, 0}, 0, layer);
    for (uint8_t layer : layers) c.add({0, 0, 0}, layer % 2 ? 2 : 255, layer);  // alive too
    for (uint8_t layer : layers) c.add({0, 0, 0}, 1, layer);                    // rejected
    struct Case {
        uint8_t flags[8];
    } cases[] = {
        {{1, 1, 1, 1, 1, 1, 1, 1}}, {{0, 0, 0, 0, 0, 0, 0, 0}},   {{2, 3, 254, 255, 0, 1, 4, 5}},
        {{1, 0, 0, 0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0, 0, 129}},
    };
    for (const Case& k : cases) {
        auto record = [&](HostLists& l) {
            LayerRuleRecord r{l.layers.ref(), l.rejected.ref(), {}};
            std::memcpy(r.layerFlags, k.flags, 8);
            return r;
        };
        const Candidates excluded = run_rule<LayerRuleRecord>("LayerExcludeJob", c, record);
        const Candidates included = run_rule<LayerRuleRecord>("LayerIncludeJob", c, record);
        for (size_t i = 0; i < c.size(); ++i) {
            const uint8_t layer = c.layers[i];
            const bool flagged = layer <= 7 && (k.flags[layer] & 1);
            const bool alive = c.rejected[i] != 1;
            EXPECT_EQ(excluded.rejected[i], alive && flagged ? 1 : c.rejected[i])
                << "layer " << int(layer);
            EXPECT_EQ(included.rejected[i], alive && !flagged ? 1 : c.rejected[i])
                << "layer " << int(layer);
        }
    }
}

TEST(LayerRules, MatchTheirRuleOverSeededCandidates) {
    const Candidates input = random_candidates(4103, 41, 0.0f, 1.0f);
    const uint8_t flags[8] = {1, 0, 3, 2, 1, 1, 0, 255};
    for (const char* job : {"LayerExcludeJob", "LayerIncludeJob"}) {
        const bool include = job[5] == 'I';
        Candidates expected = input;
        for (size_t i = 0; i < input.size(); ++i) {
            const uint8_t k = input.layers[i];
            const bool flagged = k <= 7 && (flags[k] & 1);
            if (input.rejected[i] != 1 && flagged != include) expected.rejected[i] = 1;
        }
        const Candidates out = run_rule<LayerRuleRecord>(job, input, [&](HostLists& l) {
            LayerRuleRecord r{l.layers.ref(), l.rejected.ref(), {}};
            std::memcpy(r.layerFlags, flags, 8);
            return r;
        });
        EXPECT_TRUE(same_candidates(expected, out)) << job;
    }
}

}  // namespace
}  // namespace scatter
