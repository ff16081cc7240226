// Job record shared by the three index filter jobs (LodChangedFilterJob, VisibleLodFilterJob,
// VisibilityChangedFilterJob), which build or narrow a list of indices into CullSpheres.
#pragma once

#include "scatter/abi.h"
#include "scatter/lod_cull.h"

namespace scatter {

#pragma pack(push, 4)

struct IndexFilterRecord {
    ListRef<int32_t> indices;  // filter mode: narrowed in place; append mode: extended
    int32_t appendCount;       // -1: filter mode; 0 or more: test records 0..appendCount-1
    uint8_t unused20[4];
    ArrayView<CullSphere> spheres;  // only the data pointer is read
};
static_assert(offsetof(IndexFilterRecord, indices) == 0);
static_assert(offsetof(IndexFilterRecord, appendCount) == 16);
static_assert(offsetof(IndexFilterRecord, unused20) == 20);
static_assert(offsetof(IndexFilterRecord, spheres) == 24);
static_assert(sizeof(IndexFilterRecord) == 40);

inline constexpr int32_t kIndexFilterMode = -1;

#pragma pack(pop)

}  // namespace scatter
