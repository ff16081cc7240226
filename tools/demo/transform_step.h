// The transform rule step of the demo's candidate pass.
#pragma once

#include "demo.h"

namespace scatter::demo {

// TransformRuleJob over the survivors of the candidate pass, on normals of a rolling terrain:
// a random yaw with a scale range, then the alignment to the normal with its random turn
// about it, each with its time and the survivors (the rule rejects nothing).
void transform_step(host::Host& host, const host::Library& library, CandidatePass& candidates);

}  // namespace scatter::demo
