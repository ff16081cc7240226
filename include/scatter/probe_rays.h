// Probe rays and hit candidates: the probe jobs that turn WeightedPoints into straight-down
// rays (for the library's ray casts or for the host's own), and the hit builders that turn the
// hits into candidates, one element appended to each of the fourteen candidate lists at once.
#pragma once

#include "scatter/abi.h"
#include "scatter/candidates.h"
#include "scatter/ray_casts.h"  // RayRecord, RayHit

namespace scatter {

// Every probe starts this far above its point and points straight down; host queries reach
// as far again below the point.
inline constexpr float kProbeHeight = 10000.0f;
inline constexpr float kProbeReach = 20000.0f;

// One ray for the host's own ray cast.
struct HostRayQuery {
    Float3 origin;
    Float3 direction;    // (0, -1, 0) from the probe jobs
    float maxDistance;   // 20000 from the probe jobs
    int32_t hostParamA;  // meaning defined by the host's ray cast
    int32_t hostParamB;
};
static_assert(sizeof(HostRayQuery) == 36);
static_assert(offsetof(HostRayQuery, origin) == 0);
static_assert(offsetof(HostRayQuery, direction) == 12);
static_assert(offsetof(HostRayQuery, maxDistance) == 24);
static_assert(offsetof(HostRayQuery, hostParamA) == 28);
static_assert(offsetof(HostRayQuery, hostParamB) == 32);

// The host's answer to one query, in query order. The library reads point, normal and
// distance only; the other bytes are the host's.
struct HostHit {
    Float3 point;
    Float3 normal;
    uint8_t host24[4];   // not read
    float distance;      // greater than 0 exactly for a hit
    uint8_t host32[12];  // not read
};
static_assert(sizeof(HostHit) == 44);
static_assert(offsetof(HostHit, point) == 0);
static_assert(offsetof(HostHit, normal) == 12);
static_assert(offsetof(HostHit, host24) == 24);
static_assert(offsetof(HostHit, distance) == 28);
static_assert(offsetof(HostHit, host32) == 32);

// The records end in 4-byte fields or ListRefs: packed to 4 bytes, each is exactly the bytes
// the host must provide.
#pragma pack(push, 4)

// PointRaysJob (single-shot): rays[i] for points[i]; a point outside `bounds` or with a
// negative weight gets a switched-off ray.
struct PointRaysRecord {
    ArrayView<WeightedPoint> points;  // its length is the number processed
    ArrayView<RayRecord> rays;        // at least as long as points
    GroundRect bounds;
};
static_assert(offsetof(PointRaysRecord, points) == 0);
static_assert(offsetof(PointRaysRecord, rays) == 16);
static_assert(offsetof(PointRaysRecord, bounds) == 32);
static_assert(sizeof(PointRaysRecord) == 48);

// PointHostRaysJob (single-shot): appends one query per point, whatever its weight.
struct PointHostRaysRecord {
    ListRef<WeightedPoint> points;
    ListRef<HostRayQuery> queries;  // appended to
    int32_t hostParamA;
    int32_t hostParamB;
};
static_assert(offsetof(PointHostRaysRecord, points) == 0);
static_assert(offsetof(PointHostRaysRecord, queries) == 16);
static_assert(offsetof(PointHostRaysRecord, hostParamA) == 32);
static_assert(offsetof(PointHostRaysRecord, hostParamB) == 36);
static_assert(sizeof(PointHostRaysRecord) == 40);

// OffsetHostRaysJob (single-shot): queries[i] for points[i], the origin moved by
// positionOffset.
struct OffsetHostRaysRecord {
    ArrayView<WeightedPoint> points;  // its length is the number processed
    ArrayView<HostRayQuery> queries;  // at least as long as points
    int32_t hostParamA;
    int32_t hostParamB;
    Float3 positionOffset;
};
static_assert(offsetof(OffsetHostRaysRecord, points) == 0);
static_assert(offsetof(OffsetHostRaysRecord, queries) == 16);
static_assert(offsetof(OffsetHostRaysRecord, hostParamA) == 32);
static_assert(offsetof(OffsetHostRaysRecord, hostParamB) == 36);
static_assert(offsetof(OffsetHostRaysRecord, positionOffset) == 40);
static_assert(sizeof(OffsetHostRaysRecord) == 52);

// RayHitCandidatesJob (single-shot): one candidate per hit with distance > 0, its cursor
// taken from the point that produced the ray.
struct RayHitCandidatesRecord {
    SCATTER_CANDIDATE_REFS  // the fourteen, positions to placedFlags: appended to
    ArrayView<RayHit> hits;           // its length is the number processed
    ArrayView<WeightedPoint> points;  // parallel to hits
};
SCATTER_ASSERT_CANDIDATE_OFFSETS(RayHitCandidatesRecord, 0)
static_assert(offsetof(RayHitCandidatesRecord, hits) == 224);
static_assert(offsetof(RayHitCandidatesRecord, points) == 240);
static_assert(sizeof(RayHitCandidatesRecord) == 256);

// HitListCandidatesJob (single-shot): as RayHitCandidatesJob without points; the cursor is
// the hit's index, and every candidate starts turned 45 degrees about the vertical.
struct HitListCandidatesRecord {
    ArrayView<RayHit> hits;  // its length is the number processed
    SCATTER_CANDIDATE_REFS  // the fourteen, positions to placedFlags: appended to
};
static_assert(offsetof(HitListCandidatesRecord, hits) == 0);
SCATTER_ASSERT_CANDIDATE_OFFSETS(HitListCandidatesRecord, 16)
static_assert(sizeof(HitListCandidatesRecord) == 240);

// HostHitCandidatesJob (single-shot): one candidate per host hit with distance > 0 whose
// point, taken relative to localOrigin, lies in `bounds` and whose point has no negative
// weight; positions are stored relative to localOrigin.
struct HostHitCandidatesRecord {
    ArrayView<HostHit> hostHits;      // its length is the number processed
    ArrayView<WeightedPoint> points;  // parallel to hostHits
    GroundRect bounds;                // tested against hit point - localOrigin
    Float3 localOrigin;
    uint8_t layer;  // appended to layers
    uint8_t padding61[3];
    SCATTER_CANDIDATE_REFS  // the fourteen, positions to placedFlags: appended to
};
static_assert(offsetof(HostHitCandidatesRecord, hostHits) == 0);
static_assert(offsetof(HostHitCandidatesRecord, points) == 16);
static_assert(offsetof(HostHitCandidatesRecord, bounds) == 32);
static_assert(offsetof(HostHitCandidatesRecord, localOrigin) == 48);
static_assert(offsetof(HostHitCandidatesRecord, layer) == 60);
static_assert(offsetof(HostHitCandidatesRecord, padding61) == 61);
SCATTER_ASSERT_CANDIDATE_OFFSETS(HostHitCandidatesRecord, 64)
static_assert(sizeof(HostHitCandidatesRecord) == 288);

#pragma pack(pop)

}  // namespace scatter
