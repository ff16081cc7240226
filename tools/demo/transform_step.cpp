// The transform rule step: the candidates stand on a rolling terrain, height
// 20 sin(x / 70) cos(z / 90), whose unit normals the step computes; TransformRuleJob gives each
// survivor a random yaw and a random size between 0.8 and 1.2, sinks it a little into the
// ground, then turns it onto the terrain normal (the host's LookRotation) with a random turn
// about it.
#include "transform_step.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "scatter/transform_rule.h"

namespace scatter::demo {

void transform_step(host::Host& host, const host::Library& library, CandidatePass& c) {
    const int32_t n = c.count;
    std::vector<Float3> terrainNormals(static_cast<size_t>(n));
    const Float3* p = c.positions.header().data;
    for (int32_t i = 0; i < n; ++i) {
        const float x = p[i].x, z = p[i].z;
        const float dx = 20.0f / 70.0f * std::cos(x / 70.0f) * std::cos(z / 90.0f);
        const float dz = -20.0f / 90.0f * std::sin(x / 70.0f) * std::sin(z / 90.0f);
        const float length = std::sqrt(dx * dx + 1.0f + dz * dz);
        terrainNormals[size_t(i)] = {-dx / length, 1.0f / length, -dz / length};
    }
    host::List<Float3> normals(host, terrainNormals);

    host::Schedule schedule;
    schedule.batch = 4096;
    std::printf("Transform rule over the survivors, %d workers\n", host.workers());
    std::printf("  %-40s %9s %11s\n", "TransformRuleJob", "ms", "survivors");
    const auto step = [&](const char* what, TransformRuleRecord record) {
        const double s = best_seconds(
            1, [&] { host.run_parallel(library, "TransformRuleJob", record, n, schedule); });
        std::printf("  %-40s %9.3f %11d\n", what, s * 1e3, c.survivors());
    };
    const auto record = [&](int32_t mode, float minScale, float maxScale, float minLift,
                            float maxLift) {
        return TransformRuleRecord{c.positions.ref(),
                                   c.randomCursor.ref(),
                                   c.rotations.ref(),
                                   c.scales.ref(),
                                   normals.ref(),
                                   c.rejected.ref(),
                                   host::view(c.randomTable),
                                   mode,
                                   minScale,
                                   maxScale,
                                   {0.0f, 0.0f, 0.0f},
                                   {0.0f, 0.0f, 0.0f},
                                   {1.0f, 1.0f, 1.0f},
                                   minLift,
                                   maxLift};
    };
    step("random yaw, scale 0.8 to 1.2, sink", record(kRandomYaw, 0.8f, 1.2f, -0.1f, 0.0f));
    step("align to the normal (host LookRotation)", record(kAlignToNormal, 1.0f, 1.0f, 0.0f, 0.0f));
    std::printf("\n");
}

}  // namespace scatter::demo
