// Box height fitting: FitBoundsToHierarchyJob, MergeHeightRangeJob, FitBoundsToHeightmapJob.
//
// Each refits the vertical extent of the boxes whose ground footprint overlaps `bounds`
// strictly (a box that only touches its edge is left alone); x and z are never changed. A box
// whose centre y is at or below -99999 has no vertical extent yet (it is unset).
#pragma once

#include "scatter/abi.h"
#include "scatter/candidates.h"
#include "scatter/ray_casts.h"

namespace scatter {

#pragma pack(push, 4)

struct BoundsBox {
    Float3 center;
    Float3 extents;  // half sizes
};
static_assert(offsetof(BoundsBox, center) == 0);
static_assert(offsetof(BoundsBox, extents) == 12);
static_assert(sizeof(BoundsBox) == 24);

// The centre y and extent y FitBoundsToHierarchyJob leaves on a box that stays unset.
inline constexpr float kUnsetBoxCenterY = -100000.0f;

// FitBoundsToHierarchyJob (parallel over the boxes): the box covers the leaf boxes of the
// hierarchy under its footprint, and its own extent if it is set.
struct FitBoundsToHierarchyRecord {
    ArrayView<BoundsBox> boxes;      // read and written in place
    ArrayView<HierarchyNode> nodes;  // only node boxes and links are read
    GroundRect bounds;
};
static_assert(offsetof(FitBoundsToHierarchyRecord, boxes) == 0);
static_assert(offsetof(FitBoundsToHierarchyRecord, nodes) == 16);
static_assert(offsetof(FitBoundsToHierarchyRecord, bounds) == 32);
static_assert(sizeof(FitBoundsToHierarchyRecord) == 48);

// MergeHeightRangeJob (parallel over the boxes, two exports): the box is widened to cover
// [minY, maxY]; an unset box becomes [minY, max(maxY, its top)].
struct MergeHeightRangeRecord {
    ArrayView<BoundsBox> boxes;  // read and written in place
    GroundRect bounds;
    float minY;
    float maxY;
};
static_assert(offsetof(MergeHeightRangeRecord, boxes) == 0);
static_assert(offsetof(MergeHeightRangeRecord, bounds) == 16);
static_assert(offsetof(MergeHeightRangeRecord, minY) == 32);
static_assert(offsetof(MergeHeightRangeRecord, maxY) == 36);
static_assert(sizeof(MergeHeightRangeRecord) == 40);

// FitBoundsToHeightmapJob (parallel over the boxes): the box is set to the range of the
// heightmap samples under its footprint (reads outside the map are clamped to its edge), when
// its highest sample reaches minTopHeight.
struct FitBoundsToHeightmapRecord {
    ArrayView<float> heights;    // row-major, heightmapWidth samples per row
    ArrayView<BoundsBox> boxes;  // read and written in place
    int32_t heightmapWidth;
    int32_t heightmapHeight;
    Float3 heightmapScale;  // x, z: sample spacing; y: sample value to height
    GroundRect bounds;
    Float3 terrainPosition;  // world position of sample (0, 0); y is added to heights
    float minTopHeight;
};
static_assert(offsetof(FitBoundsToHeightmapRecord, heights) == 0);
static_assert(offsetof(FitBoundsToHeightmapRecord, boxes) == 16);
static_assert(offsetof(FitBoundsToHeightmapRecord, heightmapWidth) == 32);
static_assert(offsetof(FitBoundsToHeightmapRecord, heightmapHeight) == 36);
static_assert(offsetof(FitBoundsToHeightmapRecord, heightmapScale) == 40);
static_assert(offsetof(FitBoundsToHeightmapRecord, bounds) == 52);
static_assert(offsetof(FitBoundsToHeightmapRecord, terrainPosition) == 68);
static_assert(offsetof(FitBoundsToHeightmapRecord, minTopHeight) == 80);
static_assert(sizeof(FitBoundsToHeightmapRecord) == 84);

#pragma pack(pop)

}  // namespace scatter
