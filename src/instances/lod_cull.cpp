// InstanceLodCullJob: per instance, four level bands from its own cull distance, a sphere
// test against the view planes, the level lists with their fade values, and for instances
// outside the view the box their shadow sweeps over the ground.
//
// The input is walked from the last instance to the first, so every output list receives
// instances in reverse input order. A level's matrix list and fade list stay index-aligned:
// both are grown before either is written. At the first growth that fails the job stops;
// what the lists held and what was appended before is kept.
#include "instances/plane_lanes.h"
#include "runtime/containers.h"
#include "runtime/job.h"
#include "runtime/math.h"
#include "runtime/simd.h"
#include "scatter/lod_cull.h"

namespace scatter::SCATTER_NS {

namespace {

constexpr int32_t kLevels = 4;
constexpr int32_t kPrefetchAhead = 16;    // instance records, about 1 KiB
constexpr float kMinLightLength = 1e-5f;  // below it the light direction counts as missing
constexpr float kMinDownward = 1e-5f;     // the light must travel at least this much downward

using simd::Float4;
using simd::Int4;

// The light's unit direction u and its downward component, the same for every instance.
struct ShadowLight {
    Float3 u;
    float den;
    bool downward;  // false: horizontal, upward or missing, and no instance casts a shadow
};

inline ShadowLight shadow_light(const Float3& light) {
    const float length = sqrt((light.x * light.x + light.y * light.y) + light.z * light.z);
    ShadowLight s{{0.0f, 0.0f, 0.0f}, 0.0f, false};
    if (length > kMinLightLength) s.u = {light.x / length, light.y / length, light.z / length};
    s.den = -s.u.y;
    s.downward = !(s.den <= kMinDownward);
    return s;
}

// The box (c, h) of a downward light grown by the ground points its four top corners cast,
// one corner after the other (each union starts from the box the previous one left). The
// three axes are independent, so they run in lanes x, y, z (the fourth lane is unused).
inline void shadow_caster_box(Float3& c, Float3& h, const ShadowLight& light, float groundY) {
    const float minX = c.x - h.x, maxX = c.x + h.x, maxY = c.y + h.y;
    const float minZ = c.z - h.z, maxZ = c.z + h.z;
    const float t = (maxY - groundY) / light.den;
    const Float4 tu = Float4{t, t, t, 0.0f} * Float4{light.u.x, light.u.y, light.u.z, 0.0f};
    const Float4 corners[4] = {{minX, maxY, minZ, 0.0f},
                               {minX, maxY, maxZ, 0.0f},
                               {maxX, maxY, minZ, 0.0f},
                               {maxX, maxY, maxZ, 0.0f}};
    Float4 center{c.x, c.y, c.z, 0.0f};
    Float4 half{h.x, h.y, h.z, 0.0f};
    for (const Float4& corner : corners) {
        const Float4 p = corner + tu;
        const Float4 lo = simd::min(center - half, p);
        const Float4 hi = simd::max(center + half, p);
        half = (hi - lo) * Float4{0.5f, 0.5f, 0.5f, 0.5f};
        center = lo + half;
    }
    c = {center[0], center[1], center[2]};
    h = {half[0], half[1], half[2]};
}

// The fade vector: w, and 1 - w snapped to sixteenths (the snapped value within [1/16, 1]).
inline LodFade lod_fade(float w) {
    const float t = static_cast<float>(to_int32(round_even(w * 16.0f))) * 0.0625f;
    const float q = 0.0625f > t ? 0.0625f : (t > 1.0f ? 1.0f : t);
    return {w, 1.0f - q, {0.0f, 0.0f}};
}

// Cross-fade weight of the level that ends at L: 1 before the band, 2 down to 0 across it.
inline float fade_out(float L, float fadeWidth, float d) {
    const float x = (L + fadeWidth) - d;
    if (!(fadeWidth >= x)) return 1.0f;
    return 2.0f * clamp(x / fadeWidth, 0.0f, 1.0f);
}

// Cross-fade weight of the level that starts at L: 0 up to 2 across the band after L.
inline float fade_in(float L, float fadeWidth, float d) {
    return 2.0f * clamp((d - L) / fadeWidth, 0.0f, 1.0f);
}

// Single-level weight: 0 well inside the level, rising to 1 at its end L.
inline float single_fade(float L, float fadeWidth, float d) {
    const float e = L - d;
    if (!(fadeWidth >= e)) return 0.0f;
    return clamp(1.0f - e / fadeWidth, 0.0f, 1.0f);
}

// The level for single-level mode and shadows: the first whose end is not nearer than d,
// capped at lodLimit - 1.
inline int32_t capped_level(const float lod[3], float d, int32_t lodLimit) {
    // Counted rather than branched on: the level changes from one instance to the next.
    const int32_t past0 = !((lodLimit == 1) | (lod[0] >= d));
    const int32_t past1 = past0 & !((lodLimit == 2) | (lod[1] >= d));
    const int32_t past2 = past1 & !((lodLimit == 3) | (lod[2] >= d));
    return past0 + past1 + past2;
}

struct Outputs {
    ListHeader<Matrix4x4>* matrices[kLevels];
    ListHeader<Matrix4x4>* shadows[kLevels];
    ListHeader<LodFade>* fades[kLevels];
};

// The output matrix, written straight into its list: the instance's matrix with the
// translation replaced by p. (Built on the stack first, its 64 bytes would be reloaded
// across the three translation stores, which the processor cannot forward.)
inline void store_matrix(Matrix4x4& target, const Matrix4x4& source, const Float3& p) {
    target = source;
    target.m[12] = p.x;
    target.m[13] = p.y;
    target.m[14] = p.z;
}

// A level entry: the matrix and its fade, or neither when either list cannot grow.
inline bool append_level(const Outputs& out, int32_t level, const Matrix4x4& source,
                         const Float3& p, float w) {
    ListHeader<Matrix4x4>& matrices = *out.matrices[level];
    ListHeader<LodFade>& fades = *out.fades[level];
    if (!list_make_room(matrices, 1) || !list_make_room(fades, 1)) return false;
    store_matrix(matrices.data[matrices.length], source, p);
    matrices.length += 1;
    fades.data[fades.length] = lod_fade(w);
    fades.length += 1;
    return true;
}

// A shadow entry; false when the list cannot grow.
inline bool append_shadow(ListHeader<Matrix4x4>& shadows, const Matrix4x4& source,
                          const Float3& p) {
    if (!list_make_room(shadows, 1)) return false;
    store_matrix(shadows.data[shadows.length], source, p);
    shadows.length += 1;
    return true;
}

}  // namespace

void InstanceLodCullJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<InstanceLodCullRecord>(record);
    const ListHeader<InstanceRecord>& input = *job.instances.list;
    const int32_t count = input.length;
    if (count <= 0) return;
    const InstanceRecord* instances = input.data;

