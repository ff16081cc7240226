// Ground shapes as the jobs take them: edge segments with every derived field filled.
#pragma once

#include <cstdint>
#include <vector>

#include "scatter/candidates.h"

namespace scatter::host {

// The segment from a to b (ground x, z): its centre, unit direction from a towards b and half
// length, computed in single precision in that order. A segment of length 0 is a point: its
// direction is (0, 0), so every nearest point on it is a (instead of a 0 / 0 direction).
EdgeSegment edge_segment(Float2 a, Float2 b, int32_t excluded = 0);

// The closed outline of a polygon: the segment from each vertex to the next, the last vertex
// joined to the first. Fewer than two vertices have no outline.
std::vector<EdgeSegment> outline(const std::vector<Float2>& polygon);

// An open chain of points (a road): the segment from each point to the next.
std::vector<EdgeSegment> chain(const std::vector<Float2>& points);

}  // namespace scatter::host
