// The surface step of the demo: points laid on a grid and dropped onto a generated height
// field, and the same ground as a mesh reached by the host's own ray cast.
#pragma once

#include "scatter_host/host.h"
#include "scatter_host/library.h"

namespace scatter::demo {

// GridPointsJob + TerrainPlacementJob over a Perlin height field on every worker, then
// PointHostRaysJob, the host's ray cast and HostHitCandidatesJob over the field as triangles;
// prints the counts and each step's time.
void surface_step(host::Host& host, const host::Library& library);

}  // namespace scatter::demo
