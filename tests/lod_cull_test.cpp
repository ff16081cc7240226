// Level of detail and culling: InstanceLodCullJob's bands, fades, frustum and shadow tests
// and its twelve output lists; SphereCullJob's levels and visibility in place.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "scatter/lod_cull.h"
#include "scatter_host/counting_allocator.h"
#include "scatter_host/lists.h"
#include "support/compare.h"
#include "support/floats.h"
#include "support/memory_checked.h"

namespace scatter {
namespace {

// ---- A scalar reading of InstanceLodCullJob, for whole-scene comparisons ------------------

float max_of(float x, float y) { return (x > y || std::isnan(y)) ? x : y; }
float min_of(float x, float y) { return (x < y || std::isnan(y)) ? x : y; }
float clamp_of(float v, float lo, float hi) { return max_of(lo, min_of(hi, v)); }
int32_t truncate(float x) {
    return (x >= -2147483648.0f && x < 2147483648.0f) ? int32_t(x) : INT32_MIN;
}

LodFade fade_record(float w) {
    const float t = float(truncate(std::nearbyint(w * 16.0f))) * 0.0625f;
    const float q = 0.0625f > t ? 0.0625f : (t > 1.0f ? 1.0f : t);
    return {w, 1.0f - q, {0.0f, 0.0f}};
}

struct Scene {
    std::vector<InstanceRecord> instances;
    std::vector<FrustumPlane> planes;
    InstanceLodCullRecord params{};  // every field but the list references
};

struct Expected {
    std::vector<Matrix4x4> lod[4], shadow[4];
    std::vector<LodFade> fade[4];
    auto fields() const { return std::tie(lod, shadow, fade); }
};

// Output lists that start empty and whose failAt-th allocation fails (0: none does). A
// level entry needs room in both its lists; at the first failure the job stops.
struct ModelLists {
    Expected out;
    int failAt = 0;
    int allocations = 0;
    bool stopped = false;
    int32_t capacity[12] = {};

