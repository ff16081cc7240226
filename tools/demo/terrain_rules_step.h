// The terrain rules of the candidate pass: a height rule, a slope rule and a map rule over a
// painted mask, on the candidates the pass has kept so far.
#pragma once

#include "demo.h"

namespace scatter::demo {

// Lays the candidates on a synthetic terrain (heights and normals of its own), then runs
// HeightRuleJob, SlopeRuleJob (curve mode) and MapRangeRejectJob, each with its time and the
// survivors after it.
void terrain_rules_step(host::Host& host, const host::Library& library, CandidatePass& candidates);

}  // namespace scatter::demo
