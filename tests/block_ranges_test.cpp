// Every rule that works a range in blocks, over a range that ends at INT32_MAX. The lists are
// shifted so that the indices near INT32_MAX land on a small fixture, and the range is handed
// out by a scripted work-range service; the tail range must give the bytes the same fixture
// gives at [0, n). A block loop that stepped by the block size past the range's end would
// overflow int32 on the last, partial block.
#include <cstdint>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

#include "runtime/entry.h"
#include "scatter/distance_rules.h"
#include "scatter/height_rules.h"
#include "scatter/map_rules.h"
#include "scatter/noise_rules.h"
#include "scatter/terrain_stamps.h"
#include "scatter_host/geometry.h"
#include "scatter_host/lists.h"
#include "support/compare.h"
#include "support/scripted_ranges.h"

namespace scatter {
namespace {

constexpr int32_t kCount = 300;  // a full block and a partial one
// The tail range is [2147483347, 2147483647), so its last index is 2147483646 and its exclusive
// end is INT32_MAX itself, the largest end an int32 can hold. A larger kTailStart would overflow
// first + kCount in Lists.
constexpr int32_t kTailStart = INT32_MAX - kCount;

// p - first, formed on the address so that no out-of-object pointer arithmetic takes place.
template <class T>
T* shifted(T* p, int32_t first) {
    // Unsigned arithmetic wraps without undefined behaviour, and indexing with first adds the same
    // bytes back: for a 4-byte T at the tail, 2147483347 * 4 = 8589933388 bytes come off here, and
    // element first + i is p[i] again. The product needs a 64-bit uintptr_t. The result may be
    // used at indices in [first, first + kCount) and nowhere else.
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) - uintptr_t(first) * sizeof(T));
}

// One copy of the data the jobs read and write in place. Two default-constructed fixtures start
// out equal, which is what lets the test compare a run at zero with a run at the tail.
struct Fixture {
    std::vector<Float3> positions, scales, normals;
    std::vector<uint8_t> rejected, marks;
    std::vector<int32_t> cursors;
    std::vector<float> weightsA, weightsB, values;
    std::vector<WeightedPoint> points;

    Fixture() {
        // The fixed seed makes all fixtures alike. The draws share one generator, so adding,
        // removing or reordering one changes the values that follow it and may leave a case
        // without a visible effect.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> ground(-10.0f, 10.0f), unit(-1.0f, 1.0f);
        for (int32_t i = 0; i < kCount; ++i) {
            const Float3 p{ground(rng), ground(rng), ground(rng)};
            positions.push_back(p);
            scales.push_back({1.0f + unit(rng), 1.0f, 2.0f});
            normals.push_back({unit(rng), unit(rng), unit(rng)});
            rejected.push_back(rng() % 5 == 0);
            marks.push_back(0);
            // Cursors reach 19999 while the random table has 10000 entries, so about half of them
            // start past its end.
            cursors.push_back(int32_t(rng() % 20000));
            weightsA.push_back(unit(rng));
            weightsB.push_back(unit(rng));
            // Values lie in [-2, 2), on both sides of the 1 that the mask stamp raises them to:
            // -0.5 becomes 1, while 1.5 stays.
            values.push_back(unit(rng) * 2.0f);
            // The stored number is the local i, not the shifted index, so it is the same whichever
            // range the fixture is used for.
            points.push_back({p, unit(rng) + 0.5f, int32_t(i), 5.0f});
        }
    }
    // References to the lists whose contents are compared, valid as long as the fixture lives.
    // Positions and normals are left out because the cases bind them as inputs; a case whose job
    // writes to one of them needs it added here.
    auto fields() const {
        return std::tie(scales, rejected, marks, cursors, weightsA, weightsB, values, points);
    }
};

// Shared inputs, read only by the jobs.
struct Inputs {
    std::vector<float> table, curve{0.2f, 0.9f, 0.4f};
    // Sixteen pixels, matching the mapWidth and mapHeight of 4 that the map cases set.
    std::vector<MapPixel> map;
    std::vector<Float2> polygon{{-6, -7}, {8, -4}, {5, 6}, {-7, 4}};
    std::vector<Float2> everywhere{{-1e9f, -1e9f}, {1e9f, -1e9f}, {1e9f, 1e9f}, {-1e9f, 1e9f}};
    // Must stay declared after polygon: members are initialised in declaration order, and the
    // outline is computed from the finished polygon.
    std::vector<EdgeSegment> edges = host::outline(polygon);
    Inputs() {
        std::mt19937 rng(3);
        for (int i = 0; i < 10000; ++i) table.push_back(float(rng() % 1000) / 1000.0f);
        for (int i = 0; i < 16; ++i)
            map.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    }
};

