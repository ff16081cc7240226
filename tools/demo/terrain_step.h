// The terrain editing step of the demo.
#pragma once

#include "scatter_host/host.h"
#include "scatter_host/library.h"

namespace scatter::demo {

// Stamps a lake outline into a 2048 x 2048 terrain mask and into a texture weight map,
// normalises the map, samples the terrain and weights two layers by height and slope,
// printing each job's time.
void terrain_step(host::Host& host, const host::Library& library);

}  // namespace scatter::demo
