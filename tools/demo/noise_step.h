// The noise rules of the demo's candidate pass.
#pragma once

#include "demo.h"

namespace scatter::demo {

// A noise scale and a noisy area reject over the pass's candidates, each with its time and
// the survivors after it.
void noise_step(host::Host& host, const host::Library& library, CandidatePass& candidates);

}  // namespace scatter::demo
