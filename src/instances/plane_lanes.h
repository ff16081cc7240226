// Frustum plane tests shared by the culling jobs: the sphere and box tests plane by plane,
// and the same tests on planes packed into vector lanes.
#pragma once

#include <cstdint>

#include "runtime/build.h"
#include "runtime/math.h"
#include "runtime/simd.h"
#include "scatter/lod_cull.h"

namespace scatter::SCATTER_NS {

inline float plane_distance(const FrustumPlane& plane, const Float3& p) {
    const Float3& n = plane.normal;
    return ((n.x * p.x + n.y * p.y) + n.z * p.z) + plane.offset;
}

// Outside when some plane has the whole sphere behind it. Which plane decides has no effect,
// so every plane is tested: a loop of fixed length instead of an unpredictable early exit.
inline bool planes_sphere_outside(const FrustumPlane* planes, int32_t count, const Float3& p,
                                  float radius) {
    const float limit = -radius;
    bool outside = false;
    for (int32_t j = 0; j < count; ++j) outside |= limit > plane_distance(planes[j], p);
    return outside;
}

inline bool planes_box_outside(const FrustumPlane* planes, int32_t count, const Float3& c,
                               const Float3& h) {
    bool outside = false;
    for (int32_t j = 0; j < count; ++j) {
        const Float3& n = planes[j].normal;
        const float reach = (abs(n.x) * h.x + abs(n.y) * h.y) + abs(n.z) * h.z;
        outside |= -planes[j].offset > ((n.x * c.x + n.y * c.y) + n.z * c.z) + reach;
    }
    return outside;
}

// The planes are tested kPlaneLanes at a time, as wide as the build's registers. The compiler
// does not vectorise the plane test on its own (it unrolls the lanes first), so it is written
// on the lane types; every lane is plain IEEE float32 arithmetic, the same in both builds.
constexpr int32_t kPlaneLanes = simd::kLanes;
constexpr int32_t kMaxPackedPlanes = 64;
constexpr int32_t kMaxPlaneBlocks = kMaxPackedPlanes / kPlaneLanes;

inline bool any_lane(simd::Ints m) { return simd::bits(m) != 0; }

// One block of planes as lanes, with their normals' magnitudes for the box test.
struct PlaneBlock {
    simd::Floats nx, ny, nz, offset, ax, ay, az;
};

// The planes in blocks of lanes, the last block padded with planes that reject
// nothing (normal 0, offset +infinity: every comparison with them is false). Each lane
// computes exactly what the plane-by-plane test computes, and which plane rejects first
// has no effect, so all lanes are tested at once. More planes than the blocks hold are
// tested one by one.
struct PackedPlanes {
    const FrustumPlane* planes;
    int32_t count;
    int32_t blocks;  // 0 when not packed
    PlaneBlock block[kMaxPlaneBlocks];

    void pack(const FrustumPlane* source, int32_t n) {
        planes = source;
        count = n > 0 ? n : 0;
        blocks = 0;
        if (count > kMaxPackedPlanes) return;
        blocks = (count + kPlaneLanes - 1) / kPlaneLanes;
        for (int32_t b = 0; b < blocks; ++b) {
            PlaneBlock& k = block[b];
            for (int32_t l = 0; l < kPlaneLanes; ++l) {
                const int32_t j = b * kPlaneLanes + l;
                const bool real = j < count;
                k.nx[l] = real ? source[j].normal.x : 0.0f;
                k.ny[l] = real ? source[j].normal.y : 0.0f;
                k.nz[l] = real ? source[j].normal.z : 0.0f;
                k.offset[l] = real ? source[j].offset : __builtin_inff();
                k.ax[l] = abs(k.nx[l]);
                k.ay[l] = abs(k.ny[l]);
                k.az[l] = abs(k.nz[l]);
            }
        }
    }

    bool sphere_outside(const Float3& p, float radius) const {
        if (blocks == 0 && count > 0) return planes_sphere_outside(planes, count, p, radius);
        const float limit = -radius;
        simd::Ints any{};
        for (int32_t b = 0; b < blocks; ++b) {
            const PlaneBlock& k = block[b];
            any |= limit > ((k.nx * p.x + k.ny * p.y) + k.nz * p.z) + k.offset;
        }
        return any_lane(any);
    }

    bool box_outside(const Float3& c, const Float3& h) const {
        if (blocks == 0 && count > 0) return planes_box_outside(planes, count, c, h);
        simd::Ints any{};
        for (int32_t b = 0; b < blocks; ++b) {
            const PlaneBlock& k = block[b];
            const simd::Floats reach = (k.ax * h.x + k.ay * h.y) + k.az * h.z;
            any |= -k.offset > ((k.nx * c.x + k.ny * c.y) + k.nz * c.z) + reach;
        }
        return any_lane(any);
    }
};

}  // namespace scatter::SCATTER_NS
