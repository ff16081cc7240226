// Job records of the matrix jobs: instance records built from host transforms, candidate
// lists and placement records, concatenated, or widened to 80 bytes.
#pragma once

#include "scatter/abi.h"
#include "scatter/instance_records.h"

namespace scatter {

// An InstanceRecord followed by twelve zero bytes (80-byte stride).
struct WideInstanceRecord {
    InstanceRecord instance;
    uint8_t zero[12];
};
static_assert(sizeof(WideInstanceRecord) == 80);
static_assert(offsetof(WideInstanceRecord, instance) == 0);
static_assert(offsetof(WideInstanceRecord, zero) == 68);

// The records end in 4-byte fields: packed to 4 bytes, their size is exactly the bytes the
// host must provide.
#pragma pack(push, 4)

// AppendInstanceTransformsJob (single-shot) and WriteInstanceTransformsJob (parallel over the
// indices of transforms): one InstanceRecord per TransformRecord, position + positionOffset.
struct InstanceTransformsRecord {
    ArrayView<TransformRecord> transforms;  // its length is the number of records processed
    ListRef<InstanceRecord> instances;      // appended to, or written in place at index i
    Float3 positionOffset;
};
static_assert(offsetof(InstanceTransformsRecord, transforms) == 0);
static_assert(offsetof(InstanceTransformsRecord, instances) == 16);
static_assert(offsetof(InstanceTransformsRecord, positionOffset) == 32);
static_assert(sizeof(InstanceTransformsRecord) == 44);
using AppendInstanceTransformsRecord = InstanceTransformsRecord;
using WriteInstanceTransformsRecord = InstanceTransformsRecord;

// AppendCandidateMatricesJob (single-shot): one InstanceRecord per candidate whose rejected
// byte is not 1.
struct AppendCandidateMatricesRecord {
    ListRef<uint8_t> rejected;  // its length is the candidate count
    ListRef<Float3> positions;
    ListRef<Quaternion> rotations;
    ListRef<Float3> scales;
    ListRef<float> distanceFactors;
    ListRef<InstanceRecord> instances;  // appended to
};
static_assert(offsetof(AppendCandidateMatricesRecord, rejected) == 0);
static_assert(offsetof(AppendCandidateMatricesRecord, positions) == 16);
static_assert(offsetof(AppendCandidateMatricesRecord, rotations) == 32);
static_assert(offsetof(AppendCandidateMatricesRecord, scales) == 48);
static_assert(offsetof(AppendCandidateMatricesRecord, distanceFactors) == 64);
static_assert(offsetof(AppendCandidateMatricesRecord, instances) == 80);
static_assert(sizeof(AppendCandidateMatricesRecord) == 96);

// AppendPlacementMatricesJob (single-shot): one InstanceRecord per placement whose removed
// byte is not 1.
struct AppendPlacementMatricesRecord {
    ListRef<PlacementRecord> placements;
    ListRef<InstanceRecord> instances;  // appended to
};
static_assert(offsetof(AppendPlacementMatricesRecord, placements) == 0);
static_assert(offsetof(AppendPlacementMatricesRecord, instances) == 16);
static_assert(sizeof(AppendPlacementMatricesRecord) == 32);

// AppendInstanceRecordsJob (single-shot): source appended onto target.
struct AppendInstanceRecordsRecord {
    ListRef<InstanceRecord> target;  // appended to
    ListRef<InstanceRecord> source;  // read; a different list from target
};
static_assert(offsetof(AppendInstanceRecordsRecord, target) == 0);
static_assert(offsetof(AppendInstanceRecordsRecord, source) == 16);
static_assert(sizeof(AppendInstanceRecordsRecord) == 32);

// WidenInstanceRecordsJob (parallel over the indices of source): 68-byte records copied into
// 80-byte ones, the last twelve bytes zeroed.
struct WidenInstanceRecordsRecord {
    ArrayView<InstanceRecord> source;
    ArrayView<WideInstanceRecord> target;  // written at the same index
};
static_assert(offsetof(WidenInstanceRecordsRecord, source) == 0);
static_assert(offsetof(WidenInstanceRecordsRecord, target) == 16);
static_assert(sizeof(WidenInstanceRecordsRecord) == 32);

#pragma pack(pop)

}  // namespace scatter