// The fixture's lists as a job sees them when its indices start at `first`.
struct Lists {
    ListHeader<Float3> positions, scales, normals;
    ListHeader<uint8_t> rejected, marks;
    ListHeader<int32_t> cursors;
    ListHeader<float> weightsA, weightsB;
    ListHeader<WeightedPoint> points;
    // Views the same memory as points, so what a job writes through either one shows up in the
    // fixture's points.
    ArrayView<WeightedPoint> pointView;
    ArrayView<float> values;

    template <class T>
    static ListHeader<T> header(std::vector<T>& v, int32_t first) {
        // Both integers are the end of the shifted range, not the number of real elements, so that
        // indices up to first + kCount - 1 count as inside the list. At the tail this is
        // 2147483347 + 300 = INT32_MAX.
        return {shifted(v.data(), first), first + kCount, first + kCount, {}};
    }
    // Holds raw pointers into the fixture's vectors, so the fixture must outlive this object and
    // its vectors must not be resized meanwhile.
    Lists(Fixture& f, int32_t first)
        : positions(header(f.positions, first)),
          scales(header(f.scales, first)),
          normals(header(f.normals, first)),
          rejected(header(f.rejected, first)),
          marks(header(f.marks, first)),
          cursors(header(f.cursors, first)),
          weightsA(header(f.weightsA, first)),
          weightsB(header(f.weightsB, first)),
          points(header(f.points, first)),
          pointView{shifted(f.points.data(), first), first + kCount, 0},
          values{shifted(f.values.data(), first), first + kCount, 0} {}
};

// The reference points at the header inside Lists, so that object has to stay in place while a
// record uses it.
template <class T>
ListRef<T> ref(ListHeader<T>& h) {
    return {&h, 0};
}

using Run = std::function<void(Lists&, Inputs&, JobEntry, void* rangeBlock)>;

// Runs the job directly on the calling thread, as worker 0. The record lives on the caller's
// stack, and rangeBlock is the script from which the job's range requests are answered.
template <class Record>
void call(JobEntry e, Record& r, void* rangeBlock) {
    e(&r, nullptr, nullptr, rangeBlock, 0);
}

struct Case {
    // The name used to look up the entry points. It need not be unique: SlopeRuleJob appears
    // twice, once without and once with its curve.
    const char* job;
    Run run;
};