    const Outputs out{
        {job.lodMatrices0.list, job.lodMatrices1.list, job.lodMatrices2.list,
         job.lodMatrices3.list},
        {job.shadowMatrices0.list, job.shadowMatrices1.list, job.shadowMatrices2.list,
         job.shadowMatrices3.list},
        {job.lodFades0.list, job.lodFades1.list, job.lodFades2.list, job.lodFades3.list}};
    PackedPlanes planes;
    planes.pack(job.cullPlanes.data, job.cullPlanes.length);
    const ShadowLight light = shadow_light(job.lightDirection);
    const float groundY = job.groundPoint.y;
    const Float3 half{job.boundsSize.x * 0.5f, job.boundsSize.y * 0.5f, job.boundsSize.z * 0.5f};
    const bool shadows = job.castShadows != 0 && job.shadowsWhenCulled != 0 && light.downward;
    const bool singleLod = job.singleLod != 0;
    const float maxDistance = job.maxDistance;
    const Float3 camera = job.cameraPosition;
    const float radius = job.boundingRadius;
    const float fadeWidth = job.fadeWidth;
    const int32_t lodLimit = job.lodLimit;
    const bool limited = lodLimit >= 1 && lodLimit <= 3;
    // Cross-fade mode takes no level above the last allowed one.
    const int32_t lastLevel = limited ? lodLimit - 1 : kLevels - 1;
    const Float3 offset = job.positionOffset;
    // The three scaled LOD distances in lanes 0 to 2, and the lane lodLimit extends.
    const Float4 raw{(job.lodDistance0 * job.lodScale) * job.lodMultiplier,
                     (job.lodDistance1 * job.lodScale) * job.lodMultiplier,
                     (job.lodDistance2 * job.lodScale) * job.lodMultiplier, 0.0f};
    const Int4 extended{limited && lodLimit == 1 ? -1 : 0, limited && lodLimit == 2 ? -1 : 0,
                        limited && lodLimit == 3 ? -1 : 0, 0};
    const Float4 zero{0.0f, 0.0f, 0.0f, 0.0f};

