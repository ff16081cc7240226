// Probe rays and hit builders: the straight-down rays and host queries made from points, the
// candidates built from hand-made hits (which hits count, which values land in which of the
// fourteen lists), and the lists staying parallel when any growth of any list fails.
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "scatter/probe_rays.h"
#include "candidate_fixtures.h"
#include "scatter_host/lists.h"
#include "scatter_host/ray_scene.h"
#include "scatter_host/services.h"
#include "support/compare.h"
#include "support/memory_checked.h"

namespace scatter {
namespace {

using host::SceneTriangle;

// Fails every ordered comparison, so the cases using it show which way each test is written: !(0 >
// w) lets a NaN weight through, while distance > 0 and the bounds checks reject NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Yaw in radians, given to from_euler_rad through Expected::add. HitListCandidatesJob and
// HostHitCandidatesJob are expected to turn their candidates by it; RayHitCandidatesJob is
// expected to use yaw 0.
constexpr float kQuarterTurn = 0.7853982f;

class ProbeRays : public test::MemoryChecked {};

// Results are compared as raw bytes rather than with ==, so a NaN can match itself and -0 is told
// apart from +0.
template <class T>
std::vector<uint8_t> list_bytes(const host::List<T>& list) {
    return test::bytes_of(list.to_vector());
}

// ---- The probe jobs ---------------------------------------------------------------------------

TEST_F(ProbeRays, PointRaysCastInsideBoundsUnlessTheWeightIsNegative) {
    const GroundRect bounds{-1.0f, 2.0f, 4.0f, 3.0f};  // x in [-1, 3), z in [2, 5)
    struct Case {
        WeightedPoint point;
        int32_t enabled;
    } cases[] = {
        {{{0.0f, 1.0f, 3.0f}, 1.0f, 0, 0}, 1},
        {{{-1.0f, 1.0f, 3.0f}, 1.0f, 0, 0}, 1},  // on minX: inside
        {{{3.0f, 1.0f, 3.0f}, 1.0f, 0, 0}, 0},   // on minX + width: outside
        {{{0.0f, 1.0f, 2.0f}, 1.0f, 0, 0}, 1},   // on minZ
        {{{0.0f, 1.0f, 5.0f}, 1.0f, 0, 0}, 0},   // on minZ + depth
        {{{0.0f, 1.0f, 3.0f}, -0.0f, 0, 0}, 1},  // -0 is not negative
        {{{0.0f, 1.0f, 3.0f}, 0.0f, 0, 0}, 1},
        {{{0.0f, 1.0f, 3.0f}, kNaN, 0, 0}, 1},  // NaN is not negative either
        {{{0.0f, 1.0f, 3.0f}, -1e-30f, 0, 0}, 0},
        {{{kNaN, 1.0f, 3.0f}, 1.0f, 0, 0}, 0},  // NaN coordinates are outside
        {{{0.0f, 1.0f, kNaN}, 1.0f, 0, 0}, 0},
        {{{-0.0f, -10000.0f, 3.0f}, 1.0f, 0, 0}, 1},
    };
    std::vector<WeightedPoint> points;
    std::vector<RayRecord> expected;
    // A point outside the bounds or with a negative weight still gets its ray written in full;
    // only the enabled field differs. Output slot i therefore stays matched to point i.
    for (const Case& c : cases) {
        points.push_back(c.point);
        const Float3& p = c.point.position;
        // Adding 0.0f is not a no-op: it turns a -0 coordinate into +0, which the byte comparison
        // would notice. The y coordinate is lifted by 10000, so the ray starts high above its
        // point and looks straight down.
        expected.push_back({{p.x + 0.0f, p.y + 10000.0f, p.z + 0.0f}, {0, -1, 0}, c.enabled});
    }
    const auto out = test::same_in_all_builds("PointRaysJob", [&](JobEntry e) {
        // One slot more than there are points. The fives expose a field the job leaves unwritten
        // in the real slots, and a write past the end in the extra one, which is popped before the
        // bytes are compared.
        std::vector<RayRecord> rays(points.size() + 1, RayRecord{{5, 5, 5}, {5, 5, 5}, 5});
        PointRaysRecord record{host::view(points), host::view(rays), bounds};
        test::host().run_single(e, record);
        EXPECT_EQ(rays.back().enabled, 5);  // nothing past the points
        rays.pop_back();
        return test::bytes_of(rays);
    });
    EXPECT_TRUE(test::same_bytes(test::bytes_of(expected), out));
    // The last case has x = -0 and y = -10000, so the lift brings its height to exactly 0. The job
    // output is a byte vector, hence the memcpy back into a record.
    RayRecord last;
    std::memcpy(&last, out.data() + out.size() - sizeof last, sizeof last);
    EXPECT_FALSE(std::signbit(last.origin.x));  // -0 + 0 is +0
    EXPECT_EQ(last.origin.y, 0.0f);
}

TEST_F(ProbeRays, HostQueriesCarryTheParametersAndTheOffset) {
    std::vector<WeightedPoint> points = {{{1.0f, 0.3f, 3.0f}, -5.0f, 0, 0},  // every weight queries
                                         {{-0.0f, 1e30f, 0.5f}, 1.0f, 0, 0},
                                         {{kNaN, 0.0f, 0.0f}, 1.0f, 0, 0}};
    // A query already in the list, with values no point would produce. It has to come out first
    // and unchanged, which shows that the job appends instead of overwriting.
    const HostRayQuery earlier{{9, 9, 9}, {9, 9, 9}, 9, 9, 9};
    std::vector<HostRayQuery> expected = {earlier};
    for (const WeightedPoint& p : points)
        expected.push_back({{p.position.x + 0.0f, p.position.y + 10000.0f, p.position.z + 0.0f},
                            {0, -1, 0},
                            20000.0f,
                            11,
                            -12});
    const auto appended = test::same_in_all_builds("PointHostRaysJob", [&](JobEntry e) {
        host::List<WeightedPoint> in(test::host(), points);
        // The list is rebuilt for each run, so every build starts from the same single query. The
        // job receives it by ref() because it has to grow it.
        host::List<HostRayQuery> queries(test::host(), {earlier});
        PointHostRaysRecord record{in.ref(), queries.ref(), 11, -12};
        test::host().run_single(e, record);
        return list_bytes(queries);
    });
    EXPECT_TRUE(test::same_bytes(test::bytes_of(expected), appended));

    // The offset is added after the lift: (y + 10000) + offset.y.
    const Float3 offset{0.25f, -10000.0f, 1e-8f};
    // The brackets matter: float addition is not associative, so the expected value must add in
    // the same order as the job for the bytes to agree.
    std::vector<HostRayQuery> offsetExpected;
    for (const WeightedPoint& p : points)
        offsetExpected.push_back(
            {{(p.position.x + 0.0f) + offset.x, (p.position.y + 10000.0f) + offset.y,
              (p.position.z + 0.0f) + offset.z},
             {0, -1, 0},
             20000.0f,
             -1,
             7});
    const auto written = test::same_in_all_builds("OffsetHostRaysJob", [&](JobEntry e) {
        // This job writes through a view, which cannot grow, so the output is sized to the point
        // count beforehand and slot i belongs to point i.
        std::vector<HostRayQuery> queries(points.size());
        OffsetHostRaysRecord record{host::view(points), host::view(queries), -1, 7, offset};
        test::host().run_single(e, record);
        return test::bytes_of(queries);
    });
    EXPECT_TRUE(test::same_bytes(test::bytes_of(offsetExpected), written));
    // Floats near 10000 are 1/1024 apart, so 0.3 + 10000 rounds to 10000 + 307/1024, and taking
    // 10000 off again leaves 307/1024 = 0.29980469. Summing the lift and offset.y first would give
    // 0 and keep the 0.3 intact.
    HostRayQuery first;
    std::memcpy(&first, written.data(), sizeof first);
    EXPECT_EQ(first.origin.y, 0.2998047f);  // (0.3 + 10000) - 10000: the lift comes first
}

TEST_F(ProbeRays, PointHostRaysOnNoPointsLeavesTheQueriesAlone) {
    for (test::Build build : test::builds()) {
        host::List<WeightedPoint> none(test::host());
        host::List<HostRayQuery> queries(test::host());
        PointHostRaysRecord record{none.ref(), queries.ref(), 1, 2};
        test::host().run_single(test::entry(build, "PointHostRaysJob"), record);
        // A null block and zero capacity show more than a zero size does: the job must not reserve
        // memory before it knows there is something to append.
        EXPECT_EQ(queries.header().data, nullptr);
        EXPECT_EQ(queries.capacity(), 0);
        EXPECT_EQ(queries.size(), 0);
    }
}

TEST_F(ProbeRays, PointHostRaysStopsAtAFailedGrowthKeepingWhatFits) {
    std::vector<WeightedPoint> points;
    // Each x equals its index, so a kept query can be traced to its point. Forty points need far
    // more room than the growth that is made to fail provides.
    for (int i = 0; i < 40; ++i) points.push_back({{float(i), 0, 0}, 1.0f, 0, 0});
    for (test::Build build : test::builds()) {
        host::List<WeightedPoint> in(test::host(), points);
        host::List<HostRayQuery> queries(test::host());
        PointHostRaysRecord record{in.ref(), queries.ref(), 0, 0};
        // Armed only after both lists exist, so the mallocs that build the input are not counted.
        // The failure is cleared right after the run, before the next build sets up its own lists.
        test::host().fail_allocation(3);  // capacities 1 and 2 come, 4 does not
        test::host().run_single(test::entry(build, "PointHostRaysJob"), record);
        test::host().clear_allocation_failure();
        const std::vector<HostRayQuery> kept = queries.to_vector();
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(queries.capacity(), 2);
        EXPECT_EQ(kept[1].origin.x, 1.0f);
    }
}

// ---- The hit builders -------------------------------------------------------------------------

// The fourteen candidate lists with `earlier` elements already in every list (their blocks
// exactly that long).
template <class T>
T earlier_value(int i) {
    // Values differ by index and stay apart from what the builders append: i = 0 gives -1 and i =
    // 1 gives -2, or 200 and 201 in byte lists. Anything not named in the branches is treated as
    // uint8_t. The tests ask for at most three elements, far from where 200 + i would wrap.
    const float f = float(-1 - i);
    if constexpr (std::is_same_v<T, Float3>) return {f, f, f};
    else if constexpr (std::is_same_v<T, Quaternion>) return {f, f, f, f};
    else if constexpr (std::is_same_v<T, float>) return f;
    else if constexpr (std::is_same_v<T, int32_t>) return -1 - i;
    else return uint8_t(200 + i);
}
// Binds into a job record as the output of a builder. Because the earlier elements fill each block
// completely, the first append already has to grow the lists, which is what the allocation failure
// test relies on.
struct CandidateLists : host::CandidateSet {
    explicit CandidateLists(int earlier) : host::CandidateSet(test::host()) {
        // The lists have different element types, so the visitor is a generic lambda that takes
        // its type from the list. Every list gets the same number of elements, so the set starts
        // out parallel.
        for_each([earlier](auto& list) {
            using T = typename std::remove_cvref_t<decltype(list)>::value_type;
            std::vector<T> v;
            for (int i = 0; i < earlier; ++i) v.push_back(earlier_value<T>(i));
            list.assign(v);
        });
    }
    // One entry per list in for_each order. Comparing the result with a vector of fourteen equal
    // numbers checks both that no list is missed and that all have the same length.
    std::vector<int32_t> lengths() const {
        std::vector<int32_t> n;
        for_each([&](const auto& list) { n.push_back(list.size()); });
        return n;
    }
    // A count limits the comparison to the leading elements of each list, so a full run can be
    // matched against a shorter one; the default takes everything.
    std::vector<uint8_t> bytes(size_t count = SIZE_MAX) const {
        return test::candidate_bytes(*this, count);
    }
};

// What a builder appends for one candidate, after the same earlier elements.
struct Expected : CandidateLists {
    using CandidateLists::CandidateLists;
    // Copies the list out, appends and assigns it back, so the expected data does not depend on
    // the growth done by the jobs under test. T is deduced from both arguments, which is why
    // callers write uint8_t(0): a plain 0 would deduce int and not compile. A braced value takes
    // its type from the list alone.
    template <class T>
    static void push(host::CandidateList<T>& list, T value) {
        std::vector<T> v = list.to_vector();
        v.push_back(value);
        list.assign(v);
    }
    // Pushes exactly one value to each of the fourteen lists, keeping them parallel. The arguments
    // are what differs between builders or hits; unit scale, distance factor 1 and the zero bytes
    // are common to all three. The one weight goes to both weightsA and weightsB.
    void add(Float3 position, float yaw, Float3 normal, float distance, int32_t cursor,
             float weight, uint8_t layer) {
        push(positions, position);
        push(rotations, host::services::from_euler_rad({0.0f, yaw, 0.0f}));
        push(scales, {1, 1, 1});
        push(normals, normal);
        push(distances, distance);
        push(marks, uint8_t(0));
        push(randomCursor, cursor);
        push(distanceFactors, 1.0f);
        push(weightsA, weight);
        push(weightsB, weight);
        push(layers, layer);
        push(flagsA, uint8_t(0));
        push(rejected, uint8_t(0));
        push(placedFlags, uint8_t(0));
    }
};

// Every component of the point and normal follows from x, so a value in the output can be traced
// to its hit and axis: x = 3 gives point (3, 6, -3) and normal (0, 1, 3). That normal is not unit
// length, and the builders are expected to copy it unchanged.
RayHit hit_at(float x, float distance, uint8_t tag) {
    RayHit h{};
    h.point = {x, 2.0f * x, -x};
    h.normal = {0.0f, 1.0f, x};
    h.distance = distance;
    h.tag = tag;
    return h;
}
RayHit empty_hit() {
    RayHit h{};
    h.distance = -1.0f;
    return h;
}

// Hits that count (distance > 0, the smallest subnormal included) among ones that do not
// (the empty hit, 0, -0, NaN, negative).
std::vector<RayHit> mixed_hits() {
    // The hits that count sit at indices 1, 5 and 7, with rejected ones before, between and after
    // them, so an index into the hits never equals the number of candidates appended so far. Tag
    // 255 covers the top of the byte range.
    return {empty_hit(),
            hit_at(1.0f, 5.0f, 3),
            hit_at(2.0f, 0.0f, 4),
            hit_at(3.0f, -0.0f, 5),
            hit_at(4.0f, kNaN, 6),
            hit_at(5.0f, 1.4e-45f, 7),
            hit_at(6.0f, -2.0f, 8),
            hit_at(7.0f, 1e30f, 255),
            empty_hit()};
}

// Cursors start at 1000 so they cannot be mistaken for hit indices, and the last field grows by 10
// per point so that a builder copying it where a constant is expected would be noticed.
std::vector<WeightedPoint> points_for(size_t n) {
    std::vector<WeightedPoint> points;
    for (size_t i = 0; i < n; ++i)
        points.push_back({{0, 0, 0}, 1.0f, int32_t(1000 + i), float(10 * i)});
    return points;
}

TEST_F(ProbeRays, RayHitBuildersAppendOneCandidatePerRealHit) {
    const std::vector<RayHit> hits = mixed_hits();
    const std::vector<WeightedPoint> points = points_for(hits.size());
    for (const char* job : {"RayHitCandidatesJob", "HitListCandidatesJob"}) {
        const bool hitList = std::string(job) == "HitListCandidatesJob";
        Expected expected(2);
        for (size_t k = 0; k < hits.size(); ++k) {
            const RayHit& h = hits[k];
            // Written as a negated > so that NaN is skipped as well; distance <= 0 would let it
            // through.
            if (!(h.distance > 0.0f)) continue;
            // The two builders differ only in yaw and cursor. For the hits at 1, 5 and 7,
            // RayHitCandidatesJob takes cursors 1001, 1005 and 1007 from the points, while
            // HitListCandidatesJob, which is given no points, uses the hit indices 1, 5 and 7.
            // Both write distance 100000 and weight 0, and take the layer from the hit's tag.
            expected.add(h.point, hitList ? kQuarterTurn : 0.0f, h.normal, 100000.0f,
                         hitList ? int32_t(k) : points[k].randomCursor, 0.0f, h.tag);
        }
        ASSERT_EQ(expected.count(), 2 + 3);
        const auto out = test::same_in_all_builds(job, [&](JobEntry e) {
            CandidateLists lists(2);
            // Fresh copies for each build, so nothing one run does to its input can reach the
            // next.
            std::vector<RayHit> h = hits;
            std::vector<WeightedPoint> p = points;
            if (hitList) {
                HitListCandidatesRecord r{};
                r.hits = host::view(h);
                // Must come before the run: it points the record at the lists the job will append
                // to.
                lists.bind(r);
                test::host().run_single(e, r);
            } else {
                RayHitCandidatesRecord r{};
                r.hits = host::view(h);
                r.points = host::view(p);
                lists.bind(r);
                test::host().run_single(e, r);
            }
            return lists.bytes();
        });
        EXPECT_TRUE(test::same_bytes(expected.bytes(), out)) << job;
    }

    // Hit 0 empty, hit 1 real: one candidate, whose cursor is 1.
    CandidateLists lists(0);
    std::vector<RayHit> two = {empty_hit(), hit_at(1.0f, 1.0f, 0)};
    HitListCandidatesRecord r{};
    r.hits = host::view(two);
    lists.bind(r);
    test::host().run_single(test::entry(test::Build::exported, "HitListCandidatesJob"), r);
    // A cursor that counted appended candidates instead of hits would read 0 here.
    EXPECT_EQ(lists.randomCursor.to_vector(), std::vector<int32_t>{1});
}

TEST_F(ProbeRays, HostHitsBecomeCandidatesRelativeToTheLocalOrigin) {
    const Float3 origin{100.0f, 50.0f, -200.0f};
    // Applied after the origin is subtracted. World point (0.5, 50, 0.5) becomes (-99.5, 0, 200.5)
    // and falls outside, although its world x and z would pass.
    const GroundRect bounds{-1.0f, -1.0f, 2.0f, 2.0f};  // relative x, z in [-1, 1)
    struct Case {
        Float3 point;  // world
        float distance;
        float weight;
    } cases[] = {
        {{100.0f, 60.0f, -200.0f}, 3.0f, 1.0f},  // at the origin: kept, position (0, 10, 0)
        {{99.0f, 50.0f, -201.0f}, 3.0f, 1.0f},   // on the lower bounds: kept
        {{101.0f, 50.0f, -200.0f}, 3.0f, 1.0f},  // on minX + width: outside
        {{100.0f, 50.0f, -199.0f}, 3.0f, 1.0f},  // on minZ + depth: outside
        {{0.5f, 50.0f, 0.5f}, 3.0f, 1.0f},       // inside in world terms only: outside
        {{100.5f, 50.0f, -200.0f}, 0.0f, 1.0f},  // no hit
        {{100.5f, 50.0f, -200.0f}, kNaN, 1.0f},
        {{100.5f, 50.0f, -200.0f}, 2.0f, -0.0f},  // weight -0 is used
        {{100.5f, 50.0f, -200.0f}, 2.0f, kNaN},   // and NaN
        {{100.5f, 50.0f, -200.0f}, 2.0f, -0.5f},  // a negative weight is skipped
        {{kNaN, 50.0f, -200.0f}, 2.0f, 1.0f},     // NaN point: outside
    };
    std::vector<HostHit> hits;
    std::vector<WeightedPoint> points;
    Expected expected(1);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        HostHit h{};
        h.point = c.point;
        // The x component marks which hit a normal came from.
        h.normal = {0.1f * float(k), 0.9f, 0.0f};
        // Filler for the two byte fields. No expected value is taken from them, so a builder that
        // let them affect its output would fail the comparison.
        std::memset(h.host24, 0xAB, sizeof h.host24);
        h.distance = c.distance;
        std::memset(h.host32, 0xCD, sizeof h.host32);
        hits.push_back(h);
        // The position (7, 7, 7) must not appear in the output, since a candidate sits at its hit.
        // The point supplies the cursor and the distance: case 7 gives cursor 57 and distance 7.5.
        points.push_back({{7, 7, 7}, c.weight, int32_t(50 + k), float(k) + 0.5f});
        const Float3 rel{c.point.x - origin.x, c.point.y - origin.y, c.point.z - origin.z};
        // Cases 0, 1, 7 and 8 pass. The weight only decides whether a point is used: the candidate
        // gets weight 1 even when the point's own weight is -0 or NaN. A NaN coordinate fails the
        // bounds comparisons.
        if (!(0.0f > c.weight) && c.distance > 0.0f && bounds.minX <= rel.x &&
            rel.x < bounds.minX + bounds.width && bounds.minZ <= rel.z &&
            rel.z < bounds.minZ + bounds.depth)
            expected.add(rel, kQuarterTurn, h.normal, float(k) + 0.5f, int32_t(50 + k), 1.0f, 9);
    }
    ASSERT_EQ(expected.count(), 1 + 4);
    EXPECT_EQ(expected.positions[1].y, 10.0f);
    const auto out = test::same_in_all_builds("HostHitCandidatesJob", [&](JobEntry e) {
        CandidateLists lists(1);
        HostHitCandidatesRecord r{};
        r.hostHits = host::view(hits);
        r.points = host::view(points);
        r.bounds = bounds;
        r.localOrigin = origin;
        // The layer comes from the record here and is the same for every candidate, unlike the
        // other two builders, which read it from each hit.
        r.layer = 9;
        lists.bind(r);
        test::host().run_single(e, r);
        return lists.bytes();
    });
    EXPECT_TRUE(test::same_bytes(expected.bytes(), out));
}

// Each builder over 60 real hits, with the k-th Malloc of the run failing for every k: the
// fourteen lists (of seven element sizes, so they grow at different candidates) always hold
// the same number of elements, a prefix of the full run's, and no block leaks.
TEST_F(ProbeRays, AFailedGrowthInAnyListLeavesAllFourteenParallel) {
    // Inputs for which nothing is filtered out: every distance is positive, every weight is 1, and
    // the host points run from x = 0 to 0.59, inside the bounds used below with a zero local
    // origin. Each builder thus appends 60 candidates to the 3 earlier ones.
    std::vector<RayHit> hits;
    std::vector<HostHit> hostHits;
    for (int i = 0; i < 60; ++i) {
        hits.push_back(hit_at(float(i), 1.0f + float(i), uint8_t(i)));
        HostHit h{};
        h.point = {0.01f * float(i), 0.0f, 0.0f};
        h.normal = {0, 1, 0};
        h.distance = 1.0f;
        hostHits.push_back(h);
    }
    std::vector<WeightedPoint> points = points_for(hits.size());
    using Run = std::function<void(JobEntry, CandidateLists&)>;
    // The three jobs take different record types, so each is wrapped in a function of the same
    // shape and one loop can drive them all.
    const std::pair<const char*, Run> builders[] = {
        {"RayHitCandidatesJob",
         [&](JobEntry e, CandidateLists& lists) {
             RayHitCandidatesRecord r{};
             r.hits = host::view(hits);
             r.points = host::view(points);
             lists.bind(r);
             test::host().run_single(e, r);
         }},
        {"HitListCandidatesJob",
         [&](JobEntry e, CandidateLists& lists) {
             HitListCandidatesRecord r{};
             r.hits = host::view(hits);
             lists.bind(r);
             test::host().run_single(e, r);
         }},
        {"HostHitCandidatesJob",
         [&](JobEntry e, CandidateLists& lists) {
             HostHitCandidatesRecord r{};
             r.hostHits = host::view(hostHits);
             r.points = host::view(points);
             r.bounds = {-1.0f, -1.0f, 2.0f, 2.0f};
             r.layer = 1;
             lists.bind(r);
             test::host().run_single(e, r);
         }},
    };
    for (const auto& [job, run] : builders) {
        for (test::Build build : test::builds()) {
            const JobEntry e = test::entry(build, job);
            // An undisturbed run supplies the reference contents and the number of mallocs to fail
            // one by one. The counter is cumulative and is read after the lists are built, so the
            // difference covers the run alone.
            CandidateLists full(3);
            const int64_t before = test::host().memory_stats().mallocs;
            run(e, full);
            const int64_t mallocs = test::host().memory_stats().mallocs - before;
            ASSERT_EQ(full.lengths(), std::vector<int32_t>(14, 63)) << job;
            ASSERT_GT(mallocs, 14) << job;  // every list grew, some of them several times
            // Starts at the number of earlier elements, so even a failure in the very first growth
            // may not lose any of them.
            int32_t previous = 3;
            // The extra step, one past the last malloc, arms a failure that the run does not
            // reach, so it must end with all 63 elements.
            for (int k = 1; k <= mallocs + 1; ++k) {
                // Built before the failure is armed; otherwise k would count the mallocs of this
                // setup instead of those made by the job.
                CandidateLists cut(3);
                test::host().fail_allocation(k);
                run(e, cut);
                test::host().clear_allocation_failure();
                const std::vector<int32_t> lengths = cut.lengths();
                // A failure can strike when some lists have already grown for a candidate and
                // others have not. That candidate must then be missing from all fourteen, since
                // element i of every list describes the same candidate.
                EXPECT_EQ(lengths, std::vector<int32_t>(14, lengths[0]))
                    << job << ", failing malloc " << k;
                // A later failure lets at least as many growths succeed, so the number of
                // surviving candidates may stay the same from one k to the next but not drop.
                EXPECT_GE(lengths[0], previous) << job << ", failing malloc " << k;
                previous = lengths[0];
                EXPECT_TRUE(test::same_bytes(full.bytes(size_t(lengths[0])), cut.bytes()))
                    << job << ", failing malloc " << k;
            }
            EXPECT_EQ(previous, 63) << job << ": a failure past the last growth cuts nothing";
        }
    }
}

// ---- The host's ray cast ----------------------------------------------------------------------

int32_t triangle_of(const HostHit& h) {
    int32_t t;
    std::memcpy(&t, h.host24, sizeof t);
    return t;
}

// The defaults accept every tag (all mask bits set) and both faces. Callers pass 1 << tag to
// select a single tag.
HostRayQuery down_from(float x, float y, float z, int32_t mask = -1, int32_t frontOnly = 0,
                       float reach = 20000.0f) {
    return {{x, y, z}, {0, -1, 0}, reach, mask, frontOnly};
}

TEST(HostRayScene, AnswersEveryQueryInOrderWithTheNearestHitWithinReach) {
    // Two unit squares at heights 0 (tag 1, facing up) and 2 (tag 2, facing down).
    const std::vector<SceneTriangle> squares = {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1},
                                                {{1, 0, 0}, {0, 0, 1}, {1, 0, 1}, 1},
                                                {{0, 2, 0}, {1, 2, 0}, {0, 2, 1}, 2},
                                                {{1, 2, 0}, {1, 2, 1}, {0, 2, 1}, 2}};
    const host::RayScene scene(squares);
    struct Case {
        HostRayQuery query;
        // Measured in world units, not in multiples of the direction: from height 5 with direction
        // (0, -4, 0), the square at height 2 is at distance 3, not 0.75.
        float distance;  // 0: no hit
        // The normal is expected to point back towards the ray: the upper square faces down, yet a
        // ray reaching it from above reports +1.
        float normalY;
    } cases[] = {
        {down_from(0.25f, 5.0f, 0.5f), 3.0f, 1.0f},          // the upper square, from its back
        {down_from(0.25f, 5.0f, 0.5f, -1, 1), 5.0f, 1.0f},   // front faces only: the lower one
        {down_from(0.25f, 5.0f, 0.5f, 1 << 1), 5.0f, 1.0f},  // tag mask: only tag 1
        {down_from(0.25f, 5.0f, 0.5f, 1 << 3), 0.0f, 0.0f},  // no tag matches
        {down_from(0.25f, 1.0f, 0.5f), 1.0f, 1.0f},          // between the squares
        {down_from(0.25f, 5.0f, 0.5f, 1 << 1, 0, 4.0f), 0.0f, 0.0f},       // beyond the reach
        {down_from(0.25f, 5.0f, 0.5f, 1 << 1, 0, 5.0f), 5.0f, 1.0f},       // exactly at the reach
        {down_from(1.5f, 5.0f, 0.5f), 0.0f, 0.0f},                         // beside the squares
        {down_from(0.25f, -1.0f, 0.5f), 0.0f, 0.0f},                       // below everything
        {{{0.25f, 5.0f, 0.5f}, {0, -4, 0}, 20000.0f, -1, 0}, 3.0f, 1.0f},  // unnormalised direction
        {{{0.25f, 5.0f, 0.5f}, {0, 0, 0}, 20000.0f, -1, 0}, 0.0f, 0.0f},   // no direction
        {{{0.25f, 5.0f, 0.5f}, {0, -1, 0}, kNaN, -1, 0}, 0.0f, 0.0f},
    };
    std::vector<HostRayQuery> queries;
    for (const Case& c : cases) queries.push_back(c.query);
    const std::vector<HostHit> hits = scene.cast(queries);
    // A miss keeps its slot, so hit i always answers query i; HostHitCandidatesJob pairs hits with
    // points by that index.
    ASSERT_EQ(hits.size(), queries.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].distance, cases[i].distance) << "query " << i;
        EXPECT_EQ(hits[i].normal.y, cases[i].normalY) << "query " << i;
        EXPECT_EQ(triangle_of(hits[i]) < 0, cases[i].distance == 0.0f) << "query " << i;
        if (cases[i].distance > 0.0f) {
            // The rays that hit all start at x = 0.25 and go straight down, so the hit point keeps
            // that x.
            EXPECT_EQ(hits[i].point.x, 0.25f);
        }
    }
}

