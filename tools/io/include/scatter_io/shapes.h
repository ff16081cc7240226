// Named areas and segment chains from a GeoJSON FeatureCollection. Each feature carries
// `properties.name`; a position [x, z(, ignored)] is in world x/z units.
//   Polygon            one area: its outer ring, which must be closed (last position equal to
//                      the first); the repeated closing vertex is dropped. Holes are refused.
//   MultiPolygon       one area per polygon, each under the feature's name (same rules).
//   LineString         one chain of at least two points.
//   MultiLineString    one chain per line string, each under the feature's name.
// Any other geometry, a feature without a name, a non-finite or non-numeric coordinate is
// refused with InputError naming the file and the JSON path (features[2].geometry...).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scatter/abi.h"

namespace scatter::io {

struct Area {
    std::string name;
    std::vector<Float2> outline;  // x, z; at least three vertices, not closed
};

struct Chain {
    std::string name;
    std::vector<Float2> points;  // x, z; at least two
};

struct Shapes {
    std::vector<Area> areas;    // in file order
    std::vector<Chain> chains;  // in file order

    // Every area (chain) of that name, in file order; empty if none.
    std::vector<const Area*> areas_named(std::string_view name) const;
    std::vector<const Chain*> chains_named(std::string_view name) const;
};

Shapes read_shapes(const std::filesystem::path& file);
Shapes parse_shapes(std::string_view text, const std::string& name);

}  // namespace scatter::io
