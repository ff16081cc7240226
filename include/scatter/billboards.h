// Job record of BillboardQuadsJob: one camera-facing quad per instance, as the vertex streams
// and index list of one mesh.
#pragma once

#include "scatter/abi.h"
#include "scatter/instance_records.h"

namespace scatter {

#pragma pack(push, 4)

// BillboardQuadsJob (single-shot). The three template fields are written by the job when it
// starts, whatever the host put there, and the appended corners, coordinates and indices are
// read back from them.
struct BillboardQuadsRecord {
    ListRef<InstanceRecord> instances;  // read
    ListRef<Float3> quadAnchors;        // 4 per instance
    ListRef<int32_t> quadIndices;       // 6 per instance, counted from this call's first vertex
    ListRef<Float2> quadUvs;            // 4 per instance
    ListRef<Float2> quadHeadings;       // 4 per instance: (heading as a fraction of a turn, 1)
    ListRef<Float2> quadSizes;          // 4 per instance: (width, -height)
    ListRef<Float3> quadCorners;        // 4 per instance
    float heightFactor;                 // scales the instance height (anchor lift, quad height)
    float widthFactor;                  // scales the instance width
    Float3 cornerTemplate[4];
    Float2 uvTemplate[4];
    int32_t indexTemplate[6];
};
static_assert(offsetof(BillboardQuadsRecord, instances) == 0);
static_assert(offsetof(BillboardQuadsRecord, quadAnchors) == 16);
static_assert(offsetof(BillboardQuadsRecord, quadIndices) == 32);
static_assert(offsetof(BillboardQuadsRecord, quadUvs) == 48);
static_assert(offsetof(BillboardQuadsRecord, quadHeadings) == 64);
static_assert(offsetof(BillboardQuadsRecord, quadSizes) == 80);
static_assert(offsetof(BillboardQuadsRecord, quadCorners) == 96);
static_assert(offsetof(BillboardQuadsRecord, heightFactor) == 112);
static_assert(offsetof(BillboardQuadsRecord, widthFactor) == 116);
static_assert(offsetof(BillboardQuadsRecord, cornerTemplate) == 120);
static_assert(offsetof(BillboardQuadsRecord, uvTemplate) == 168);
static_assert(offsetof(BillboardQuadsRecord, indexTemplate) == 200);
static_assert(sizeof(BillboardQuadsRecord) == 224);

#pragma pack(pop)

}  // namespace scatter