TEST(HostRayScene, MatchesBruteForceOnARandomSoupOnAnyThreadCount) {
    // Fixed seed, so repeated runs of the same program test the same soup.
    std::mt19937 g(4);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f), e(-1.0f, 1.0f);
    std::vector<SceneTriangle> soup;
    for (int i = 0; i < 3000; ++i) {
        // Braced initialisers are evaluated left to right, so the order of the random draws is
        // well defined.
        const Float3 c{u(g), u(g), u(g)};
        soup.push_back(
            {c, {c.x + e(g), c.y + e(g), c.z + e(g)}, {c.x + e(g), c.y + e(g), c.z + e(g)}, i});
    }
    const host::RayScene scene(soup);
    std::vector<HostRayQuery> queries;
    // Triangle corners stay within 11 of zero on every axis, so each ray starts above the soup,
    // and crossing it takes at most about 25 units, well within the reach of 40. Odd queries
    // accept front faces only. The mask lets all tags through because the brute force below does
    // not look at them.
    for (int i = 0; i < 3000; ++i)
        queries.push_back(
            {{u(g), 12.0f, u(g)}, {e(g) * 0.3f, -1.0f, e(g) * 0.3f}, 40.0f, -1, i % 2});
    const std::vector<HostHit> one = scene.cast(queries, 1);
    const std::vector<HostHit> many = scene.cast(queries, 7);
    // Exact equality, not closeness: splitting the queries over threads must not change a single
    // byte or the order.
    EXPECT_TRUE(test::same_bytes(test::bytes_of(one), test::bytes_of(many)));
    int found = 0;
    for (size_t q = 0; q < queries.size(); ++q) {
        // The nearest hit over every triangle, in double, as the scene defines a hit.
        const HostRayQuery& r = queries[q];
        // With a unit direction, the ray parameter t0 below is a distance and can be compared
        // directly with maxDistance and the scene's result.
        const double dl = std::sqrt(double(r.direction.x) * r.direction.x +
                                    double(r.direction.y) * r.direction.y +
                                    double(r.direction.z) * r.direction.z);
        const double d[3] = {r.direction.x / dl, r.direction.y / dl, r.direction.z / dl};
        // Stands for no hit; every accepted t0 is at most 40.
        double best = 1e300;
        for (const SceneTriangle& t : soup) {
            const double a[3] = {t.a.x, t.a.y, t.a.z}, b[3] = {t.b.x, t.b.y, t.b.z},
                         c[3] = {t.c.x, t.c.y, t.c.z};
            const double o[3] = {r.origin.x, r.origin.y, r.origin.z};
            double e1[3], e2[3], s[3];
            for (int k = 0; k < 3; ++k)
                e1[k] = b[k] - a[k], e2[k] = c[k] - a[k], s[k] = o[k] - a[k];
            // The normal is left unnormalised, as its length cancels in the division that gives
            // t0.
            const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                 e1[0] * e2[1] - e1[1] * e2[0]};
            const double nd = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
            // nd is zero for a ray parallel to the plane or a triangle without area, and dividing
            // by it would be meaningless. A positive nd means the ray runs along the normal and
            // meets the back face, which hostParamB excludes.
            if (nd == 0.0 || (r.hostParamB != 0 && nd > 0.0)) continue;
            // Solves n . (s + t d) = 0 for t, where s is the ray origin relative to corner a.
            const double t0 = -(n[0] * s[0] + n[1] * s[1] + n[2] * s[2]) / nd;
            if (!(t0 > 0.0) || t0 > r.maxDistance) continue;
            const double p[3] = {o[0] + t0 * d[0] - a[0], o[1] + t0 * d[1] - a[1],
                                 o[2] + t0 * d[2] - a[2]};
            // Barycentric coordinates of p in (e1, e2).
            auto dot = [](const double* x, const double* y) {
                return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
            };
            const double d11 = dot(e1, e1), d12 = dot(e1, e2), d22 = dot(e2, e2);
            // Solves p = bu * e1 + bv * e2 by taking dot products with both edges. den equals the
            // squared length of n, which is not zero once nd has passed the check above.
            const double p1 = dot(p, e1), p2 = dot(p, e2), den = d11 * d22 - d12 * d12;
            const double bu = (d22 * p1 - d12 * p2) / den, bv = (d11 * p2 - d12 * p1) / den;
            // The small slack keeps a ray that meets an edge from being lost to rounding.
            if (bu < -1e-9 || bv < -1e-9 || bu + bv > 1 + 1e-9) continue;
            best = std::min(best, t0);
        }
        if (best < 1e300) {
            ++found;
            // The tolerance is relative because the scene returns a float: at distance 10 it
            // allows 0.001.
            EXPECT_NEAR(one[q].distance, best, 1e-4 * best) << "query " << q;
        } else {
            EXPECT_EQ(one[q].distance, 0.0f) << "query " << q;
        }
    }
    // Guards against a soup so sparse that nearly every query misses and the comparison shows
    // little; at least a tenth of the 3000 rays must hit.
    EXPECT_GT(found, 300);
}

