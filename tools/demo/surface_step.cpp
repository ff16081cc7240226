/*
 * Times several ways of dropping points onto the same noise ground and prints the times and
 * counts. The ground is sampled once as a height field and once, more coarsely, as a triangle
 * mesh. Grid points go to the height field through two parallel jobs; a smaller set of probes goes
 * to the mesh, first through the host's ray cast and then, with boxes added, through the library's
 * own hierarchy. The steps pass data on in buffers owned by the functions here, so their order
 * matters: a job reads what the one before it wrote.
 */
#include "surface_step.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "demo.h"
#include "scatter/grid_placement.h"
#include "scatter/probe_rays.h"
#include "scatter_host/lists.h"
#include "scatter_host/ray_scene.h"
#include "scatter_host/services.h"
#include "scatter_host/triangle_hierarchy.h"

namespace scatter::demo {

namespace {

// One more than a power of two: 512 intervals over 1024 units put the samples 2 units apart.
constexpr int32_t kHeightRes = 513;  // samples per side
constexpr float kExtent = 1024.0f;   // world units per side
constexpr float kHeightScale = 60.0f;
// Squared this is 4,194,304 points, which still fits the int32_t counts used below.
constexpr int32_t kGridSide = 2048;  // points per side
constexpr int32_t kProbeSide = 256;  // host-ray probes per side
// 128 cells a side, 8 units each, so that a mesh vertex falls on every fourth height sample.
constexpr int32_t kMeshRes = 129;    // mesh vertices per side

// Four octaves of the host's Perlin noise, about 0..1.
float field(float u, float v) {
    // The amplitudes 0.5, 0.25, 0.125 and 0.0625 go with the frequencies 3, 6, 12 and 24, so the
    // finer the detail, the less it adds.
    float sum = 0.0f, amplitude = 0.5f, frequency = 3.0f, total = 0.0f;
    for (int octave = 0; octave < 4; ++octave) {
        sum +=
            amplitude * host::services::perlin_noise(u * frequency + 17.0f, v * frequency + 5.0f);
        total += amplitude;
        amplitude *= 0.5f;
        frequency *= 2.0f;
    }
    // Dividing by the sum of the amplitudes, 0.9375, makes this a weighted mean, which keeps the
    // range of a single octave whatever their number.
    return sum / total;
}

// T is deduced from both arguments, so the value must have exactly the element type; callers write
// uint8_t(0), as a plain 0 would not compile for bytes.
template <class T>
int32_t count_of(const std::vector<T>& v, T value) {
    int32_t n = 0;
    for (const T& x : v) n += x == value;
    return n;
}

// Axis-aligned boxes standing on the ground: twelve triangles each, tagged 1 (the ground is 0).
void add_box(std::vector<Float3>& vertices, std::vector<int32_t>& indices,
             std::vector<uint8_t>& tags, Float3 lo, Float3 hi) {
    // Taken before the corners are added, so that the indices below point at this box's own
    // vertices in the shared array.
    const int32_t base = int32_t(vertices.size());
    // The bits of k choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is thus
    // hi.x, lo.y, hi.z; the face table depends on this numbering.
    for (int32_t k = 0; k < 8; ++k)
        vertices.push_back({k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z});
    // Each face wound so that its front faces outwards.
    static const int32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        // Splits the quad along the diagonal from its first to its third corner: {0, 2, 3, 1}
        // gives the triangles 0, 2, 3 and 0, 3, 1. Two tags follow, one per triangle, to keep tags
        // a third as long as indices.
        for (int32_t i : {f[0], f[1], f[2], f[0], f[2], f[3]}) indices.push_back(base + i);
        tags.push_back(1);
        tags.push_back(1);
    }
}

// The same ground plus a few boxes, through the library's own triangle hierarchy:
// PointRaysJob, NearestRayHitJob and RayHitCandidatesJob.
void library_mesh_path(host::Host& host, const host::Library& library,
                       const std::vector<Float3>& groundVertices,
                       const std::vector<uint32_t>& groundIndices,
                       const std::vector<WeightedPoint>& probes) {
    // Works on copies, since the boxes are appended to the ground; the indices also change from
    // unsigned to the signed type the hierarchy takes.
    std::vector<Float3> vertices = groundVertices;
    std::vector<int32_t> indices(groundIndices.begin(), groundIndices.end());
    std::vector<uint8_t> tags(indices.size() / 3, 0);
    // Each row holds x, z, side length and height above kHeightScale. The first box covers x 200
    // to 240 and z 300 to 340 and reaches from 0 up to 90, so it stands clear of ground that tops
    // out near 60.
    const float boxes[][4] = {{200, 300, 40, 30},
                              {520, 610, 60, 45},
                              {760, 240, 35, 80},
                              {400, 820, 50, 25},
                              {880, 700, 30, 30}};
    for (const auto& b : boxes)
        add_box(vertices, indices, tags, {b[0], 0.0f, b[1]},
                {b[0] + b[2], kHeightScale + b[3], b[1] + b[2]});
    const auto buildStart = std::chrono::steady_clock::now();
    host::TriangleHierarchy bvh = host::TriangleHierarchy::build({vertices, indices, tags});
    const std::chrono::duration<double> buildTime = std::chrono::steady_clock::now() - buildStart;

    // The probes above sit on the cells' diagonals half the time, and a ray exactly through an
    // edge shared by two triangles hits neither: move them a quarter unit off the diagonals.
    std::vector<WeightedPoint> points = probes;
    // Within an 8-unit cell the probes lie at 2 and 6 on both axes, and the diagonal is where x +
    // z = 8, which (2, 6) and (6, 2) meet. The shift makes those sums 8.25, and the last probe, at
    // 1022.25, is still inside the extent.
    for (WeightedPoint& p : points) p.position.x += 0.25f;
    // Sized before the view is taken: the job writes through the view into this storage, so the
    // vector must not be resized while the record is in use.
    std::vector<RayRecord> rays(points.size());
    PointRaysRecord probe{host::view(points), host::view(rays), {0.0f, 0.0f, kExtent, kExtent}};
    const double raysTime =
        best_seconds(1, [&] { host.run_single(library, "PointRaysJob", probe); });

    // The negative distance marks an entry without a hit; the count of box hits below leaves such
    // entries out.
    const RayHit empty{{0, 0, 0}, {0, 0, 0}, -1.0f, 0, {0, 0, 0}};
    std::vector<RayHit> hits(rays.size(), empty), lastHits(rays.size(), empty);
    NearestRayHitRecord cast{host::view(rays), host::view(hits), bvh.node_view(),
                             bvh.triangle_view(), host::view(lastHits)};
    const double castTime = best_seconds(
        3, [&] { host.run_parallel(library, "NearestRayHitJob", cast, int32_t(rays.size())); });
    int32_t onBoxes = 0;
    // The tag alone does not prove a hit, so the distance is tested with it; tag 1 was given to
    // the box triangles by add_box.
    for (const RayHit& h : hits) onBoxes += h.distance > 0.0f && h.tag == 1;

    // These start empty and the job sets their length, unlike the arrays of the terrain placement,
    // which have a slot for every point. The candidate count is therefore read from positions
    // after the run.
    host::List<Float3> positions(host), scales(host), normals(host);
    host::List<Quaternion> rotations(host);
    host::List<float> distances(host), factors(host), weightsA(host), weightsB(host);
    host::List<int32_t> cursors(host);
    host::List<uint8_t> marks(host), layers(host), flagsA(host), rejected(host), placed(host);
    // Filled by position, so the order must match the record's declaration. Swapping two members
    // of one type, such as distances and factors, would still compile.
    RayHitCandidatesRecord build{
        positions.ref(), rotations.ref(), scales.ref(),     normals.ref(),
        distances.ref(), marks.ref(),     cursors.ref(),    factors.ref(),
        weightsA.ref(),  weightsB.ref(),  layers.ref(),     flagsA.ref(),
        rejected.ref(),  placed.ref(),    host::view(hits), host::view(points)};
    const double buildCandidates =
        best_seconds(1, [&] { host.run_single(library, "RayHitCandidatesJob", build); });

    // There is one tag per triangle, so tags.size() is the triangle count: 32,768 for the ground
    // and 60 for five boxes.
    std::printf(
        "Mesh: the same ground and %zu boxes, %zu triangles, through the library's "
        "hierarchy (built in %.1f ms on %d threads)\n",
        sizeof boxes / sizeof boxes[0], tags.size(), buildTime.count() * 1e3, host.workers());
    std::printf("  PointRaysJob         %8.2f ms  %zu rays\n", raysTime * 1e3, rays.size());
    std::printf("  NearestRayHitJob     %8.2f ms  %7.1f M rays/s, %d on the boxes\n",
                castTime * 1e3, double(rays.size()) / castTime * 1e-6, onBoxes);
    std::printf("  RayHitCandidatesJob  %8.2f ms  %d candidates (hits)\n\n", buildCandidates * 1e3,
                positions.size());
}

}  // namespace