// Built once, on first use. The lambdas capture nothing and receive the lists, inputs and entry,
// so the same settings serve both ranges. Records are value-initialised, so a field a case does
// not set is zero or null.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"HeightRuleJob",
         [](Lists& l, Inputs& in, JobEntry e, void* rb) {
             HeightRuleRecord r{};
             r.rejected = ref(l.rejected), r.positions = ref(l.positions);
             r.randomCursor = ref(l.cursors);
             // Heights are drawn from [-10, 10), so about a fifth fall outside the limits of -8
             // and 8. The range of 16 is the difference of the two limits and must be changed with
             // them.
             r.minHeight = -8.0f, r.maxHeight = 8.0f, r.heightRange = 16.0f, r.useCurve = 1;
             r.heightCurve = host::view(in.curve);
             r.randomTable = host::view(in.table);
             call(e, r, rb);
         }},
        {"SlopeRuleJob",
         [](Lists& l, Inputs&, JobEntry e, void* rb) {
             SlopeRuleRecord r{};
             r.rejected = ref(l.rejected), r.normals = ref(l.normals);
             r.minSlope = 0.0f, r.maxSlope = 30.0f;
             call(e, r, rb);
         }},
        {"SlopeRuleJob",
         [](Lists& l, Inputs& in, JobEntry e, void* rb) {
             SlopeRuleRecord r{};
             r.rejected = ref(l.rejected), r.normals = ref(l.normals);
             r.randomCursor = ref(l.cursors), r.useCurve = 1;
             r.slopeCurve = host::view(in.curve);
             r.randomTable = host::view(in.table);
             call(e, r, rb);
         }},
        {"MapRangeRejectJob",
         [](Lists& l, Inputs& in, JobEntry e, void* rb) {
             MapRangeRejectRecord r{};
             r.positions = ref(l.positions), r.rejected = ref(l.rejected);
             r.map = host::view(in.map);
             // The area starts at -10 and extends 20, the same span the fixture's positions are
             // drawn from.
             r.mapWidth = 4, r.mapHeight = 4, r.area = {-10, -10, 20, 20};
             r.minValue = 0.2f, r.maxValue = 0.7f, r.tiling = {1.5f, 1.0f};
             call(e, r, rb);
         }},
        {"MapRangeMarkJob",
         [](Lists& l, Inputs& in, JobEntry e, void* rb) {
             MapRangeMarkRecord r{};
             r.positions = ref(l.positions), r.marks = ref(l.marks), r.rejected = ref(l.rejected);
             r.map = host::view(in.map);
             r.channel = 2, r.mapWidth = 4, r.mapHeight = 4, r.area = {-10, -10, 20, 20};
             r.minValue = 0.1f, r.maxValue = 0.6f, r.tiling = {1.0f, 1.0f};
             call(e, r, rb);
         }},
        {"MapScaleJob",
         [](Lists& l, Inputs& in, JobEntry e, void* rb) {
             MapScaleRecord r{};
             r.positions = ref(l.positions), r.rejected = ref(l.rejected);
             r.scales = ref(l.scales);
             r.map = host::view(in.map);
             r.mapWidth = 4, r.mapHeight = 4, r.area = {-10, -10, 20, 20};
             r.multiplier = 1.5f, r.tiling = {1.0f, 2.0f};
             call(e, r, rb);
         }},
        {"MapPointWeightJob",
         [](Lists& l, Inputs& in, JobEntry e, void* rb) {
             MapPointWeightRecord r{};
             r.points = ref(l.points);
             r.map = host::view(in.map);
             r.channel = 1, r.mapWidth = 4, r.mapHeight = 4, r.area = {-10, -10, 20, 20};
             r.multiplier = 0.5f, r.tiling = {1.0f, 1.0f};
             call(e, r, rb);
         }},
        {"GridMapMarkJob",
         [](Lists& l, Inputs& in, JobEntry e, void* rb) {
             GridMapMarkRecord r{};
             r.rejected = ref(l.rejected), r.marks = ref(l.marks), r.positions = ref(l.positions);
             r.map = host::view(in.map);
             r.minValue = 0.2f, r.maxValue = 0.9f, r.mapWidth = 4, r.mapHeight = 4;
             // Four cells of size 4 from -8 reach to 8, while positions run from -10 to 10, so
             // some points fall outside the grid and bring markOutside into play.
             r.gridOrigin = {-8, 0, -8}, r.cellSize = {4, 4}, r.markOutside = 1;
             call(e, r, rb);
         }},
        {"PolygonInfluenceJob",
         [](Lists& l, Inputs& in, JobEntry e, void* rb) {
             PolygonInfluenceRecord r{};
             r.rejected = ref(l.rejected), r.positions = ref(l.positions);
             r.weightsA = ref(l.weightsA), r.weightsB = ref(l.weightsB);
             r.polygon = host::view(in.polygon);
             r.valueA = 0.3f, r.valueB = 0.8f;
             call(e, r, rb);
         }},
        {"NoiseScaleJob",
         [](Lists& l, Inputs&, JobEntry e, void* rb) {
             NoiseScaleRecord r{};
             r.rejected = ref(l.rejected), r.positions = ref(l.positions);
             r.scales = ref(l.scales);
             r.noiseScale = 7.0f, r.noiseOffset = {0.5f, -1.5f}, r.minScale = 0.5f;
             r.maxScale = 2.0f;
             call(e, r, rb);
         }},
        {"NoisePointWeightJob",
         [](Lists& l, Inputs&, JobEntry e, void* rb) {
             NoisePointWeightRecord r{};
             r.points = l.pointView, r.noiseScale = 6.0f, r.invert = 1;
             call(e, r, rb);
         }},
        {"NoisePointCutJob",
         [](Lists& l, Inputs&, JobEntry e, void* rb) {
             NoisePointCutRecord r{};
             r.points = l.pointView, r.threshold = 0.5f, r.noiseScale = 4.0f;
             call(e, r, rb);
         }},
        {"NoisySegmentRejectJob",
         [](Lists& l, Inputs&, JobEntry e, void* rb) {
             NoisySegmentRejectRecord r{};
             r.positions = ref(l.positions), r.rejected = ref(l.rejected);
             r.segment = host::edge_segment({-8, -3}, {6, 5});
             r.minMargin = 0.5f, r.maxMargin = 2.0f, r.noiseScale = 5.0f, r.bandWidth = 1.0f;
             call(e, r, rb);
         }},
        {"NoisyAreaRejectJob",
         [](Lists& l, Inputs& in, JobEntry e, void* rb) {
             NoisyAreaRejectRecord r{};
             r.positions = ref(l.positions), r.rejected = ref(l.rejected);
             r.polygon = host::view(in.polygon);
             r.edges = host::view(in.edges);
             r.minMargin = 0.5f, r.maxMargin = 2.0f, r.noiseScale = 5.0f;
             call(e, r, rb);
         }},
        {"PolygonWeightStampJob",
         [](Lists& l, Inputs& in, JobEntry e, void* rb) {
             PolygonWeightStampRecord r{};
             r.points = l.pointView;
             r.addCurve = host::view(in.curve);
             r.eraseCurve = r.addCurve;
             r.polygon = host::view(in.polygon);
             r.edges = host::view(in.edges);
             r.addMode = 1, r.useNoise = 1, r.noiseScale = 3.0f, r.falloffDistance = 2.0f;
             r.bounds = {-9, -9, 18, 18};
             call(e, r, rb);
         }},
        // The cells' ground points follow from their indices, so the grid stamp is given a
        // polygon and bounds that hold every cell and no soft edge: each value becomes
        // max(value, 1) wherever its cell lies.
        {"PolygonMaskStampJob",
         [](Lists& l, Inputs& in, JobEntry e, void* rb) {
             PolygonMaskStampRecord r{};
             r.values = l.values;
             r.polygon = host::view(in.everywhere);
             // The grid has 2^32 cells, so the tail indices are real cells: 2147483347 = 32767 *
             // 65536 + 65235. A smaller grid could put them beyond its end.
             r.resolutionX = 1 << 16, r.resolutionZ = 1 << 16;
             r.terrainSize = {65536.0f, 0.0f, 65536.0f};
             // Spans -1e8 to 1e8, far beyond the 65536-unit terrain and well inside the polygon's
             // 1e9 corners.
             r.bounds = {-1e8f, -1e8f, 2e8f, 2e8f};
             r.falloffDistance = 2.0f;
             call(e, r, rb);
         }},
    };
    return all;
}