    for (int32_t i = count - 1; i >= 0; --i) {
        // The walk goes down through memory; fetch ahead of it.
        if (i >= kPrefetchAhead) __builtin_prefetch(&instances[i - kPrefetchAhead]);
        const InstanceRecord& instance = instances[i];
        const float cull = instance.distanceFactor * maxDistance;
        // Per lane: raw when cull is NaN, else raw when raw < cull, else cull; then the value
        // when it is above 0, else 0; then cull in the extended lane when cull is beyond it.
        const Float4 c4{cull, cull, cull, cull};
        const Float4 capped = (c4 != c4) ? raw : ((raw < c4) ? raw : c4);
        Float4 lanes = (capped > zero) ? capped : zero;
        lanes = (extended & (c4 > lanes)) ? c4 : lanes;
        const float lod[3] = {lanes[0], lanes[1], lanes[2]};

        const float* m = instance.matrix.m;
        // translation + offset in that operand order: a NaN in both keeps the translation's.
        const Float3 p{simd::add(m[12], offset.x), simd::add(m[13], offset.y),
                       simd::add(m[14], offset.z)};
        const float dx = p.x - camera.x, dy = p.y - camera.y, dz = p.z - camera.z;
        const float d = sqrt((dx * dx + dy * dy) + dz * dz);
        if (d > cull + fadeWidth) continue;

        const Matrix4x4& matrix = instance.matrix;  // written with p as its translation

        if (singleLod) {
            const int32_t k = capped_level(lod, d, lodLimit);
            const float end = k < 3 ? lod[k] : cull;
            if (!append_level(out, k, matrix, p, single_fade(end, fadeWidth, d))) return;
            continue;
        }

        if (!planes.sphere_outside(p, radius)) {
            // Every level whose band, widened by fadeWidth at its far end, holds d.
            if (lod[0] + fadeWidth >= d) {
                if (!append_level(out, 0, matrix, p, fade_out(lod[0], fadeWidth, d))) return;
            }
            if (lastLevel >= 1 && d > lod[0] && lod[1] + fadeWidth >= d) {
                const float w = fadeWidth > d - lod[0] ? fade_in(lod[0], fadeWidth, d)
                                                       : fade_out(lod[1], fadeWidth, d);
                if (!append_level(out, 1, matrix, p, w)) return;
            }
            if (lastLevel >= 2 && d > lod[1] && lod[2] + fadeWidth >= d) {
                const float w = fadeWidth > d - lod[1] ? fade_in(lod[1], fadeWidth, d)
                                                       : fade_out(lod[2], fadeWidth, d);
                if (!append_level(out, 2, matrix, p, w)) return;
            }
            if (lastLevel >= 3 && d > lod[2]) {
                const float w = fadeWidth > d - lod[2] ? fade_in(lod[2], fadeWidth, d)
                                                       : fade_out(cull, fadeWidth, d);
                if (!append_level(out, 3, matrix, p, w)) return;
            }
            continue;
        }

        if (!shadows) continue;
        Float3 c = p;
        Float3 h = half;
        shadow_caster_box(c, h, light, groundY);
        if (planes.box_outside(c, h)) continue;
        if (!append_shadow(*out.shadows[capped_level(lod, d, lodLimit)], matrix, p)) return;
    }
}

}  // namespace scatter::SCATTER_NS
