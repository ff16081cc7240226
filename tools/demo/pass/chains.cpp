// The rule chains of the four object kinds, as a scattering tool would configure them, and
// the instance outputs every kind ends in.
#include <algorithm>
#include <cstdio>

#include "pass_internal.h"

namespace scatter::pass {

namespace {

// The values double as indices into kKindNames and result().instances, as the terrain record's
// layer and as the factor that separates the kinds' random cursors, so a new kind needs a name and
// a slot in all of these.
enum Kind : uint8_t { kTree = 0, kBush = 1, kRock = 2, kGrass = 3 };
const char* const kKindNames[4] = {"trees", "bushes", "rocks", "grass"};

// Grid cells a side for a kind whose cell is `cell` units at density 1.
int32_t columns_for(const Scene& s, float cell) {
    // Density counts points per area, so the cell side shrinks with its square root: a 2 unit cell
    // at density 4 becomes 1 unit, which gives four times the points. Rounding up keeps cells no
    // wider than asked, and the lower bound of 1 leaves at least one cell on a tiny extent.
    const float c = cell / std::sqrt(s.density);
    return std::max(1, int32_t(std::ceil(s.extent / c)));
}

// GridPointsJob: one point per cell over the terrain, jittered inside the cell.
void grid_points(Runner& run, const Scene& s, Kind kind, int32_t columns, float weight, bool offset,
                 std::vector<WeightedPoint>& points) {
    // The product is an int32_t, so columns may not exceed 46340. An extent of 1000 with 2 unit
    // cells gives 500 columns and 250000 points.
    const int32_t n = columns * columns;
    // The vector gets its full length before the view is taken; the job fills the entries in place
    // and must not find the storage moved.
    points.assign(size_t(n), WeightedPoint{});
    GridPointsRecord r{};
    r.points = host::view(points);
    r.randomTable = run.table_view();
    r.gridOrigin = {0.0f, 0.0f, 0.0f};
    r.bounds = {4.0f, 4.0f, s.extent - 8.0f, s.extent - 8.0f};  // a bare margin at the border
    // Each kind starts at its own place in the random table. The seed adds less than 1000 and the
    // kinds lie 2503 apart, so no two kinds share a base: seed 12345 gives 345 for trees and 7854
    // for grass. Seeds that differ by a multiple of 1000 give the same base.
    r.cursorBase = int32_t(kind) * 2503 + int32_t(s.seed % 1000);
    r.pointWeight = weight;
    r.cursorOffset = 17;
    r.useOffset = offset;
    r.offsetMin = 0.0f;
    // The push is at most 0.4 of a cell: 250 columns over 1000 units make cells of 4 and a push of
    // up to 1.6. Only the bushes switch it on.
    r.offsetMax = s.extent / float(columns) * 0.4f;
    r.useJitter = 1;
    // The side is taken again from the rounded column count, so that the cells span the extent
    // exactly. For an extent of 100 and a wanted cell of 3, 34 columns of about 2.94 result.
    r.cellSize = s.extent / float(columns);
    r.columns = columns;
    r.cursorRowStride = 7919;
    run.run("GridPointsJob", kKindNames[kind], r, n, n,
            kind == kTree ? Book::TreeChain : Book::Chain);
    run.wrote({bytes(points)});
    // The row's output is the number of points that carry weight, not the number of cells. It goes
    // into rows.back(), the row of the job just run, so it has to be set before another job is
    // run.
    int64_t weighted = 0;
    for (const WeightedPoint& p : points) weighted += p.weight > 0.0f;
    run.result().rows.back().out = weighted;
}

// TerrainPlacementJob: the points onto the height field, into the fourteen lists.
void place(Runner& run, Terrain& t, Kind kind, std::vector<WeightedPoint>& points, Candidates& c) {
    // The lists are sized before they are bound, one entry for each point. Candidate i therefore
    // belongs to points[i], which dots_of_rejected relies on later.
    const int32_t n = int32_t(points.size());
    c.size_to(n);
    TerrainPlacementRecord r{};
    r.heights = host::view(t.heights);
    r.points = host::view(points);
    c.bind(r);
    r.heightResolutionX = r.heightResolutionZ = t.samples;
    r.sampleSpacing = {t.spacing, 1.0f, t.spacing};
    r.terrainSize = {t.extent, t.heightScale, t.extent};
    r.heightScale = t.heightScale;
    r.layer = uint8_t(kind);
    run.run("TerrainPlacementJob", kKindNames[kind], r, n, n,
            kind == kTree ? Book::TreeChain : Book::Chain, true);
    run.wrote({bytes(c.positions), bytes(c.rotations), bytes(c.scales), bytes(c.normals),
               bytes(c.distances), bytes(c.randomCursor), bytes(c.rejected)});
    run.result().rows.back().out = c.alive();
}

// A rule over the candidates: in and out are the survivors before and after.
template <class R>
void rule(Runner& run, Candidates& c, Kind kind, const char* job, R& record,
          std::initializer_list<Bytes> extra = {}, bool services = false) {
    // The survivors are counted before the run because the job changes the rejected flags in
    // place. It is still given the full count(), as rejected candidates stay in the lists and keep
    // their index; the survivors only fill the row's input column.
    const int64_t before = c.alive();
    run.run(job, kKindNames[kind], record, c.count(), before,
            kind == kTree ? Book::TreeChain : Book::Chain, services);
    run.result().rows.back().out = c.alive();
    // The flags are booked for every rule, then the caller's extra lists. Those extra arguments
    // are evaluated before the job runs, so a list named there has to keep its length and storage
    // while the job works.
    run.wrote({bytes(c.rejected)});
    run.wrote(extra);
}

// The transform rule over one kind's candidates, with no local or Euler offset; its other
// outputs (scales, cursors) go into the hash after the ones the rule itself books.
struct Transform {
    // One of the modes kRandomYaw, kAlignToNormal, kRandomEuler or kAlignAndWiden; each kind
    // passes a different one.
    int32_t mode;
    float minScale, maxScale;
    Float3 scaleFactor;
    // All four kinds pass a range at or below zero, for example -0.15 to -0.05 for trees, and
    // grass passes zero for both ends.
    float minLift, maxLift;
    bool services;  // booked with the jobs that call host services
};
void transform(Runner& run, Candidates& c, Kind kind, ArrayView<float> table, const Transform& x) {
    // The record is filled by position, so the order of these values must follow its fields. The
    // two zero triples are the local and the Euler offset that no kind uses.
    TransformRuleRecord turn{c.positions.ref(),
                             c.randomCursor.ref(),
                             c.rotations.ref(),
                             c.scales.ref(),
                             c.normals.ref(),
                             c.rejected.ref(),
                             table,
                             x.mode,
                             x.minScale,
                             x.maxScale,
                             {0, 0, 0},
                             {0, 0, 0},
                             x.scaleFactor,
                             x.minLift,
                             x.maxLift};
    rule(run, c, kind, "TransformRuleJob", turn, {bytes(c.positions), bytes(c.rotations)},
         x.services);
    run.wrote({bytes(c.scales), bytes(c.randomCursor)});
}

// The lists of one camera's levels of detail and shadows.
struct LodLists {
    // Every list is built on the host and starts empty. One object serves one kind, and index k
    // means the same level in all three arrays.
    explicit LodLists(host::Host& h)
        : lod{host::List<Matrix4x4>(h), host::List<Matrix4x4>(h), host::List<Matrix4x4>(h),
              host::List<Matrix4x4>(h)},
          shadow{host::List<Matrix4x4>(h), host::List<Matrix4x4>(h), host::List<Matrix4x4>(h),
                 host::List<Matrix4x4>(h)},
          fade{host::List<LodFade>(h), host::List<LodFade>(h), host::List<LodFade>(h),
               host::List<LodFade>(h)} {}
    // Level 3 is the farthest; scatter_trees reads it again after the cull to build its
    // billboards, so the object has to outlive instances_and_cull.
    host::List<Matrix4x4> lod[4];
    host::List<Matrix4x4> shadow[4];
    host::List<LodFade> fade[4];
};

struct Looks {
    // The distances rise from level to level and are followed by maxDistance, the end of the last
    // one.
    float lod0, lod1, lod2;  // level distances
    float maxDistance;
    // Full side lengths, not half ones: instances_and_cull halves the diagonal to get the bounding
    // radius.
    Float3 bounds;  // the instance's box
    bool shadows;
    float fadeWidth;
};

// Pushes a dot with level -2 for points whose candidate was rejected, at the grid position from
// before the placement. It needs points and candidates to share their indices, which holds after
// place() but not for the rocks, whose candidates come from ray hits.
void dots_of_rejected(Runner& run, Kind kind, const std::vector<WeightedPoint>& points,
                      const Candidates& c) {
    if (!run.options().keepPicture) return;
    const uint8_t* rejected = c.rejected.header().data;
    // The stride thins the dots of large grids: 1000000 points give a stride of 4 and 250000
    // looks. Because the division rounds down, up to 499999 points are still visited one by one.
    const size_t stride = std::max<size_t>(1, points.size() / 250000);
    for (size_t i = 0; i < points.size(); i += stride)
        if (rejected[i] == 1)
            run.result().dots.push_back({points[i].position.x, points[i].position.z, kind, -2});
}

// The survivors as instance matrices, sorted by one camera into levels of detail with
// cross-fades, the frustum and the shadow casters.
void instances_and_cull(Runner& run, const Scene& s, Terrain& t, Candidates& c, Kind kind,
                        const Looks& looks, LodLists& out) {
    // The append step is booked with the kind's own chain, trees apart from the rest, while the
    // cull below is booked as output for every kind.
    const Book book = kind == kTree ? Book::TreeChain : Book::Chain;
    AppendCandidateMatricesRecord m{c.rejected.ref(), c.positions.ref(),       c.rotations.ref(),
                                    c.scales.ref(),   c.distanceFactors.ref(), c.instances.ref()};
    // The output length is not known beforehand, since only survivors are appended. The full
    // candidate count is therefore the row's input, and the size of the instance list afterwards
    // is its output.
    run.run("AppendCandidateMatricesJob", kKindNames[kind], m, -1, c.count(), book, true);
    run.wrote({bytes(c.instances)});
    run.result().rows.back().out = c.instances.size();
    run.result().instances[kind] += c.instances.size();

    InstanceLodCullRecord cull{};
    cull.instances = c.instances.ref();
    cull.cullPlanes = host::view(t.planes);
    // The record's levels are fields of their own, reached by name.
    using R = InstanceLodCullRecord;
    ListRef<Matrix4x4> R::*const lods[4] = {&R::lodMatrices0, &R::lodMatrices1, &R::lodMatrices2,
                                            &R::lodMatrices3};
    ListRef<Matrix4x4> R::*const shadows[4] = {&R::shadowMatrices0, &R::shadowMatrices1,
                                               &R::shadowMatrices2, &R::shadowMatrices3};
    ListRef<LodFade> R::*const fades[4] = {&R::lodFades0, &R::lodFades1, &R::lodFades2,
                                           &R::lodFades3};
    // Each level's three outputs are wired to the lists of the same index, so that after the run
    // out.lod[k], out.shadow[k] and out.fade[k] describe one level.
    for (int k = 0; k < 4; ++k) {
        cull.*lods[k] = out.lod[k].ref();
        cull.*shadows[k] = out.shadow[k].ref();
        cull.*fades[k] = out.fade[k].ref();
    }
    cull.lightDirection = s.sunDirection;
    cull.groundPoint = {0.0f, t.waterLevel, 0.0f};
    cull.boundsSize = looks.bounds;
    // One flag drives both shadow fields, here and in castShadows. Grass is the kind that passes
    // false.
    cull.shadowsWhenCulled = looks.shadows;
    cull.singleLod = 0;  // cross-fade between neighbouring levels
    cull.maxDistance = looks.maxDistance;
    cull.cameraPosition = t.eye;
    // Half the diagonal of the box, the smallest sphere about its centre that holds it in any
    // rotation. The tree box of 5 by 14 by 5 gives 0.5 * sqrt(246), about 7.84.
    cull.boundingRadius =
        0.5f * std::sqrt(looks.bounds.x * looks.bounds.x + looks.bounds.y * looks.bounds.y +
                         looks.bounds.z * looks.bounds.z);
    cull.castShadows = looks.shadows;
    cull.lodScale = 1.0f;
    cull.lodMultiplier = 1.0f;
    cull.fadeWidth = looks.fadeWidth;
    cull.lodDistance0 = looks.lod0;
    cull.lodDistance1 = looks.lod1;
    cull.lodDistance2 = looks.lod2;
    run.run("InstanceLodCullJob", kKindNames[kind], cull, -1, c.instances.size(), Book::Output);
    run.wrote({bytes(out.lod[0]), bytes(out.lod[1]), bytes(out.lod[2]), bytes(out.lod[3]),
               bytes(out.shadow[0]), bytes(out.shadow[1]), bytes(out.shadow[2]),
               bytes(out.shadow[3]), bytes(out.fade[0]), bytes(out.fade[1]), bytes(out.fade[2]),
               bytes(out.fade[3])});
    // The sum counts matrices in the four level lists and leaves the shadow lists out. An instance
    // that stands in two levels at once would count twice.
    int64_t drawn = 0;
    for (int k = 0; k < 4; ++k) drawn += out.lod[k].size();
    run.result().rows.back().out = drawn;

    if (!run.options().keepPicture) return;
    auto& dots = run.result().dots;
    const InstanceRecord* ins = c.instances.header().data;
    // Only grass is thinned for the picture: 1000000 instances give a stride of 2. The same stride
    // is used for the level lists below, so both are thinned alike.
    const size_t stride =
        kind == kGrass ? std::max<size_t>(1, size_t(c.instances.size()) / 400000) : 1;
    // Elements 12 and 14 hold the x and z of the translation. Every drawn instance first gets a
    // dot with level -1, whether the camera sees it or not; the loop below then adds dots with
    // levels 0 to 3 for what passed the cull.
    for (int32_t i = 0; i < c.instances.size(); i += int32_t(stride))
        dots.push_back({ins[i].matrix.m[12], ins[i].matrix.m[14], kind, -1});
    for (int8_t k = 0; k < 4; ++k) {
        const Matrix4x4* mats = out.lod[k].header().data;
        for (int32_t i = 0; i < out.lod[k].size(); i += int32_t(stride))
            dots.push_back({mats[i].m[12], mats[i].m[14], kind, k});
    }
}

// All distances scale with the view distance: at 1000 units the levels end at 80, 200 and 450, and
// trees vanish at 1000. The other kinds use fixed level distances instead.
Looks tree_looks(const Scene& s) {
    return {s.viewDistance * 0.08f,
            s.viewDistance * 0.2f,
            s.viewDistance * 0.45f,
            s.viewDistance,
            {5.0f, 14.0f, 5.0f},
            true,
            10.0f};
}

}  // namespace

// Trees: a jittered grid onto the terrain; height band above the water and below the peaks;
// a slope curve; the painted mask; sizes by noise; clear of the obstacles, the lake and the
// road; denser in groves, none in the field; a random yaw and size; instances by level of
// detail; the far band as billboards; the near ones streamed in and out around the camera.
void scatter_trees(Runner& run, const Scene& s, Terrain& t) {
    Candidates c(run.host());
    std::vector<WeightedPoint> points;
    grid_points(run, s, kTree, columns_for(s, 2.0f), 1.0f, false, points);
    place(run, t, kTree, points, c);
    const int32_t n = c.count();
    run.result().candidates += n;
    run.result().treeCandidates += n;
    // One view of the random table serves all rules of the kind; the position in it is kept per
    // candidate in c.randomCursor.
    ArrayView<float> table = run.table_view();

    std::vector<float> none;
    // The band runs from 1.5 above the water to 0.8 of the height scale; water at 10 and a scale
    // of 100 give 11.5 to 80. The curve stays empty and its flag is 0, so the two limits alone
    // decide.
    HeightRuleRecord band{c.rejected.ref(),
                          c.positions.ref(),
                          c.randomCursor.ref(),
                          t.waterLevel + 1.5f,
                          t.heightScale * 0.8f,
                          host::view(none),
                          table,
                          0,
                          {},
                          1.0f};
    rule(run, c, kTree, "HeightRuleJob", band);
    // Thinner from 12 degrees, none beyond about 38.
    std::vector<float> steep = {1.0f, 1.0f, 0.85f, 0.5f, 0.15f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // The flag of 1 selects the curve, and the two angle limits at the end stay zero. Rocks and
    // grass do the opposite: no curve, flag 0 and a largest angle.
    SlopeRuleRecord slope{c.rejected.ref(),
                          c.normals.ref(),
                          c.randomCursor.ref(),
                          host::view(steep),
                          table,
                          1,
                          {},
                          0.0f,
                          0.0f};
    // The curve gives a chance and not a fixed limit, so candidates draw random numbers and their
    // cursors move on. That is why the cursors are booked here.
    rule(run, c, kTree, "SlopeRuleJob", slope, {bytes(c.randomCursor)});
    // The painted mask: nothing where the brush left it below a fifth.
    MapRangeRejectRecord paint{c.positions.ref(),
                               c.rejected.ref(),
                               host::view(t.paint),
                               0,
                               {},
                               0,
                               t.paintSide,
                               t.paintSide,
                               {0.0f, 0.0f, t.extent, t.extent},
                               0.0f,
                               0.2f,
                               {1.0f, 1.0f}};
    rule(run, c, kTree, "MapRangeRejectJob", paint);
    // Groves: the keeping probability rises from 0.3 to 0.95 towards a grove's centre.
    c.probabilities.assign(std::vector<float>(size_t(n), 0.3f));
    // Factors of 1 leave the size alone, so ProbabilityScaleJob only thins here. Both lists need
    // one entry per candidate because the jobs read them by candidate index.
    c.scaleFactors.assign(std::vector<float>(size_t(n), 1.0f));
    std::vector<float> groveFalloff = {1.0f, 0.95f, 0.85f, 0.7f, 0.5f, 0.3f};
    // Centres are fractions of the extent. At 1000 units they lie at (200, 350), (750, 800) and
    // (500, 150) with a radius of 180; the closest two are about 360.6 apart, so the discs just
    // fail to overlap.
    const Float3 groves[3] = {{s.extent * 0.2f, 0, s.extent * 0.35f},
                              {s.extent * 0.75f, 0, s.extent * 0.8f},
                              {s.extent * 0.5f, 0, s.extent * 0.15f}};
    // Each pass works on the same probabilities list, so the base value has to be filled in before
    // the loop, and the list is final only after it.
    for (const Float3& g : groves) {
        CircleInfluenceRecord grove{c.rejected.ref(),
                                    c.positions.ref(),
                                    c.weightsA.ref(),
                                    c.probabilities.ref(),
                                    host::view(groveFalloff),
                                    1.0f,
                                    1.0f,
                                    s.extent * 0.18f,
                                    g};
        rule(run, c, kTree, "CircleInfluenceJob", grove, {bytes(c.probabilities)});
    }
    // The field: weightsB rises to 1 inside it, and the threshold takes its trees out.
    PolygonInfluenceRecord field{c.rejected.ref(),
                                 c.positions.ref(),
                                 c.weightsA.ref(),
                                 c.weightsB.ref(),
                                 {const_cast<Float2*>(s.field.data()), int32_t(s.field.size()), 0},
                                 1.0f,
                                 0.0f};
    rule(run, c, kTree, "PolygonInfluenceJob", field, {bytes(c.weightsB)});
    // This runs after the last grove, because the draw needs the finished probabilities. It does
    // not take weightsB, so the field weights are still intact for the threshold that follows.
    ProbabilityScaleRecord keep{c.rejected.ref(), c.probabilities.ref(), c.scaleFactors.ref(),
                                c.scales.ref(),   c.randomCursor.ref(),  table};
    rule(run, c, kTree, "ProbabilityScaleJob", keep, {bytes(c.scales)});
    // The last value picks the side that goes: 0 drops candidates above the limit, and 1, as the
    // bushes use it, drops those below. A tree inside the field has weight 1, lies above 0.5 and
    // is taken out.
    ThresholdRejectRecord farm{c.rejected.ref(), c.weightsB.ref(), 0.5f, 0};
    rule(run, c, kTree, "ThresholdRejectJob", farm);
    // Sizes by noise, then clear of the obstacles, the lake and the road.
    NoiseScaleRecord sizes{
        c.rejected.ref(), c.positions.ref(), c.scales.ref(), 90.0f, 0, {31.0f, -7.0f}, 0.7f, 1.35f};
    rule(run, c, kTree, "NoiseScaleJob", sizes, {bytes(c.scales)});
    // One job per obstacle, each with its own row. The radius is the half diagonal of the box plus
    // 6, so the circle holds the box however it is turned: half sizes of 3 and 4 give 5 + 6 = 11.
    for (const Obstacle& o : s.obstacles) {
        CircleRejectRecord clear{
            c.positions.ref(),
            c.rejected.ref(),
            std::sqrt(o.halfSize.x * o.halfSize.x + o.halfSize.y * o.halfSize.y) + 6.0f,
            {o.center.x, 0.0f, o.center.y}};
        rule(run, c, kTree, "CircleRejectJob", clear);
    }
    NoisyAreaRejectRecord lake{c.positions.ref(),
                               c.rejected.ref(),
                               {const_cast<Float2*>(s.lake.data()), int32_t(s.lake.size()), 0},
                               host::view(t.lakeEdges),
                               4.0f,
                               22.0f,
                               40.0f};
    rule(run, c, kTree, "NoisyAreaRejectJob", lake);
    // Rejections add up over the segments: a tree too close to any one of them is out. A road
    // without segments runs no job at all.
    for (const EdgeSegment& e : t.roadSegments) {
        NoisySegmentRejectRecord road{c.positions.ref(), c.rejected.ref(), e, 2.0f, 9.0f, 30.0f,
                                      s.roadWidth};
        rule(run, c, kTree, "NoisySegmentRejectJob", road);
    }
    // The transform comes last because it changes the positions, while the rules above test the
    // places the candidates were first given.
    transform(run, c, kTree, table, {kRandomYaw, 0.8f, 1.25f, {1, 1, 1}, -0.15f, -0.05f, false});

    LodLists lods(run.host());
    instances_and_cull(run, s, t, c, kTree, tree_looks(s), lods);
    dots_of_rejected(run, kTree, points, c);

    // The far band as camera-facing quads.
    host::List<InstanceRecord> far(run.host());
    {
        std::vector<InstanceRecord> records;
        // The level list holds bare matrices and the billboard job reads instance records, so each
        // matrix is wrapped with a second value of 1. If level 3 is empty, the job still runs, on
        // an empty list.
        for (const Matrix4x4& m : lods.lod[3].to_vector()) records.push_back({m, 1.0f});
        far.assign(records);
    }
    host::List<Float3> anchors(run.host()), corners(run.host());
    host::List<int32_t> indices(run.host());
    host::List<Float2> uvs(run.host()), headings(run.host()), quadSizes(run.host());
    BillboardQuadsRecord quads{far.ref(),
                               anchors.ref(),
                               indices.ref(),
                               uvs.ref(),
                               headings.ref(),
                               quadSizes.ref(),
                               corners.ref(),
                               1.0f,
                               1.0f,
                               {},
                               {},
                               {}};
    run.run("BillboardQuadsJob", "trees far", quads, -1, far.size(), Book::Output, true);
    run.wrote({bytes(anchors), bytes(indices), bytes(uvs), bytes(headings), bytes(quadSizes),
               bytes(corners)});
    // A quad is two triangles and so six indices: 12 indices mean two billboards.
    run.result().rows.back().out = indices.size() / 6;
    run.result().billboards += indices.size() / 6;
    if (run.options().keepPicture) {
        const std::vector<Float3> a = anchors.to_vector();
        // Each quad has four anchors and one dot is enough, so the first of every four is taken.
        // The test on i + 3 leaves out an incomplete group and also holds for an empty list.
        for (size_t i = 0; i + 3 < a.size(); i += 4)
            run.result().billboardAnchors.push_back({a[i].x, a[i].z});
    }

    // The trees near the camera as placed instances: which must be streamed in (state 1) or
    // out (-1), the indices that changed, then the states committed.
    host::List<PlacedInstance> placed(run.host());
    // The source is the full list of survivors and not the culled levels, so trees behind the
    // camera take part in the streaming too.
    DecomposeInstancesRecord decompose{placed.ref(), c.instances.ref(), 1};
    run.run("DecomposeInstancesJob", "trees", decompose, -1, c.instances.size(), Book::Output);
    run.wrote({bytes(placed)});
    run.result().rows.back().out = placed.size();
    // The radius is a quarter of the view distance, for example 250 units at 1000, measured from
    // the camera's eye.
    RadiusStateRecord near{placed.ref(), t.eye, s.viewDistance * 0.25f};
    run.run("RadiusStateJob", "trees", near, -1, placed.size(), Book::Output);
    run.wrote({bytes(placed)});
    int64_t inside = 0;
    for (const PlacedInstance& p : placed.to_vector()) inside += p.targetState == 1;
    run.result().rows.back().out = inside;
    host::List<int32_t> changed(run.host());
    // The comparison has to run between the two neighbouring steps: RadiusStateJob sets the target
    // states, and CommitStatesJob makes them the current ones, after which no difference would be
    // left to find.
    ChangedStateIndicesRecord diff{placed.ref(), changed.ref()};
    run.run("ChangedStateIndicesJob", "trees", diff, -1, placed.size(), Book::Output);
    run.wrote({bytes(changed)});
    run.result().rows.back().out = changed.size();
    CommitStatesRecord commit{placed.ref()};
    run.run("CommitStatesJob", "trees", commit, -1, placed.size(), Book::Output);
    run.wrote({bytes(placed)});
    run.result().rows.back().out = placed.size();
}

// Bushes: a pushed grid whose points are weighted into hedgerows along the inside of the
// field's edge, in the hollows of the terrain, marked by the painted mask, denser along the
// road's verge, sized by the mask and by the distance to the field's edge, aligned to the
// ground.
namespace {

// A weight stamp of the points by a polygon and its soft edges, with noise on the edge value,
// over the polygon's bounds.
PolygonWeightStampRecord noisy_weight_stamp(std::vector<WeightedPoint>& points,
                                            std::vector<float>& addCurve,
                                            std::vector<float>& eraseCurve,
                                            const std::vector<Float2>& polygon,
                                            std::vector<EdgeSegment>& edges, uint8_t addMode,
                                            float noiseScale, float falloffDistance) {
    // The record only views the caller's vectors, so they must stay alive and keep their size
    // until the job has run. Each caller fills the curve its mode needs and leaves the other
    // empty: bushes add with mode 1, grass erases with mode 0.
    PolygonWeightStampRecord r{};
    r.points = host::view(points);
    r.addCurve = host::view(addCurve);
    r.eraseCurve = host::view(eraseCurve);
    r.polygon = {const_cast<Float2*>(polygon.data()), int32_t(polygon.size()), 0};
    r.edges = host::view(edges);
    r.addMode = addMode;
    r.useNoise = 1;
    r.noiseScale = noiseScale;
    r.falloffDistance = falloffDistance;
    r.bounds = bounds_of(polygon, 1.0f);
    return r;
}

}  // namespace

// Works in two phases. Weights are shaped and thinned on the bare grid points first; after place()
// has turned the points into candidates, rules reject, turn and scale those.
void scatter_bushes(Runner& run, const Scene& s, Terrain& t) {
    Candidates c(run.host());
    std::vector<WeightedPoint> points;
    // The starting weight of 0.35 is what points away from the hedgerows keep, so bushes also grow
    // thinly outside them.
    grid_points(run, s, kBush, columns_for(s, 4.0f), 0.35f, true, points);
    ArrayView<float> table = run.table_view();
    // Hedgerows: inside the field the weight rises towards 1 near its edge.
    std::vector<float> hedge = {1.0f, 0.8f, 0.4f, 0.1f, 0.0f}, none;
    PolygonWeightStampRecord stamp =
        noisy_weight_stamp(points, hedge, none, s.field, t.fieldEdges, 1, 9.0f, 14.0f);
    run.run("PolygonWeightStampJob", "bushes", stamp, int32_t(points.size()),
            int64_t(points.size()), Book::Chain, true);
    run.wrote({bytes(points)});
    run.result().rows.back().out = int64_t(points.size());
    PointProbabilityRecord thin{host::view(points), table, 1.0f};
    run.run("PointProbabilityJob", "bushes", thin, int32_t(points.size()), int64_t(points.size()),
            Book::Chain);
    run.wrote({bytes(points)});
    // Kept means a weight of zero or more here, whereas grid_points and the grass steps count only
    // weights above zero.
    int64_t kept = 0;
    for (const WeightedPoint& p : points) kept += p.weight >= 0.0f;
    run.result().rows.back().out = kept;

    place(run, t, kBush, points, c);
    const int32_t n = c.count();
    run.result().candidates += n;
    // In the hollows: nothing above the mean of the ring 12 units around.
    RelativeHeightRuleRecord hollow{c.rejected.ref(),
                                    c.positions.ref(),
                                    host::view(t.heights),
                                    12.0f,
                                    0.4f,
                                    0,
                                    1,
                                    {},
                                    t.samples,
                                    t.samples,
                                    {t.spacing, t.heightScale, t.spacing},
                                    {},
                                    {0, 0, 0}};
    rule(run, c, kBush, "RelativeHeightRuleJob", hollow);
    NoisyAreaRejectRecord lake{c.positions.ref(),
                               c.rejected.ref(),
                               {const_cast<Float2*>(s.lake.data()), int32_t(s.lake.size()), 0},
                               host::view(t.lakeEdges),
                               1.0f,
                               8.0f,
                               25.0f};
    rule(run, c, kBush, "NoisyAreaRejectJob", lake);
    // The painted mask marks where bushes may grow (value 0.3 and more); the marks are kept.
    MapRangeMarkRecord mark{c.positions.ref(),
                            c.marks.ref(),
                            c.rejected.ref(),
                            host::view(t.paint),
                            0,
                            {},
                            0,
                            t.paintSide,
                            t.paintSide,
                            {0.0f, 0.0f, t.extent, t.extent},
                            0.3f,
                            1.0f,
                            {1.0f, 1.0f}};
    rule(run, c, kBush, "MapRangeMarkJob", mark, {bytes(c.marks)});
    // Marking and rejecting are separate steps. The flag of 1 keeps the marked candidates and
    // drops the others; grass passes 0 to drop the marked ones.
    ApplyMarksRecord apply{c.rejected.ref(), c.marks.ref(), 1};
    rule(run, c, kBush, "ApplyMarksJob", apply, {bytes(c.marks)});
    for (const EdgeSegment& e : t.roadSegments) {
        NoisySegmentRejectRecord road{c.positions.ref(), c.rejected.ref(), e, 1.0f, 3.0f, 20.0f,
                                      s.roadWidth};
        rule(run, c, kBush, "NoisySegmentRejectJob", road);
    }
    // The verge, 30 units wide, keeps four in five; elsewhere one in two.
    c.probabilities.assign(std::vector<float>(size_t(n), 0.0f));
    // Every segment works on the one probabilities list, which was reset to 0 above, so a bush
    // near any segment ends with a verge value and the others stay at 0.
    for (const EdgeSegment& e : t.roadSegments) {
        SegmentInfluenceRecord verge{c.rejected.ref(),
                                     c.positions.ref(),
                                     c.weightsA.ref(),
                                     c.probabilities.ref(),
                                     0.8f,
                                     1.0f,
                                     e,
                                     s.roadWidth + 30.0f};
        rule(run, c, kBush, "SegmentInfluenceJob", verge, {bytes(c.probabilities)});
    }
    RandomValueRecord draw{c.randomCursor.ref(), c.weightsB.ref(), c.rejected.ref(), table, 0.5f};
    rule(run, c, kBush, "RandomValueJob", draw, {bytes(c.weightsB), bytes(c.randomCursor)});
    // Away from the verge (probability 0) a draw below 0.75 is dropped.
    {
        std::vector<float> cut = c.weightsB.to_vector(), p = c.probabilities.to_vector();
        // The larger of draw and verge probability is what the threshold sees. A draw of 0.6 away
        // from the road stays 0.6 and falls below 0.75; the same draw with a verge value of 0.8
        // becomes 0.8 and passes. Both lists must have one entry per candidate.
        for (size_t i = 0; i < cut.size(); ++i) cut[i] = std::max(cut[i], p[i]);
        c.weightsB.assign(cut);
    }
    ThresholdRejectRecord sparse{c.rejected.ref(), c.weightsB.ref(), 0.75f, 1};
    rule(run, c, kBush, "ThresholdRejectJob", sparse);
    transform(run, c, kBush, table,
              {kAlignToNormal, 0.6f, 1.4f, {1.2f, 1.0f, 1.2f}, -0.1f, 0.0f, true});
    // The two size rules run after the transform so that they work on the scales it has written.
    MapScaleRecord paintSize{c.positions.ref(),
                             c.rejected.ref(),
                             c.scales.ref(),
                             host::view(t.paint),
                             0,
                             {},
                             0,
                             t.paintSide,
                             t.paintSide,
                             {0.0f, 0.0f, t.extent, t.extent},
                             1.6f,
                             {1.0f, 1.0f}};
    rule(run, c, kBush, "MapScaleJob", paintSize, {bytes(c.scales)});
    // Hedgerow bushes grow larger the nearer they stand to the field's edge.
    DistanceScaleRecord hedgeSize{
        c.scales.ref(), c.rejected.ref(), c.distances.ref(), 14.0f, 1.6f, 1.0f, 0};
    rule(run, c, kBush, "DistanceScaleJob", hedgeSize, {bytes(c.scales)});

    LodLists lods(run.host());
    // The level distances are fixed but the limit is half the view distance, so the last level at
    // 250 lies inside the limit only when the view distance is above 500.
    instances_and_cull(
        run, s, t, c, kBush,
        {40.0f, 110.0f, 250.0f, s.viewDistance * 0.5f, {2.0f, 2.0f, 2.0f}, true, 6.0f}, lods);
    dots_of_rejected(run, kBush, points, c);
}

// Rocks: dropped onto the obstacles' roofs by the library's ray casts, straight down from a
// grid, and turned at random.
void scatter_rocks(Runner& run, const Scene& s, Terrain& t) {
    // Unlike the other kinds, the lists are not sized from the grid: rays are cast first, and
    // RayHitCandidatesJob decides how many candidates there are.
    Candidates c(run.host());
    std::vector<WeightedPoint> points;
    grid_points(run, s, kRock, columns_for(s, 3.0f), 1.0f, false, points);
    const int32_t n = int32_t(points.size());
    // Every grid point counts as a candidate, including those whose ray later hits nothing.
    run.result().candidates += n;
    ArrayView<float> table = run.table_view();
    std::vector<RayRecord> rays(static_cast<size_t>(n), RayRecord{});
    PointRaysRecord probe{host::view(points), host::view(rays), {0.0f, 0.0f, t.extent, t.extent}};
    run.run("PointRaysJob", "rocks", probe, -1, n, Book::Chain);
    run.wrote({bytes(rays)});
    int64_t enabled = 0;
    for (const RayRecord& r : rays) enabled += r.enabled != 0;
    run.result().rows.back().out = enabled;
    // The hits start with a distance of -1, so an entry that no ray has filled is not counted by
    // the test for a distance above 0 further down.
    RayHit empty{};
    empty.distance = -1.0f;
    std::vector<RayHit> hits(size_t(n), empty), last(size_t(n), empty);
    NearestRayHitRecord cast{host::view(rays), host::view(hits), t.obstacles.node_view(),
                             t.obstacles.triangle_view(), host::view(last)};
    run.run("NearestRayHitJob", "rocks", cast, n, n, Book::Chain);
    run.wrote({bytes(hits)});
    int64_t hit = 0;
    for (const RayHit& h : hits) hit += h.distance > 0.0f;
    run.result().rows.back().out = hit;
    RayHitCandidatesRecord build{};
    build.hits = host::view(hits);
    build.points = host::view(points);
    c.bind(build);
    run.run("RayHitCandidatesJob", "rocks", build, -1, n, Book::Chain, true);
    run.wrote({bytes(c.positions), bytes(c.rotations), bytes(c.normals), bytes(c.randomCursor),
               bytes(c.rejected)});
    run.result().rows.back().out = c.count();
    // With no hit the lists are empty and nothing is left to do. The rows of the ray steps are
    // already booked, but none follow for rules, matrices or the cull.
    if (c.count() == 0) return;
    // Only on the roofs, none on the walls.
    SlopeRuleRecord flat{
        c.rejected.ref(), c.normals.ref(), c.randomCursor.ref(), {}, table, 0, {}, 0.0f, 20.0f};
    rule(run, c, kRock, "SlopeRuleJob", flat);
    // These lists can only be filled now that the candidate count is known. With a flat 0.45,
    // about 900 of 2000 roof hits stay on average.
    c.probabilities.assign(std::vector<float>(size_t(c.count()), 0.45f));
    c.scaleFactors.assign(std::vector<float>(size_t(c.count()), 1.0f));
    ProbabilityScaleRecord keep{c.rejected.ref(), c.probabilities.ref(), c.scaleFactors.ref(),
                                c.scales.ref(),   c.randomCursor.ref(),  table};
    rule(run, c, kRock, "ProbabilityScaleJob", keep, {bytes(c.scales)});
    transform(run, c, kRock, table,
              {kRandomEuler, 0.5f, 1.5f, {1.0f, 0.6f, 1.0f}, -0.3f, 0.0f, true});
    LodLists lods(run.host());
    instances_and_cull(
        run, s, t, c, kRock,
        {30.0f, 90.0f, 200.0f, s.viewDistance * 0.6f, {1.5f, 1.0f, 1.5f}, true, 4.0f}, lods);
    if (run.options().keepPicture) {
        // The dots come from the candidates' own positions, since their indices do not match the
        // grid points, and every rejected one is drawn.
        const std::vector<Float3> p = c.positions.to_vector();
        const std::vector<uint8_t> r = c.rejected.to_vector();
        for (size_t i = 0; i < p.size(); ++i)
            if (r[i] == 1) run.result().dots.push_back({p[i].x, p[i].z, kRock, -2});
    }
}

// Grass: a dense grid whose weights are erased in the lake, taken from the painted mask and
// from noise, cut in patches and thinned by probability before the points are placed; then
// off the road and the steep ground, aligned to the ground and widened on slopes.
void scatter_grass(Runner& run, const Scene& s, Terrain& t) {
    Candidates c(run.host());
    std::vector<WeightedPoint> points;
    grid_points(run, s, kGrass, columns_for(s, 1.25f), 1.0f, false, points);
    const int32_t np = int32_t(points.size());
    ArrayView<float> table = run.table_view();
    std::vector<float> add, erase = {0.0f, 0.2f, 0.5f, 0.8f, 1.0f};
    PolygonWeightStampRecord lake =
        noisy_weight_stamp(points, add, erase, s.lake, t.lakeEdges, 0, 13.0f, 20.0f);
    // Runs one job over the grass points and books its row. No point is ever removed, so np stays
    // right as the length throughout; a dropped point only loses its weight, and the output counts
    // those still above zero.
    const auto points_step = [&](const char* job, auto& record, bool services) {
        run.run(job, "grass", record, np, np, Book::Chain, services);
        run.wrote({bytes(points)});
        int64_t live = 0;
        for (const WeightedPoint& p : points) live += p.weight > 0.0f;
        run.result().rows.back().out = live;
    };
    points_step("PolygonWeightStampJob", lake, true);
    MapPointWeightRecord paint{
        {},   host::view(t.paint), 0,           {},
        0,    t.paintSide,         t.paintSide, {0.0f, 0.0f, t.extent, t.extent},
        1.3f, {1.0f, 1.0f}};
    host::List<WeightedPoint> pointList(run.host());  // MapPointWeightJob reads a list
    pointList.assign(points);
    paint.points = pointList.ref();
    run.run("MapPointWeightJob", "grass", paint, np, np, Book::Chain);
    // The assignment replaces the vector's contents and may replace its storage, so views taken
    // earlier, such as the one in lake, must not be used any more. The records below are built
    // after this line for that reason.
    points = pointList.to_vector();
    run.wrote({bytes(points)});
    run.result().rows.back().out = np;
    NoisePointWeightRecord noise{host::view(points), 60.0f, 0, {5.0f, 9.0f}};
    points_step("NoisePointWeightJob", noise, false);
    NoisePointCutRecord patches{host::view(points), 0.38f, 25.0f, 0, {-3.0f, 12.0f}};
    points_step("NoisePointCutJob", patches, false);
    PointProbabilityRecord thin{host::view(points), table, 1.2f};
    points_step("PointProbabilityJob", thin, false);

    place(run, t, kGrass, points, c);
    run.result().candidates += c.count();
    SlopeRuleRecord slope{
        c.rejected.ref(), c.normals.ref(), c.randomCursor.ref(), {}, table, 0, {}, 0.0f, 33.0f};
    rule(run, c, kGrass, "SlopeRuleJob", slope);
    for (const EdgeSegment& e : t.roadSegments) {
        NoisySegmentRejectRecord road{c.positions.ref(), c.rejected.ref(), e, 0.0f, 1.5f, 10.0f,
                                      s.roadWidth};
        rule(run, c, kGrass, "NoisySegmentRejectJob", road);
    }
    // None on the soil of the field: a grid mark over the field mask's cells.
    std::vector<MapPixel> soil(t.fieldMask.size());
    // The mask becomes one byte per cell: 0.5 turns into 127, 1 into 255. The cap at 1 keeps
    // larger values from overflowing the byte; the mask must not be negative, as nothing bounds it
    // from below.
    for (size_t i = 0; i < soil.size(); ++i)
        soil[i].green = uint8_t(std::min(t.fieldMask[i], 1.0f) * 255.0f);
    // The grid's origin is moved by half a spacing on both axes, for example to (1, 1) at a
    // spacing of 2.
    GridMapMarkRecord field{c.rejected.ref(),
                            c.marks.ref(),
                            c.positions.ref(),
                            host::view(soil),
                            0.5f,
                            1.0f,
                            1,
                            t.grid,
                            t.grid,
                            {t.spacing * 0.5f, 0.0f, t.spacing * 0.5f},
                            {t.spacing, t.spacing},
                            0};
    rule(run, c, kGrass, "GridMapMarkJob", field, {bytes(c.marks)});
    // The flag of 0 drops the marked candidates, here those on the field's soil, the reverse of
    // what the bushes do with their marks.
    ApplyMarksRecord apply{c.rejected.ref(), c.marks.ref(), 0};
    rule(run, c, kGrass, "ApplyMarksJob", apply, {bytes(c.marks)});
    transform(run, c, kGrass, table, {kAlignAndWiden, 0.7f, 1.3f, {1, 1, 1}, 0.0f, 0.0f, true});
    // Grass ends at a fixed 120 units and casts no shadows, however far the view reaches. Its
    // rejected points get no dots in the picture.
    LodLists lods(run.host());
    instances_and_cull(run, s, t, c, kGrass,
                       {20.0f, 45.0f, 80.0f, 120.0f, {0.6f, 0.5f, 0.6f}, false, 5.0f}, lods);
}

}  // namespace scatter::pass