TEST(BlockRanges, RangeEndingAtInt32MaxGivesTheBytesOfTheSameRangeAtZero) {
    Inputs inputs;
    // Both copies of the library get the scripted ranges, and the host's services back after.
    test::library().initialize(&test::ScriptedRanges::resolve);
    ASSERT_TRUE(rt::initialize(&test::ScriptedRanges::resolve));
    for (const Case& c : cases()) {
        test::for_each_build(c.job, [&](JobEntry e) {
            // Fresh for each entry point, because the jobs change the lists in place.
            Fixture atZero, atTail;
            Lists zero(atZero, 0), tail(atTail, kTailStart);
            test::ScriptedRanges first{{{0, kCount}}}, last{{{kTailStart, INT32_MAX}}};
            c.run(zero, inputs, e, &first);
            c.run(tail, inputs, e, &last);
            // One request receives the scripted range and the second finds nothing left, which
            // ends the job's loop.
            EXPECT_EQ(last.calls, 2);
            EXPECT_TRUE(test::same_value(atZero, atTail));
            // Without this, a job that wrote nothing would pass the comparison above. A new case
            // therefore needs settings that change at least one compared value.
            EXPECT_FALSE(test::same_value(Fixture{}, atZero)) << "the fixture shows no effect";
        });
    }
    test::library().initialize(test::host());
    ASSERT_TRUE(rt::initialize(host::Host::resolver()));
}

}  // namespace
}  // namespace scatter