void surface_step(host::Host& host, const host::Library& library) {
    // Stored row by row with x running fastest. Dividing by kHeightRes - 1 puts the last sample at
    // exactly 1, the far edge. The values are unscaled; the height scale goes to the job
    // separately.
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
    // 1040 / 2048 is 0.5078125 units, so the grid starting at -8 ends at 1032, 8 units past the
    // terrain on both sides.
    const float cell = (kExtent + 16.0f) / float(kGridSide);
    std::vector<WeightedPoint> points(kPoints);
    // The braces zero the whole record, so a member not set below is 0 and not indeterminate.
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
    // 16,384 points a batch, which cuts the 4,194,304 points into 256 batches; both parallel jobs
    // below share this schedule.
    schedule.batch = 1 << 14;
    const double gridTime = best_seconds(
        3, [&] { host.run_parallel(library, "GridPointsJob", grid, kPoints, schedule); });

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
    // 1024 / 512 gives 2 units. It has to follow from the same extent and resolution as the
    // heights, or the surface would be stretched against the terrain size.
    const float spacing = kExtent / float(kHeightRes - 1);
    place.sampleSpacing = {spacing, 1.0f, spacing};
    place.terrainSize = {kExtent, kHeightScale, kExtent};
    place.heightScale = kHeightScale;
    place.terrainPosition = {0.0f, 0.0f, 0.0f};
    place.layer = 1;
    const double placeTime = best_seconds(3, [&] {
        // Clears the flags inside the timed function, so a repeated run does not start from those
        // the previous one left.
        std::fill(placed.begin(), placed.end(), uint8_t(0));
        host.run_parallel(library, "TerrainPlacementJob", place, kPoints, schedule);
    });
    const int32_t onTerrain = count_of(rejected, uint8_t(0));
    // 0.9848 is the cosine of 10 degrees: a unit normal with a smaller y leans further than that
    // from the vertical. Rejected points are skipped, as they have no ground below them.
    int32_t steep = 0;
    for (int32_t i = 0; i < kPoints; ++i)
        steep += rejected[size_t(i)] == 0 && normals[size_t(i)].y < 0.9848f;

    std::printf("Surface: %d x %d grid points dropped onto a %d x %d Perlin height field\n",
                kGridSide, kGridSide, kHeightRes, kHeightRes);
    // Points per second in millions: 4,194,304 points in 10 ms would print as 419.4.
    std::printf("  GridPointsJob        %8.2f ms  %7.1f M points/s\n", gridTime * 1e3,
                kPoints / gridTime * 1e-6);
    std::printf(
        "  TerrainPlacementJob  %8.2f ms  %7.1f M points/s  (fill of placedFlags included)\n",
        placeTime * 1e3, kPoints / placeTime * 1e-6);
    std::printf("  placed %d, off the terrain %d, on slopes steeper than 10 degrees %d\n",
                onTerrain, kPoints - onTerrain, steep);

    // The same ground as triangles, reached by the host's own ray cast.
    std::vector<Float3> vertices;
    std::vector<uint32_t> indices;
    // 1024 / 128 is 8 units. Vertex (1, 1) samples the noise at 1/128, just as height sample (4,
    // 4) does at 4/512, so the two grounds agree there; between the vertices the mesh is flatter.
    const float step = kExtent / float(kMeshRes - 1);
    for (int32_t z = 0; z < kMeshRes; ++z)
        for (int32_t x = 0; x < kMeshRes; ++x)
            vertices.push_back(
                {float(x) * step,
                 field(float(x) / float(kMeshRes - 1), float(z) / float(kMeshRes - 1)) *
                     kHeightScale,
                 float(z) * step});
    // Stops one short of the last row and column, as a cell needs the vertices after it: 128 x 128
    // cells, two triangles each.
    for (int32_t z = 0; z + 1 < kMeshRes; ++z)
        for (int32_t x = 0; x + 1 < kMeshRes; ++x) {
            // a is the cell's corner with the lowest x and z, and r leads to the next row. Cell 0
            // gives 0, 129, 1 and 1, 129, 130: both face upwards and share the diagonal from a + 1
            // to a + r.
            const uint32_t a = uint32_t(z * kMeshRes + x), r = uint32_t(kMeshRes);
            for (uint32_t i : {a, a + r, a + 1, a + 1, a + r, a + r + 1}) indices.push_back(i);
        }
    const host::RayScene scene = host::RayScene::from_mesh(vertices, indices);

    // One probe in the middle of each 4-unit square, at 2, 6 and so on up to 1022, numbered row by
    // row from 0 to 65,535.
    std::vector<WeightedPoint> probes;
    for (int32_t z = 0; z < kProbeSide; ++z)
        for (int32_t x = 0; x < kProbeSide; ++x)
            probes.push_back({{(float(x) + 0.5f) * kExtent / kProbeSide, 0.0f,
                               (float(z) + 0.5f) * kExtent / kProbeSide},
                              1.0f,
                              z * kProbeSide + x,
                              1000000.0f});
    host::List<WeightedPoint> probeList(host, probes);
    host::List<HostRayQuery> queries(host);
    PointHostRaysRecord rays{probeList.ref(), queries.ref(), -1, 1};
    const double raysTime =
        best_seconds(1, [&] { host.run_single(library, "PointHostRaysJob", rays); });
    // The length of queries is known only once the job has run, and the cast writes its hits
    // straight into this storage, so it is sized here, between the two.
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
    // The same probes the queries were made from, in the same order; changing them between the
    // cast and this job would part the hits from their points.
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
    const double buildTime =
        best_seconds(1, [&] { host.run_single(library, "HostHitCandidatesJob", build); });

    std::printf("Mesh: %zu triangles of the same field, %d probes through the host's ray cast\n",
                scene.triangle_count(), kProbeSide * kProbeSide);
    std::printf("  PointHostRaysJob     %8.2f ms  %d queries\n", raysTime * 1e3, queries.size());
    std::printf("  host ray cast        %8.2f ms  on %d threads\n", castTime * 1e3, host.workers());
    std::printf("  HostHitCandidatesJob %8.2f ms  %d candidates\n", buildTime * 1e3,
                hPositions.size());

    // Gets the probes unshifted and moves its own copy, so the ones used above stay on their
    // squares' centres.
    library_mesh_path(host, library, vertices, indices, probes);
}

}  // namespace scatter::demo
