// The transform rule: TransformRuleJob.
#pragma once

#include "scatter/abi.h"
#include "scatter/candidates.h"

namespace scatter {

// TransformRuleJob's rotationMode: the base rotation it gives a candidate and the random
// values it draws for it. Every mode then draws two more (uniform scale, then lift). Any
// other value keeps the rotation the list holds, draws nothing more and lifts along world up.
inline constexpr int32_t kRandomYaw = 0;      // a turn about world up by r * 6.28 radians; 1 draw;
                                              // lift along world up
inline constexpr int32_t kRandomEuler = 1;    // Euler angles (r0, r1, r2) * 6.28 radians; 3 draws;
                                              // lift along the normal
inline constexpr int32_t kAlignToNormal = 2;  // up onto the normal (host LookRotation), then a turn
                                              // about it by r * 365 radians; 1 draw; lift along
                                              // the normal
inline constexpr int32_t kAlignAndWiden = 3;  // as kAlignToNormal, and the x and z scale grow by
                                              // clamp(slope / 45 degrees, 0, 1)

#pragma pack(push, 4)

// TransformRuleJob (parallel): for every alive candidate, a base rotation by rotationMode, a
// random uniform scale times scaleFactor, the fixed rotation eulerOffset composed on, the
// position moved by localOffset (scaled and rotated with the object) and lifted by a random
// amount proportional to the y scale. The cursor advances by the values drawn (3, 5, 3, 3 or
// 2). Never rejects.
struct TransformRuleRecord {
    ListRef<Float3> positions;      // moved in place
    ListRef<int32_t> randomCursor;  // advanced in place
    ListRef<Quaternion> rotations;  // written (modes 0-3), then composed in place
    ListRef<Float3> scales;         // multiplied in place
    ListRef<Float3> normals;        // unit terrain normals, read only
    ListRef<uint8_t> rejected;      // read only
    ArrayView<float> randomTable;   // draws are raw (not clamped); the length is not read
    int32_t rotationMode;           // kRandomYaw ... kAlignAndWiden, any other value: keep
    float minUniformScale;
    float maxUniformScale;
    Float3 localOffset;  // in the object's own frame, before scaling
    Float3 eulerOffset;  // degrees (x, y, z), same axis order as the host's Euler
    Float3 scaleFactor;  // per axis
    float minLift;       // in units of the object's y scale
    float maxLift;
};
static_assert(offsetof(TransformRuleRecord, positions) == 0);
static_assert(offsetof(TransformRuleRecord, randomCursor) == 16);
static_assert(offsetof(TransformRuleRecord, rotations) == 32);
static_assert(offsetof(TransformRuleRecord, scales) == 48);
static_assert(offsetof(TransformRuleRecord, normals) == 64);
static_assert(offsetof(TransformRuleRecord, rejected) == 80);
static_assert(offsetof(TransformRuleRecord, randomTable) == 96);
static_assert(offsetof(TransformRuleRecord, rotationMode) == 112);
static_assert(offsetof(TransformRuleRecord, minUniformScale) == 116);
static_assert(offsetof(TransformRuleRecord, maxUniformScale) == 120);
static_assert(offsetof(TransformRuleRecord, localOffset) == 124);
static_assert(offsetof(TransformRuleRecord, eulerOffset) == 136);
static_assert(offsetof(TransformRuleRecord, scaleFactor) == 148);
static_assert(offsetof(TransformRuleRecord, minLift) == 160);
static_assert(offsetof(TransformRuleRecord, maxLift) == 164);
static_assert(sizeof(TransformRuleRecord) == 168);

#pragma pack(pop)

}  // namespace scatter
