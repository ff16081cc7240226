// The probe jobs (points to straight-down rays, for the library's ray casts or the host's)
// and the three hit builders, which append one candidate to all fourteen candidate lists.
#include "instances/list_append.h"
#include "runtime/host_calls.h"
#include "runtime/job.h"
#include "rules/toolkit.h"
#include "scatter/probe_rays.h"

namespace scatter::SCATTER_NS {

namespace {

constexpr Float3 kDown{0.0f, -1.0f, 0.0f};
// The float32 value of pi/4.
constexpr float kQuarterTurn = 0.7853982f;

// The fourteen candidate lists of a builder's record, in slot order, appended to together.
// A candidate is stored only once every list has room for it: the lists then hold the same
// number of elements whatever growth fails (a list that grew before another one failed keeps
// its larger block, not an element).
struct CandidateAppenders {
#define SCATTER_APPENDER(name, T, ...) ListAppender<T> name;
    SCATTER_CANDIDATE_LISTS(SCATTER_APPENDER)
#undef SCATTER_APPENDER

    // Room for one more candidate in every list, growing them in slot order; false at the
    // first growth that fails.
    bool make_room() {
#define SCATTER_MAKE_ROOM(name, T, ...) name.make_room(1) &&
        return SCATTER_CANDIDATE_LISTS(SCATTER_MAKE_ROOM) true;
#undef SCATTER_MAKE_ROOM
    }

    // One fresh candidate: alive, unmarked, not placed, unit scale.
    void store(const Float3& position, const Quaternion& rotation, const Float3& normal,
               float distance, int32_t cursor, float weight, uint8_t layer) {
        positions.store(position);
        rotations.store(rotation);
        scales.store({1.0f, 1.0f, 1.0f});
        normals.store(normal);
        distances.store(distance);
        marks.store(0);
        randomCursor.store(cursor);
        distanceFactors.store(1.0f);
        weightsA.store(weight);
        weightsB.store(weight);
        layers.store(layer);
        flagsA.store(0);
        rejected.store(0);
        placedFlags.store(0);
    }

    void commit() {
#define SCATTER_COMMIT(name, T, ...) name.commit();
        SCATTER_CANDIDATE_LISTS(SCATTER_COMMIT)
#undef SCATTER_COMMIT
    }
};

// The appenders over a builder record's fourteen lists.
template <class Record>
CandidateAppenders appenders_of(const Record& r) {
#define SCATTER_APPENDER_OF(name, T, ...) ListAppender<T>(*r.name.list),
    return {SCATTER_CANDIDATE_LISTS(SCATTER_APPENDER_OF)};
#undef SCATTER_APPENDER_OF
}

// The host's rotation from Euler angles (radians about x, y, z), one call per candidate.
inline Quaternion euler_rotation(float yaw) {
    const Float3 euler{0.0f, yaw, 0.0f};
    Quaternion q{};
    rt::engine_calls.fromEulerRad(&euler, &q);
    return q;
}

inline HostRayQuery probe_query(const Float3& origin, int32_t a, int32_t b) {
    return {origin, kDown, kProbeReach, a, b};
}

}  // namespace

// A point casts when it lies in bounds and its weight is not negative: a NaN, 0 or -0 weight
// casts.
void PointRaysJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<PointRaysRecord>(record);
    const int32_t n = job.points.length;
    const WeightedPoint* points = job.points.data;
    RayRecord* rays = job.rays.data;
    const float minX = job.bounds.minX;
    const float minZ = job.bounds.minZ;
    const float maxX = job.bounds.minX + job.bounds.width;
    const float maxZ = job.bounds.minZ + job.bounds.depth;
    for (int32_t i = 0; i < n; ++i) {
        const WeightedPoint& p = points[i];
        const bool inside = (minX <= p.position.x) & (p.position.x < maxX) &
                            (minZ <= p.position.z) & (p.position.z < maxZ);
        const bool cast = inside & !(0.0f > p.weight);
        rays[i] = {{p.position.x + 0.0f, p.position.y + kProbeHeight, p.position.z + 0.0f},
                   kDown,
                   cast ? 1 : 0};
    }
}