    // Room for one more element in list `index` holding `length`, of `minItems` minimum.
    bool room(int index, size_t length, int32_t minItems) {
        if (int32_t(length) + 1 <= capacity[index]) return true;
        if (++allocations == failAt) return false;
        capacity[index] =
            int32_t(std::bit_ceil(uint32_t(std::max<int32_t>(int32_t(length) + 1, minItems))));
        return true;
    }
    void level(int k, const Matrix4x4& m, float w) {
        if (stopped) return;
        if (!room(k, out.lod[k].size(), 1) || !room(8 + k, out.fade[k].size(), 4)) {
            stopped = true;
            return;
        }
        out.lod[k].push_back(m);
        out.fade[k].push_back(fade_record(w));
    }
    void shadow(int k, const Matrix4x4& m) {
        if (stopped) return;
        if (!room(4 + k, out.shadow[k].size(), 1)) {
            stopped = true;
            return;
        }
        out.shadow[k].push_back(m);
    }
};

Expected reference(const Scene& scene, int failAt = 0) {
    const InstanceLodCullRecord& r = scene.params;
    const float fw = r.fadeWidth;
    const int limit = r.lodLimit;
    const bool limited = limit >= 1 && limit <= 3;
    ModelLists lists;
    lists.failAt = failAt;
    auto take = [&](int level, const Matrix4x4& m, float w) { lists.level(level, m, w); };
    auto fade_out = [&](float L, float d) {
        const float x = L + fw - d;
        if (fw < x || std::isnan(fw) || std::isnan(x)) return 1.0f;
        return 2.0f * clamp_of(x / fw, 0.0f, 1.0f);
    };
    auto fade_in = [&](float L, float d) { return 2.0f * clamp_of((d - L) / fw, 0.0f, 1.0f); };

    for (size_t n = scene.instances.size(); n-- > 0;) {
        const InstanceRecord& in = scene.instances[n];
        const float cull = in.distanceFactor * r.maxDistance;
        const float given[3] = {r.lodDistance0, r.lodDistance1, r.lodDistance2};
        float lod[3];
        for (int k = 0; k < 3; ++k) {
            const float raw = given[k] * r.lodScale * r.lodMultiplier;
            lod[k] = std::isnan(cull) ? raw : (raw < cull ? raw : cull);
            if (!(lod[k] > 0.0f)) lod[k] = 0.0f;
        }
        if (limited && cull > lod[limit - 1]) lod[limit - 1] = cull;
        const Float3 p{in.matrix.m[12] + r.positionOffset.x, in.matrix.m[13] + r.positionOffset.y,
                       in.matrix.m[14] + r.positionOffset.z};
        const Float3 c = r.cameraPosition;
        const float d = std::sqrt((p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) +
                                  (p.z - c.z) * (p.z - c.z));
        if (d > cull + fw) continue;
        Matrix4x4 m = in.matrix;
        m.m[12] = p.x, m.m[13] = p.y, m.m[14] = p.z;
        auto level_of = [&] {
            for (int k = 0; k < 3; ++k)
                if (lod[k] >= d || limit == k + 1) return k;
            return 3;
        };
        if (r.singleLod != 0) {
            const int k = level_of();
            const float e = (k < 3 ? lod[k] : cull) - d;
            const float w = (fw < e || std::isnan(fw) || std::isnan(e))
                                ? 0.0f
                                : clamp_of(1.0f - e / fw, 0.0f, 1.0f);
            take(k, m, w);
            continue;
        }
        bool outside = false;
        for (const FrustumPlane& pl : scene.planes) {
            if (-r.boundingRadius >
                pl.normal.x * p.x + pl.normal.y * p.y + pl.normal.z * p.z + pl.offset) {
                outside = true;
                break;
            }
        }
        if (!outside) {
            const int top = limited ? limit - 1 : 3;
            if (lod[0] + fw >= d) take(0, m, fade_out(lod[0], d));
            for (int k = 1; k <= top; ++k) {
                const bool inBand = d > lod[k - 1] && (k == 3 || lod[k] + fw >= d);
                if (!inBand) continue;
                take(k, m,
                     fw > d - lod[k - 1] ? fade_in(lod[k - 1], d)
                                         : fade_out(k == 3 ? cull : lod[k], d));
            }
            continue;
        }
        if (r.castShadows == 0 || r.shadowsWhenCulled == 0) continue;
        // Shadow-caster box.
        const Float3 L = r.lightDirection;
        const float len = std::sqrt(L.x * L.x + L.y * L.y + L.z * L.z);
        const Float3 u = len > 1e-5f ? Float3{L.x / len, L.y / len, L.z / len} : Float3{0, 0, 0};
        const float den = -u.y;
        if (den <= 1e-5f) continue;
        float center[3] = {p.x, p.y, p.z};
        float half[3] = {r.boundsSize.x * 0.5f, r.boundsSize.y * 0.5f, r.boundsSize.z * 0.5f};
        const float lo[3] = {center[0] - half[0], center[1] - half[1], center[2] - half[2]};
        const float hi[3] = {center[0] + half[0], center[1] + half[1], center[2] + half[2]};
        const float t = (hi[1] - r.groundPoint.y) / den;
        const float dir[3] = {u.x, u.y, u.z};
        const float cornerX[4] = {lo[0], lo[0], hi[0], hi[0]};
        const float cornerZ[4] = {lo[2], hi[2], lo[2], hi[2]};
        for (int k = 0; k < 4; ++k) {
            const float corner[3] = {cornerX[k], hi[1], cornerZ[k]};
            for (int a = 0; a < 3; ++a) {
                const float pa = corner[a] + t * dir[a];
                const float mn = min_of(center[a] - half[a], pa);
                const float mx = max_of(center[a] + half[a], pa);
                half[a] = (mx - mn) * 0.5f;
                center[a] = mn + half[a];
            }
        }
        bool boxOutside = false;
        for (const FrustumPlane& pl : scene.planes) {
            const Float3& nn = pl.normal;
            const float dot = nn.x * center[0] + nn.y * center[1] + nn.z * center[2];
            const float reach =
                std::fabs(nn.x) * half[0] + std::fabs(nn.y) * half[1] + std::fabs(nn.z) * half[2];
            if (-pl.offset > dot + reach) {
                boxOutside = true;
                break;
            }
        }
        if (!boxOutside) lists.shadow(level_of(), m);
    }
    return lists.out;
}

// ---- Running the job -----------------------------------------------------------------------

// The twelve output lists of one run, on one allocator.
struct Outputs {
    std::unique_ptr<host::List<Matrix4x4>> lod[4], shadow[4];
    std::unique_ptr<host::List<LodFade>> fade[4];

