// The noise rules of the candidate pass: sizes vary smoothly over the plane with classic
// noise, and a pond (a polygon with its shore as edge segments) clears the candidates inside
// it and along a shore whose width varies with simplex noise.
#include "noise_step.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "scatter/noise_rules.h"

namespace scatter::demo {

void noise_step(host::Host& host, const host::Library& library, CandidatePass& c) {
    const int32_t n = c.count;
    host::Schedule schedule;
    schedule.batch = 4096;
    std::printf("Noise rules over the survivors of the candidate pass\n");
    std::printf("  %-28s %9s %11s\n", "job", "ms", "survivors");
    const auto step = [&](const char* job, auto& record) {
        const double s =
            best_seconds(1, [&] { host.run_parallel(library, job, record, n, schedule); });
        std::printf("  %-28s %9.3f %11d\n", job, s * 1e3, c.survivors());
    };

    // Features about 80 units across; sizes between 0.6 and 1.4 times.
    NoiseScaleRecord sizes{
        c.rejected.ref(), c.positions.ref(), c.scales.ref(), 80.0f, 0, {17.0f, -5.0f}, 0.6f, 1.4f};
    step("NoiseScaleJob", sizes);

    // A twelve-sided pond around (330, 640), its shore 10 to 40 units wide.
    std::vector<Float2> pond;
    for (int k = 0; k < 12; ++k) {
        const double angle = 6.283185307179586 * k / 12;
        const double radius = k % 2 ? 90.0 : 120.0;
        pond.push_back(
            {float(330.0 + radius * std::cos(angle)), float(640.0 + radius * std::sin(angle))});
    }
    std::vector<EdgeSegment> shore;
    for (size_t k = 0; k < pond.size(); ++k) {
        const Float2 a = pond[k], b = pond[(k + 1) % pond.size()];
        const float dx = b.x - a.x, dz = b.y - a.y, length = std::sqrt(dx * dx + dz * dz);
        shore.push_back({a,
                         b,
                         {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f},
                         {dx / length, dz / length},
                         length * 0.5f,
                         0});
    }
    NoisyAreaRejectRecord clearing{c.positions.ref(),
                                   c.rejected.ref(),
                                   host::view(pond),
                                   host::view(shore),
                                   10.0f,
                                   40.0f,
                                   30.0f};
    step("NoisyAreaRejectJob", clearing);
    std::printf("\n");
}

}  // namespace scatter::demo
