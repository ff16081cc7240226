// Job records of the placed-instance jobs: decomposing instance matrices into PlacedInstances,
// listing and retiring them, and the two small list jobs (placements, empty points).
#pragma once

#include "scatter/abi.h"
#include "scatter/candidates.h"
#include "scatter/instance_records.h"

namespace scatter {

// The job records end in 4-byte fields, so they are packed to 4 bytes: their size is then
// exactly the bytes the host must provide, with no tail padding after the last field.
#pragma pack(push, 4)

// DecomposeInstancesJob (single-shot): one PlacedInstance per InstanceRecord, walking the
// input from last to first.
struct DecomposeInstancesRecord {
    ListRef<PlacedInstance> placed;     // appended to
    ListRef<InstanceRecord> instances;  // read
    int32_t ownerId;                    // written into every output record
};
static_assert(offsetof(DecomposeInstancesRecord, placed) == 0);
static_assert(offsetof(DecomposeInstancesRecord, instances) == 16);
static_assert(offsetof(DecomposeInstancesRecord, ownerId) == 32);
static_assert(sizeof(DecomposeInstancesRecord) == 36);

// DensityDecomposeInstancesJob (single-shot): as above, keeping an instance when density is
// above its random draw; one draw per instance read.
struct DensityDecomposeInstancesRecord {
    ListRef<PlacedInstance> placed;
    ListRef<InstanceRecord> instances;
    ArrayView<float> randomTable;  // only the data pointer is read
    int32_t randomCursor;          // read and written back, advanced by the instance count
    float density;                 // probability of keeping an instance
    int32_t ownerId;
};
static_assert(offsetof(DensityDecomposeInstancesRecord, placed) == 0);
static_assert(offsetof(DensityDecomposeInstancesRecord, instances) == 16);
static_assert(offsetof(DensityDecomposeInstancesRecord, randomTable) == 32);
static_assert(offsetof(DensityDecomposeInstancesRecord, randomCursor) == 48);
static_assert(offsetof(DensityDecomposeInstancesRecord, density) == 52);
static_assert(offsetof(DensityDecomposeInstancesRecord, ownerId) == 56);
static_assert(sizeof(DensityDecomposeInstancesRecord) == 60);

// ChangedStateIndicesJob (single-shot): appends the index of every record whose
// targetState differs from its appliedState.
struct ChangedStateIndicesRecord {
    ListRef<PlacedInstance> placed;  // read
    ListRef<int32_t> indices;        // appended to
};
static_assert(offsetof(ChangedStateIndicesRecord, placed) == 0);
static_assert(offsetof(ChangedStateIndicesRecord, indices) == 16);
static_assert(sizeof(ChangedStateIndicesRecord) == 32);

// MarkOwnersRemovedJob (single-shot): removeFlag = 1 on every record of the listed owners.
struct MarkOwnersRemovedRecord {
    ListRef<PlacedInstance> placed;  // flagged in place
    ListRef<int32_t> ownerIds;
};
static_assert(offsetof(MarkOwnersRemovedRecord, placed) == 0);
static_assert(offsetof(MarkOwnersRemovedRecord, ownerIds) == 16);
static_assert(sizeof(MarkOwnersRemovedRecord) == 32);

// RemoveMarkedInstancesJob (single-shot): removes the records whose removeFlag is 1, each
// slot taking the record that is last at that moment.
struct RemoveMarkedInstancesRecord {
    ListRef<PlacedInstance> placed;  // compacted in place
};
static_assert(offsetof(RemoveMarkedInstancesRecord, placed) == 0);
static_assert(sizeof(RemoveMarkedInstancesRecord) == 16);

// AppendPlacementsJob (single-shot): appends every source record whose removed byte is not 1.
struct AppendPlacementsRecord {
    ArrayView<PlacementRecord> source;  // its length is the number processed
    ListRef<PlacementRecord> target;    // appended to
};
static_assert(offsetof(AppendPlacementsRecord, source) == 0);
static_assert(offsetof(AppendPlacementsRecord, target) == 16);
static_assert(sizeof(AppendPlacementsRecord) == 32);

// AppendEmptyPointsJob (single-shot): appends `count` all-zero WeightedPoints.
struct AppendEmptyPointsRecord {
    ListRef<WeightedPoint> points;
    int32_t count;  // 0 or less: nothing
};
static_assert(offsetof(AppendEmptyPointsRecord, points) == 0);
static_assert(offsetof(AppendEmptyPointsRecord, count) == 16);
static_assert(sizeof(AppendEmptyPointsRecord) == 20);

#pragma pack(pop)

}  // namespace scatter
