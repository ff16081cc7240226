// Shared shapes of the spawn rules' records: sampled curves and ground polygons. The ground
// records themselves (GroundRect, EdgeSegment, WeightedPoint) live in scatter/candidates.h.
#pragma once

#include "scatter/abi.h"

namespace scatter {

// N float32 samples of a function of t, nominally over [0, 1]; sample k stands for t = k / N.
// N is the view's length and may be 0 (the curve then reads as 0 everywhere).
using SampledCurve = ArrayView<float>;

// Ground vertices (x, z), closed implicitly (the last vertex joins the first); any winding.
// The view's length is the vertex count; fewer than three vertices contain nothing.
using GroundPolygon = ArrayView<Float2>;

}  // namespace scatter
