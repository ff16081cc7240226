// Grid points and terrain placement: GridPointsJob lays one WeightedPoint per grid cell,
// TerrainPlacementJob drops points onto one terrain's height field and writes them into the
// fourteen per-candidate arrays (the slot order of the hit builders).
#pragma once

#include "scatter/abi.h"
#include "scatter/candidates.h"

namespace scatter {

// GridPointsJob (parallel over the point indices): element i of `points`, the cell corner of
// index i, optionally jittered inside its cell and pushed along one direction by a random
// distance, with a cursor that depends on the cell alone.
#pragma pack(push, 4)
struct GridPointsRecord {
    ArrayView<WeightedPoint> points;  // only the data pointer is read
    ArrayView<float> randomTable;     // only the data pointer is read
    Float3 gridOrigin;                // world position of cell (0, 0)
    uint8_t unused44[12];
    GroundRect bounds;  // points inside get pointWeight, the others 0
    int32_t cursorBase;
    uint8_t unused76[8];
    float pointWeight;
    int32_t cursorOffset;
    uint8_t useOffset;  // non-zero: push every point
    uint8_t padding93[3];
    float offsetMin;  // smallest push; its fraction sets the push direction
    float offsetMax;
    uint8_t useJitter;  // non-zero: jitter inside the cell
    uint8_t padding105[3];
    float cellSize;
    int32_t columns;          // points per grid row
    int32_t cursorRowStride;  // cursor step from one row to the next
};
#pragma pack(pop)
static_assert(offsetof(GridPointsRecord, points) == 0);
static_assert(offsetof(GridPointsRecord, randomTable) == 16);
static_assert(offsetof(GridPointsRecord, gridOrigin) == 32);
static_assert(offsetof(GridPointsRecord, unused44) == 44);
static_assert(offsetof(GridPointsRecord, bounds) == 56);
static_assert(offsetof(GridPointsRecord, cursorBase) == 72);
static_assert(offsetof(GridPointsRecord, unused76) == 76);
static_assert(offsetof(GridPointsRecord, pointWeight) == 84);
static_assert(offsetof(GridPointsRecord, cursorOffset) == 88);
static_assert(offsetof(GridPointsRecord, useOffset) == 92);
static_assert(offsetof(GridPointsRecord, padding93) == 93);
static_assert(offsetof(GridPointsRecord, offsetMin) == 96);
static_assert(offsetof(GridPointsRecord, offsetMax) == 100);
static_assert(offsetof(GridPointsRecord, useJitter) == 104);
static_assert(offsetof(GridPointsRecord, padding105) == 105);
static_assert(offsetof(GridPointsRecord, cellSize) == 108);
static_assert(offsetof(GridPointsRecord, columns) == 112);
static_assert(offsetof(GridPointsRecord, cursorRowStride) == 116);
static_assert(sizeof(GridPointsRecord) == 120);

// TerrainPlacementJob (parallel over the point indices): drops points[i] onto the terrain, or
// rejects it when it lies outside. placedFlags is its memory across runs over several
// terrains: a point placed (or dropped for its negative weight) by one run is skipped by the
// next. Only the arrays' data pointers are read. Packed to 1 byte: the record ends in `layer`.
#pragma pack(push, 1)
struct TerrainPlacementRecord {
    ArrayView<float> heights;  // heightResolutionX * heightResolutionZ samples, rows along z
    ArrayView<WeightedPoint> points;
    SCATTER_CANDIDATE_VIEWS      // the fourteen, positions to placedFlags (read and written)
    int32_t heightResolutionX;  // samples per row
    int32_t heightResolutionZ;  // rows
    Float3 sampleSpacing;       // x and z used
    Float3 terrainSize;         // x and z used
    uint8_t unused288[4];
    float heightScale;
    uint8_t unused296[4];
    Float3 terrainPosition;  // lower corner; x, y and z used
    uint8_t layer;           // written to layers
};
#pragma pack(pop)
static_assert(offsetof(TerrainPlacementRecord, heights) == 0);
static_assert(offsetof(TerrainPlacementRecord, points) == 16);
SCATTER_ASSERT_CANDIDATE_OFFSETS(TerrainPlacementRecord, 32)
static_assert(offsetof(TerrainPlacementRecord, heightResolutionX) == 256);
static_assert(offsetof(TerrainPlacementRecord, heightResolutionZ) == 260);
static_assert(offsetof(TerrainPlacementRecord, sampleSpacing) == 264);
static_assert(offsetof(TerrainPlacementRecord, terrainSize) == 276);
static_assert(offsetof(TerrainPlacementRecord, unused288) == 288);
static_assert(offsetof(TerrainPlacementRecord, heightScale) == 292);
static_assert(offsetof(TerrainPlacementRecord, unused296) == 296);
static_assert(offsetof(TerrainPlacementRecord, terrainPosition) == 300);
static_assert(offsetof(TerrainPlacementRecord, layer) == 312);
static_assert(sizeof(TerrainPlacementRecord) == 313);

}  // namespace scatter
