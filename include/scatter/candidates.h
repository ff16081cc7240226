// Shared per-candidate record types: the fourteen per-candidate lists (named once, here), the
// packed point form of a candidate and the ground geometry records the rules and stamps read.
// Ground pairs are (x, z).
#pragma once

#include "scatter/abi.h"

// The fourteen per-candidate lists, in the hit builders' slot order: X(name, element type, ...).
// The records that hold all fourteen, the library's appenders and the host's candidate set
// expand this one list; an X macro takes `...` for the arguments passed through after the
// list (SCATTER_ASSERT_CANDIDATE_OFFSETS passes the record and its first offset).
//   rejected     1 = dropped by a rule or outside every terrain; other values are alive
//   placedFlags  the terrain placement's memory across terrains: 1 = placed (or dropped)
//   marks        set to 1 by the map rules' hits
#define SCATTER_CANDIDATE_LISTS(X, ...)              \
    X(positions, ::scatter::Float3, __VA_ARGS__)     \
    X(rotations, ::scatter::Quaternion, __VA_ARGS__) \
    X(scales, ::scatter::Float3, __VA_ARGS__)        \
    X(normals, ::scatter::Float3, __VA_ARGS__)       \
    X(distances, float, __VA_ARGS__)                 \
    X(marks, uint8_t, __VA_ARGS__)                   \
    X(randomCursor, int32_t, __VA_ARGS__)            \
    X(distanceFactors, float, __VA_ARGS__)           \
    X(weightsA, float, __VA_ARGS__)                  \
    X(weightsB, float, __VA_ARGS__)                  \
    X(layers, uint8_t, __VA_ARGS__)                  \
    X(flagsA, uint8_t, __VA_ARGS__)                  \
    X(rejected, uint8_t, __VA_ARGS__)                \
    X(placedFlags, uint8_t, __VA_ARGS__)

// The fourteen as record fields, in slot order: ArrayViews (index i is candidate i) or ListRefs
// (appended to, or read up to the job's count).
#define SCATTER_CANDIDATE_VIEW_FIELD(name, T, ...) ::scatter::ArrayView<T> name;
#define SCATTER_CANDIDATE_REF_FIELD(name, T, ...) ::scatter::ListRef<T> name;
#define SCATTER_CANDIDATE_VIEWS SCATTER_CANDIDATE_LISTS(SCATTER_CANDIDATE_VIEW_FIELD)
#define SCATTER_CANDIDATE_REFS SCATTER_CANDIDATE_LISTS(SCATTER_CANDIDATE_REF_FIELD)

// One offset assertion per list: a record's fourteen lie in slot order from byte `first` on,
// each view or reference 16 bytes long.
#define SCATTER_CANDIDATE_OFFSET(name, T, Record, first) \
    static_assert(offsetof(Record, name) == (first) + 16 * size_t(::scatter::CandidateSlot::name));
#define SCATTER_ASSERT_CANDIDATE_OFFSETS(Record, first) \
    SCATTER_CANDIDATE_LISTS(SCATTER_CANDIDATE_OFFSET, Record, first)

namespace scatter {

// A list's position in slot order.
enum class CandidateSlot : int32_t {
#define SCATTER_CANDIDATE_SLOT(name, T, ...) name,
    SCATTER_CANDIDATE_LISTS(SCATTER_CANDIDATE_SLOT)
#undef SCATTER_CANDIDATE_SLOT
};
// One candidate's bytes over the fourteen lists.
#define SCATTER_CANDIDATE_SIZE(name, T, ...) +int32_t(sizeof(T))
inline constexpr int32_t kCandidateBytes = 0 SCATTER_CANDIDATE_LISTS(SCATTER_CANDIDATE_SIZE);
#undef SCATTER_CANDIDATE_SIZE
static_assert(sizeof(ArrayView<float>) == 16 && sizeof(ListRef<float>) == 16);

// The packed form of a candidate used by the point-based jobs.
struct WeightedPoint {
    Float3 position;
    float weight;          // a negative weight marks a dropped point
    int32_t randomCursor;  // the point's cursor into the random table
    float edgeDistance;    // smallest edge distance recorded by the polygon stamps
};
static_assert(sizeof(WeightedPoint) == 24);
static_assert(offsetof(WeightedPoint, position) == 0);
static_assert(offsetof(WeightedPoint, weight) == 12);
static_assert(offsetof(WeightedPoint, randomCursor) == 16);
static_assert(offsetof(WeightedPoint, edgeDistance) == 20);

// Axis-aligned ground rectangle; containment is half-open (lower edges inclusive).
struct GroundRect {
    float minX, minZ, width, depth;
};
static_assert(sizeof(GroundRect) == 16);
static_assert(offsetof(GroundRect, minX) == 0 && offsetof(GroundRect, minZ) == 4);
static_assert(offsetof(GroundRect, width) == 8 && offsetof(GroundRect, depth) == 12);

// A ground segment with every derived field filled by the host (they must agree).
struct EdgeSegment {
    Float2 start;
    Float2 end;
    Float2 center;
    Float2 direction;  // unit vector from start towards end
    float halfLength;
    int32_t excluded;  // non-zero: skipped by the edge distance over an array
};
static_assert(sizeof(EdgeSegment) == 40);
static_assert(offsetof(EdgeSegment, start) == 0 && offsetof(EdgeSegment, end) == 8);
static_assert(offsetof(EdgeSegment, center) == 16 && offsetof(EdgeSegment, direction) == 24);
static_assert(offsetof(EdgeSegment, halfLength) == 32 && offsetof(EdgeSegment, excluded) == 36);

// Entries of the random table that are ever read.
inline constexpr int32_t kRandomTableSize = 10000;

}  // namespace scatter
