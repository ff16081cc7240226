// Job records of the map and layer rules. A map is mapWidth x mapHeight pixels of 4 bytes
// (alpha, red, green, blue), row after row; a rule reads one channel byte of the pixel under a
// candidate and rejects, marks or scales it. The tiled rules stretch the map over a ground
// rectangle with repetition, the grid rule lays its pixels as cells from an origin. The layer
// rules test a candidate's terrain layer index against eight flags.
#pragma once

#include "scatter/abi.h"
#include "scatter/candidates.h"

namespace scatter {

// One pixel of a map, in memory order.
struct MapPixel {
    uint8_t alpha, red, green, blue;
};
static_assert(sizeof(MapPixel) == 4);
static_assert(offsetof(MapPixel, alpha) == 0 && offsetof(MapPixel, red) == 1);
static_assert(offsetof(MapPixel, green) == 2 && offsetof(MapPixel, blue) == 3);

// channel: 0 red (byte 1), 1 green (byte 2), 2 blue (byte 3), 3 alpha (byte 0); any other
// value reads no byte and gives the value 0. invert (nonzero): the value is 256 - byte.
// minValue and maxValue are fractions, turned once into integer thresholds
// roundEven(x * 256); the range test includes both ends.

// The records end in 4-byte fields and are packed to 4 bytes, so their size is exactly the
// bytes the host must provide.
#pragma pack(push, 4)

// MapRangeRejectJob (parallel): rejects candidates whose tiled map value lies in the range.
struct MapRangeRejectRecord {
    ListRef<Float3> positions;
    ListRef<uint8_t> rejected;  // read and written
    ArrayView<MapPixel> map;    // only the pointer is read
    uint8_t invert;
    uint8_t pad0[3];
    int32_t channel;
    int32_t mapWidth;
    int32_t mapHeight;
    GroundRect area;  // the ground covered by one tile of the map
    float minValue;
    float maxValue;
    Float2 tiling;  // repetitions of the map across `area` in x and z
};
static_assert(offsetof(MapRangeRejectRecord, positions) == 0);
static_assert(offsetof(MapRangeRejectRecord, rejected) == 16);
static_assert(offsetof(MapRangeRejectRecord, map) == 32);
static_assert(offsetof(MapRangeRejectRecord, invert) == 48);
static_assert(offsetof(MapRangeRejectRecord, channel) == 52);
static_assert(offsetof(MapRangeRejectRecord, mapWidth) == 56);
static_assert(offsetof(MapRangeRejectRecord, mapHeight) == 60);
static_assert(offsetof(MapRangeRejectRecord, area) == 64);
static_assert(offsetof(MapRangeRejectRecord, minValue) == 80);
static_assert(offsetof(MapRangeRejectRecord, maxValue) == 84);
static_assert(offsetof(MapRangeRejectRecord, tiling) == 88);
static_assert(sizeof(MapRangeRejectRecord) == 96);

// MapRangeMarkJob (parallel): marks candidates whose tiled map value lies in the range.
struct MapRangeMarkRecord {
    ListRef<Float3> positions;
    ListRef<uint8_t> marks;     // set to 1 on a hit
    ListRef<uint8_t> rejected;  // read only
    ArrayView<MapPixel> map;
    uint8_t invert;
    uint8_t pad0[3];
    int32_t channel;
    int32_t mapWidth;
    int32_t mapHeight;
    GroundRect area;
    float minValue;
    float maxValue;
    Float2 tiling;
};
static_assert(offsetof(MapRangeMarkRecord, positions) == 0);
static_assert(offsetof(MapRangeMarkRecord, marks) == 16);
static_assert(offsetof(MapRangeMarkRecord, rejected) == 32);
static_assert(offsetof(MapRangeMarkRecord, map) == 48);
static_assert(offsetof(MapRangeMarkRecord, invert) == 64);
static_assert(offsetof(MapRangeMarkRecord, channel) == 68);
static_assert(offsetof(MapRangeMarkRecord, mapWidth) == 72);
static_assert(offsetof(MapRangeMarkRecord, mapHeight) == 76);
static_assert(offsetof(MapRangeMarkRecord, area) == 80);
static_assert(offsetof(MapRangeMarkRecord, minValue) == 96);
static_assert(offsetof(MapRangeMarkRecord, maxValue) == 100);
static_assert(offsetof(MapRangeMarkRecord, tiling) == 104);
static_assert(sizeof(MapRangeMarkRecord) == 112);

// MapScaleJob (parallel): multiplies the scales of candidates on the map by
// value / 256 * multiplier.
struct MapScaleRecord {
    ListRef<Float3> positions;
    ListRef<uint8_t> rejected;  // read only
    ListRef<Float3> scales;     // multiplied in place
    ArrayView<MapPixel> map;
    uint8_t invert;
    uint8_t pad0[3];
    int32_t channel;
    int32_t mapWidth;
    int32_t mapHeight;
    GroundRect area;
    float multiplier;
    Float2 tiling;
};
static_assert(offsetof(MapScaleRecord, positions) == 0);
static_assert(offsetof(MapScaleRecord, rejected) == 16);
static_assert(offsetof(MapScaleRecord, scales) == 32);
static_assert(offsetof(MapScaleRecord, map) == 48);
static_assert(offsetof(MapScaleRecord, invert) == 64);
static_assert(offsetof(MapScaleRecord, channel) == 68);
static_assert(offsetof(MapScaleRecord, mapWidth) == 72);
static_assert(offsetof(MapScaleRecord, mapHeight) == 76);
static_assert(offsetof(MapScaleRecord, area) == 80);
static_assert(offsetof(MapScaleRecord, multiplier) == 96);
static_assert(offsetof(MapScaleRecord, tiling) == 100);
static_assert(sizeof(MapScaleRecord) == 108);

// MapPointWeightJob (parallel over the points): multiplies the weight of every point on the
// map by value / 256 * multiplier, whatever the weight (dropped points included).
struct MapPointWeightRecord {
    ListRef<WeightedPoint> points;  // weight multiplied in place
    ArrayView<MapPixel> map;
    uint8_t invert;
    uint8_t pad0[3];
    int32_t channel;
    int32_t mapWidth;
    int32_t mapHeight;
    GroundRect area;
    float multiplier;
    Float2 tiling;
};
static_assert(offsetof(MapPointWeightRecord, points) == 0);
static_assert(offsetof(MapPointWeightRecord, map) == 16);
static_assert(offsetof(MapPointWeightRecord, invert) == 32);
static_assert(offsetof(MapPointWeightRecord, channel) == 36);
static_assert(offsetof(MapPointWeightRecord, mapWidth) == 40);
static_assert(offsetof(MapPointWeightRecord, mapHeight) == 44);
static_assert(offsetof(MapPointWeightRecord, area) == 48);
static_assert(offsetof(MapPointWeightRecord, multiplier) == 64);
static_assert(offsetof(MapPointWeightRecord, tiling) == 68);
static_assert(sizeof(MapPointWeightRecord) == 76);

#pragma pack(pop)

// This record ends in a byte, so it is packed to 1 byte: its size is the 105 bytes the job
// reads.
#pragma pack(push, 1)

// GridMapMarkJob (parallel): the map's pixels are cells of cellSize from the centre of pixel
// (0, 0) at gridOrigin; marks candidates whose cell's channel byte (never inverted) lies in
// the range, and those off the grid when markOutside is set.
struct GridMapMarkRecord {
    ListRef<uint8_t> rejected;  // read only
    ListRef<uint8_t> marks;     // set to 1 on a hit
    ListRef<Float3> positions;
    ArrayView<MapPixel> map;
    float minValue;
    float maxValue;
    int32_t channel;
    int32_t mapWidth;   // cells along x
    int32_t mapHeight;  // cells along z
    Float3 gridOrigin;  // y does not take part
    Float2 cellSize;    // x and z
    uint8_t markOutside;
};
static_assert(offsetof(GridMapMarkRecord, rejected) == 0);
static_assert(offsetof(GridMapMarkRecord, marks) == 16);
static_assert(offsetof(GridMapMarkRecord, positions) == 32);
static_assert(offsetof(GridMapMarkRecord, map) == 48);
static_assert(offsetof(GridMapMarkRecord, minValue) == 64);
static_assert(offsetof(GridMapMarkRecord, maxValue) == 68);
static_assert(offsetof(GridMapMarkRecord, channel) == 72);
static_assert(offsetof(GridMapMarkRecord, mapWidth) == 76);
static_assert(offsetof(GridMapMarkRecord, mapHeight) == 80);
static_assert(offsetof(GridMapMarkRecord, gridOrigin) == 84);
static_assert(offsetof(GridMapMarkRecord, cellSize) == 96);
static_assert(offsetof(GridMapMarkRecord, markOutside) == 104);
static_assert(sizeof(GridMapMarkRecord) == 105);

// LayerExcludeJob and LayerIncludeJob (parallel): layerFlags[k] belongs to layer k; only bit 0
// of a flag is tested. Exclude rejects candidates whose layer (0..7) is flagged; include
// rejects those whose layer is not flagged or is above 7.
struct LayerRuleRecord {
    ListRef<uint8_t> layers;    // per-candidate terrain layer index
    ListRef<uint8_t> rejected;  // read and written
    uint8_t layerFlags[8];
};
static_assert(offsetof(LayerRuleRecord, layers) == 0);
static_assert(offsetof(LayerRuleRecord, rejected) == 16);
static_assert(offsetof(LayerRuleRecord, layerFlags) == 32);
static_assert(sizeof(LayerRuleRecord) == 40);

using LayerExcludeRecord = LayerRuleRecord;
using LayerIncludeRecord = LayerRuleRecord;

#pragma pack(pop)

}  // namespace scatter
