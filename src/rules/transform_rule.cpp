// TransformRuleJob: every alive candidate's final orientation, size and placement offset.
// Per candidate, in order: a base rotation by rotation mode (random yaw, random Euler angles,
// aligned to the terrain normal with a random turn about it, the same widened on slopes, or
// the rotation the list holds), a random uniform scale times the fixed per-axis factor, the
// fixed Euler offset composed on, the local offset scaled and rotated with the object, and a
// random lift along world up or the normal.
//
// All draws are raw table values (not clamped), taken at the cursor as it stands before each
// step; the cursor ends advanced by the values drawn: 3, 5, 3, 3, or 2 for "keep". The cursor
// arithmetic wraps as uint32 and the table index is that value mod 10000, so a negative or
// overflowing cursor still reads inside the table.
//
// The work is scalar per candidate: two or three sines and cosines, a host call in the
// aligned modes, and quaternion arithmetic whose NaN outcome is pinned operand by operand
// (quaternion.h).
#include "candidates/random_table.h"
#include "rules/quaternion.h"
#include "rules/toolkit.h"
#include "runtime/job.h"
#include "scatter/transform_rule.h"

namespace scatter::SCATTER_NS {
namespace {

constexpr float kFullTurn = 6.28f;     // random yaw and random Euler: r * 6.28 radians
constexpr float kNormalTurn = 365.0f;  // aligned modes: r * 365 radians, wrapping freely
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;
constexpr float kFullWidenSlope = 45.0f;  // degrees at which the widening reaches 1

enum class Mode { randomYaw, randomEuler, alignToNormal, alignAndWiden, keep };

Mode mode_of(int32_t rotationMode) {
    switch (rotationMode) {
        case kRandomYaw: return Mode::randomYaw;
        case kRandomEuler: return Mode::randomEuler;
        case kAlignToNormal: return Mode::alignToNormal;
        case kAlignAndWiden: return Mode::alignAndWiden;
        default: return Mode::keep;
    }
}

// What one work range reads from the record, once.
struct Range {
    Float3* __restrict positions;
    int32_t* __restrict cursors;
    Quaternion* __restrict rotations;
    Float3* __restrict scales;
    const Float3* __restrict normals;
    const uint8_t* __restrict rejected;
    const float* __restrict table;
    host_service::LookRotation lookRotation;
    float minUniformScale;
    float uniformSpan;  // maxUniformScale - minUniformScale
    Float3 localOffset;
    Float3 scaleFactor;
    float minLift;
    float maxLift;
    Quaternion offsetRotation;  // the Euler quaternion of eulerOffset in radians
};

Range range_of(const TransformRuleRecord& job) {
    const Float3 e = job.eulerOffset;
    return {job.positions.list->data,
            job.randomCursor.list->data,
            job.rotations.list->data,
            job.scales.list->data,
            job.normals.list->data,
            job.rejected.list->data,
            job.randomTable.data,
            rt::engine_calls.lookRotation,
            job.minUniformScale,
            job.maxUniformScale - job.minUniformScale,
            job.localOffset,
            job.scaleFactor,
            job.minLift,
            job.maxLift,
            euler_quaternion(
                Float3{e.x * kDegreesToRadians, e.y * kDegreesToRadians, e.z * kDegreesToRadians})};
}

// Up onto the normal n, then a turn about it by r * 365 radians. The host's look rotation is
// asked with forward f = n × (-1, 0, 0) = (0, -n.z, n.y), turned to the upper half (f.y not
// negative), and up n; its result starts zeroed, and whatever it writes is used.
inline Quaternion aligned_to_normal(const Range& r, const Float3& n, float draw) {
    Float3 f{0.0f, -n.z, n.y};
    if (f.y < 0.0f) f = {-f.x, -f.y, -f.z};
    Quaternion q{0.0f, 0.0f, 0.0f, 0.0f};
    r.lookRotation(&f, &n, &q);
    const SinCos h = sin_cos((draw * kNormalTurn) * 0.5f);
    return product(q, Quaternion{0.0f, h.sin, 0.0f, h.cos});
}

// The widening of the slope at n: clamp(arccos(n · up) in degrees / 45, 0, 1), the dot
// product written out as it is defined; a NaN slope widens by 1.
inline float widening(const Float3& n) {
    const float e = add(add(n.x * 0.0f, n.y * 1.0f), n.z * 0.0f);
    const float slope = arc_cos(e) * kRadiansToDegrees;
    return clamp(slope / kFullWidenSlope, 0.0f, 1.0f);
}

template <Mode kMode>
inline void transform_candidate(const Range& r, int32_t i) {
    const int32_t c = r.cursors[i];
    Quaternion rotation;
    Float3 axis{0.0f, 1.0f, 0.0f};
    Float3 s = r.scales[i];
    int32_t drawn = 0;

    // Step 1: the base rotation.
    if constexpr (kMode == Mode::randomYaw) {
        const SinCos h = sin_cos((raw_draw(r.table, c, 0) * kFullTurn) * 0.5f);
        rotation = euler_quaternion(0.0f, h.sin, 0.0f, 1.0f, h.cos, 1.0f);  // angles (0, y, 0)
        drawn = 1;
    } else if constexpr (kMode == Mode::randomEuler) {
        rotation = euler_quaternion(Float3{raw_draw(r.table, c, 0) * kFullTurn,
                                           raw_draw(r.table, c, 1) * kFullTurn,
                                           raw_draw(r.table, c, 2) * kFullTurn});
        axis = r.normals[i];
        drawn = 3;
    } else if constexpr (kMode == Mode::alignToNormal || kMode == Mode::alignAndWiden) {
        axis = r.normals[i];
        rotation = aligned_to_normal(r, axis, raw_draw(r.table, c, 0));
        if constexpr (kMode == Mode::alignAndWiden) {
            const float w = widening(axis);
            s.x = add(s.x, w);
            s.z = add(s.z, w);
        }
        drawn = 1;
    } else {
        rotation = r.rotations[i];
    }

    // Step 2: the uniform scale, at the cursor step 1 left.
    const float u = add(mul(r.uniformSpan, raw_draw(r.table, c, drawn)), r.minUniformScale);
    s = {mul(r.scaleFactor.x, mul(s.x, u)), mul(r.scaleFactor.y, mul(s.y, u)),
         mul(r.scaleFactor.z, mul(s.z, u))};

    // Step 3: the fixed rotation offset, applied first.
    rotation = product(rotation, r.offsetRotation);

    // Step 4: the local offset, scaled and rotated with the object.
    Float3 p = r.positions[i];
    const Float3 offset = rotate(
        Float3{mul(r.localOffset.x, s.x), mul(r.localOffset.y, s.y), mul(r.localOffset.z, s.z)},
        rotation);
    p = {add(p.x, offset.x), add(p.y, offset.y), add(p.z, offset.z)};

    // Step 5: the lift, in units of the y scale, along the axis of the mode. Every component
    // takes part (h · 0 included), as the move is defined.
    const float lo = mul(r.minLift, s.y);
    const float hi = mul(s.y, r.maxLift);
    const float h = add(mul(hi - lo, raw_draw(r.table, c, drawn + 1)), lo);
    p = {add(p.x, mul(h, axis.x)), add(p.y, mul(h, axis.y)), add(p.z, mul(h, axis.z))};

    r.positions[i] = p;
    r.cursors[i] = advance_cursor(c, drawn + 2);
    r.rotations[i] = rotation;
    r.scales[i] = s;
}

template <Mode kMode>
void transform_range(const Range& r, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i)
        if (is_alive(r.rejected[i])) transform_candidate<kMode>(r, i);
}

}  // namespace

void TransformRuleJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<TransformRuleRecord>(record);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        const Range r = range_of(job);
        switch (mode_of(job.rotationMode)) {
            case Mode::randomYaw: return transform_range<Mode::randomYaw>(r, begin, end);
            case Mode::randomEuler: return transform_range<Mode::randomEuler>(r, begin, end);
            case Mode::alignToNormal: return transform_range<Mode::alignToNormal>(r, begin, end);
            case Mode::alignAndWiden: return transform_range<Mode::alignAndWiden>(r, begin, end);
            case Mode::keep: return transform_range<Mode::keep>(r, begin, end);
        }
    });
}

}  // namespace scatter::SCATTER_NS