// The points' length and data are read again before every step.
void PointHostRaysJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<PointHostRaysRecord>(record);
    const ListHeader<WeightedPoint>& points = *job.points.list;
    if (points.length <= 0) return;
    const int32_t a = job.hostParamA;
    const int32_t b = job.hostParamB;
    ListAppender<HostRayQuery> queries(*job.queries.list);
    for (int32_t i = 0; i < points.length; ++i) {
        const Float3& p = points.data[i].position;
        if (!queries.append(probe_query({p.x + 0.0f, p.y + kProbeHeight, p.z + 0.0f}, a, b))) break;
    }
    queries.commit();
}

// origin = (position + (0, 10000, 0)) + positionOffset, the two additions in that order.
void OffsetHostRaysJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<OffsetHostRaysRecord>(record);
    const int32_t n = job.points.length;
    const WeightedPoint* points = job.points.data;
    HostRayQuery* queries = job.queries.data;
    const Float3 offset = job.positionOffset;
    const int32_t a = job.hostParamA;
    const int32_t b = job.hostParamB;
    for (int32_t i = 0; i < n; ++i) {
        const Float3& p = points[i].position;
        queries[i] = probe_query({add(p.x + 0.0f, offset.x), add(p.y + kProbeHeight, offset.y),
                                  add(p.z + 0.0f, offset.z)},
                                 a, b);
    }
}

// A hit with a distance that is not greater than 0 (the empty hit, NaN) makes no candidate.
void RayHitCandidatesJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<RayHitCandidatesRecord>(record);
    const int32_t n = job.hits.length;
    if (n <= 0) return;
    const RayHit* hits = job.hits.data;
    const WeightedPoint* points = job.points.data;
    CandidateAppenders lists = appenders_of(job);
    for (int32_t k = 0; k < n; ++k) {
        const RayHit& hit = hits[k];
        if (!(hit.distance > 0.0f)) continue;
        if (!lists.make_room()) break;
        lists.store(hit.point, euler_rotation(0.0f), hit.normal, 100000.0f, points[k].randomCursor,
                    0.0f, hit.tag);
    }
    lists.commit();
}

// The cursor of a candidate is the index of its hit, skipped hits counted.
void HitListCandidatesJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<HitListCandidatesRecord>(record);
    const int32_t n = job.hits.length;
    if (n <= 0) return;
    const RayHit* hits = job.hits.data;
    CandidateAppenders lists = appenders_of(job);
    for (int32_t k = 0; k < n; ++k) {
        const RayHit& hit = hits[k];
        if (!(hit.distance > 0.0f)) continue;
        if (!lists.make_room()) break;
        lists.store(hit.point, euler_rotation(kQuarterTurn), hit.normal, 100000.0f, k, 0.0f,
                    hit.tag);
    }
    lists.commit();
}

// Skips a point with a negative weight (NaN and -0 pass), a hit that is not one, and a hit
// whose point relative to localOrigin lies outside bounds (NaN included).
void HostHitCandidatesJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<HostHitCandidatesRecord>(record);
    const int32_t n = job.hostHits.length;
    if (n <= 0) return;
    const HostHit* hits = job.hostHits.data;
    const WeightedPoint* points = job.points.data;
    const Float3 origin = job.localOrigin;
    const GroundRect bounds = job.bounds;
    const uint8_t layer = job.layer;
    CandidateAppenders lists = appenders_of(job);
    for (int32_t k = 0; k < n; ++k) {
        const WeightedPoint& p = points[k];
        if (0.0f > p.weight) continue;
        const HostHit& hit = hits[k];
        if (!(hit.distance > 0.0f)) continue;
        const Float3 rel{hit.point.x - origin.x, hit.point.y - origin.y, hit.point.z - origin.z};
        if (!in_ground_rect(bounds, rel.x, rel.z)) continue;
        if (!lists.make_room()) break;
        lists.store(rel, euler_rotation(kQuarterTurn), hit.normal, p.edgeDistance, p.randomCursor,
                    1.0f, layer);
    }
    lists.commit();
}

}  // namespace scatter::SCATTER_NS
