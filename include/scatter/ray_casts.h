// Triangle hierarchy records, rays and hits; NearestRayHitJob and AllRayHitsJob.
//
// The hierarchy is built and owned by the host: node 0 is the root, every leaf holds one
// triangle, `index` is a node's own position, every child's `parent` names the node that lists
// it, and every interior node a walk reaches has a `splitAxis` of 0, 1 or 2. A ray whose
// direction along `splitAxis` is not negative (or NaN) visits `child0` first. A root whose near
// child is the root itself is the empty hierarchy, and so is a root flagged a leaf.
#pragma once

#include "scatter/abi.h"

namespace scatter {

#pragma pack(push, 4)

struct HierarchyNode {
    Float3 boundsMin;
    Float3 boundsMax;
    int32_t index;  // the node's own position in the node array
    uint8_t unused0[4];
    int32_t triangle;  // leaf: index into the triangle array
    int32_t parent;    // not read for the root
    int32_t child0;    // interior: visited first when the direction along splitAxis >= 0
    int32_t child1;
    int32_t isLeaf;  // exactly 1: leaf
    uint8_t unused1[8];
    int32_t splitAxis;  // interior: 0, 1 or 2
};
static_assert(offsetof(HierarchyNode, boundsMin) == 0);
static_assert(offsetof(HierarchyNode, boundsMax) == 12);
static_assert(offsetof(HierarchyNode, index) == 24);
static_assert(offsetof(HierarchyNode, unused0) == 28);
static_assert(offsetof(HierarchyNode, triangle) == 32);
static_assert(offsetof(HierarchyNode, parent) == 36);
static_assert(offsetof(HierarchyNode, child0) == 40);
static_assert(offsetof(HierarchyNode, child1) == 44);
static_assert(offsetof(HierarchyNode, isLeaf) == 48);
static_assert(offsetof(HierarchyNode, unused1) == 52);
static_assert(offsetof(HierarchyNode, splitAxis) == 60);
static_assert(sizeof(HierarchyNode) == 64);

// Only rays arriving from the front side, towards which cross(corner1 - corner0,
// corner2 - corner0) and `normal` point, can hit the triangle.
struct HierarchyTriangle {
    Float3 corner0;
    Float3 corner1;
    Float3 corner2;
    Float3 normal;  // any length
    int32_t tag;    // its low byte is copied into hits
};
static_assert(offsetof(HierarchyTriangle, corner0) == 0);
static_assert(offsetof(HierarchyTriangle, corner1) == 12);
static_assert(offsetof(HierarchyTriangle, corner2) == 24);
static_assert(offsetof(HierarchyTriangle, normal) == 36);
static_assert(offsetof(HierarchyTriangle, tag) == 48);
static_assert(sizeof(HierarchyTriangle) == 52);

struct RayRecord {
    Float3 origin;
    Float3 direction;  // any length; the hit distance is the ray parameter
    int32_t enabled;   // 0: switched off
};
static_assert(offsetof(RayRecord, origin) == 0);
static_assert(offsetof(RayRecord, direction) == 12);
static_assert(offsetof(RayRecord, enabled) == 24);
static_assert(sizeof(RayRecord) == 28);

// The empty hit is all zero but distance = -1.
struct RayHit {
    Float3 point;     // origin + distance * direction
    Float3 normal;    // the triangle's normal at unit length
    float distance;   // ray parameter of the hit
    uint8_t tag;      // low byte of the triangle's tag
    uint8_t zero[3];  // written as 0
};
static_assert(offsetof(RayHit, point) == 0);
static_assert(offsetof(RayHit, normal) == 12);
static_assert(offsetof(RayHit, distance) == 24);
static_assert(offsetof(RayHit, tag) == 28);
static_assert(offsetof(RayHit, zero) == 29);
static_assert(sizeof(RayHit) == 32);

// NearestRayHitJob (parallel over the rays): hits[i] receives ray i's nearest hit (the first
// found among equally near ones), or the empty hit when the ray is switched off; an enabled
// ray that hits nothing leaves hits[i] as it was. lastHits[i] receives every hit in walk order.
struct NearestRayHitRecord {
    ArrayView<RayRecord> rays;
    ArrayView<RayHit> hits;
    ArrayView<HierarchyNode> nodes;
    ArrayView<HierarchyTriangle> triangles;
    ArrayView<RayHit> lastHits;
};
static_assert(offsetof(NearestRayHitRecord, rays) == 0);
static_assert(offsetof(NearestRayHitRecord, hits) == 16);
static_assert(offsetof(NearestRayHitRecord, nodes) == 32);
static_assert(offsetof(NearestRayHitRecord, triangles) == 48);
static_assert(offsetof(NearestRayHitRecord, lastHits) == 64);
static_assert(sizeof(NearestRayHitRecord) == 80);

// AllRayHitsJob (single-shot): appends every hit of every enabled ray to `hits`, in ray order
// and within a ray in walk order. Only the length of `rays` is read.
struct AllRayHitsRecord {
    ArrayView<RayRecord> rays;
    ListRef<RayHit> hits;
    ArrayView<HierarchyNode> nodes;
    ArrayView<HierarchyTriangle> triangles;
    ArrayView<RayHit> lastHits;
};
static_assert(offsetof(AllRayHitsRecord, rays) == 0);
static_assert(offsetof(AllRayHitsRecord, hits) == 16);
static_assert(offsetof(AllRayHitsRecord, nodes) == 32);
static_assert(offsetof(AllRayHitsRecord, triangles) == 48);
static_assert(offsetof(AllRayHitsRecord, lastHits) == 64);
static_assert(sizeof(AllRayHitsRecord) == 80);

#pragma pack(pop)

}  // namespace scatter
