#include "surface_step.h"

#include <cstdio>
#include <vector>

#include "demo.h"
#include "scatter/grid_placement.h"
#include "scatter/probe_rays.h"
#include "scatter_host/lists.h"
#include "scatter_host/ray_scene.h"
#include "scatter_host/services.h"

namespace scatter::demo {

namespace {

constexpr int32_t kHeightRes = 513;   // samples per side
constexpr float kExtent = 1024.0f;    // world units per side
constexpr float kHeightScale = 60.0f;
constexpr int32_t kGridSide = 2048;   // points per side
constexpr int32_t kProbeSide = 256;   // host-ray probes per side
constexpr int32_t kMeshRes = 129;     // mesh vertices per side

// Four octaves of the host's Perlin noise, about 0..1.
float field(float u, float v) {
    float sum = 0.0f, amplitude = 0.5f, frequency = 3.0f, total = 0.0f;
    for (int octave = 0; octave < 4; ++octave) {
        sum += amplitude * host::services::perlin_noise(u * frequency + 17.0f, v * frequency + 5.0f);
        total += amplitude;
        amplitude *= 0.5f;
        frequency *= 2.0f;
    }
    return sum / total;
}

template <class T>
int32_t count_of(const std::vector<T>& v, T value) {
    int32_t n = 0;
    for (const T& x : v) n += x == value;
    return n;
}

}  // namespace

void surface_step(host::Host& host, const host::Library& library) {
    std::vector<float> heights(size_t(kHeightRes) * kHeightRes);
    for (int32_t z = 0; z < kHeightRes; ++z)
        for (int32_t x = 0; x < kHeightRes; ++x)
            heights[size_t(z) * kHeightRes + size_t(x)] =
                field(float(x) / float(kHeightRes - 1), float(z) / float(kHeightRes - 1));

    std::vector<float> table(kRandomTableSize);
    for (int32_t i = 0; i < kRandomTableSize; ++i)
        table[size_t(i)] = host::services::perlin_noise(float(i) * 0.37f + 0.5f, 2.5f);

    // Grid points: a cell larger than the field's, jittered, the outer band weighted 0; the
    // grid starts a little outside the terrain so that some points fall off it.
    constexpr int32_t kPoints = kGridSide * kGridSide;
    const float cell = (kExtent + 16.0f) / float(kGridSide);
    std::vector<WeightedPoint> points(kPoints);
    GridPointsRecord grid{};
    grid.points = host::view(points);
    grid.randomTable = host::view(table);
    grid.gridOrigin = {-8.0f, 0.0f, -8.0f};
    grid.bounds = {32.0f, 32.0f, kExtent - 64.0f, kExtent - 64.0f};
    grid.pointWeight = 1.0f;
    grid.useJitter = 1;
    grid.cellSize = cell;
    grid.columns = kGridSide;
    grid.cursorRowStride = 7919;
    host::Schedule schedule;
    schedule.batch = 1 << 14;
    const double gridTime = best_seconds(3, [&] {
        host.run_parallel(library, "GridPointsJob", grid, kPoints, schedule);
    });

    // Terrain placement: the fourteen candidate arrays.
    std::vector<Float3> positions(kPoints), scales(kPoints), normals(kPoints);
    std::vector<Quaternion> rotations(kPoints);
    std::vector<float> distances(kPoints), factors(kPoints), weightsA(kPoints), weightsB(kPoints);
    std::vector<int32_t> cursors(kPoints);
    std::vector<uint8_t> marks(kPoints), layers(kPoints), flagsA(kPoints), rejected(kPoints),
        placed(kPoints);
    TerrainPlacementRecord place{};
    place.heights = host::view(heights);
    place.points = host::view(points);
    place.positions = host::view(positions);
    place.rotations = host::view(rotations);
    place.scales = host::view(scales);
    place.normals = host::view(normals);
    place.distances = host::view(distances);
    place.marks = host::view(marks);
    place.randomCursor = host::view(cursors);
    place.distanceFactors = host::view(factors);
    place.weightsA = host::view(weightsA);
    place.weightsB = host::view(weightsB);
    place.layers = host::view(layers);
    place.flagsA = host::view(flagsA);
    place.rejected = host::view(rejected);
    place.placedFlags = host::view(placed);
    place.heightResolutionX = kHeightRes;
    place.heightResolutionZ = kHeightRes;
    const float spacing = kExtent / float(kHeightRes - 1);
    place.sampleSpacing = {spacing, 1.0f, spacing};
    place.terrainSize = {kExtent, kHeightScale, kExtent};
    place.heightScale = kHeightScale;
    place.terrainPosition = {0.0f, 0.0f, 0.0f};
    place.layer = 1;
    const double placeTime = best_seconds(3, [&] {
        std::fill(placed.begin(), placed.end(), uint8_t(0));
        host.run_parallel(library, "TerrainPlacementJob", place, kPoints, schedule);
    });
    const int32_t onTerrain = count_of(rejected, uint8_t(0));
    int32_t steep = 0;
    for (int32_t i = 0; i < kPoints; ++i) steep += rejected[size_t(i)] == 0 && normals[size_t(i)].y < 0.9848f;

    std::printf("Surface: %d x %d grid points dropped onto a %d x %d Perlin height field\n",
                kGridSide, kGridSide, kHeightRes, kHeightRes);
    std::printf("  GridPointsJob        %8.2f ms  %7.1f M points/s\n", gridTime * 1e3,
                kPoints / gridTime * 1e-6);
    std::printf("  TerrainPlacementJob  %8.2f ms  %7.1f M points/s  (fill of placedFlags included)\n",
                placeTime * 1e3, kPoints / placeTime * 1e-6);
    std::printf("  placed %d, off the terrain %d, on slopes steeper than 10 degrees %d\n",
                onTerrain, kPoints - onTerrain, steep);

    // The same ground as triangles, reached by the host's own ray cast.
    std::vector<Float3> vertices;
    std::vector<uint32_t> indices;
    const float step = kExtent / float(kMeshRes - 1);
    for (int32_t z = 0; z < kMeshRes; ++z)
        for (int32_t x = 0; x < kMeshRes; ++x)
            vertices.push_back({float(x) * step,
                                field(float(x) / float(kMeshRes - 1), float(z) / float(kMeshRes - 1)) *
                                    kHeightScale,
                                float(z) * step});
    for (int32_t z = 0; z + 1 < kMeshRes; ++z)
        for (int32_t x = 0; x + 1 < kMeshRes; ++x) {
            const uint32_t a = uint32_t(z * kMeshRes + x), r = uint32_t(kMeshRes);
            for (uint32_t i : {a, a + r, a + 1, a + 1, a + r, a + r + 1}) indices.push_back(i);
        }
    const host::RayScene scene = host::RayScene::from_mesh(vertices, indices);

    std::vector<WeightedPoint> probes;
    for (int32_t z = 0; z < kProbeSide; ++z)
        for (int32_t x = 0; x < kProbeSide; ++x)
            probes.push_back({{(float(x) + 0.5f) * kExtent / kProbeSide, 0.0f,
                               (float(z) + 0.5f) * kExtent / kProbeSide},
                              1.0f, z * kProbeSide + x, 1000000.0f});
    host::List<WeightedPoint> probeList(host, probes);
    host::List<HostRayQuery> queries(host);
    PointHostRaysRecord rays{probeList.ref(), queries.ref(), -1, 1};
    const double raysTime = best_seconds(1, [&] { host.run_single(library, "PointHostRaysJob", rays); });
    std::vector<HostHit> hits(size_t(queries.size()));
    const double castTime = best_seconds(1, [&] {
        scene.cast(queries.header().data, size_t(queries.size()), hits.data(), host.workers());
    });

    host::List<Float3> hPositions(host), hScales(host), hNormals(host);
    host::List<Quaternion> hRotations(host);
    host::List<float> hDistances(host), hFactors(host), hWeightsA(host), hWeightsB(host);
    host::List<int32_t> hCursors(host);
    host::List<uint8_t> hMarks(host), hLayers(host), hFlagsA(host), hRejected(host), hPlaced(host);
    HostHitCandidatesRecord build{};
    build.hostHits = host::view(hits);
    build.points = host::view(probes);
    build.bounds = {0.0f, 0.0f, kExtent, kExtent};
    build.localOrigin = {0.0f, 0.0f, 0.0f};
    build.layer = 2;
    build.positions = hPositions.ref();
    build.rotations = hRotations.ref();
    build.scales = hScales.ref();
    build.normals = hNormals.ref();
    build.distances = hDistances.ref();
    build.marks = hMarks.ref();
    build.randomCursor = hCursors.ref();
    build.distanceFactors = hFactors.ref();
    build.weightsA = hWeightsA.ref();
    build.weightsB = hWeightsB.ref();
    build.layers = hLayers.ref();
    build.flagsA = hFlagsA.ref();
    build.rejected = hRejected.ref();
    build.placedFlags = hPlaced.ref();
    const double buildTime = best_seconds(1, [&] {
        host.run_single(library, "HostHitCandidatesJob", build);
    });

    std::printf("Mesh: %zu triangles of the same field, %d probes through the host's ray cast\n",
                scene.triangle_count(), kProbeSide * kProbeSide);
    std::printf("  PointHostRaysJob     %8.2f ms  %d queries\n", raysTime * 1e3, queries.size());
    std::printf("  host ray cast        %8.2f ms  on %d threads\n", castTime * 1e3, host.workers());
    std::printf("  HostHitCandidatesJob %8.2f ms  %d candidates\n\n", buildTime * 1e3,
                hPositions.size());
}

}  // namespace scatter::demo
