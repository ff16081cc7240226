// Job records of the candidate buffer jobs: fills, mask resets and applications, the
// interleaved copy, and the two state jobs over placed instances.
#pragma once

#include "scatter/abi.h"
#include "scatter/instance_records.h"

namespace scatter {

// FillOnesJob (parallel): values[i] = 1.0.
struct FillOnesRecord {
    ArrayView<float> values;  // only the data pointer is read
};
static_assert(offsetof(FillOnesRecord, values) == 0);
static_assert(sizeof(FillOnesRecord) == 16);

// The records are packed so that each is exactly as long as the bytes the host must provide,
// with no tail padding after the last field: to 4 bytes, and to 1 byte for a record that
// ends in a byte flag.
#pragma pack(push, 4)

// ClearPlacementRecordsJob (parallel): all 80 bytes of placements[i] set to zero.
struct ClearPlacementRecordsRecord {
    ArrayView<PlacementRecord> placements;  // only the data pointer is read
};
static_assert(offsetof(ClearPlacementRecordsRecord, placements) == 0);
static_assert(sizeof(ClearPlacementRecordsRecord) == 16);

// ResetMasksJob (parallel): rejected[i] = 0, keepMask[i] = 1; starts a pass.
struct ResetMasksRecord {
    ArrayView<uint8_t> rejected;
    ArrayView<uint8_t> keepMask;
};
static_assert(offsetof(ResetMasksRecord, rejected) == 0);
static_assert(offsetof(ResetMasksRecord, keepMask) == 16);
static_assert(sizeof(ResetMasksRecord) == 32);

// ApplyKeepMaskJob (parallel): an alive candidate whose keepMask is exactly 0 is rejected.
struct ApplyKeepMaskRecord {
    ListRef<uint8_t> rejected;  // read and written
    ListRef<uint8_t> keepMask;  // read only
};
static_assert(offsetof(ApplyKeepMaskRecord, rejected) == 0);
static_assert(offsetof(ApplyKeepMaskRecord, keepMask) == 16);
static_assert(sizeof(ApplyKeepMaskRecord) == 32);

#pragma pack(push, 1)
// ApplyMarksJob (parallel): rejects alive candidates by their mark (keepMarked: the unmarked
// ones; otherwise the marked ones) and clears the marks of the survivors.
struct ApplyMarksRecord {
    ListRef<uint8_t> rejected;  // read and written
    ListRef<uint8_t> marks;     // read and written; a mark is exactly 1
    uint8_t keepMarked;         // non-zero = true
};
static_assert(offsetof(ApplyMarksRecord, rejected) == 0);
static_assert(offsetof(ApplyMarksRecord, marks) == 16);
static_assert(offsetof(ApplyMarksRecord, keepMarked) == 32);
static_assert(sizeof(ApplyMarksRecord) == 33);
#pragma pack(pop)

// CopyInterleavedJob (parallel): target[i] = source[i] (the 4 bytes as they are) when the
// truncated remainder i % period equals phase. Period 0 copies nothing.
struct CopyInterleavedRecord {
    ArrayView<float> target;
    ArrayView<float> source;
    uint8_t unused32[8];  // not read
    int32_t period;
    int32_t phase;
};
static_assert(offsetof(CopyInterleavedRecord, target) == 0);
static_assert(offsetof(CopyInterleavedRecord, source) == 16);
static_assert(offsetof(CopyInterleavedRecord, unused32) == 32);
static_assert(offsetof(CopyInterleavedRecord, period) == 40);
static_assert(offsetof(CopyInterleavedRecord, phase) == 44);
static_assert(sizeof(CopyInterleavedRecord) == 48);

// RadiusStateJob (single-shot): targetState of every instance = 1 when its position lies
// within radius of center (radius >= distance), else -1.
struct RadiusStateRecord {
    ListRef<PlacedInstance> instances;  // the count is the list's length
    Float3 center;
    float radius;
};
static_assert(offsetof(RadiusStateRecord, instances) == 0);
static_assert(offsetof(RadiusStateRecord, center) == 16);
static_assert(offsetof(RadiusStateRecord, radius) == 28);
static_assert(sizeof(RadiusStateRecord) == 32);

// CommitStatesJob (single-shot): appliedState = targetState, then targetState = 0, for
// every instance of the list.
struct CommitStatesRecord {
    ListRef<PlacedInstance> instances;  // the count is the list's length
};
static_assert(offsetof(CommitStatesRecord, instances) == 0);
static_assert(sizeof(CommitStatesRecord) == 16);

#pragma pack(pop)

}  // namespace scatter
