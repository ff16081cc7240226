// The instance record formats exchanged between the instance-output jobs and the host.
#pragma once

#include "scatter/abi.h"

namespace scatter {

// One instance: object-to-world matrix and the multiplier of its maximum view distance.
struct InstanceRecord {
    Matrix4x4 matrix;  // translation at bytes 48-59
    float distanceFactor;
};
static_assert(sizeof(InstanceRecord) == 68);
static_assert(offsetof(InstanceRecord, matrix) == 0);
static_assert(offsetof(InstanceRecord, distanceFactor) == 64);

// Host-filled transform. The scale comes before the rotation here (not in PlacementRecord).
struct TransformRecord {
    Float3 position;  // before the job's positionOffset is added
    Float3 scale;
    Quaternion rotation;
    uint8_t unused40[4];
    float distanceFactor;
};
static_assert(sizeof(TransformRecord) == 48);
static_assert(offsetof(TransformRecord, position) == 0);
static_assert(offsetof(TransformRecord, scale) == 12);
static_assert(offsetof(TransformRecord, rotation) == 24);
static_assert(offsetof(TransformRecord, unused40) == 40);
static_assert(offsetof(TransformRecord, distanceFactor) == 44);

struct PlacementRecord {
    Float3 position;
    Quaternion rotation;
    Float3 scale;
    uint8_t carried40[24];  // carried unchanged by the copy jobs
    float distanceFactor;
    uint8_t carried68[10];
    uint8_t removed;  // exactly 1 = removed
    uint8_t carried79;
};
static_assert(sizeof(PlacementRecord) == 80);
static_assert(offsetof(PlacementRecord, position) == 0);
static_assert(offsetof(PlacementRecord, rotation) == 12);
static_assert(offsetof(PlacementRecord, scale) == 28);
static_assert(offsetof(PlacementRecord, carried40) == 40);
static_assert(offsetof(PlacementRecord, distanceFactor) == 64);
static_assert(offsetof(PlacementRecord, carried68) == 68);
static_assert(offsetof(PlacementRecord, removed) == 78);
static_assert(offsetof(PlacementRecord, carried79) == 79);

// An instance decomposed back into position, rotation and scale, tagged with its producer.
struct PlacedInstance {
    int32_t ownerId;
    int32_t sourceIndex;  // index of the source InstanceRecord in its list
    Float3 position;
    Quaternion rotation;
    Float3 scale;          // lengths of the source matrix's first three columns
    int32_t targetState;   // -1 on creation
    int32_t appliedState;  // -1 on creation
    int32_t removeFlag;    // 0 on creation; 1 = marked for removal
};
static_assert(sizeof(PlacedInstance) == 60);
static_assert(offsetof(PlacedInstance, ownerId) == 0);
static_assert(offsetof(PlacedInstance, sourceIndex) == 4);
static_assert(offsetof(PlacedInstance, position) == 8);
static_assert(offsetof(PlacedInstance, rotation) == 20);
static_assert(offsetof(PlacedInstance, scale) == 36);
static_assert(offsetof(PlacedInstance, targetState) == 48);
static_assert(offsetof(PlacedInstance, appliedState) == 52);
static_assert(offsetof(PlacedInstance, removeFlag) == 56);

}  // namespace scatter
