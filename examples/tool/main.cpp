// A tool on the installed library: a grid dropped onto a height field, a height rule, a noise
// scale and the instance matrices, over one candidate set.
#include <cstdio>
#include <cstdlib>
#include "scatter/records.h"
#include "scatter_host/candidate_set.h"
#include "scatter_host/services.h"
using namespace scatter;
using namespace scatter::host;
constexpr int32_t res = 129, side = 256, n = side * side;  // height samples 1 m apart; points

int main() try {
    Host host;
    const char* moved = std::getenv("SCATTER_LIBRARY");  // the prefix moved: the library's path
    Library library = Library::load(moved ? moved : SCATTER_JOBS_LIBRARY);  // see CMakeLists.txt
    library.initialize(host);
    std::vector<float> heights(res * res);
    for (int32_t i = 0; i < res * res; ++i)
        heights[i] = services::perlin_noise(float(i % res) / 32, float(i / res) / 32);
    std::vector<WeightedPoint> points(n);
    GridPointsRecord grid{.points = view(points), .bounds = {0, 0, 128, 128}, .pointWeight = 1,
                          .cellSize = 0.5f, .columns = side};
    host.run_parallel(library, "GridPointsJob", grid, n);
    CandidateSet set(host);  // the fourteen per-candidate lists
    set.size_to(n);
    TerrainPlacementRecord place{.heights = view(heights), .points = view(points),
                                 .heightResolutionX = res, .heightResolutionZ = res,
                                 .sampleSpacing = {1, 1, 1}, .terrainSize = {128, 1, 128},
                                 .heightScale = 20};  // 20 m high
    host.run_parallel(library, "TerrainPlacementJob", set.bind(place), n);
    HeightRuleRecord height{.minHeight = 9, .maxHeight = 13};  // metres
    host.run_parallel(library, "HeightRuleJob", set.bind(height), n);
    NoiseScaleRecord scale{.noiseScale = 16, .minScale = 0.5f, .maxScale = 2};
    host.run_parallel(library, "NoiseScaleJob", set.bind(scale), n);
    List<InstanceRecord> instances(host);
    AppendCandidateMatricesRecord matrices{.instances = instances.ref()};
    host.run_single(library, "AppendCandidateMatricesJob", set.bind(matrices));
    std::printf("%d grid points, %d instance matrices\n", n, instances.size());
} catch (const HostError& e) {  // a library that does not load, a job run it refuses
    std::fprintf(stderr, "scatter-tool: %s\n", e.what());
    return 1;
}
