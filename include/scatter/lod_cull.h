// Level of detail and culling: the frustum plane, the per-instance fade vector, the bounding
// sphere record and the records of InstanceLodCullJob and SphereCullJob.
#pragma once

#include "scatter/abi.h"
#include "scatter/instance_records.h"

namespace scatter {

// A point p is on the inner side when dot(normal, p) + offset >= 0; frustum planes face inwards.
struct FrustumPlane {
    Float3 normal;
    float offset;
};
static_assert(sizeof(FrustumPlane) == 16);
static_assert(offsetof(FrustumPlane, normal) == 0);
static_assert(offsetof(FrustumPlane, offset) == 12);

// The fade vector handed to the renderer, one per entry of a level's matrix list.
struct LodFade {
    float fade;              // 0..1 in single-level mode, 0..2 in cross-fade mode
    float invQuantizedFade;  // 1 - fade snapped to sixteenths, the snapped value in [1/16, 1]
    float zero[2];
};
static_assert(sizeof(LodFade) == 16);
static_assert(offsetof(LodFade, fade) == 0);
static_assert(offsetof(LodFade, invQuantizedFade) == 4);
static_assert(offsetof(LodFade, zero) == 8);

// A bounding sphere culled in place by SphereCullJob.
struct CullSphere {
    Float3 position;  // centre before the job's positionOffset
    float radius;
    int32_t lodIndex;           // written: level, or -1 beyond the last distance
    int32_t appliedLodIndex;    // the host's; never touched by SphereCullJob
    int32_t visibility;         // written: 1 = draw, -1 = culled
    int32_t appliedVisibility;  // the host's; never touched by SphereCullJob
    int32_t active;             // 0 = skipped and left unchanged
};
static_assert(sizeof(CullSphere) == 36);
static_assert(offsetof(CullSphere, position) == 0);
static_assert(offsetof(CullSphere, radius) == 12);
static_assert(offsetof(CullSphere, lodIndex) == 16);
static_assert(offsetof(CullSphere, appliedLodIndex) == 20);
static_assert(offsetof(CullSphere, visibility) == 24);
static_assert(offsetof(CullSphere, appliedVisibility) == 28);
static_assert(offsetof(CullSphere, active) == 32);

// The job records end in 4-byte fields, so they are packed to 4 bytes: their size is then
// exactly the bytes the host must provide, with no tail padding after the last field.
#pragma pack(push, 4)

// InstanceLodCullJob (single-shot): sorts instances into per-level matrix and fade lists and
// shadow-caster lists, walking the input from last to first.
struct InstanceLodCullRecord {
    ListRef<InstanceRecord> instances;
    ArrayView<FrustumPlane> cullPlanes;  // length = plane count; 0 planes = all inside
    ListRef<Matrix4x4> lodMatrices0;
    ListRef<Matrix4x4> lodMatrices1;
    ListRef<Matrix4x4> lodMatrices2;
    ListRef<Matrix4x4> lodMatrices3;
    ListRef<Matrix4x4> shadowMatrices0;
    ListRef<Matrix4x4> shadowMatrices1;
    ListRef<Matrix4x4> shadowMatrices2;
    ListRef<Matrix4x4> shadowMatrices3;
    ListRef<LodFade> lodFades0;
    ListRef<LodFade> lodFades1;
    ListRef<LodFade> lodFades2;
    ListRef<LodFade> lodFades3;
    Float3 lightDirection;  // direction the light travels; need not be unit
    Float3 groundPoint;     // only y is used
    Float3 boundsSize;      // full size of the instance's bounding box
    uint8_t shadowsWhenCulled;
    uint8_t singleLod;
    uint8_t padding262[2];
    float maxDistance;
    Float3 cameraPosition;
    float boundingRadius;
    int32_t castShadows;
    float lodScale;
    float lodMultiplier;
    float fadeWidth;
    float lodDistance0;
    float lodDistance1;
    float lodDistance2;
    int32_t lodLimit;  // 1..3 caps the level at lodLimit - 1
    uint8_t unused316[4];
    Float3 positionOffset;
};
static_assert(offsetof(InstanceLodCullRecord, instances) == 0);
static_assert(offsetof(InstanceLodCullRecord, cullPlanes) == 16);
static_assert(offsetof(InstanceLodCullRecord, lodMatrices0) == 32);
static_assert(offsetof(InstanceLodCullRecord, lodMatrices1) == 48);
static_assert(offsetof(InstanceLodCullRecord, lodMatrices2) == 64);
static_assert(offsetof(InstanceLodCullRecord, lodMatrices3) == 80);
static_assert(offsetof(InstanceLodCullRecord, shadowMatrices0) == 96);
static_assert(offsetof(InstanceLodCullRecord, shadowMatrices1) == 112);
static_assert(offsetof(InstanceLodCullRecord, shadowMatrices2) == 128);
static_assert(offsetof(InstanceLodCullRecord, shadowMatrices3) == 144);
static_assert(offsetof(InstanceLodCullRecord, lodFades0) == 160);
static_assert(offsetof(InstanceLodCullRecord, lodFades1) == 176);
static_assert(offsetof(InstanceLodCullRecord, lodFades2) == 192);
static_assert(offsetof(InstanceLodCullRecord, lodFades3) == 208);
static_assert(offsetof(InstanceLodCullRecord, lightDirection) == 224);
static_assert(offsetof(InstanceLodCullRecord, groundPoint) == 236);
static_assert(offsetof(InstanceLodCullRecord, boundsSize) == 248);
static_assert(offsetof(InstanceLodCullRecord, shadowsWhenCulled) == 260);
static_assert(offsetof(InstanceLodCullRecord, singleLod) == 261);
static_assert(offsetof(InstanceLodCullRecord, padding262) == 262);
static_assert(offsetof(InstanceLodCullRecord, maxDistance) == 264);
static_assert(offsetof(InstanceLodCullRecord, cameraPosition) == 268);
static_assert(offsetof(InstanceLodCullRecord, boundingRadius) == 280);
static_assert(offsetof(InstanceLodCullRecord, castShadows) == 284);
static_assert(offsetof(InstanceLodCullRecord, lodScale) == 288);
static_assert(offsetof(InstanceLodCullRecord, lodMultiplier) == 292);
static_assert(offsetof(InstanceLodCullRecord, fadeWidth) == 296);
static_assert(offsetof(InstanceLodCullRecord, lodDistance0) == 300);
static_assert(offsetof(InstanceLodCullRecord, lodDistance1) == 304);
static_assert(offsetof(InstanceLodCullRecord, lodDistance2) == 308);
static_assert(offsetof(InstanceLodCullRecord, lodLimit) == 312);
static_assert(offsetof(InstanceLodCullRecord, unused316) == 316);
static_assert(offsetof(InstanceLodCullRecord, positionOffset) == 320);
static_assert(sizeof(InstanceLodCullRecord) == 332);

// SphereCullJob (parallel over the indices of spheres): level and visibility in place.
struct SphereCullRecord {
    ArrayView<CullSphere> spheres;
    ListRef<float> lodDistances;         // ascending end distances; length = level count
    ArrayView<FrustumPlane> cullPlanes;  // length = plane count
    Float3 cameraPosition;
    uint8_t cullingDisabled;
    uint8_t processed;  // set to 1 whenever an active record is processed
    uint8_t padding62[2];
    Float3 positionOffset;
};
static_assert(offsetof(SphereCullRecord, spheres) == 0);
static_assert(offsetof(SphereCullRecord, lodDistances) == 16);
static_assert(offsetof(SphereCullRecord, cullPlanes) == 32);
static_assert(offsetof(SphereCullRecord, cameraPosition) == 48);
static_assert(offsetof(SphereCullRecord, cullingDisabled) == 60);
static_assert(offsetof(SphereCullRecord, processed) == 61);
static_assert(offsetof(SphereCullRecord, padding62) == 62);
static_assert(offsetof(SphereCullRecord, positionOffset) == 64);
static_assert(sizeof(SphereCullRecord) == 76);

#pragma pack(pop)

}  // namespace scatter
