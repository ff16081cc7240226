// Job records of the height and slope rules: HeightRuleJob, SlopeRuleJob and
// RelativeHeightRuleJob judge a candidate by the terrain under it and only reject.
#pragma once

#include "scatter/abi.h"
#include "scatter/rules.h"

namespace scatter {

// The records end in 4-byte fields and are packed to 4 bytes, so their size is exactly the
// bytes the host must provide.
#pragma pack(push, 4)

// HeightRuleJob (parallel): with useCurve clear, rejects candidates whose y lies outside
// [minHeight, maxHeight] (NaN survives); with it set, rejects unless the curve at
// (y - minHeight) / heightRange is above the candidate's draw, and advances its cursor by one.
struct HeightRuleRecord {
    ListRef<uint8_t> rejected;  // read and written
    ListRef<Float3> positions;  // y is the height tested
    ListRef<int32_t> randomCursor;
    float minHeight;
    float maxHeight;
    SampledCurve heightCurve;  // nearest-sample lookup; empty reads as 0
    ArrayView<float> randomTable;
    uint8_t useCurve;
    uint8_t pad0[3];
    float heightRange;
};
static_assert(offsetof(HeightRuleRecord, rejected) == 0);
static_assert(offsetof(HeightRuleRecord, positions) == 16);
static_assert(offsetof(HeightRuleRecord, randomCursor) == 32);
static_assert(offsetof(HeightRuleRecord, minHeight) == 48);
static_assert(offsetof(HeightRuleRecord, maxHeight) == 52);
static_assert(offsetof(HeightRuleRecord, heightCurve) == 56);
static_assert(offsetof(HeightRuleRecord, randomTable) == 72);
static_assert(offsetof(HeightRuleRecord, useCurve) == 88);
static_assert(offsetof(HeightRuleRecord, heightRange) == 92);
static_assert(sizeof(HeightRuleRecord) == 96);

// SlopeRuleJob (parallel): the slope of a normal is the arc cosine of its dot product with
// up, in degrees. With useCurve clear, rejects slopes outside [minSlope, maxSlope] (NaN
// survives); with it set, rejects unless the curve at slope / 90 is above the draw, and
// advances the cursor by one.
struct SlopeRuleRecord {
    ListRef<uint8_t> rejected;  // read and written
    ListRef<Float3> normals;
    ListRef<int32_t> randomCursor;
    SampledCurve slopeCurve;  // over slope / 90 degrees
    ArrayView<float> randomTable;
    uint8_t useCurve;
    uint8_t pad0[3];
    float minSlope;  // degrees
    float maxSlope;  // degrees
};
static_assert(offsetof(SlopeRuleRecord, rejected) == 0);
static_assert(offsetof(SlopeRuleRecord, normals) == 16);
static_assert(offsetof(SlopeRuleRecord, randomCursor) == 32);
static_assert(offsetof(SlopeRuleRecord, slopeCurve) == 48);
static_assert(offsetof(SlopeRuleRecord, randomTable) == 64);
static_assert(offsetof(SlopeRuleRecord, useCurve) == 80);
static_assert(offsetof(SlopeRuleRecord, minSlope) == 84);
static_assert(offsetof(SlopeRuleRecord, maxSlope) == 88);
static_assert(sizeof(SlopeRuleRecord) == 92);

// RelativeHeightRuleJob (parallel): compares the grid height under a candidate (plus
// heightOffset) with the mean or the lowest of the eight samples on a square ring k cells
// around it, k = roundEven(sampleDistance / heightmapScale.x); rejects the candidates above
// (below or level with `invert` set). Cells beyond the grid are clamped to its border.
struct RelativeHeightRuleRecord {
    ListRef<uint8_t> rejected;  // read and written
    ListRef<Float3> positions;  // x and z locate the candidate on the grid
    ArrayView<float> heights;   // resolutionZ rows of resolutionX samples
    float sampleDistance;       // world units along x
    float heightOffset;
    uint8_t invert;
    uint8_t useAverage;  // mean of the ring when set, its NaN-aware minimum when clear
    uint8_t pad0[2];
    int32_t resolutionX;
    int32_t resolutionZ;
    Float3 heightmapScale;   // x: spacing along x, y: height scale, z: spacing along z
    uint8_t unused[12];      // not read
    Float3 terrainPosition;  // world position of sample (0, 0); y is not read
};
static_assert(offsetof(RelativeHeightRuleRecord, rejected) == 0);
static_assert(offsetof(RelativeHeightRuleRecord, positions) == 16);
static_assert(offsetof(RelativeHeightRuleRecord, heights) == 32);
static_assert(offsetof(RelativeHeightRuleRecord, sampleDistance) == 48);
static_assert(offsetof(RelativeHeightRuleRecord, heightOffset) == 52);
static_assert(offsetof(RelativeHeightRuleRecord, invert) == 56);
static_assert(offsetof(RelativeHeightRuleRecord, useAverage) == 57);
static_assert(offsetof(RelativeHeightRuleRecord, resolutionX) == 60);
static_assert(offsetof(RelativeHeightRuleRecord, resolutionZ) == 64);
static_assert(offsetof(RelativeHeightRuleRecord, heightmapScale) == 68);
static_assert(offsetof(RelativeHeightRuleRecord, unused) == 80);
static_assert(offsetof(RelativeHeightRuleRecord, terrainPosition) == 92);
static_assert(sizeof(RelativeHeightRuleRecord) == 104);

#pragma pack(pop)

}  // namespace scatter