TEST(HostRayScene, RefusesABadMesh) {
    const std::vector<Float3> v = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    // In turn: an index past the last vertex, an index count that is not a multiple of three, two
    // tags for one triangle, and a corner that is not finite.
    EXPECT_THROW(host::RayScene::from_mesh(v, {0, 1, 3}), host::HostError);
    EXPECT_THROW(host::RayScene::from_mesh(v, {0, 1}), host::HostError);
    EXPECT_THROW(host::RayScene::from_mesh(v, {0, 1, 2}, {1, 2}), host::HostError);
    EXPECT_THROW(host::RayScene(std::vector<SceneTriangle>{{{0, 0, 0}, {kNaN, 0, 0}, {0, 0, 1}}}),
                 host::HostError);
    EXPECT_EQ(host::RayScene::from_mesh(v, {0, 2, 1}).triangle_count(), 1u);
    // The braces keep this an object; with round brackets it would be read as a function
    // declaration. A scene without triangles is valid and answers with a miss.
    const host::RayScene empty(std::vector<SceneTriangle>{});
    EXPECT_EQ(empty.cast(down_from(0, 1, 0)).distance, 0.0f);
}

// Points to host queries, the host's ray cast, host hits to candidates: every point above the
// ground lands on it, relative to the local origin.
TEST_F(ProbeRays, PointsReachTheGroundThroughTheHostsRayCast) {
    std::vector<Float3> vertices;
    std::vector<uint32_t> indices;
    constexpr int kSide = 9;  // a tilted 8 x 8 quad grid over [0, 16] x [0, 16]
    // Vertices are 2 apart, so the height 0.25 and 0.5 per grid step is 0.125 x + 0.25 z in world
    // units. The whole grid is one plane, so it does not matter which way a cell is split.
    for (int z = 0; z < kSide; ++z)
        for (int x = 0; x < kSide; ++x)
            vertices.push_back({2.0f * x, 0.25f * x + 0.5f * z, 2.0f * z});
    for (int z = 0; z + 1 < kSide; ++z)
        for (int x = 0; x + 1 < kSide; ++x) {
            // Index of the cell's lowest corner; the next row lies kSide further on. For x = 1, z
            // = 2 it is 19, with 28 behind it. Both triangles are wound so that their normals
            // point up.
            const uint32_t a = uint32_t(z * kSide + x);
            for (uint32_t i : {a, a + kSide, a + 1, a + 1, a + kSide, a + kSide + 1})
                indices.push_back(i);
        }
    const host::RayScene scene = host::RayScene::from_mesh(vertices, indices);
    host::List<WeightedPoint> points(test::host());
    std::vector<WeightedPoint> p;
    // The last point is at about (14.8, 15.24), still over the grid. The cursor records the
    // point's index for the check at the end.
    for (int i = 0; i < 50; ++i)
        p.push_back({{0.3f * i + 0.1f, 0.0f, 0.31f * i + 0.05f}, 1.0f, i, 0.0f});
    p.push_back({{-5.0f, 0.0f, 3.0f}, 1.0f, 99, 0.0f});  // off the mesh: no hit
    points.assign(p);
    host::List<HostRayQuery> queries(test::host());
    PointHostRaysRecord probe{points.ref(), queries.ref(), -1, 0};
    test::host().run_single(test::entry(test::Build::exported, "PointHostRaysJob"), probe);
    // The cast needs the queries written by the first job, and its hits line up with the points
    // one to one, as the second job expects.
    std::vector<HostHit> hits = scene.cast(queries.to_vector());
    CandidateLists lists(0);
    HostHitCandidatesRecord build{};
    build.hostHits = host::view(hits);
    build.points = host::view(p);
    // Wide enough to keep even the point that is off the mesh, so that one is dropped for its zero
    // distance and not for its position.
    build.bounds = {-100.0f, -100.0f, 200.0f, 200.0f};
    build.localOrigin = {1.0f, 0.0f, 1.0f};
    lists.bind(build);
    test::host().run_single(test::entry(test::Build::exported, "HostHitCandidatesJob"), build);
    const auto positions = lists.positions.to_vector();
    const auto cursors = lists.randomCursor.to_vector();
    ASSERT_EQ(positions.size(), 50u);
    for (size_t i = 0; i < positions.size(); ++i) {
        // Adds the local origin back before evaluating the plane. Its y is 0, so the height needs
        // no correction.
        const float x = positions[i].x + 1.0f, z = positions[i].z + 1.0f;
        EXPECT_NEAR(positions[i].y, 0.125f * x + 0.25f * z, 1e-3f) << i;
        EXPECT_EQ(cursors[i], int32_t(i));
        // The plane's upward normal is (-0.125, 1, -0.25) over its length: 1 / sqrt(1.078125) =
        // 0.96309.
        EXPECT_NEAR(lists.normals.to_vector()[i].y, 0.96309f, 1e-4f);
    }
}

}  // namespace
}  // namespace scatter