    explicit Outputs(uint16_t allocator = 4) {
        for (int k = 0; k < 4; ++k) {
            lod[k] = std::make_unique<host::List<Matrix4x4>>(test::host(), allocator);
            shadow[k] = std::make_unique<host::List<Matrix4x4>>(test::host(), allocator);
            fade[k] = std::make_unique<host::List<LodFade>>(test::host(), allocator);
        }
    }
    void wire(InstanceLodCullRecord& r) {
        ListRef<Matrix4x4>* lods[4] = {&r.lodMatrices0, &r.lodMatrices1, &r.lodMatrices2,
                                       &r.lodMatrices3};
        ListRef<Matrix4x4>* shadows[4] = {&r.shadowMatrices0, &r.shadowMatrices1,
                                          &r.shadowMatrices2, &r.shadowMatrices3};
        ListRef<LodFade>* fades[4] = {&r.lodFades0, &r.lodFades1, &r.lodFades2, &r.lodFades3};
        for (int k = 0; k < 4; ++k) {
            *lods[k] = lod[k]->ref();
            *shadows[k] = shadow[k]->ref();
            *fades[k] = fade[k]->ref();
        }
    }
    // The twelve lists' contents.
    Expected lists() const {
        Expected e;
        for (int k = 0; k < 4; ++k) {
            e.lod[k] = lod[k]->to_vector();
            e.shadow[k] = shadow[k]->to_vector();
            e.fade[k] = fade[k]->to_vector();
        }
        return e;
    }
};

// Runs the job in every build; all give the same twelve lists, which are returned. The
// output lists start empty on `allocator`; `arm` runs right before the job.
Expected run_lod_cull(const Scene& scene, uint16_t allocator = 4,
                      const std::function<void()>& arm = {}) {
    return test::same_in_all_builds("InstanceLodCullJob", [&](JobEntry e) {
        host::List<InstanceRecord> instances(test::host(), scene.instances);
        std::vector<FrustumPlane> planes = scene.planes;
        Outputs out(allocator);
        InstanceLodCullRecord record = scene.params;
        record.instances = instances.ref();
        record.cullPlanes = host::view(planes);
        out.wire(record);
        if (arm) arm();
        test::host().run_single(e, record);
        test::host().clear_allocation_failure();
        return out.lists();
    });
}

// One instance record: identity rotation, translation t, distance factor f.
InstanceRecord at(Float3 t, float f = 1.0f, float tag = 1.0f) {
    InstanceRecord r{};
    r.matrix.m[0] = r.matrix.m[5] = r.matrix.m[10] = 1.0f;
    r.matrix.m[3] = tag;  // tells instances apart in the output
    r.matrix.m[12] = t.x, r.matrix.m[13] = t.y, r.matrix.m[14] = t.z;
    r.matrix.m[15] = 1.0f;
    r.distanceFactor = f;
    return r;
}

// Camera at the origin, levels ending at 10, 20, 30, cull distance 100, fade width 4.
InstanceLodCullRecord banded(bool singleLod) {
    InstanceLodCullRecord r{};
    r.singleLod = singleLod ? 1 : 0;
    r.maxDistance = 100.0f;
    r.lodScale = 1.0f;
    r.lodMultiplier = 1.0f;
    r.fadeWidth = 4.0f;
    r.lodDistance0 = 10.0f, r.lodDistance1 = 20.0f, r.lodDistance2 = 30.0f;
    r.boundingRadius = 1.0f;
    return r;
}

// The job's lists for a scene, checked against the scalar reading.
Expected lists_for(const Scene& scene) {
    Expected out = run_lod_cull(scene);
    EXPECT_TRUE(test::same_value(reference(scene), out));
    return out;
}

// The (level, fade) entries of an instance at distance d along +x.
struct Taken {
    int level;
    float w;
    friend bool operator==(const Taken&, const Taken&) = default;
};
std::ostream& operator<<(std::ostream& o, const Taken& t) {
    return o << "(" << t.level << ", " << t.w << ")";
}

std::vector<Taken> levels_taken(const InstanceLodCullRecord& params, float d) {
    const Expected e = lists_for(Scene{{at({d, 0, 0})}, {}, params});
    std::vector<Taken> taken;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(e.lod[k].size(), e.fade[k].size());
        for (const LodFade& f : e.fade[k]) taken.push_back({k, f.fade});
    }
    return taken;
}

class LodCull : public test::MemoryChecked {};

// Random scenes over every mode: six frustum planes, distance factors that include 0, NaN
// and infinity, LOD distances in and out of order, fade widths including 0.
TEST_F(LodCull, WholeScenesMatchTheScalarReading) {
    struct Mode {
        bool single;
        int32_t lodLimit;
        bool shadows;
    };
    const Mode modes[] = {{false, 0, true}, {false, 1, true},  {false, 2, true}, {false, 3, true},
                          {false, 4, true}, {false, 0, false}, {true, 0, false}, {true, 1, false},
                          {true, 2, true},  {true, 3, false},  {true, -1, false}};
    uint32_t state = 12345;
    auto uniform = [&](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / 16777216.0f;
    };
    for (int seed = 0; seed < 6; ++seed) {
        for (const Mode& mode : modes) {
            Scene scene;
            InstanceLodCullRecord& r = scene.params;
            r.singleLod = mode.single;
            r.lodLimit = mode.lodLimit;
            r.castShadows = mode.shadows ? 7 : 0;
            r.shadowsWhenCulled = mode.shadows ? 1 : 0;
            r.maxDistance = uniform(60, 200);
            r.lodScale = uniform(0.5f, 2);
            r.lodMultiplier = uniform(0.5f, 1.5f);
            r.fadeWidth = seed == 5 ? 0.0f : uniform(0, 20);
            r.lodDistance0 = uniform(5, 30);
            r.lodDistance1 = seed == 4 ? uniform(0, 10) : r.lodDistance0 + uniform(0, 30);
            r.lodDistance2 = r.lodDistance1 + uniform(0, 30);
            r.cameraPosition = {uniform(-5, 5), uniform(0, 10), uniform(-5, 5)};
            r.positionOffset = {uniform(-2, 2), 0.0f, uniform(-2, 2)};
            r.boundingRadius = uniform(0, 3);
            r.boundsSize = {uniform(0, 6), uniform(0, 12), uniform(0, 6)};
            r.lightDirection = {uniform(-1, 1), seed == 3 ? 0.25f : uniform(-1, -0.2f),
                                uniform(-1, 1)};
            r.groundPoint = {uniform(-50, 50), uniform(-3, 3), uniform(-50, 50)};
            // A view along +z with a 90-degree opening, near and far planes.
            const float k = 0.70710677f;
            scene.planes = {{{k, 0, k}, 0},  {{-k, 0, k}, 0}, {{0, k, k}, 0},
                            {{0, -k, k}, 0}, {{0, 0, 1}, -1}, {{0, 0, -1}, 250}};
            for (FrustumPlane& pl : scene.planes)
                pl.offset -= pl.normal.x * r.cameraPosition.x + pl.normal.y * r.cameraPosition.y +
                             pl.normal.z * r.cameraPosition.z;
            // Repeated planes: more than one block of lanes, and more planes than are packed.
            const std::vector<FrustumPlane> six = scene.planes;
            for (int copy = 1; copy < (seed == 2 ? 2 : seed == 3 ? 12 : 1); ++copy)
                scene.planes.insert(scene.planes.begin(), six.begin(), six.end());
            for (int i = 0; i < 400; ++i) {
                float f = uniform(0.3f, 1.5f);
                if (i % 37 == 0) f = 0.0f;
                if (i % 41 == 0) f = NAN;
                if (i % 43 == 0) f = INFINITY;
                // Mostly ahead of the camera, about half of them inside the view.
                const float z = uniform(-20, 150);
                InstanceRecord in = at({r.cameraPosition.x + z * uniform(-1.6f, 1.6f),
                                        uniform(-5, 30), r.cameraPosition.z + z},
                                       f, float(i));
                for (int e = 0; e < 12; ++e)
                    if (e % 4 != 3) in.matrix.m[e] = uniform(-1, 1);
                scene.instances.push_back(in);
            }
            const Expected e = lists_for(scene);
            size_t entries = 0, shadows = 0;
            for (int l = 0; l < 4; ++l) entries += e.lod[l].size(), shadows += e.shadow[l].size();
            EXPECT_GT(entries, 20u) << "seed " << seed;
            if (mode.shadows && !mode.single && seed != 3) {
                EXPECT_GT(shadows, 0u) << "seed " << seed;
            }
        }
    }
}

TEST_F(LodCull, OutputComesInReverseInputOrderWithTheOffsetTranslation) {
    Scene scene{{}, {}, banded(false)};
    scene.params.positionOffset = {0.5f, -0.25f, 2.0f};
    const Float3 spots[] = {{1, 0, 0}, {0, 3, 0}, {-2, 1, 1}, {0, 0, -4}, {2, 2, 2}};
    for (int i = 0; i < 5; ++i) scene.instances.push_back(at(spots[i], 1.0f, float(i)));
    for (bool single : {false, true}) {
        scene.params.singleLod = single;
        const Expected e = lists_for(scene);
        ASSERT_EQ(e.lod[0].size(), 5u);
        for (int j = 0; j < 5; ++j) {
            const Matrix4x4& m = e.lod[0][size_t(j)];
            const int i = 4 - j;
            EXPECT_EQ(m.m[3], float(i));
            EXPECT_EQ(m.m[12], spots[i].x + 0.5f);
            EXPECT_EQ(m.m[13], spots[i].y - 0.25f);
            EXPECT_EQ(m.m[14], spots[i].z + 2.0f);
            EXPECT_EQ(m.m[0], 1.0f);
            EXPECT_EQ(m.m[15], 1.0f);
            // Far from every boundary: w 1 with nothing left to fade in cross-fade mode, w 0
            // (snapped up to 1/16) in single-level mode.
            const LodFade& f = e.fade[0][size_t(j)];
            EXPECT_EQ(f.fade, single ? 0.0f : 1.0f);
            EXPECT_EQ(f.invQuantizedFade, single ? 0.9375f : 0.0f);
            EXPECT_EQ(f.zero[0], 0.0f);
            EXPECT_EQ(f.zero[1], 0.0f);
        }
    }
}

// Levels end at 10, 20, 30 and the cull distance 100; fade width 4.
TEST_F(LodCull, CrossFadeBandsAndTheirWeights) {
    const struct {
        float d;
        std::vector<Taken> taken;
    } cases[] = {
        {5, {{0, 1}}},
        {10, {{0, 2}}},          // at the end of level 0: its ramp starts at 2
        {12, {{0, 1}, {1, 1}}},  // halfway through the band, both at 1
        {13, {{0, 0.5f}, {1, 1.5f}}},
        {14, {{0, 0}, {1, 1}}},  // end of the band: level 1 is past its fade-in
        {15, {{1, 1}}},
        {22, {{1, 1}, {2, 1}}},
        {31, {{2, 1.5f}, {3, 0.5f}}},
        {50, {{3, 1}}},
        {101, {{3, 1.5f}}},  // level 3 fades out after the cull distance
        {104, {{3, 0}}},
        {104.5f, {}},  // beyond cull + fade width: dropped
    };
    for (const auto& c : cases) EXPECT_EQ(levels_taken(banded(false), c.d), c.taken) << "d " << c.d;
}

// Levels closer together than the fade width: an instance lands in three or four levels.
TEST_F(LodCull, CloseLevelsOverlapInMoreThanTwoLevels) {
    InstanceLodCullRecord r = banded(false);
    r.lodDistance0 = 10, r.lodDistance1 = 12, r.lodDistance2 = 14;
    r.fadeWidth = 5;
    EXPECT_EQ(levels_taken(r, 13),
              (std::vector<Taken>{{0, 2 * (2 / 5.0f)}, {1, 2 * (3 / 5.0f)}, {2, 2 * (1 / 5.0f)}}));
    EXPECT_EQ(
        levels_taken(r, 14.5f),
        (std::vector<Taken>{
            {0, 2 * (0.5f / 5)}, {1, 2 * (4.5f / 5)}, {2, 2 * (2.5f / 5)}, {3, 2 * (0.5f / 5)}}));
}

TEST_F(LodCull, SingleLevelModeLevelsAndFades) {
    const struct {
        int32_t lodLimit;
        float d;
        Taken taken;
    } cases[] = {
        {0, 5, {0, 0}},     {0, 8, {0, 0.5f}},   {0, 10, {0, 1}},  // exactly at lod 0: level 0
        {0, 10.5f, {1, 0}}, {0, 29, {2, 0.75f}}, {0, 100, {3, 1}},
        {0, 102, {3, 1}},   {0, 104, {3, 1}},    {1, 5, {0, 0}},
        {1, 50, {0, 0}},    {1, 102, {0, 1}},  // lodLimit 1: always level 0
        {2, 15, {1, 0}},    {2, 50, {1, 0}},     {3, 95, {2, 0}},
        {4, 50, {3, 0}},
    };
    for (const auto& c : cases) {
        InstanceLodCullRecord r = banded(true);
        r.lodLimit = c.lodLimit;
        EXPECT_EQ(levels_taken(r, c.d), std::vector<Taken>{c.taken})
            << "limit " << c.lodLimit << ", d " << c.d;
    }
    EXPECT_EQ(levels_taken(banded(true), 104.5f), std::vector<Taken>{});
}

// Single-level weights w = d / 16 snapped to sixteenths, ties to even, never below 1/16.
TEST_F(LodCull, FadeSnapsToSixteenthsWithTiesToEven) {
    InstanceLodCullRecord r = banded(true);
    r.lodDistance0 = 16, r.fadeWidth = 16;
    const struct {
        float d, inv;
    } cases[] = {{0, 0.9375f},  {0.5f, 0.9375f}, {1, 0.9375f},   {1.5f, 0.875f}, {2.5f, 0.875f},
                 {3.5f, 0.75f}, {8.5f, 0.5f},    {9.5f, 0.375f}, {15.5f, 0.0f},  {16, 0.0f}};
    for (const auto& c : cases) {
        const Expected e = lists_for(Scene{{at({c.d, 0, 0})}, {}, r});
        ASSERT_EQ(e.fade[0].size(), 1u) << c.d;
        EXPECT_EQ(e.fade[0][0].fade, c.d / 16) << c.d;
        EXPECT_EQ(e.fade[0][0].invQuantizedFade, c.inv) << c.d;
    }
}

// Cross-fade with lodLimit L: the last allowed level reaches the cull distance plus the fade
// width, and no level above it is ever taken.
TEST_F(LodCull, CrossFadeTakesNoLevelAboveTheLimit) {
    const struct {
        int32_t lodLimit;
        float d;
        std::vector<Taken> taken;
    } cases[] = {
        {1, 5, {{0, 1}}},          {1, 50, {{0, 1}}}, {1, 101, {{0, 1.5f}}}, {1, 104, {{0, 0}}},
        {2, 12, {{0, 1}, {1, 1}}}, {2, 22, {{1, 1}}}, {2, 50, {{1, 1}}},     {2, 102, {{1, 1}}},
        {3, 22, {{1, 1}, {2, 1}}}, {3, 31, {{2, 1}}}, {3, 103, {{2, 0.5f}}},
    };
    for (const auto& c : cases) {
        InstanceLodCullRecord r = banded(false);
        r.lodLimit = c.lodLimit;
        EXPECT_EQ(levels_taken(r, c.d), c.taken) << "limit " << c.lodLimit << ", d " << c.d;
    }
    // A sweep: nothing above the limit, and no distance up to cull + fade width left out.
    for (int32_t limit = 1; limit <= 3; ++limit) {
        Scene scene{{}, {}, banded(false)};
        scene.params.lodLimit = limit;
        int inRange = 0;
        for (float d = 0; d <= 110; d += 0.25f, inRange += d <= 104 ? 1 : 0)
            scene.instances.push_back(at({0, 0, d}));
        const Expected e = lists_for(scene);
        for (int k = limit; k < 4; ++k)
            EXPECT_TRUE(e.lod[k].empty()) << "limit " << limit << ", level " << k;
        std::vector<float> seen;
        for (int k = 0; k < limit; ++k)
            for (const Matrix4x4& m : e.lod[k]) seen.push_back(m.m[14]);
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        EXPECT_EQ(seen.size(), size_t(104 * 4 + 1)) << "limit " << limit;
    }
}

// One plane (inside: x >= 0), instance spheres of radius 0.5 outside it, boxes of size 4 at
// height 10 over the ground y = 0. A's box straddles the plane; B's box is 8 units away and
// only its shadow, cast by a light slanting towards +x, reaches the view.
TEST_F(LodCull, ShadowCastersByLightDirection) {
    const InstanceRecord a = at({-1, 10, 0}, 1, 1), b = at({-10, 10, 0}, 1, 2),
                         inside = at({5, 10, 0}, 1, 3);
    const struct {
        const char* what;
        Float3 light;
        std::vector<float> casters;  // tags, in output order (reverse input order)
    } cases[] = {
        {"straight down", {0, -1, 0}, {1}},
        {"straight down, not unit length", {0, -5, 0}, {1}},
        {"slanted towards the view", {1, -1, 0}, {2, 1}},
        {"slanted away from the view", {-1, -1, 0}, {1}},
        {"horizontal", {1, 0, 0}, {}},
        {"upward", {0, 1, 0}, {}},
        {"slanted upward", {1, 0.5f, 0}, {}},
        {"zero", {0, 0, 0}, {}},
        {"too short to have a direction", {0, -1e-6f, 0}, {}},
        {"barely downward", {1, -1e-6f, 0}, {}},
    };
    for (const auto& c : cases) {
        for (int gate = 0; gate < 3; ++gate) {
            Scene scene{{a, b, inside}, {{{1, 0, 0}, 0}}, banded(false)};
            scene.params.boundingRadius = 0.5f;
            scene.params.boundsSize = {4, 4, 4};
            scene.params.lightDirection = c.light;
            scene.params.castShadows = gate == 1 ? 0 : 1;
            scene.params.shadowsWhenCulled = gate == 2 ? 0 : 1;
            const Expected e = lists_for(scene);
            std::vector<float> casters;
            for (int k = 0; k < 4; ++k)
                for (const Matrix4x4& m : e.shadow[k]) casters.push_back(m.m[3]);
            EXPECT_EQ(casters, gate == 0 ? c.casters : std::vector<float>{})
                << c.what << ", gate " << gate;
            // The visible instance is drawn, never a shadow entry; no fade for shadows.
            ASSERT_EQ(e.lod[1].size(), 1u) << c.what;
            EXPECT_EQ(e.lod[1][0].m[3], 3.0f);
            EXPECT_EQ(e.fade[1].size(), 1u);
            // A is at distance ~10.05: its shadow goes to level 1.
            if (gate == 0 && !c.casters.empty()) {
                EXPECT_EQ(e.shadow[1].size(), c.casters.size()) << c.what;
            }
        }
    }
    // lodLimit caps the shadow level too.
    Scene scene{{a}, {{{1, 0, 0}, 0}}, banded(false)};
    scene.params.boundingRadius = 0.5f;
    scene.params.boundsSize = {4, 4, 4};
    scene.params.lightDirection = {0, -1, 0};
    scene.params.castShadows = scene.params.shadowsWhenCulled = 1;
    scene.params.lodLimit = 1;
    EXPECT_EQ(lists_for(scene).shadow[0].size(), 1u);
}

TEST_F(LodCull, EmptyInputLeavesEveryListUntouched) {
    test::for_each_build("InstanceLodCullJob", [&](JobEntry e, test::Build build) {
        host::List<InstanceRecord> instances(test::host());
        Outputs out;
        Matrix4x4 m{};
        m.m[0] = 42;
        for (int k = 0; k < 4; ++k) {
            out.lod[k]->assign({m});
            out.shadow[k]->assign({m});
            out.fade[k]->assign({LodFade{3, 4, {5, 6}}});
        }
        const Expected before = out.lists();
        const void* data = out.fade[2]->header().data;
        InstanceLodCullRecord record = banded(false);
        record.instances = instances.ref();
        out.wire(record);
        const int64_t mallocs = test::host().memory_stats().mallocs;
        test::host().run_single(e, record);
        EXPECT_TRUE(test::same_value(before, out.lists())) << test::name_of(build);
        EXPECT_EQ(out.fade[2]->header().data, data);
        EXPECT_EQ(out.lod[0]->capacity(), 1);
        EXPECT_EQ(test::host().memory_stats().mallocs, mallocs);
    });
}

// A scene that fills all twelve lists.
Scene busy_scene() {
    Scene scene{{}, {{{1, 0, 0}, 0}}, banded(false)};
    scene.params.boundingRadius = 0.5f;
    scene.params.boundsSize = {4, 4, 4};
    scene.params.lightDirection = {1, -1, 0};
    scene.params.castShadows = scene.params.shadowsWhenCulled = 1;
    for (int i = 0; i < 120; ++i) {
        const float d = float(i % 60) * 1.75f;
        scene.instances.push_back(at(i < 60 ? Float3{d, 0, 0} : Float3{-1, 2, d}, 1, float(i)));
    }
    return scene;
}

// The k-th allocation fails (host Malloc or a custom allocator at index 70): the job stops
// there, every list keeps what it had, and a level's matrix and fade lists stay aligned.
TEST_F(LodCull, FailedGrowthStopsWithTheListsAligned) {
    const Scene scene = busy_scene();
    const Expected full = reference(scene);
    for (int k = 0; k < 12; ++k)
        EXPECT_FALSE(full.lod[k % 4].empty() || full.shadow[k % 4].empty()) << k;
    for (bool custom : {false, true}) {
        for (int k = 1; k <= 40; ++k) {
            host::CountingAllocator allocator;
            allocator.register_with(test::host(), 70);
            const auto out = run_lod_cull(scene, custom ? 70 : 4, [&] {
                if (custom)
                    allocator.fail_allocation(k);
                else
                    test::host().fail_allocation(k);
            });
            const Expected& e = out;
            for (int l = 0; l < 4; ++l) EXPECT_EQ(e.lod[l].size(), e.fade[l].size()) << k;
            EXPECT_TRUE(test::same_value(reference(scene, k), out))
                << (custom ? "custom allocator" : "host Malloc") << ", k " << k;
        }
    }
}

TEST_F(LodCull, OutputListsOnACustomAllocatorGrowThroughItOnly) {
    const Scene scene = busy_scene();
    host::CountingAllocator allocator;
    allocator.register_with(test::host(), 70);
    int64_t mallocs = 0;
    const auto out =
        run_lod_cull(scene, 70, [&] { mallocs = test::host().memory_stats().mallocs; });
    EXPECT_TRUE(test::same_value(reference(scene), out));
    EXPECT_GT(allocator.allocations(), 12);
    EXPECT_EQ(allocator.problems(), std::vector<std::string>{});
}

// ---- SphereCullJob ------------------------------------------------------------------------

CullSphere sphere(Float3 p, float radius, int32_t active = 1) {
    return {p, radius, 77, 9, 55, 8, active};
}

struct SphereRun {
    std::vector<CullSphere> spheres;
    uint8_t processed;
};

// Runs the job in every build and schedule over `copies` copies of the spheres.
SphereRun cull_spheres(const std::vector<CullSphere>& spheres, std::vector<float> distances,
                       std::vector<FrustumPlane> planes, uint8_t cullingDisabled,
                       Float3 offset = {0, 0, 0}, int copies = 300) {
    std::vector<CullSphere> all;
    for (int c = 0; c < copies; ++c) all.insert(all.end(), spheres.begin(), spheres.end());
    const auto [out, processed] =
        test::same_everywhere("SphereCullJob", [&](JobEntry e, const host::Schedule& s) {
            std::vector<CullSphere> work = all;
            host::List<float> lodDistances(test::host(), distances);
            SphereCullRecord record{};
            record.spheres = host::view(work);
            record.lodDistances = lodDistances.ref();
            record.cullPlanes = host::view(planes);
            record.cameraPosition = {0, 0, 0};
            record.cullingDisabled = cullingDisabled;
            record.padding62[0] = 0xAB;
            record.positionOffset = offset;
            test::host().run_parallel(e, record, int32_t(work.size()), s);
            EXPECT_EQ(record.padding62[0], 0xAB);
            return std::tuple(work, record.processed);
        });
    SphereRun run{std::vector<CullSphere>(out.begin(), out.begin() + ptrdiff_t(spheres.size())),
                  processed};
    for (int c = 1; c < copies; ++c)
        EXPECT_EQ(std::memcmp(out.data(), out.data() + size_t(c) * spheres.size(),
                              spheres.size() * sizeof(CullSphere)),
                  0);
    return run;
}

// Far planes that keep everything, the plane x >= 0 among them.
std::vector<FrustumPlane> many_planes(size_t count) {
    std::vector<FrustumPlane> planes(count, FrustumPlane{{0, 0, 1}, 1000});
    planes[count * 2 / 3] = {{1, 0, 0}, 0};
    return planes;
}

// Camera at the origin; one plane keeps x >= 0.
TEST(SphereCull, LevelsAndVisibility) {
    const std::vector<CullSphere> spheres = {
        sphere({5, 0, 0}, 1),      // inside, level 0
        sphere({10, 0, 0}, 1),     // exactly at the first distance: level 1
        sphere({0, 0, 45}, 1),     // on the plane, beyond the last distance
        sphere({-5, 0, 0}, 1),     // outside at level 0
        sphere({-15, 0, 0}, 1),    // outside at level 1
        sphere({-0.5f, 0, 0}, 1),  // centre outside, sphere reaching in
        sphere({-30, 0, 0}, 1),    // outside at level 2
        sphere({-50, 0, 0}, 1),    // outside beyond the last distance
        sphere({5, 0, 0}, 1, 0),   // inactive: untouched
    };
    const std::vector<FrustumPlane> plane = {{{1, 0, 0}, 0}};
    const struct {
        const char* what;
        std::vector<float> distances;
        std::vector<FrustumPlane> planes;
        uint8_t disabled;
        std::vector<std::pair<int32_t, int32_t>> lodAndVisibility;
    } cases[] = {
        {"three levels",
         {10, 20, 40},
         plane,
         0,
         {{0, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}, {0, 1}, {2, -1}, {-1, -1}}},
        {"nine levels",
         {10, 20, 40, 50, 60, 70, 80, 90, 100},
         plane,
         0,
         {{0, 1}, {1, 1}, {3, 1}, {1, 1}, {1, -1}, {0, 1}, {2, -1}, {4, -1}}},
        {"culling disabled",
         {10, 20, 40},
         plane,
         1,
         {{0, 1}, {1, 1}, {-1, -1}, {0, 1}, {1, 1}, {0, 1}, {2, 1}, {-1, -1}}},
        {"the plane among 9 that keep everything",
         {10, 20, 40},
         many_planes(9),
         0,
         {{0, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}, {0, 1}, {2, -1}, {-1, -1}}},
        {"the plane among 70 that keep everything",
         {10, 20, 40},
         many_planes(70),
         0,
         {{0, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}, {0, 1}, {2, -1}, {-1, -1}}},
        {"no planes",
         {10, 20, 40},
         {},
         0,
         {{0, 1}, {1, 1}, {-1, -1}, {0, 1}, {1, 1}, {0, 1}, {2, 1}, {-1, -1}}},
        // One level only: an outside sphere at level 0 keeps level 0 and stays drawn.
        {"one level",
         {10},
         plane,
         0,
         {{0, 1}, {-1, -1}, {-1, -1}, {0, 1}, {-1, -1}, {0, 1}, {-1, -1}, {-1, -1}}},
        {"no levels",
         {},
         plane,
         0,
         {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}},
    };
    for (const auto& c : cases) {
        const SphereRun run = cull_spheres(spheres, c.distances, c.planes, c.disabled);
        for (size_t i = 0; i < c.lodAndVisibility.size(); ++i) {
            EXPECT_EQ(run.spheres[i].lodIndex, c.lodAndVisibility[i].first)
                << c.what << ", sphere " << i;
            EXPECT_EQ(run.spheres[i].visibility, c.lodAndVisibility[i].second)
                << c.what << ", sphere " << i;
            EXPECT_EQ(run.spheres[i].appliedLodIndex, 9);
            EXPECT_EQ(run.spheres[i].appliedVisibility, 8);
        }
        EXPECT_EQ(std::memcmp(&run.spheres.back(), &spheres.back(), sizeof(CullSphere)), 0)
            << c.what;
        EXPECT_EQ(run.processed, 1) << c.what;
    }
}

TEST(SphereCull, ProcessedOnlyWhenAnActiveRecordIs) {
    const std::vector<CullSphere> idle = {sphere({1, 0, 0}, 1, 0), sphere({-1, 0, 0}, 1, 0)};
    const SphereRun run = cull_spheres(idle, {10}, {}, 0, {0, 0, 0}, 50);
    EXPECT_EQ(run.processed, 0);
    EXPECT_EQ(std::memcmp(run.spheres.data(), idle.data(), sizeof(CullSphere) * 2), 0);
    EXPECT_EQ(cull_spheres({sphere({1, 0, 0}, 1, -3)}, {10}, {}, 0, {0, 0, 0}, 1).processed, 1);
}

// The tests use position + offset; the stored position is that minus the offset in float32.
TEST(SphereCull, OffsetShiftsTheTestsAndThePositionIsWrittenBack) {
    const Float3 offset{3, -100, 0};
    const std::vector<CullSphere> spheres = {sphere({0.1f, 100, 0}, 1), sphere({-9, 100, 0}, 1)};
    const SphereRun run = cull_spheres(spheres, {10, 20}, {{{1, 0, 0}, 0}}, 0, offset);
    const float back = (0.1f + 3.0f) - 3.0f;
    ASSERT_NE(back, 0.1f);  // the round trip does not give the bits back
    EXPECT_EQ(run.spheres[0].position.x, back);
    EXPECT_EQ(run.spheres[0].position.y, 100.0f);
    EXPECT_EQ(run.spheres[0].lodIndex, 0);  // at distance 3.1
    EXPECT_EQ(run.spheres[0].visibility, 1);
    EXPECT_EQ(run.spheres[1].lodIndex, 1);  // at (-6, 0, 0): outside, level 0 made 1
    EXPECT_EQ(run.spheres[1].visibility, 1);
}
// Two differently tagged NaNs meet in p = position + offset and again in p − offset when
// the position is written back: the position's NaN wins both times (the first operand), and
// a number plus the offset's NaN carries the offset's through the round trip.
TEST(SphereCull, TwoNaNOperandsGiveThePositionsNaNBack) {
    const float positionNaN = test::from_bits(0x7FC0A001u),
                offsetNaN = test::from_bits(0x7FC0B002u);
    const std::vector<CullSphere> spheres = {sphere({positionNaN, 1, -positionNaN}, 1)};
    const SphereRun run =
        cull_spheres(spheres, {10, 20}, {{{1, 0, 0}, 0}}, 0, {offsetNaN, offsetNaN, 2});
    EXPECT_EQ(test::bits(run.spheres[0].position.x), 0x7FC0A001u);
    EXPECT_EQ(test::bits(run.spheres[0].position.y), 0x7FC0B002u);
    EXPECT_EQ(test::bits(run.spheres[0].position.z), 0xFFC0A001u);
}

}  // namespace
}  // namespace scatter
