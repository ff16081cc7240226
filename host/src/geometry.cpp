/*
 * Turns 2D points into edge segments with midpoint, unit direction and half length; outline closes
 * the ring while chain leaves it open, both through edge_segment.
 */
#include "scatter_host/geometry.h"

#include <cmath>

namespace scatter::host {

EdgeSegment edge_segment(Float2 a, Float2 b, int32_t excluded) {
    const float dx = b.x - a.x, dz = b.y - a.y;
    const float length = std::sqrt(dx * dx + dz * dz);
    // One reciprocal, multiplied in: the bits the pass files' shapes have always had.
    const float inverse = length > 0.0f ? 1.0f / length : 0.0f;
    // Coincident points give a zero direction, not a division by zero.
    const Float2 direction = {dx * inverse, dz * inverse};
    return {a, b, {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}, direction, length * 0.5f, excluded};
}

std::vector<EdgeSegment> outline(const std::vector<Float2>& polygon) {
    std::vector<EdgeSegment> edges;
    if (polygon.size() < 2) return edges;
    // The modulo joins last to first: three points make three edges.
    for (size_t k = 0; k < polygon.size(); ++k)
        edges.push_back(edge_segment(polygon[k], polygon[(k + 1) % polygon.size()]));
    return edges;
}

std::vector<EdgeSegment> chain(const std::vector<Float2>& points) {
    std::vector<EdgeSegment> segments;
    // Written as k + 1 so an empty input cannot wrap below zero.
    for (size_t k = 0; k + 1 < points.size(); ++k)
        segments.push_back(edge_segment(points[k], points[k + 1]));
    return segments;
}

}  // namespace scatter::host
