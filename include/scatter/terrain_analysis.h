// Terrain analysis: TerrainSampleJob, LayerWeightByTerrainJob.
#pragma once

#include "scatter/abi.h"
#include "scatter/rules.h"

namespace scatter {

// One grid cell's terrain: height (heightmap value times heightScale) and the angle between
// the terrain normal and straight up, in degrees (0 flat, 90 vertical).
struct TerrainSample {
    float height;
    float slopeDegrees;
};
static_assert(sizeof(TerrainSample) == 8);
static_assert(offsetof(TerrainSample, height) == 0 && offsetof(TerrainSample, slopeDegrees) == 4);

#pragma pack(push, 4)

// TerrainSampleJob (parallel over the grid cells): per cell, the triangle-interpolated height
// and the slope of the smoothed normal. The heightmap is heightmapWidth samples a row,
// heightmapHeight rows, every read clamped to it. A heightmap size below 1, or one larger than
// `heights`, writes nothing.
struct TerrainSampleRecord {
    ArrayView<TerrainSample> samples;  // output, one per grid cell
    ArrayView<float> heights;          // the heightmap, index x + z * heightmapWidth
    int32_t resolutionX;               // grid cells per row
    int32_t resolutionZ;               // grid rows
    int32_t heightmapWidth;
    int32_t heightmapHeight;
    Float3 sampleSpacing;  // x and z used
    uint8_t unread60[16];  // not read
    float heightScale;     // heightmap value to height
};
static_assert(offsetof(TerrainSampleRecord, samples) == 0);
static_assert(offsetof(TerrainSampleRecord, heights) == 16);
static_assert(offsetof(TerrainSampleRecord, resolutionX) == 32);
static_assert(offsetof(TerrainSampleRecord, resolutionZ) == 36);
static_assert(offsetof(TerrainSampleRecord, heightmapWidth) == 40);
static_assert(offsetof(TerrainSampleRecord, heightmapHeight) == 44);
static_assert(offsetof(TerrainSampleRecord, sampleSpacing) == 48);
static_assert(offsetof(TerrainSampleRecord, unread60) == 60);
static_assert(offsetof(TerrainSampleRecord, heightScale) == 76);
static_assert(sizeof(TerrainSampleRecord) == 80);

// LayerWeightByTerrainJob (parallel over the weight indices): writes the weights of layer
// layerIndex from each pixel's TerrainSample (slope and height curves), the host's Perlin
// noise and optionally a curvature factor over eight neighbours. Other layers' weights are
// not touched. A layerCount, mapRows or mapColumns below 1 writes nothing; a sample index
// past `samples` leaves that weight as it is; a curvature map size below 1, or one larger
// than curvatureHeights, skips the curvature step.
struct LayerWeightByTerrainRecord {
    ArrayView<float> weights;           // the layer weight map, one layer written
    uint8_t unread16[16];               // not read
    ArrayView<TerrainSample> samples;   // index col + row * mapRows
    ArrayView<float> curvatureHeights;  // index x + z * curvatureMapWidth
    SampledCurve heightCurve;           // over normalised height
    SampledCurve slopeCurve;            // over slope / 90
    int32_t mapRows;                    // also the samples' row stride and the x cell divisor
    int32_t mapColumns;                 // pixels per row; also the z cell divisor
    int32_t layerCount;                 // weights per pixel
    int32_t layerIndex;                 // the layer written
    uint8_t useNoise;                   // bit 0: multiply by Perlin noise
    uint8_t padding113[3];
    float noiseScale;      // noise input = world coordinate / noiseScale
    float strength;        // overall multiplier
    float noiseOffsetX;    // added to x before scaling
    float noiseOffsetZ;    // added to z before scaling
    uint8_t unread132[4];  // not read
    uint8_t invertNoise;   // nonzero: 1 - noise
    uint8_t padding137[3];
    float heightRange;   // divisor of the height parameter
    float heightOffset;  // added to the sample height
    float heightMin;     // subtracted from the sample height
    int32_t curvatureMapWidth;
    int32_t curvatureMapHeight;
    float curvatureSpacing;      // world distance between curvature samples
    float curvatureHeightScale;  // multiplier of the curvature samples
    uint8_t unread168[4];        // not read
    uint8_t selectConcave;       // nonzero: the concave measure
    uint8_t selectConvex;        // nonzero: the convex measure
    uint8_t averageNeighbours;   // nonzero: neighbours' mean, else their minimum
    uint8_t padding175;
    float curvatureRange;       // height difference giving a factor of 1
    float curvatureRadius;      // world radius of the neighbour ring
    int32_t multiplyCurvature;  // nonzero: multiply; 0: max-combine
    Float3 terrainSize;         // x and z used
    Float3 terrainPosition;     // x and z used
};
static_assert(offsetof(LayerWeightByTerrainRecord, weights) == 0);
static_assert(offsetof(LayerWeightByTerrainRecord, unread16) == 16);
static_assert(offsetof(LayerWeightByTerrainRecord, samples) == 32);
static_assert(offsetof(LayerWeightByTerrainRecord, curvatureHeights) == 48);
static_assert(offsetof(LayerWeightByTerrainRecord, heightCurve) == 64);
static_assert(offsetof(LayerWeightByTerrainRecord, slopeCurve) == 80);
static_assert(offsetof(LayerWeightByTerrainRecord, mapRows) == 96);
static_assert(offsetof(LayerWeightByTerrainRecord, mapColumns) == 100);
static_assert(offsetof(LayerWeightByTerrainRecord, layerCount) == 104);
static_assert(offsetof(LayerWeightByTerrainRecord, layerIndex) == 108);
static_assert(offsetof(LayerWeightByTerrainRecord, useNoise) == 112);
static_assert(offsetof(LayerWeightByTerrainRecord, padding113) == 113);
static_assert(offsetof(LayerWeightByTerrainRecord, noiseScale) == 116);
static_assert(offsetof(LayerWeightByTerrainRecord, strength) == 120);
static_assert(offsetof(LayerWeightByTerrainRecord, noiseOffsetX) == 124);
static_assert(offsetof(LayerWeightByTerrainRecord, noiseOffsetZ) == 128);
static_assert(offsetof(LayerWeightByTerrainRecord, unread132) == 132);
static_assert(offsetof(LayerWeightByTerrainRecord, invertNoise) == 136);
static_assert(offsetof(LayerWeightByTerrainRecord, padding137) == 137);
static_assert(offsetof(LayerWeightByTerrainRecord, heightRange) == 140);
static_assert(offsetof(LayerWeightByTerrainRecord, heightOffset) == 144);
static_assert(offsetof(LayerWeightByTerrainRecord, heightMin) == 148);
static_assert(offsetof(LayerWeightByTerrainRecord, curvatureMapWidth) == 152);
static_assert(offsetof(LayerWeightByTerrainRecord, curvatureMapHeight) == 156);
static_assert(offsetof(LayerWeightByTerrainRecord, curvatureSpacing) == 160);
static_assert(offsetof(LayerWeightByTerrainRecord, curvatureHeightScale) == 164);
static_assert(offsetof(LayerWeightByTerrainRecord, unread168) == 168);
static_assert(offsetof(LayerWeightByTerrainRecord, selectConcave) == 172);
static_assert(offsetof(LayerWeightByTerrainRecord, selectConvex) == 173);
static_assert(offsetof(LayerWeightByTerrainRecord, averageNeighbours) == 174);
static_assert(offsetof(LayerWeightByTerrainRecord, padding175) == 175);
static_assert(offsetof(LayerWeightByTerrainRecord, curvatureRange) == 176);
static_assert(offsetof(LayerWeightByTerrainRecord, curvatureRadius) == 180);
static_assert(offsetof(LayerWeightByTerrainRecord, multiplyCurvature) == 184);
static_assert(offsetof(LayerWeightByTerrainRecord, terrainSize) == 188);
static_assert(offsetof(LayerWeightByTerrainRecord, terrainPosition) == 200);
static_assert(sizeof(LayerWeightByTerrainRecord) == 212);

#pragma pack(pop)

}  // namespace scatter
