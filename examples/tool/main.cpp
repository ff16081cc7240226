// A tool on the installed library: a grid dropped onto a height field, one rule, the matrices.
#include <cstdio>
#include <cstdlib>
#include "scatter/records.h"
#include "scatter_host/lists.h"
#include "scatter_host/services.h"
using namespace scatter;
using namespace scatter::host;
constexpr int32_t res = 129, n = 256 * 256;  // height samples a side, 1 m apart; grid points

template <class T>  // one field of the n candidates: an array to the placement, a list to rules
struct Field : List<T> {
    Field() : List<T>(Host::current(), std::vector<T>(n)) {}
    operator ArrayView<T>() { return {this->header().data, n, 0}; }
    operator ListRef<T>() { return this->ref(); }
};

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
                          .cellSize = 0.5f, .columns = 256};
    host.run_parallel(library, "GridPointsJob", grid, n);
    Field<Float3> positions, scales, normals;
    Field<Quaternion> rotations;
    Field<float> distances, factors, weightsA, weightsB;
    Field<int32_t> cursors;
    Field<uint8_t> marks, layers, flags, rejected, placed;
    TerrainPlacementRecord place{view(heights), view(points), positions, rotations, scales,
        normals, distances, marks, cursors, factors, weightsA, weightsB, layers, flags, rejected,
        placed, res, res, {1, 1, 1}, {128, 1, 128}, {}, 20, {}, {0, 0, 0}, 0};  // 20 m high
    host.run_parallel(library, "TerrainPlacementJob", place, n);
    SlopeRuleRecord slope{.rejected = rejected, .normals = normals, .maxSlope = 15};  // degrees
    host.run_parallel(library, "SlopeRuleJob", slope, n);
    List<InstanceRecord> instances(host);
    AppendCandidateMatricesRecord matrices{rejected, positions, rotations, scales, factors,
                                           instances.ref()};
    host.run_single(library, "AppendCandidateMatricesJob", matrices);
    std::printf("%d grid points, %d instance matrices\n", n, instances.size());
} catch (const HostError& e) {  // a library that does not load, a job run it refuses
    std::fprintf(stderr, "scatter-tool: %s\n", e.what());
    return 1;
}
