// The map rules: MapRangeRejectJob, MapRangeMarkJob, MapScaleJob and MapPointWeightJob read
// the map through the tiled lookup, GridMapMarkJob through the grid lookup. Each reads one
// channel byte of the pixel under a candidate.
//
// The tiled lookup stretches one tile of the map over `area`, repeated `tiling` times, and
// picks the pixel by rounding to nearest: the last half pixel of every tile rounds up to the
// map's width (or height) and reads nothing, as does every point that lands off the map.
// Nothing is clamped or wrapped.
//
// A range is worked in blocks: a first loop turns positions into pixels in vector lanes (-1:
// no pixel); a second reads the pixels' bytes; the range rules then set their bytes in a
// third, which the compiler vectorises. Pixel offsets are formed in 64 bits, and a map of width or height below 1
// has no pixel at all, so no index computed from a NaN or huge coordinate or a bad size
// reaches outside the map.
#include <type_traits>

#include "rules/toolkit.h"
#include "runtime/job.h"
#include "scatter/map_rules.h"

namespace scatter::SCATTER_NS {
namespace {

// ---- Lookups one candidate at a time (the candidates after a block's last full vector) ------

// int(roundEven(x)) where that is a non-negative int32, else -1. The conversion the rules
// are written with turns NaN and values beyond int32 into the most negative int32, which no
// index test accepts; -1 stands for all of these and for the negative cells alike.
inline int32_t cell_of(float x) {
    const float r = round_even_lanes(x);
    const float safe = pick((r >= 0.0f) & (r < 2147483648.0f), r, -1.0f);
    return static_cast<int32_t>(safe);
}

// ---- The same lookups on a vector of candidates ----------------------------------------------
//
// simd::kLanes candidates at a time (4 in the baseline build, 8 in the wide one): every lane
// gives exactly what the scalar functions give, so vectors and the scalar tail agree on every
// column and row.
using simd::Floats;
using simd::Ints;
using simd::kLanes;
using simd::splat_int;

// int(roundEven(x)) by the rounding conversion, which rounds to nearest even as the scalar
// additions do, and gives INT32_MIN for NaN and beyond int32 as the truncating conversion of
// the rounded value would: the same cell, or a negative one where the scalar form gives -1.
inline Ints cell_of(Floats x) { return simd::round_to_int(x); }

// x and z of kLanes consecutive Float3, or of kLanes consecutive points (24 bytes each).
inline void load_xz(const Float3* p, Floats& x, Floats& z) {
    const simd::Float3s v = simd::load3(p);
    x = simd::x_of(v);
    z = simd::z_of(v);
}
inline void load_xz(const WeightedPoint* p, Floats& x, Floats& z) {
    static_assert(sizeof(WeightedPoint) == 6 * sizeof(float));
    simd::load_xz<6>(&p->position.x, x, z);
}

// A column or row with the index test applied without wrapping: the cell when
// 0 <= cell < size, else -1. A size below 1 accepts no cell.
inline int32_t on_map(int32_t cell, int32_t size) { return cell < size ? cell : -1; }

// What the tiled lookup computes once per work range.
struct Tiling {
    float left, bottom;    // the tile's corner, as its centre minus half its size
    float pixelX, pixelZ;  // ground size of one pixel
    float width, height;   // the map size as floats
    float tileX, tileZ;
    int32_t mapWidth, mapHeight;
};

inline Tiling tiling_of(const GroundRect& area, int32_t mapWidth, int32_t mapHeight,
                        Float2 tiling) {
    const float w = static_cast<float>(mapWidth);
    const float h = static_cast<float>(mapHeight);
    return {(area.minX + area.width * 0.5f) - area.width * 0.5f,
            (area.minZ + area.depth * 0.5f) - area.depth * 0.5f,
            area.width / w,
            area.depth / h,
            w,
            h,
            tiling.x,
            tiling.y,
            mapWidth,
            mapHeight};
}

// The column of a tiled coordinate: the fraction of the tile, times the map size, rounded.
inline int32_t tiled_cell(float u, float size) { return cell_of((u - simd::floor(u)) * size); }

// Pixel column and row of ground point (x, z); the column is -1 when the point has no pixel.
inline void tiled_pixel(const Tiling& t, float x, float z, int32_t& column, int32_t& row) {
    const float u = ((x - t.left) / t.pixelX) / t.width * t.tileX;
    const float v = ((z - t.bottom) / t.pixelZ) / t.height * t.tileZ;
    const int32_t c = on_map(tiled_cell(u, t.width), t.mapWidth);
    const int32_t r = on_map(tiled_cell(v, t.height), t.mapHeight);
    column = (r >= 0) ? c : -1;
    row = r;
}

// ---- Channel bytes --------------------------------------------------------------------------

// The byte of a pixel a channel selects: red 1, green 2, blue 3, alpha 0; -1 for any other
// channel, which reads nothing and gives 0.
inline int32_t channel_byte(int32_t channel) {
    return (channel >= 0 && channel <= 3) ? ((channel + 1) & 3) : -1;
}

// The map value of a byte b: b, or 256 - b inverted.
inline int32_t map_value(int32_t b, bool invert) { return invert ? 256 - b : b; }

// lo = int(roundEven(fraction * 256)), by truncation; NaN and beyond int32 give INT32_MIN.
inline int32_t threshold(float fraction) { return to_int32(round_even(fraction * 256.0f)); }

inline bool in_range(int32_t lo, int32_t value, int32_t hi) {
    return (lo <= value) & (value <= hi);
}

// The map scale factor: value / 256 * multiplier, in this order.
inline float map_factor(int32_t value, float multiplier) {
    return static_cast<float>(value) * 0.00390625f * multiplier;
}

// The selected byte of the pixels: the map's first pixel plus the channel's byte offset, with
// the map width; null when the channel reads no byte or the map has no pixel.
struct Bytes {
    const uint8_t* at;
    int32_t mapWidth;
    const MapPixel* pixels;  // the map itself
    int32_t shift;           // 8 x the byte's offset in a pixel, little-endian
    bool small;              // fewer than 2^31 pixels: a pixel index fits int32
};

inline Bytes bytes_of(const MapPixel* map, int32_t channel, int32_t mapWidth, int32_t mapHeight) {
    const int32_t b = channel_byte(channel);
    if (b < 0 || mapWidth < 1 || mapHeight < 1) return {nullptr, mapWidth, nullptr, 0, false};
    return {reinterpret_cast<const uint8_t*>(map) + b, mapWidth, map, 8 * b,
            int64_t(mapWidth) * mapHeight <= INT32_MAX};
}

// What the rules make of a byte, worked out once per job for all 256 bytes (the same
// arithmetic as per candidate, so the same bits): whether the range test hits, or the factor.
// Without a byte to read, entry 0 is the value of every candidate on the map.
struct HitTable {
    uint8_t hit[256];
};
inline void hit_table(HitTable& t, int32_t lo, int32_t hi, bool invert) {
    for (int32_t b = 0; b < 256; ++b) t.hit[b] = in_range(lo, map_value(b, invert), hi);
}
struct FactorTable {
    float factor[256];
};
inline void factor_table(FactorTable& t, float multiplier, bool invert) {
    for (int32_t b = 0; b < 256; ++b) t.factor[b] = map_factor(map_value(b, invert), multiplier);
}

// 1 when `hit` (0 or 1) is 1, else the byte as it was: a rejected byte or a mark.
inline uint8_t set_if(uint8_t byte, uint8_t hit) {
    return uint8_t((byte & uint8_t(hit - 1u)) | hit);
}

// tiled_pixel on kLanes points.
inline void tiled_cells(const Tiling& t, Floats x, Floats z, Ints& column, Ints& row) {
    const Floats u = ((x - t.left) / t.pixelX) / t.width * t.tileX;
    const Floats v = ((z - t.bottom) / t.pixelZ) / t.height * t.tileZ;
    const Ints c = cell_of((u - simd::floor(u)) * t.width);
    const Ints r = cell_of((v - simd::floor(v)) * t.height);
    const Ints on = (c < t.mapWidth) & (r < t.mapHeight) & (c >= 0) & (r >= 0);
    column = on ? c : splat_int(-1);
    row = r;
}

// The pixel of each lane: with kSmall (fewer than 2^31 pixels) its index r * width + c in
// `columns`, else its column there and its row in `rows`; -1 in `columns` for no pixel.
template <bool kSmall>
inline void store_cells(Ints column, Ints row, int32_t mapWidth, int32_t* columns, int32_t* rows) {
    if constexpr (kSmall) {
        using simd::Uints;
        const Ints pixel = (Ints)((Uints)row * uint32_t(mapWidth) + (Uints)column);
        const Ints index = column >= 0 ? pixel : splat_int(-1);
        __builtin_memcpy(columns, &index, sizeof(index));
    } else {
        __builtin_memcpy(columns, &column, sizeof(column));
        __builtin_memcpy(rows, &row, sizeof(row));
    }
}
template <bool kSmall>
inline void store_cell(int32_t column, int32_t row, int32_t mapWidth, int32_t* columns,
                       int32_t* rows) {
    if constexpr (kSmall) {
        *columns = column >= 0 ? row * mapWidth + column : -1;
    } else {
        *columns = column;
        *rows = row;
    }
}

// The selected byte of a candidate's pixel (k in the block), when it has one. Without one
// pixel 0 is read, which every map with a pixel holds, and the byte is not used.
template <bool kSmall>
inline uint8_t byte_of(const Bytes& m, const int32_t* columns, const int32_t* rows, int32_t k) {
    const int32_t c = columns[k];
    if constexpr (kSmall) {
        return m.at[int64_t(c >= 0 ? c : 0) * 4];
    } else {
        const int64_t pixel = c >= 0 ? int64_t(rows[k]) * m.mapWidth + c : 0;
        return m.at[pixel * 4];
    }
}

// The cells of n candidate positions through the tiled lookup: kLanes at a time, the rest
// one by one.
template <bool kSmall, class Point>
inline void tiled_block(const Tiling& t, const Point* __restrict points, int32_t n,
                        int32_t* __restrict columns, int32_t* __restrict rows) {
    int32_t k = 0;
    for (; n - k >= kLanes; k += kLanes) {
        Floats x, z;
        load_xz(points + k, x, z);
        Ints column, row;
        tiled_cells(t, x, z, column, row);
        store_cells<kSmall>(column, row, t.mapWidth, columns + k, rows + k);
    }
    for (; k < n; ++k) {
        const Float3& p = position_of(points[k]);
        int32_t column, row;
        tiled_pixel(t, p.x, p.z, column, row);
        store_cell<kSmall>(column, row, t.mapWidth, columns + k, rows + k);
    }
}

// ---- The rules' block loops -----------------------------------------------------------------

// A hit sets the byte to 1 where the candidate is alive; `rejected` is only tested (for the
// reject rule it is the target itself).
inline void set_hits(const uint8_t* hits, const uint8_t* rejected, uint8_t* target, int32_t n) {
    for (int32_t k = 0; k < n; ++k)
        target[k] = set_if(target[k], hits[k] & uint8_t(rejected[k] != 1));
}

// MapRangeRejectJob and MapRangeMarkJob: `target` is rejected, or marks.
template <bool kSmall>
inline void range_rule(const Tiling t, const Bytes m, const HitTable& table,
                       const Float3* __restrict positions, const uint8_t* rejected, uint8_t* target,
                       int32_t begin, int32_t end) {
    int32_t columns[kBlock], rows[kBlock];
    uint8_t hits[kBlock];
    for_each_block(begin, end, [&](int32_t i, int32_t n) {
        tiled_block<kSmall>(t, positions + i, n, columns, rows);
        for (int32_t k = 0; k < n; ++k) {
            const uint8_t value =
                m.at ? table.hit[byte_of<kSmall>(m, columns, rows, k)] : table.hit[0];
            hits[k] = value & uint8_t(columns[k] >= 0);
        }
        set_hits(hits, rejected + i, target + i, n);
    });
}

template <bool kSmall>
inline void map_scale(const Tiling t, const Bytes m, const FactorTable& table,
                      const Float3* __restrict positions, const uint8_t* __restrict rejected,
                      Float3* __restrict scales, int32_t begin, int32_t end) {
    int32_t columns[kBlock], rows[kBlock];
    for_each_block(begin, end, [&](int32_t i, int32_t n) {
        tiled_block<kSmall>(t, positions + i, n, columns, rows);
        for (int32_t k = 0; k < n; ++k) {
            const bool hit = (columns[k] >= 0) & is_alive(rejected[i + k]);
            const float f =
                m.at ? table.factor[byte_of<kSmall>(m, columns, rows, k)] : table.factor[0];
            // The stored component is the first operand: a NaN scale stays that NaN.
            const Float3 s = scales[i + k];
            scales[i + k] = {pick(hit, mul(s.x, f), s.x), pick(hit, mul(s.y, f), s.y),
                             pick(hit, mul(s.z, f), s.z)};
        }
    });
}

template <bool kSmall>
inline void map_point_weight(const Tiling t, const Bytes m, const FactorTable& table,
                             WeightedPoint* __restrict points, int32_t begin, int32_t end) {
    int32_t columns[kBlock], rows[kBlock];
    for_each_block(begin, end, [&](int32_t i, int32_t n) {
        tiled_block<kSmall>(t, points + i, n, columns, rows);
        for (int32_t k = 0; k < n; ++k) {
            const float f =
                m.at ? table.factor[byte_of<kSmall>(m, columns, rows, k)] : table.factor[0];
            const float w = points[i + k].weight;
            points[i + k].weight = pick(columns[k] >= 0, mul(w, f), w);
        }
    });
}

// The grid lookup's cells of n positions: kLanes at a time, the rest one by one.
struct Grid {
    float originX, originZ, cellX, cellZ;
    int32_t mapWidth, mapHeight;
};

template <bool kSmall>
inline void grid_block(const Grid g, const Float3* __restrict positions, int32_t n,
                       int32_t* __restrict columns, int32_t* __restrict rows) {
    int32_t k = 0;
    for (; n - k >= kLanes; k += kLanes) {
        Floats x, z;
        load_xz(positions + k, x, z);
        const Ints c = cell_of((x - g.originX) / g.cellX);
        const Ints r = cell_of((z - g.originZ) / g.cellZ);
        const Ints on = (c < g.mapWidth) & (r < g.mapHeight) & (c >= 0) & (r >= 0);
        store_cells<kSmall>(on ? c : splat_int(-1), r, g.mapWidth, columns + k, rows + k);
    }
    for (; k < n; ++k) {
        const Float3 p = positions[k];
        const int32_t c = on_map(cell_of((p.x - g.originX) / g.cellX), g.mapWidth);
        const int32_t r = on_map(cell_of((p.z - g.originZ) / g.cellZ), g.mapHeight);
        store_cell<kSmall>(r >= 0 ? c : -1, r, g.mapWidth, columns + k, rows + k);
    }
}

template <bool kSmall>
inline void grid_map_mark(const Grid g, const Bytes m, const HitTable& table, uint8_t outside,
                          const uint8_t* __restrict rejected, uint8_t* __restrict marks,
                          const Float3* __restrict positions, int32_t begin, int32_t end) {
    int32_t columns[kBlock], rows[kBlock];
    uint8_t hits[kBlock];
    for_each_block(begin, end, [&](int32_t i, int32_t n) {
        grid_block<kSmall>(g, positions + i, n, columns, rows);
        for (int32_t k = 0; k < n; ++k) {
            const uint8_t on =
                m.at ? table.hit[byte_of<kSmall>(m, columns, rows, k)] : table.hit[0];
            hits[k] = columns[k] >= 0 ? on : outside;
        }
        set_hits(hits, rejected + i, marks + i, n);
    });
}

// The tiled rules' common part: nothing at all with a map of width or height below 1 (no point
// is on it); otherwise the lookup and the byte selection worked out once, and every range
// handed to per_range(small, t, m, begin, end), with `small` (fewer than 2^31 pixels) as a
// type chosen once. Forced inline, so that each rule's block loop stays inlined in its job.
template <class Record, class PerRange>
[[gnu::always_inline]] inline void tiled_rule(const Record& job, void* rangeBlock,
                                              int32_t jobIndex, PerRange&& per_range) {
    if (job.mapWidth < 1 || job.mapHeight < 1)
        return for_each_range(rangeBlock, jobIndex, [](int32_t, int32_t) {});
    const Tiling t = tiling_of(job.area, job.mapWidth, job.mapHeight, job.tiling);
    const Bytes m = bytes_of(job.map.data, job.channel, job.mapWidth, job.mapHeight);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        if (m.small)
            per_range(std::true_type{}, t, m, begin, end);
        else
            per_range(std::false_type{}, t, m, begin, end);
    });
}

}  // namespace

void MapRangeRejectJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<MapRangeRejectRecord>(record);
    HitTable table;
    hit_table(table, threshold(job.minValue), threshold(job.maxValue), job.invert != 0);
    const Float3* positions = job.positions.list->data;
    uint8_t* rejected = job.rejected.list->data;
    tiled_rule(job, rangeBlock, jobIndex, [&](auto small, const Tiling& t, const Bytes& m,
                                              int32_t begin, int32_t end) {
        range_rule<small()>(t, m, table, positions, rejected, rejected, begin, end);
    });
}

void MapRangeMarkJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<MapRangeMarkRecord>(record);
    HitTable table;
    hit_table(table, threshold(job.minValue), threshold(job.maxValue), job.invert != 0);
    const Float3* positions = job.positions.list->data;
    const uint8_t* rejected = job.rejected.list->data;
    uint8_t* marks = job.marks.list->data;
    tiled_rule(job, rangeBlock, jobIndex, [&](auto small, const Tiling& t, const Bytes& m,
                                              int32_t begin, int32_t end) {
        range_rule<small()>(t, m, table, positions, rejected, marks, begin, end);
    });
}

void MapScaleJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<MapScaleRecord>(record);
    FactorTable table;
    factor_table(table, job.multiplier, job.invert != 0);
    const Float3* positions = job.positions.list->data;
    const uint8_t* rejected = job.rejected.list->data;
    Float3* scales = job.scales.list->data;
    tiled_rule(job, rangeBlock, jobIndex, [&](auto small, const Tiling& t, const Bytes& m,
                                              int32_t begin, int32_t end) {
        map_scale<small()>(t, m, table, positions, rejected, scales, begin, end);
    });
}

void MapPointWeightJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<MapPointWeightRecord>(record);
    FactorTable table;
    factor_table(table, job.multiplier, job.invert != 0);
    WeightedPoint* points = job.points.list->data;
    tiled_rule(job, rangeBlock, jobIndex, [&](auto small, const Tiling& t, const Bytes& m,
                                              int32_t begin, int32_t end) {
        map_point_weight<small()>(t, m, table, points, begin, end);
    });
}

void GridMapMarkJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<GridMapMarkRecord>(record);
    // A map of width or height below 1 puts every point off the grid, and nothing is read.
    const Grid g{job.gridOrigin.x, job.gridOrigin.z, job.cellSize.x,
                 job.cellSize.y,   job.mapWidth,     job.mapHeight};
    const Bytes m = bytes_of(job.map.data, job.channel, job.mapWidth, job.mapHeight);
    HitTable table;
    hit_table(table, threshold(job.minValue), threshold(job.maxValue), false);
    const uint8_t outside = job.markOutside != 0;
    const uint8_t* rejected = job.rejected.list->data;
    uint8_t* marks = job.marks.list->data;
    const Float3* positions = job.positions.list->data;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        if (m.small)
            grid_map_mark<true>(g, m, table, outside, rejected, marks, positions, begin, end);
        else
            grid_map_mark<false>(g, m, table, outside, rejected, marks, positions, begin, end);
    });
}

}  // namespace scatter::SCATTER_NS
