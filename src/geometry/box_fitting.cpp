// Box height fitting: the vertical extent of every box whose footprint overlaps a ground
// rectangle is refitted to the leaf boxes of the triangle hierarchy beneath it
// (FitBoundsToHierarchyJob), widened to a height range (MergeHeightRangeJob) or set to the
// heightmap samples beneath it (FitBoundsToHeightmapJob). x and z of a box never change.
//
// Decided here:
// - The column query treats a child index equal to its node's own index as no child, so the
//   empty hierarchy (a root whose child is itself) finds nothing and a box above it keeps its
//   unset marking. The query walks by parent links, without recursion, so no hierarchy depth
//   can overflow a worker's stack.
// - A heightmap window whose bounds do not fit int32 (a zero or NaN spacing, a huge or far box)
//   reads nothing, and so does a map whose width or height is below 1: the box is then treated
//   as when no sample was read. The window's loop is clamped to the map; samples outside it are
//   clamped to its edge anyway, so the samples read and the result are the same, and a huge box
//   costs the map's size, not its own.
#include "runtime/job.h"
#include "runtime/math.h"
#include "scatter/box_fitting.h"

namespace scatter::SCATTER_NS {
namespace {

constexpr float kUnsetBelow = -99999.0f;  // a centre y at or below it: no vertical extent yet

// The strict footprint test: a box that only touches the rectangle's edge does not overlap.
inline bool overlaps(const BoundsBox& b, const GroundRect& r) {
    const float loX = b.center.x - b.extents.x;
    const float loZ = b.center.z - b.extents.z;
    const float hiX = loX + 2.0f * b.extents.x;
    const float hiZ = loZ + 2.0f * b.extents.z;
    return hiX > r.minX && r.minX + r.width > loX && hiZ > r.minZ && r.minZ + r.depth > loZ;
}

// ---- The column query -------------------------------------------------------------------

struct Column {
    float minX, maxX, minZ, maxZ;
};

// Touching counts as overlap, and a NaN comparison excludes nothing.
inline bool outside(const HierarchyNode& n, const Column& c) {
    return n.boundsMin.x > c.maxX || c.minX > n.boundsMax.x || n.boundsMin.z > c.maxZ ||
           c.minZ > n.boundsMax.z;
}

// Every leaf box overlapping the column, in the order of a depth-first walk that visits child0
// before child1 (the order decides which of two equal zeros of opposite sign is kept). An
// interior box that misses the column holds no leaf that overlaps it (it encloses its
// children), so its subtree is skipped. A subtree listed twice by one node is walked once: a
// second visit of a leaf changes neither lo nor hi. The walk goes back up by parent links, one
// node per step; several boxes' walks are interleaved, each step starting its next node's load.
struct ColumnWalk {
    Column column;
    float lo, hi;
    int32_t c;  // the current node
    bool up;    // the subtree at c is done
    int32_t box;
};

inline void start(ColumnWalk& w, const Column& column, int32_t box) {
    w.column = column;
    w.lo = kFloatMax;
    w.hi = -kFloatMax;
    w.c = 0;
    w.up = false;
    w.box = box;
}

// One step; false when the walk is back at the root with its subtree done.
inline bool step(const HierarchyNode* nodes, ColumnWalk& w) {
    const HierarchyNode& n = nodes[w.c];
    if (!w.up) {
        if (n.isLeaf == 1) {
            if (!outside(n, w.column)) {
                if (w.lo > n.boundsMin.y) w.lo = n.boundsMin.y;
                if (n.boundsMax.y > w.hi) w.hi = n.boundsMax.y;
            }
        } else if (!outside(n, w.column)) {
            const int32_t first = n.child0 != n.index ? n.child0 : n.child1;
            if (first != n.index) {
                simd::prefetch(nodes + n.child0);
                simd::prefetch(nodes + n.child1);
                w.c = first;
                return true;
            }
        }
        w.up = true;
    }
    // The subtree at c is done: its sibling child1 next, or further up.
    if (w.c == 0) return false;
    const HierarchyNode& p = nodes[n.parent];
    if (n.index == p.child0 && p.child1 != p.index && p.child1 != p.child0) {
        w.c = p.child1;
        w.up = false;
    } else {
        w.c = n.parent;
    }
    simd::prefetch(nodes + w.c);
    return true;
}

constexpr int kWalksInFlight = 16;

// ---- Heightmap windows ------------------------------------------------------------------

// A floor or ceil result that converts to int32 exactly (not NaN, not out of range).
inline bool fits_int32(float v) { return v >= -2147483648.0f && v < 2147483648.0f; }

struct Window {
    int32_t x0, x1, z0, z1;  // inclusive, inside the map
};

// lo = v if v < lo, hi = v if v > hi over the window's samples, walked x-major (every z of
// column x0, then of x0 + 1, ...). The lanes below take the rows in memory order; equal
// values have equal bits except for zeros, so only a zero result needs the x-major walk to
// tell which of +0 and -0 came first.
inline void first_zero_sign(const float* heights, int64_t width, const Window& w, float sy,
                            float& value) {
    for (int32_t x = w.x0; x <= w.x1; ++x)
        for (int32_t z = w.z0; z <= w.z1; ++z) {
            const float v = heights[x + int64_t(z) * width] * sy;
            if (v == 0.0f) {
                value = v;
                return;
            }
        }
}

inline void window_range(const float* heights, int64_t width, const Window& w, float sy, float& lo,
                         float& hi) {
    using simd::Float4;
    const Float4 sy4 = simd::splat4(sy);
    Float4 lo4 = simd::splat4(lo);
    Float4 hi4 = simd::splat4(hi);
    float l = lo, h = hi;
    for (int32_t z = w.z0; z <= w.z1; ++z) {
        const float* row = heights + int64_t(z) * width;
        int32_t x = w.x0;
        for (; w.x1 - x >= 3; x += 4) {
            const Float4 v = simd::load4(row + x) * sy4;
            lo4 = v < lo4 ? v : lo4;
            hi4 = v > hi4 ? v : hi4;
        }
        for (; x <= w.x1; ++x) {
            const float v = row[x] * sy;
            if (v < l) l = v;
            if (v > h) h = v;
        }
    }
    alignas(16) float los[4], his[4];
    simd::store4(los, lo4);
    simd::store4(his, hi4);
    for (int k = 0; k < 4; ++k) {
        if (los[k] < l) l = los[k];
        if (his[k] > h) h = his[k];
    }
    if (l == 0.0f) first_zero_sign(heights, width, w, sy, l);
    if (h == 0.0f) first_zero_sign(heights, width, w, sy, h);
    lo = l;
    hi = h;
}

inline int32_t clamp_index(int32_t v, int32_t last) { return v < 0 ? 0 : (v > last ? last : v); }

}  // namespace

namespace {

inline void finish(BoundsBox& b, float lo, float hi) {
    if (b.center.y > kUnsetBelow) {
        lo = min(b.center.y - b.extents.y, lo);
        hi = max(b.center.y + b.extents.y, hi);
    }
    const float extentY = (hi - lo) * 0.5f;
    b.extents.y = extentY;
    b.center.y = 2.0f * extentY <= -__builtin_inff() ? kUnsetBoxCenterY : (lo + hi) * 0.5f;
}

}  // namespace

void FitBoundsToHierarchyJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<FitBoundsToHierarchyRecord>(record);
    BoundsBox* boxes = job.boxes.data;
    const HierarchyNode* nodes = job.nodes.data;
    const GroundRect bounds = job.bounds;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        int32_t next = begin;
        // The next overlapping box's walk into `w`; false when the range has none left.
        const auto take = [&](ColumnWalk& w) {
            while (next < end) {
                const int32_t i = next++;
                const BoundsBox& b = boxes[i];
                if (!overlaps(b, bounds)) continue;
                start(w,
                      {b.center.x - b.extents.x, b.center.x + b.extents.x, b.center.z - b.extents.z,
                       b.center.z + b.extents.z},
                      i);
                return true;
            }
            return false;
        };
        ColumnWalk walks[kWalksInFlight];
        int active = 0;
        while (active < kWalksInFlight && take(walks[active])) ++active;
        while (active > 0) {
            for (int k = 0; k < active;) {
                ColumnWalk& w = walks[k];
                if (step(nodes, w)) {
                    ++k;
                    continue;
                }
                finish(boxes[w.box], w.lo, w.hi);
                if (take(w))
                    ++k;
                else
                    walks[k] = walks[--active];
            }
        }
    });
}

void MergeHeightRangeJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<MergeHeightRangeRecord>(record);
    BoundsBox* boxes = job.boxes.data;
    const GroundRect bounds = job.bounds;
    const float minY = job.minY;
    const float maxY = job.maxY;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            BoundsBox& b = boxes[i];
            if (!overlaps(b, bounds)) continue;
            const float top = b.center.y + b.extents.y;
            const float hi = maxY > top ? maxY : top;
            float lo = minY;
            if (b.center.y > kUnsetBelow) {
                const float bottom = b.center.y - b.extents.y;
                lo = minY < bottom ? minY : bottom;
            }
            b.center.y = (lo + hi) * 0.5f;
            b.extents.y = (hi - lo) * 0.5f;
        }
    });
}

void FitBoundsToHeightmapJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<FitBoundsToHeightmapRecord>(record);
    const float* heights = job.heights.data;
    BoundsBox* boxes = job.boxes.data;
    const int32_t width = job.heightmapWidth;
    const int32_t height = job.heightmapHeight;
    const float sx = job.heightmapScale.x;
    const float sy = job.heightmapScale.y;
    const float sz = job.heightmapScale.z;
    const GroundRect bounds = job.bounds;
    const Float3 origin = job.terrainPosition;
    const float minTopHeight = job.minTopHeight;
    const bool mapHasSamples = width >= 1 && height >= 1;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            BoundsBox& b = boxes[i];
            if (!overlaps(b, bounds)) continue;
            const float x0f = floor((b.center.x - b.extents.x - origin.x) / sx);
            const float z0f = floor((b.center.z - b.extents.z - origin.z) / sz);
            const float xnf = ceil(2.0f * b.extents.x / sx);
            const float znf = ceil(2.0f * b.extents.z / sz);
            float lo = kFloatMax;
            float hi = -kFloatMax;
            if (mapHasSamples && fits_int32(x0f) && fits_int32(z0f) && fits_int32(xnf) &&
                fits_int32(znf)) {
                const int64_t x0 = to_int32(x0f), z0 = to_int32(z0f);
                const int64_t x1 = x0 + to_int32(xnf), z1 = z0 + to_int32(znf);
                const bool inInt32 =
                    x1 >= INT32_MIN && x1 <= INT32_MAX && z1 >= INT32_MIN && z1 <= INT32_MAX;
                if (inInt32 && x1 >= x0 && z1 >= z0) {
                    const Window w = {
                        clamp_index(int32_t(x0), width - 1), clamp_index(int32_t(x1), width - 1),
                        clamp_index(int32_t(z0), height - 1), clamp_index(int32_t(z1), height - 1)};
                    window_range(heights, width, w, sy, lo, hi);
                }
            }
            if (minTopHeight > hi + origin.y) continue;
            b.center.y = (hi + lo) * 0.5f + origin.y;
            b.extents.y = (hi - lo) * 0.5f;
        }
    });
}

}  // namespace scatter::SCATTER_NS
