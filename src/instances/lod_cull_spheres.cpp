// SphereCullJob: each active sphere's level by camera distance and its visibility against the
// view planes, written in place.
#include "instances/plane_lanes.h"
#include "runtime/job.h"
#include "runtime/math.h"
#include "scatter/lod_cull.h"

namespace scatter::SCATTER_NS {

namespace {

struct SphereCullParams {
    const float* lodDistances;
    int32_t levelCount;
    simd::Floats packedDistances;  // the distances as lanes, padded with -infinity; see packed
    bool packed;                   // levelCount fits in one block of lanes
    Float3 camera;
    Float3 offset;
};

inline SphereCullParams params_of(const SphereCullRecord& job) {
    const ListHeader<float>& distances = *job.lodDistances.list;
    SphereCullParams q{distances.data, distances.length,   {},
                       false,          job.cameraPosition, job.positionOffset};
    q.packed = q.levelCount <= kPlaneLanes;
    for (int32_t l = 0; l < kPlaneLanes; ++l)
        q.packedDistances[l] = q.packed && l < q.levelCount ? q.lodDistances[l] : -__builtin_inff();
    return q;
}

// The first level whose end distance is strictly beyond dist, or -1. A padding lane
// (-infinity) is never beyond anything.
inline int32_t level_of(const SphereCullParams& q, float dist) {
    if (q.packed) {
        // The lowest lane beyond dist, or kPlaneLanes (the guard bit) when there is none.
        const int32_t first =
            __builtin_ctz(simd::bits(q.packedDistances > dist) | (1u << kPlaneLanes));
        return first | -static_cast<int32_t>(first == kPlaneLanes);
    }
    for (int32_t k = 0; k < q.levelCount; ++k)
        if (q.lodDistances[k] > dist) return k;
    return -1;
}

// Written without data-dependent branches (levels and visibility are selects), since
// neighbouring spheres land on either side of every test.
inline void cull_sphere(CullSphere& s, const PackedPlanes& planes, const SphereCullParams& q) {
    // The position is the first operand: where both are NaN its NaN is the one kept.
    const Float3 p{simd::add(s.position.x, q.offset.x), simd::add(s.position.y, q.offset.y),
                   simd::add(s.position.z, q.offset.z)};
    const bool outside = planes.sphere_outside(p, s.radius);

    int32_t lod = -1;
    if (q.levelCount > 0) {
        const float dx = q.camera.x - p.x, dy = q.camera.y - p.y, dz = q.camera.z - p.z;
        const float dist = sqrt((dx * dx + dy * dy) + dz * dz);
        lod = level_of(q, dist);
    }

    // Inside: drawn when it has a level. Outside: culled, except inside the first distance,
    // where it stays drawn one level coarser when there is such a level.
    const int32_t out = outside;
    const int32_t first = lod == 0;
    const int32_t drawn = (out & first) | ((out ^ 1) & static_cast<int32_t>(lod != -1));
    const int32_t visibility = drawn * 2 - 1;
    lod += out & first & static_cast<int32_t>(q.levelCount >= 2);  // level 0 becomes 1

    s.position = {p.x - q.offset.x, p.y - q.offset.y, p.z - q.offset.z};
    s.lodIndex = lod;
    s.visibility = visibility;
}

}  // namespace

void SphereCullJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<SphereCullRecord>(record);
    // Every worker stores the same 1 into this shared byte: a relaxed atomic store, so the
    // concurrent writes are well defined.
    uint8_t* processed = static_cast<uint8_t*>(record) + offsetof(SphereCullRecord, processed);
    PackedPlanes planes;
    planes.pack(job.cullPlanes.data, job.cullingDisabled != 0 ? 0 : job.cullPlanes.length);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        const SphereCullParams q = params_of(job);
        CullSphere* spheres = job.spheres.data;
        bool any = false;
        for (int32_t i = begin; i < end; ++i) {
            if (spheres[i].active == 0) continue;
            any = true;
            cull_sphere(spheres[i], planes, q);
        }
        if (any) __atomic_store_n(processed, uint8_t{1}, __ATOMIC_RELAXED);
    });
}

}  // namespace scatter::SCATTER_NS
