// Terrain grid and polygon stamps: PolygonMaskStampJob, PolygonWeightStampJob.
//
// The terrain grid: resolutionX x resolutionZ cells, row-major, over a terrain whose lower
// corner is terrainPosition and whose extent is terrainSize (x and z only). Cell i lies at
// row = floor(float(i) / float(resolutionX)) (single precision), col = i - row * resolutionX,
// and its ground point is its lower corner: (terrainPosition.x + col * terrainSize.x /
// resolutionX, terrainPosition.z + row * terrainSize.z / resolutionZ).
#pragma once

#include "scatter/abi.h"
#include "scatter/candidates.h"
#include "scatter/rules.h"

namespace scatter {

// This record ends in a byte, so it is packed to 1 byte: its size is the 129 bytes the job
// reads.
#pragma pack(push, 1)

// PolygonMaskStampJob (parallel over the grid cells): cells whose point lies in `bounds` and
// inside `polygon` are raised to at least 1; in the soft-edge band (edge distance below
// falloffDistance) add mode raises them to the falloff curve times noise instead. Never
// lowers a value.
struct PolygonMaskStampRecord {
    ArrayView<float> values;       // one value per cell, read and written in place
    GroundPolygon polygon;         // fewer than three vertices stamp nothing
    ArrayView<EdgeSegment> edges;  // soft-edge segments; excluded ones take no part
    SampledCurve falloffCurve;     // interpolated lookup over distance / falloffDistance
    int32_t resolutionX;           // cells per row
    int32_t resolutionZ;           // rows
    Float3 terrainSize;            // x and z used
    Float3 terrainPosition;        // x and z used
    uint8_t unread96[4];           // not read
    GroundRect bounds;             // only cells whose point lies here are considered
    uint8_t useNoise;              // multiply the edge value by the host's Perlin noise
    uint8_t padding117[3];
    float noiseScale;       // noise input = world coordinate / noiseScale
    float falloffDistance;  // width of the soft-edge band
    uint8_t addMode;        // the add rule in the band
};
static_assert(offsetof(PolygonMaskStampRecord, values) == 0);
static_assert(offsetof(PolygonMaskStampRecord, polygon) == 16);
static_assert(offsetof(PolygonMaskStampRecord, edges) == 32);
static_assert(offsetof(PolygonMaskStampRecord, falloffCurve) == 48);
static_assert(offsetof(PolygonMaskStampRecord, resolutionX) == 64);
static_assert(offsetof(PolygonMaskStampRecord, resolutionZ) == 68);
static_assert(offsetof(PolygonMaskStampRecord, terrainSize) == 72);
static_assert(offsetof(PolygonMaskStampRecord, terrainPosition) == 84);
static_assert(offsetof(PolygonMaskStampRecord, unread96) == 96);
static_assert(offsetof(PolygonMaskStampRecord, bounds) == 100);
static_assert(offsetof(PolygonMaskStampRecord, useNoise) == 116);
static_assert(offsetof(PolygonMaskStampRecord, padding117) == 117);
static_assert(offsetof(PolygonMaskStampRecord, noiseScale) == 120);
static_assert(offsetof(PolygonMaskStampRecord, falloffDistance) == 124);
static_assert(offsetof(PolygonMaskStampRecord, addMode) == 128);
static_assert(sizeof(PolygonMaskStampRecord) == 129);

#pragma pack(pop)

#pragma pack(push, 4)

// PolygonWeightStampJob (parallel over the points): points whose (x, z) lies in `bounds` and
// inside `polygon` have their weight raised towards 1 (add mode) or lowered towards 0 (erase
// mode), with a soft edge over `edges`; add mode also records the smallest edge distance.
struct PolygonWeightStampRecord {
    ArrayView<WeightedPoint> points;  // read and written in place
    SampledCurve addCurve;            // nearest lookup, add mode
    SampledCurve eraseCurve;          // nearest lookup, erase mode
    GroundPolygon polygon;            // three vertices or more stamp
    ArrayView<EdgeSegment> edges;     // soft-edge segments; excluded ones take no part
    uint8_t addMode;                  // add mode when nonzero, erase mode when 0
    uint8_t useNoise;                 // multiply the edge value by the host's Perlin noise
    uint8_t padding82[2];
    float noiseScale;       // noise input = world coordinate / noiseScale
    float falloffDistance;  // width of the soft-edge band
    GroundRect bounds;      // only points whose (x, z) lies here are considered
};
static_assert(offsetof(PolygonWeightStampRecord, points) == 0);
static_assert(offsetof(PolygonWeightStampRecord, addCurve) == 16);
static_assert(offsetof(PolygonWeightStampRecord, eraseCurve) == 32);
static_assert(offsetof(PolygonWeightStampRecord, polygon) == 48);
static_assert(offsetof(PolygonWeightStampRecord, edges) == 64);
static_assert(offsetof(PolygonWeightStampRecord, addMode) == 80);
static_assert(offsetof(PolygonWeightStampRecord, useNoise) == 81);
static_assert(offsetof(PolygonWeightStampRecord, padding82) == 82);
static_assert(offsetof(PolygonWeightStampRecord, noiseScale) == 84);
static_assert(offsetof(PolygonWeightStampRecord, falloffDistance) == 88);
static_assert(offsetof(PolygonWeightStampRecord, bounds) == 92);
static_assert(sizeof(PolygonWeightStampRecord) == 108);

#pragma pack(pop)

}  // namespace scatter
