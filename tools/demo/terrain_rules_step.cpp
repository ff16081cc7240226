// The terrain rules of the candidate pass. The candidates lie on a flat plane; this step gives
// them a rolling terrain of its own (a height and a unit normal per candidate, in lists of
// their own, so the other steps see the plane they expect) and paints a mask of two roads
// and a pond over the plane. Then: keep heights within a band, thin steep ground by a slope
// curve against each candidate's draw, and clear the painted ground.
#include "terrain_rules_step.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "scatter/height_rules.h"
#include "scatter/map_rules.h"

namespace scatter::demo {

namespace {

constexpr float kSide = 1000.0f;  // the candidate plane is [0, kSide) x [0, kSide)
constexpr int32_t kMaskSide = 512;

// The terrain's height and its gradient along x and z.
float terrain_height(float x, float z) {
    return 40.0f * std::sin(x / 90.0f) * std::cos(z / 70.0f) +
           15.0f * std::sin(x / 31.0f + z / 43.0f);
}
Float3 terrain_normal(float x, float z) {
    const float dx = 40.0f / 90.0f * std::cos(x / 90.0f) * std::cos(z / 70.0f) +
                     15.0f / 31.0f * std::cos(x / 31.0f + z / 43.0f);
    const float dz = -40.0f / 70.0f * std::sin(x / 90.0f) * std::sin(z / 70.0f) +
                     15.0f / 43.0f * std::cos(x / 31.0f + z / 43.0f);
    const float length = std::sqrt(dx * dx + 1.0f + dz * dz);
    return {-dx / length, 1.0f / length, -dz / length};
}

// Red 255 on two roads (8 pixels wide) and a round pond, 0 elsewhere.
std::vector<MapPixel> painted_mask() {
    std::vector<MapPixel> mask(size_t(kMaskSide) * kMaskSide, MapPixel{255, 0, 0, 0});
    for (int32_t r = 0; r < kMaskSide; ++r) {
        for (int32_t c = 0; c < kMaskSide; ++c) {
            const float u = float(c) / kMaskSide, v = float(r) / kMaskSide;
            const bool road =
                std::fabs(v - (0.2f + 0.5f * u)) < 0.008f || std::fabs(u - 0.7f) < 0.008f;
            const bool pond = (u - 0.3f) * (u - 0.3f) + (v - 0.75f) * (v - 0.75f) < 0.01f;
            if (road || pond) mask[size_t(r) * kMaskSide + size_t(c)].red = 255;
        }
    }
    return mask;
}

}  // namespace

void terrain_rules_step(host::Host& host, const host::Library& library, CandidatePass& c) {
    const int32_t n = c.count;
    const std::vector<Float3> flat = c.positions.to_vector();
    std::vector<Float3> grounded(flat.size()), normal(flat.size());
    for (size_t i = 0; i < flat.size(); ++i) {
        grounded[i] = {flat[i].x, terrain_height(flat[i].x, flat[i].z), flat[i].z};
        normal[i] = terrain_normal(flat[i].x, flat[i].z);
    }
    host::List<Float3> positions(host, grounded), normals(host, normal);
    std::vector<MapPixel> mask = painted_mask();

    host::Schedule schedule;
    schedule.batch = 4096;
    std::printf("Terrain rules, on a rolling terrain with a painted mask of %d x %d pixels\n",
                kMaskSide, kMaskSide);
    std::printf("  %-28s %9s %11s\n", "job", "ms", "survivors");
    const auto step = [&](const char* job, auto& record) {
        const double s =
            best_seconds(1, [&] { host.run_parallel(library, job, record, n, schedule); });
        std::printf("  %-28s %9.3f %11d\n", job, s * 1e3, c.survivors());
    };

    // Nothing in the deepest hollows or on the highest crests.
    std::vector<float> noCurve;
    HeightRuleRecord band{c.rejected.ref(),
                          positions.ref(),
                          c.randomCursor.ref(),
                          -40.0f,
                          42.0f,
                          host::view(noCurve),
                          host::view(c.randomTable),
                          0,
                          {},
                          1.0f};
    step("HeightRuleJob", band);

    // Fewer and fewer objects from 10 degrees on, none beyond about 40.
    std::vector<float> steepness = {1.0f, 1.0f, 0.8f, 0.45f, 0.15f, 0.0f, 0.0f, 0.0f, 0.0f};
    SlopeRuleRecord slope{c.rejected.ref(),
                          normals.ref(),
                          c.randomCursor.ref(),
                          host::view(steepness),
                          host::view(c.randomTable),
                          1,
                          {},
                          0.0f,
                          0.0f};
    step("SlopeRuleJob", slope);

    // Clear the painted roads and pond.
    MapRangeRejectRecord clearing{
        positions.ref(), c.rejected.ref(), host::view(mask),           0,    {},   0,
        kMaskSide,       kMaskSide,        {0.0f, 0.0f, kSide, kSide}, 0.5f, 1.0f, {1.0f, 1.0f}};
    step("MapRangeRejectJob", clearing);
    std::printf("\n");
}

}  // namespace scatter::demo
