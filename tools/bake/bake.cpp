// The bake: a pass file's kinds run through the scattering pass's runner, which times, counts
// and hashes every job run. A step's record is laid out from the generated field tables and
// handed to the job as its own record type (dispatched by the export table), so the host's
// size check holds for data-built records as for typed ones.
#include "bake.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "outputs.h"
#include "resources.h"
#include "runner.h"
#include "scatter/records.h"
#include "scatter_host/geometry.h"

namespace scatter::bake {

namespace {

using pass::Book;
using pass::Bytes;
using pass::Candidates;
using pass::Runner;
using pass::Terrain;

// What a step's row hashes after the run, in this order: the outputs a job exists to write
// (its rule's verdict first). `onlyIf`: hashed only when that field of the record is non-zero
// (a draw that advances the cursors only with the curve).
struct Hashed {
    const char* field;
    const char* onlyIf = nullptr;
};
struct JobUse {
    const char* job;
    std::vector<Hashed> hashed;
    bool services = false;                 // calls a host service per element
    const char* servicesUnless = nullptr;  // ... unless this field is zero
};
const std::vector<JobUse>& job_uses() {
    static const std::vector<JobUse> uses = {
        {"HeightRuleJob", {{"rejected"}, {"randomCursor", "useCurve"}}},
        {"SlopeRuleJob", {{"rejected"}, {"randomCursor", "useCurve"}}},
        {"RelativeHeightRuleJob", {{"rejected"}}},
        {"MapRangeRejectJob", {{"rejected"}}},
        {"MapRangeMarkJob", {{"rejected"}, {"marks"}}},
        {"GridMapMarkJob", {{"rejected"}, {"marks"}}},
        {"ApplyMarksJob", {{"rejected"}, {"marks"}}},
        {"MapScaleJob", {{"rejected"}, {"scales"}}},
        {"CircleInfluenceJob", {{"rejected"}, {"weightsB"}}},
        {"PolygonInfluenceJob", {{"rejected"}, {"weightsB"}}},
        {"SegmentInfluenceJob", {{"rejected"}, {"weightsB"}}},
        {"CircleRejectJob", {{"rejected"}}},
        {"DistanceScaleJob", {{"rejected"}, {"scales"}}},
        {"NoiseScaleJob", {{"rejected"}, {"scales"}}},
        {"NoisyAreaRejectJob", {{"rejected"}}},
        {"NoisySegmentRejectJob", {{"rejected"}}},
        {"ProbabilityScaleJob", {{"rejected"}, {"scales"}}},
        {"ThresholdRejectJob", {{"rejected"}}},
        {"RandomValueJob", {{"rejected"}, {"output"}, {"randomCursor"}}},
        {"TransformRuleJob",
         {{"rejected"}, {"positions"}, {"rotations"}, {"scales"}, {"randomCursor"}},
         true,
         "rotationMode"},
        {"PolygonWeightStampJob", {{"points"}}, true},
        {"PointProbabilityJob", {{"points"}}},
        {"MapPointWeightJob", {{"points"}}},
        {"NoisePointWeightJob", {{"points"}}},
        {"NoisePointCutJob", {{"points"}}},
    };
    return uses;
}
const JobUse* find_use(const char* job) {
    for (const JobUse& u : job_uses())
        if (std::strcmp(u.job, job) == 0) return &u;
    return nullptr;
}

struct Header {  // the untyped view of a ListHeader or an ArrayView: data first, then length
    uint8_t* data;
    int32_t length;
};

size_t element_size(const fields::Field& f) {
    return f.scalar != fields::Scalar::none ? fields::scalar_size(f.scalar)
                                            : fields::kTypes[f.type].size;
}

class Baker {
public:
    Baker(Runner& run, const Pass& pass, const pass::Scene& scene, Terrain& terrain, double& interpret)
        : run_(run),
          pass_(pass),
          s_(scene),
          t_(terrain),
          interpret_(interpret),
          candidates_(run.host()),
          points_list_(run.host()),
          levels_(run.host()),
          kindList_(run.host()) {}

    void quantities() {
        auto& q = q_.values;
        q["extent"] = t_.extent;
        q["heightScale"] = t_.heightScale;
        q["waterLevel"] = t_.waterLevel;
        q["roadWidth"] = s_.roadWidth;
        q["viewDistance"] = s_.viewDistance;
        q["fieldOfView"] = s_.fieldOfView;
        q["samples"] = float(t_.samples);
        q["grid"] = float(t_.grid);
        q["spacing"] = t_.spacing;
        q["density"] = s_.density;
        q["density.width"] = float(t_.paintSide);
        q["density.height"] = float(t_.paintSide);
        if (pass_.files)
            for (const FileMask& m : pass_.files->masks) {
                q[m.name + ".width"] = float(m.width);
                q[m.name + ".height"] = float(m.height);
            }
    }

    std::vector<io::InstanceKind>& instances() { return instances_; }

    const Quantities& quantity_table() const { return q_; }

    // A world bake's tile, and where each kind's instances go (null: nowhere).
    void world(const Region& region, std::vector<KindInstances>* kinds) {
        region_ = region;
        kinds_ = kinds;
    }

    void kind(const Kind& k, size_t index) {
        kind_ = &k;
        index_ = index;
        book_ = index == 0 ? Book::TreeChain : Book::Chain;
        const Grid g = grid_of();
        const int32_t rows = g.row1 - g.row0, columns = g.col1 - g.col0;
        int32_t bandRows = rows;
        if (pass_.bandPoints > 0 && columns > 0) bandRows = std::max(1, pass_.bandPoints / columns);
        const int32_t bands = rows > bandRows ? (rows + bandRows - 1) / bandRows : 1;
        if (bands > 1 && !region_.enabled) exact_cells(g.cellSize, g.columns, "bands");
        // Streaming and a world bake's kinds need the kind's whole list of instances in one:
        // its bands append to it in order, and it is culled once. Other kinds cull each band's
        // own list, the last band first: the cull walks a list from its last instance to its
        // first, so the bands' culls, appending to the kind's levels, leave them as one cull
        // of the whole list would. The runner folds each band's rows into the first one's.
        const bool whole = kinds_ != nullptr || k.output.streaming;
        kindList_.clear();
        levels_.clear();
        result().kindInstances.emplace_back(k.name, 0);
        int64_t candidates = 0;
        bool placed = false;
        for (int32_t i = 0; i < bands; ++i) {
            const int32_t b = whole ? i : bands - 1 - i;
            run_.begin_band(i == 0);
            const int32_t r0 = g.row0 + b * bandRows;
            // The lists of the band (or kind) before are emptied, their blocks kept for this one.
            candidates_.reset();
            points_list_.clear();
            c_ = &candidates_;
            points_ = &points_list_;
            grid_points(g, r0, std::min(g.row1, r0 + bandRows));
            candidates += points_->size();
            for (const Step& step : k.pointSteps) run_step(step, true);
            if (k.place == Kind::Place::terrain) {
                place_on_terrain();
            } else if (!place_by_rays()) {
                continue;  // nothing hit in this band: no steps, no instances
            }
            for (const Step& step : k.steps) run_step(step, false);
            band_output(whole, bands - i - 1);
            placed = true;
        }
        run_.end_bands();
        if (!placed) {
            instances_.push_back({k.name, std::vector<io::InstanceLevel>(4), {}, io::StandIn::Cone});
            if (kinds_ != nullptr) {  // nothing hit: no instances, the candidates still count
                KindInstances& out = kinds_->emplace_back();
                out.name = k.name;
                out.candidates = candidates;
            }
        } else {
            kind_output(candidates, whole);
        }
        c_ = nullptr;
        points_ = nullptr;
    }

private:
    [[noreturn]] void fail(const std::string& path, const std::string& what) const {
        throw PassError(pass_.file + ": " + path + ": " + what);
    }
    float value(const Expr& e, const std::string& path) const {
        return evaluate(e, q_, pass_.file, path);
    }
    const std::string& what() const { return kind_->name; }
    pass::Result& result() { return run_.result(); }

    // ---- Sources ---------------------------------------------------------------------------

    // A tile's or band's first cell corner, col x cellSize + origin with origin = col0 x
    // cellSize, has the bits of the world's (col0 + col) x cellSize only when every multiple of
    // the cell up to the extent is exact: cellSize = m x 2^e (m odd) with columns x m below
    // 2^24, and columns x cellSize the extent.
    void exact_cells(float cellSize, int32_t columns, const char* what) const {
        int exponent = 0;
        const double fraction = std::frexp(double(cellSize), &exponent);
        uint64_t m = uint64_t(std::ldexp(fraction, 24));
        while (m != 0 && (m & 1) == 0) m >>= 1;
        if (!(float(columns) * cellSize == s_.extent) || double(m) * double(columns) >= 16777216.0)
            fail(kind_->path + ".source.grid.cellSize",
                 std::string(what) + " need exact cell corners: the kind's cell of " +
                     std::to_string(cellSize) + " units (" + std::to_string(columns) +
                     " cells over the extent " + std::to_string(s_.extent) +
                     ") is not a whole division of the world with exact multiples; "
                     "choose a cell size that divides the extent, such as a power of two");
    }

    // The cells of the region's edges along one axis, [first, end) of the world's `columns`,
    // where the edges fall on whole cells (the corners are checked exact first: exact_cells).
    void tile_cells(float cellSize, int32_t columns, float lo, float hi, const char* axis,
                    int32_t& first, int32_t& end) const {
        const std::string where = kind_->path + ".source.grid.cellSize";
        const auto cells = [&](float at) {
            const double k = std::floor(double(at) / double(cellSize) + 0.5);
            if (k < 0 || k > double(columns) || !(float(k) * cellSize == at))
                fail(where,
                     std::string("a world bake needs tile edges on whole cells: the tile's ") +
                         axis + " edge " + std::to_string(at) +
                         " is not a multiple of the kind's cell of " + std::to_string(cellSize) +
                         " units");
            return int32_t(k);
        };
        first = cells(lo);
        end = cells(std::min(hi, s_.extent));
    }

    // The kind's grid over the extent, and the cells it scatters: a world bake's tile, or all.
    struct Grid {
        float cellSize;
        int32_t columns;
        int32_t col0, col1, row0, row1;
    };
    Grid grid_of() const {
        const GridSource& g = kind_->grid;
        const float cell = g.cellSize / std::sqrt(s_.density);
        const int32_t columns = std::max(1, int32_t(std::ceil(s_.extent / cell)));
        Grid out{s_.extent / float(columns), columns, 0, columns, 0, columns};
        if (region_.enabled) {
            exact_cells(out.cellSize, columns, "world bakes");
            tile_cells(out.cellSize, columns, region_.x0, region_.x1, "x", out.col0, out.col1);
            tile_cells(out.cellSize, columns, region_.z0, region_.z1, "z", out.row0, out.row1);
        }
        return out;
    }

    // The points of the grid's rows [row0, row1) over its columns [g.col0, g.col1).
    void grid_points(const Grid& grid, int32_t row0, int32_t row1) {
        const GridSource& g = kind_->grid;
        const float cellSize = grid.cellSize;
        const int32_t columns = grid.columns, col0 = grid.col0, col1 = grid.col1;
        const int32_t tileColumns = col1 - col0;
        const int32_t n = tileColumns * (row1 - row0);
        pass::fill(run_, *points_, n, WeightedPoint{});
        const float margin = value(g.margin, kind_->path + ".source.grid.margin");
        GridPointsRecord r{};
        r.points = host::view(points_->header().data, n);
        r.randomTable = run_.table_view();
        // A tile's corner and cursors are the world's: its first cell's corner (exact, see
        // tile_cells) and the cursor the world's cell (row0, col0) has (wrapping in uint32 as
        // the job's own sum does).
        r.gridOrigin = {float(col0) * cellSize, 0.0f, float(row0) * cellSize};
        r.bounds = {.minX = margin,
                    .minZ = margin,
                    .width = s_.extent - margin * 2.0f,
                    .depth = s_.extent - margin * 2.0f};
        r.cursorBase = int32_t(uint32_t(g.cursorBase + int32_t(s_.seed % 1000)) +
                               uint32_t(row0) * uint32_t(g.cursorRowStride) + uint32_t(col0));
        r.pointWeight = value(g.pointWeight, kind_->path + ".source.grid.pointWeight");
        r.cursorOffset = g.cursorOffset;
        r.useOffset = g.push;
        r.offsetMin = 0.0f;
        r.offsetMax = s_.extent / float(columns) * g.pushFraction;
        r.useJitter = g.jitter;
        r.cellSize = cellSize;
        r.columns = tileColumns;
        r.cursorRowStride = g.cursorRowStride;
        run_.run("GridPointsJob", what(), r, n, n, book_);
        run_.wrote({pass::bytes(*points_)});
        run_.out(live_points());
    }

    int64_t live_points() { return run_.live(*points_); }

    // The candidates not rejected. Only a job writes the rejected list, so a count made right
    // after the last run still holds: the table's count before a step is the one after the
    // step before, and the pass does not count it twice.
    int64_t alive() {
        aliveCount_ = c_->alive(run_.ranges());
        aliveAt_ = {run_.runs(), c_->rejected.header().data, c_->rejected.size()};
        return aliveCount_;
    }
    int64_t alive_since_last_run() {
        const AliveAt now{run_.runs(), c_->rejected.header().data, c_->rejected.size()};
        return now == aliveAt_ ? aliveCount_ : alive();
    }

    // The height field cut into the pass's terrain tiles: tile (tx, tz) holds the samples of
    // columns [tx * cx, (tx + 1) * cx] and rows [tz * cz, (tz + 1) * cz], edges shared.
    struct TerrainTile {
        std::vector<float> heights;
        int32_t column0, row0, columns, rows;  // in cells
    };
    const std::vector<TerrainTile>& terrain_tiles() {
        if (!terrainTiles_.empty()) return terrainTiles_;
        const int32_t nx = pass_.terrainTiles[0], nz = pass_.terrainTiles[1];
        if (t_.grid % nx != 0 || t_.grid % nz != 0)
            fail("world.terrainTiles", "the height field's " + std::to_string(t_.grid) +
                                           " cells a side do not split into " + std::to_string(nx) +
                                           " x " + std::to_string(nz) + " tiles");
        const int32_t cx = t_.grid / nx, cz = t_.grid / nz;
        for (int32_t tz = 0; tz < nz; ++tz) {
            for (int32_t tx = 0; tx < nx; ++tx) {
                TerrainTile& tile = terrainTiles_.emplace_back();
                tile = {{}, tx * cx, tz * cz, cx, cz};
                for (int32_t z = 0; z <= cz; ++z) {
                    const float* row =
                        t_.heights.data() + size_t(tile.row0 + z) * size_t(t_.samples);
                    tile.heights.insert(tile.heights.end(), row + tile.column0,
                                        row + tile.column0 + cx + 1);
                }
            }
        }
        return terrainTiles_;
    }

    void place_on_terrain() {
        Candidates& c = *c_;
        const int32_t n = points_->size();
        c.size_to(n, run_.ranges());
        std::vector<PlacementTile> tiles;
        if (pass_.terrainTiles[0] != 1 || pass_.terrainTiles[1] != 1) {
            // Every point meets the tiles in this one order: the first tile holding it places it.
            for (const TerrainTile& tile : terrain_tiles())
                tiles.push_back({tile.heights.data(), int32_t(tile.heights.size()),
                                 tile.columns + 1, tile.rows + 1, t_.spacing,
                                 {float(tile.columns) * t_.spacing, float(tile.rows) * t_.spacing},
                                 t_.heightScale,
                                 {float(tile.column0) * t_.spacing, float(tile.row0) * t_.spacing}});
        } else {
            tiles = placement_tiles(pass_.files.get(), t_);
        }
        for (const PlacementTile& tile : tiles) place_on(tile, n);
        result().candidates += n;
        if (index_ == 0) result().treeCandidates += n;
    }

    void place_on(const PlacementTile& tile, int32_t n) {
        Candidates& c = *c_;
        // The fourteen candidate fields come from the set (views of its n candidates).
        TerrainPlacementRecord r{};
        r.heights = {const_cast<float*>(tile.heights), tile.sampleCount, 0};
        r.points = host::view(points_->header().data, n);
        r.heightResolutionX = tile.columns;
        r.heightResolutionZ = tile.rows;
        r.sampleSpacing = {tile.spacing, 1.0f, tile.spacing};
        r.terrainSize = {tile.size.x, tile.heightScale, tile.size.y};
        r.heightScale = tile.heightScale;
        r.terrainPosition = {tile.position.x, 0.0f, tile.position.y};
        r.layer = kind_->layer;
        run_.run("TerrainPlacementJob", what(), c.bind(r), n, n, book_, true);
        run_.wrote({pass::bytes(c.positions), pass::bytes(c.rotations), pass::bytes(c.scales),
                    pass::bytes(c.normals), pass::bytes(c.distances), pass::bytes(c.randomCursor),
                    pass::bytes(c.rejected)});
        run_.out(alive());
    }

    // Straight down from every grid point onto the mesh; the hits become the candidates.
    // False when nothing was hit (the kind then has no steps and no output).
    bool place_by_rays() {
        Candidates& c = *c_;
        const int32_t n = points_->size();
        result().candidates += n;
        if (index_ == 0) result().treeCandidates += n;
        // The rays and hits live in host blocks: when the kind is done, the pool hands their
        // pages to the next kind's lists instead of the system taking them back.
        host::List<RayRecord> rayList(run_.host());
        pass::fill(run_, rayList, n, RayRecord{});
        RayRecord* rays = rayList.header().data;
        const auto bound = [&](int k) {
            return value(kind_->raysBounds[k],
                         kind_->path + ".source.place.bounds[" + std::to_string(k) + "]");
        };
        PointRaysRecord probe{
            .points = host::view(points_->header().data, n),
            .rays = host::view(rays, n),
            .bounds = {.minX = bound(0), .minZ = bound(1), .width = bound(2), .depth = bound(3)}};
        run_.run("PointRaysJob", what(), probe, -1, n, book_);
        run_.wrote({pass::bytes(rayList)});
        run_.out(run_.count(n, [rays](int32_t i) { return rays[i].enabled != 0; }));
        RayHit empty{};
        empty.distance = -1.0f;
        host::List<RayHit> hitList(run_.host()), lastList(run_.host());
        pass::fill(run_, hitList, n, empty);
        pass::fill(run_, lastList, n, empty);
        RayHit* hits = hitList.header().data;
        RayHit* last = lastList.header().data;
        NearestRayHitRecord cast{.rays = host::view(rays, n),
                                 .hits = host::view(hits, n),
                                 .nodes = t_.obstacles.node_view(),
                                 .triangles = t_.obstacles.triangle_view(),
                                 .lastHits = host::view(last, n)};
        run_.run("NearestRayHitJob", what(), cast, n, n, book_);
        run_.wrote({pass::bytes(hitList)});
        run_.out(run_.count(n, [hits](int32_t i) { return hits[i].distance > 0.0f; }));
        RayHitCandidatesRecord build{};  // the fourteen lists from the set
        build.hits = host::view(hits, n);
        build.points = host::view(points_->header().data, n);
        run_.run("RayHitCandidatesJob", what(), c.bind(build), -1, n, book_, true);
        run_.wrote({pass::bytes(c.positions), pass::bytes(c.rotations), pass::bytes(c.normals),
                    pass::bytes(c.randomCursor), pass::bytes(c.rejected)});
        run_.out(c.count());
        return c.count() > 0;
    }

    // ---- Steps -----------------------------------------------------------------------------

    // A float list by name: one of the fourteen, or a step's own (probabilities, scaleFactors).
    // The pass file's reader has checked that the name is a float list.
    host::List<float>& float_list(const std::string& name) {
        Candidates& c = *c_;
        if (name == "probabilities") return c.probabilities;
        if (name == "scaleFactors") return c.scaleFactors;
        host::List<float>* found = nullptr;
        c.for_each([&](auto& list) {
            if constexpr (std::is_same_v<typename std::decay_t<decltype(list)>::value_type, float>)
                if (name == list.name()) found = &list;
        });
        if (found == nullptr) fail("steps", "\"" + name + "\" is not a float list of the kind");
        return *found;
    }

    // The header of a candidate list by name, as the record's ListRef points to it.
    void* list_header(const std::string& name) {
        Candidates& c = *c_;
        if (name == "instances") return &c.instances.header();
        void* header = nullptr;
        c.for_each([&](auto& list) {
            if (name == list.name()) header = &list.header();
        });
        return header != nullptr ? header : &float_list(name).header();
    }

    template <class T>
    static void put(uint8_t* record, uint32_t offset, const T& value) {
        std::memcpy(record + offset, &value, sizeof value);
    }
    template <class T>
    static void put_view(uint8_t* record, uint32_t offset, T* data, size_t length) {
        put(record, offset, ArrayView<T>{data, int32_t(length), 0});
    }

    const std::vector<MapPixel>& pixels_of(const pass::Array<float>& mask, std::vector<MapPixel>& cache) {
        // A float mask as an 8-bit map: every channel holds the value, so any channel reads it.
        if (cache.empty()) {
            cache.resize(mask.size());
            for (size_t i = 0; i < mask.size(); ++i) {
                const uint8_t b = uint8_t(std::min(mask[i], 1.0f) * 255.0f);
                cache[i] = {.alpha = b, .red = b, .green = b, .blue = b};
            }
        }
        return cache;
    }

    void bind_resource(uint8_t* record, const FieldValue& v) {
        const fields::Field& f = *v.field;
        const std::string element = f.element;
        const Resource& r = pass_.resources.at(v.name);
        const std::vector<Float2>* polygon = nullptr;
        std::vector<EdgeSegment>* edges = nullptr;
        pass::Array<float>* mask = nullptr;
        std::vector<MapPixel>* pixels = nullptr;
        if (v.name == "lake") {
            polygon = &s_.lake, edges = &t_.lakeEdges, mask = &t_.lakeMask, pixels = &lakePixels_;
        } else if (v.name == "field") {
            polygon = &s_.field, edges = &t_.fieldEdges, mask = &t_.fieldMask, pixels = &fieldPixels_;
        } else if (v.name == "road") {
            edges = &t_.roadSegments;
        } else if (r.kind == ResourceKind::polygon || r.kind == ResourceKind::segments) {
            polygon = &r.points;
            edges = &custom_edges(r);
        }
        if (element == "float" && r.kind == ResourceKind::terrain)
            return put_view(record, f.offset, t_.heights.data(), t_.heights.size());
        if (element == "TerrainSample")
            return put_view(record, f.offset, t_.samplesGrid.data(), t_.samplesGrid.size());
        if (element == "HierarchyNode") return put(record, f.offset, t_.obstacles.node_view());
        if (element == "HierarchyTriangle") return put(record, f.offset, t_.obstacles.triangle_view());
        if (element == "MapPixel" && r.kind == ResourceKind::map) {
            const FileMask* m = pass_.files ? pass_.files->mask(v.name) : nullptr;
            if (m != nullptr)
                return put_view(record, f.offset, const_cast<MapPixel*>(m->pixels.data()), m->pixels.size());
            return put_view(record, f.offset, t_.paint.data(), t_.paint.size());
        }
        if (element == "Float2" && polygon != nullptr)
            return put_view(record, f.offset, const_cast<Float2*>(polygon->data()), polygon->size());
        if (element == "EdgeSegment" && edges != nullptr)
            return put_view(record, f.offset, edges->data(), edges->size());
        if (element == "float" && mask != nullptr)
            return put_view(record, f.offset, mask->data(), mask->size());
        if (element == "MapPixel" && mask != nullptr) {
            const std::vector<MapPixel>& p = pixels_of(*mask, *pixels);
            return put_view(record, f.offset, const_cast<MapPixel*>(p.data()), p.size());
        }
        fail(v.path, "\"@" + v.name + "\" has no " + element + " array in this scene (no mask is "
                     "stamped for it)");
    }

    std::vector<EdgeSegment>& custom_edges(const Resource& r) {
        auto& e = customEdges_[r.name];
        if (e.empty()) {
            if (r.kind == ResourceKind::polygon) {
                e = host::outline(r.points);
            } else {
                e = host::chain(r.points);
            }
        }
        return e;
    }

    void write_leaf(uint8_t* record, const Leaf& leaf, const std::string& path) {
        const float x = value(leaf.value, path);
        if (leaf.scalar == fields::Scalar::f32) return put(record, leaf.offset, x);
        if (leaf.scalar == fields::Scalar::f64) return put(record, leaf.offset, double(x));
        if (!(x == std::floor(x)) || std::fabs(x) > 2147483647.0f)
            fail(path, "\"" + leaf.value.text + "\" is " + std::to_string(x) +
                           ", not an integer for an integer field");
        const int64_t i = int64_t(x);
        switch (leaf.scalar) {
            case fields::Scalar::i8: return put(record, leaf.offset, int8_t(i));
            case fields::Scalar::u8:
                if (i < 0 || i > 255) fail(path, "\"" + leaf.value.text + "\" does not fit a byte");
                return put(record, leaf.offset, uint8_t(i));
            case fields::Scalar::i16: return put(record, leaf.offset, int16_t(i));
            case fields::Scalar::u16: return put(record, leaf.offset, uint16_t(i));
            case fields::Scalar::i32: return put(record, leaf.offset, int32_t(i));
            case fields::Scalar::u32: return put(record, leaf.offset, uint32_t(i));
            case fields::Scalar::i64: return put(record, leaf.offset, int64_t(i));
            case fields::Scalar::u64: return put(record, leaf.offset, uint64_t(i));
            default: return;
        }
    }

    // Lays a step's record out and runs it once, or once per element of its forEach.
    void run_step(const Step& step, bool onPoints) {
        if (step.kind == Step::Kind::fill) {
            const float x = value(step.value, step.path + ".value");
            pass::fill(run_, float_list(step.list), c_->count(), x);
            return;
        }
        if (step.kind == Step::Kind::max) {
            host::List<float>& into = float_list(step.list);
            const host::List<float>& with = float_list(step.with);
            if (into.size() != with.size())
                fail(step.path, "\"" + step.list + "\" and \"" + step.with + "\" differ in length");
            float* a = into.header().data;
            const float* b = with.header().data;
            run_.parallel(into.size(), [a, b](int32_t begin, int32_t end) {
                for (int32_t i = begin; i < end; ++i)
                    if (a[i] < b[i]) a[i] = b[i];  // NaN in `a` stays, as with a < b compare
            });
            return;
        }
        if (step.forEach.empty()) return run_job(step, onPoints, nullptr);
        if (pass_.resources.at(step.forEach).kind == ResourceKind::mesh) {
            for (const pass::Obstacle& o : s_.obstacles) {
                q_.values["each.x"] = o.center.x;
                q_.values["each.z"] = o.center.y;
                q_.values["each.width"] = o.halfSize.x * 2.0f;
                q_.values["each.depth"] = o.halfSize.y * 2.0f;
                q_.values["each.height"] = o.height;
                q_.values["each.radius"] =
                    std::sqrt(o.halfSize.x * o.halfSize.x + o.halfSize.y * o.halfSize.y);
                run_job(step, onPoints, nullptr);
            }
            for (const char* k : {"each.x", "each.z", "each.width", "each.depth", "each.height",
                                  "each.radius"})
                q_.values.erase(k);
            return;
        }
        const Resource& r = pass_.resources.at(step.forEach);
        const std::vector<EdgeSegment>& segments =
            step.forEach == "road" ? t_.roadSegments : custom_edges(r);
        for (const EdgeSegment& e : segments) run_job(step, onPoints, &e);
    }

    void run_job(const Step& step, bool onPoints, const EdgeSegment* each) {
        using Clock = std::chrono::steady_clock;
        const auto begin = Clock::now();
        const fields::Type& type = fields::kTypes[step.job->record];
        std::vector<uint64_t> storage((type.size + 7) / 8, 0);
        uint8_t* record = reinterpret_cast<uint8_t*>(storage.data());
        std::vector<bool> given(type.fieldCount, false);
        for (const FieldValue& v : step.values) {
            given[size_t(v.field - type.fields)] = true;
            switch (v.kind) {
                case FieldValue::Kind::scalars:
                    for (size_t k = 0; k < v.leaves.size(); ++k) write_leaf(record, v.leaves[k], v.path);
                    break;
                case FieldValue::Kind::curve: {
                    std::vector<float>& samples = curves_.emplace_back();
                    for (size_t k = 0; k < v.curve.size(); ++k)
                        samples.push_back(value(v.curve[k], v.path + "[" + std::to_string(k) + "]"));
                    put_view(record, v.field->offset, samples.empty() ? nullptr : samples.data(),
                             samples.size());
                    break;
                }
                case FieldValue::Kind::resource: bind_resource(record, v); break;
                case FieldValue::Kind::list:
                    put(record, v.field->offset, ListRef<uint8_t>{static_cast<ListHeader<uint8_t>*>(list_header(v.name)), 0});
                    break;
                case FieldValue::Kind::each: put(record, v.field->offset, *each); break;
                case FieldValue::Kind::around: {
                    const Resource& r = pass_.resources.at(v.name);
                    const std::vector<Float2>& polygon =
                        v.name == "lake" ? s_.lake : v.name == "field" ? s_.field : r.points;
                    put(record, v.field->offset,
                        pass::bounds_of(polygon, value(v.margin, v.path + ".margin")));
                    break;
                }
            }
        }
        // The kind's lists, the random table and the points bind by name.
        for (uint32_t i = 0; i < type.fieldCount; ++i) {
            const fields::Field& f = type.fields[i];
            if (given[i]) continue;
            const std::string element = f.element;
            if (element == "WeightedPoint" && f.shape == fields::Shape::list)
                put(record, f.offset, points_->ref());
            else if (element == "WeightedPoint" && f.shape == fields::Shape::view)
                put_view(record, f.offset, points_->header().data, size_t(points_->size()));
            else if (f.shape == fields::Shape::list)
                put(record, f.offset, ListRef<uint8_t>{static_cast<ListHeader<uint8_t>*>(list_header(f.name)), 0});
            else if (f.shape == fields::Shape::view && element == "float" &&
                     std::strcmp(f.name, "randomTable") == 0)
                put(record, f.offset, run_.table_view());
        }

        const JobUse* use = find_use(step.job->name);
        const auto nonzero = [&](const char* field) {
            const fields::Field* f = fields::find_field(type, field);
            if (f == nullptr) return false;
            for (uint32_t b = 0; b < f->size; ++b)
                if (record[f->offset + b] != 0) return true;
            return false;
        };
        const bool services =
            use != nullptr && use->services && (use->servicesUnless == nullptr || nonzero(use->servicesUnless));
        // Counting the survivors is the table's bookkeeping, not the interpreter's.
        interpret_ += std::chrono::duration<double>(Clock::now() - begin).count();
        const int32_t count = onPoints ? points_->size() : c_->count();
        const int64_t before = onPoints ? int64_t(count) : alive_since_last_run();
        run_.run_by_name(step.job->name, what(), record, count, before, book_, services);
        run_.out(onPoints ? live_points() : alive());
        // Hash what it wrote, read back from the record's own references.
        std::vector<Bytes> out;
        const auto add = [&](const fields::Field& f) {
            Header h;
            if (f.shape == fields::Shape::list) {
                ListHeader<uint8_t>* list;
                std::memcpy(&list, record + f.offset, sizeof list);
                h = {list->data, list->length};
            } else {
                ArrayView<uint8_t> view;
                std::memcpy(&view, record + f.offset, sizeof view);
                h = {view.data, view.length};
            }
            out.push_back({h.data, size_t(std::max(h.length, 0)) * element_size(f)});
        };
        if (use != nullptr) {
            for (const Hashed& x : use->hashed)
                if (x.onlyIf == nullptr || nonzero(x.onlyIf)) add(*fields::find_field(type, x.field));
        } else {
            // A job the table does not know: its verdict, then every list it was given.
            if (const fields::Field* r = fields::find_field(type, "rejected")) add(*r);
            for (uint32_t i = 0; i < type.fieldCount; ++i)
                if (type.fields[i].shape == fields::Shape::list &&
                    std::strcmp(type.fields[i].name, "rejected") != 0)
                    add(type.fields[i]);
        }
        for (const Bytes& b : out) run_.wrote({b});
        if (out.empty()) run_.wrote({});
    }

    // ---- Output ----------------------------------------------------------------------------

    // A band's instances: appended to the kind's whole list when something needs it in one
    // (`whole`), else the band's own, with their levels of detail appended to the kind's.
    void band_output(bool whole, int32_t bandsLeft) {
        Candidates& c = *c_;
        host::List<InstanceRecord>& into = whole ? kindList_ : c.instances;
        if (!whole) c.instances.clear();
        // Room for every survivor (see make_room). A kind's whole list is first made for as
        // many survivors again in each band still to come, then grows by half again, so its
        // bands do not copy it over and over.
        const int32_t first = into.size();
        const int32_t more = int32_t(alive_since_last_run());
        make_room(into, more,
                  !whole ? 0 : first == 0 ? int32_t(std::min<int64_t>(int64_t(more) * bandsLeft, INT32_MAX))
                                          : into.capacity() / 2);
        AppendCandidateMatricesRecord m{};  // the candidate lists from the set
        m.instances = into.ref();
        run_.run("AppendCandidateMatricesJob", what(), c.bind(m), -1, c.count(), book_, true);
        const InstanceRecord* added = into.header().data + first;
        const int32_t count = into.size() - first;
        run_.wrote({{added, size_t(count) * sizeof(InstanceRecord)}});
        run_.out(count);
        result().kindInstances.back().second += count;
        if (run_.options().keepPicture) {
            auto& dots = result().dots;
            const size_t stride = std::max<size_t>(1, size_t(count) / 400000);
            for (int32_t i = 0; i < count; i += int32_t(stride))
                dots.push_back({added[i].matrix.m[12], added[i].matrix.m[14], uint8_t(index_ % 4), -1});
            if (kind_->output.showRejected) rejected_dots(uint8_t(index_ % 4));
        }
        if (!whole) cull(c.instances);
    }

    // Room for `more` elements past the list's length (and `spare` beyond them when it must
    // grow), the new pages first touched on the workers: a single-shot job appending into it
    // then neither grows it nor faults its block in page by page on one thread.
    template <class T>
    void make_room(host::List<T>& list, int32_t more, int32_t spare = 0) {
        const int32_t first = list.size();
        if (int64_t(first) + more > list.capacity())
            list.reserve(int32_t(std::min<int64_t>(int64_t(first) + more + spare, INT32_MAX)));
        T* room = list.header().data + first;
        run_.parallel(more, [room](int32_t begin, int32_t end) {
            std::memset(static_cast<void*>(room + begin), 0, size_t(end - begin) * sizeof(T));
        });
    }

    // The levels of detail of `instances`, appended to the kind's.
    void cull(host::List<InstanceRecord>& instances) {
        const Output& o = kind_->output;
        const std::string p = kind_->path + ".output";
        host::List<Matrix4x4>* lod = levels_.lod;
        host::List<Matrix4x4>* shadow = levels_.shadow;
        host::List<LodFade>* fade = levels_.fade;
        const Float3 bounds{value(o.bounds[0], p + ".bounds[0]"), value(o.bounds[1], p + ".bounds[1]"),
                            value(o.bounds[2], p + ".bounds[2]")};
        InstanceLodCullRecord cull{
            .instances = instances.ref(),
            .cullPlanes = host::view(t_.planes),
            .lodMatrices0 = lod[0].ref(),
            .lodMatrices1 = lod[1].ref(),
            .lodMatrices2 = lod[2].ref(),
            .lodMatrices3 = lod[3].ref(),
            .shadowMatrices0 = shadow[0].ref(),
            .shadowMatrices1 = shadow[1].ref(),
            .shadowMatrices2 = shadow[2].ref(),
            .shadowMatrices3 = shadow[3].ref(),
            .lodFades0 = fade[0].ref(),
            .lodFades1 = fade[1].ref(),
            .lodFades2 = fade[2].ref(),
            .lodFades3 = fade[3].ref(),
            .lightDirection = s_.sunDirection,
            .groundPoint = {0.0f, t_.waterLevel, 0.0f},
            .boundsSize = bounds,
            .shadowsWhenCulled = o.shadows,
            .singleLod = uint8_t(o.crossFade ? 0 : 1),
            .padding262 = {},
            .maxDistance = value(o.maxDistance, p + ".maxDistance"),
            .cameraPosition = t_.eye,
            .boundingRadius =
                0.5f * std::sqrt(bounds.x * bounds.x + bounds.y * bounds.y + bounds.z * bounds.z),
            .castShadows = o.shadows,
            .lodScale = 1.0f,
            .lodMultiplier = 1.0f,
            .fadeWidth = value(o.fadeWidth, p + ".fadeWidth"),
            .lodDistance0 = value(o.lodDistances[0], p + ".lodDistances[0]"),
            .lodDistance1 = value(o.lodDistances[1], p + ".lodDistances[1]"),
            .lodDistance2 = value(o.lodDistances[2], p + ".lodDistances[2]"),
            .lodLimit = 0,
            .unused316 = {},
            .positionOffset = {}};
        int64_t drawnBefore = 0;
        for (int k = 0; k < 4; ++k) drawnBefore += lod[k].size();
        run_.run("InstanceLodCullJob", what(), cull, -1, instances.size(), Book::Output);
        run_.wrote({pass::bytes(lod[0]), pass::bytes(lod[1]), pass::bytes(lod[2]), pass::bytes(lod[3]),
                    pass::bytes(shadow[0]), pass::bytes(shadow[1]), pass::bytes(shadow[2]),
                    pass::bytes(shadow[3]), pass::bytes(fade[0]), pass::bytes(fade[1]),
                    pass::bytes(fade[2]), pass::bytes(fade[3])});
        int64_t drawn = -drawnBefore;
        for (int k = 0; k < 4; ++k) drawn += lod[k].size();
        run_.out(drawn);
    }

    // The kind's levels as instances.glb and instances.csv hold them, its billboards and its
    // streaming, once all its bands are in.
    void kind_output(int64_t candidates, bool whole) {
        host::List<InstanceRecord>& instances = whole ? kindList_ : c_->instances;
        const Output& o = kind_->output;
        const std::string p = kind_->path + ".output";
        // The streaming reads only the kind's instances: it runs beside the cull of a whole
        // list, the levels' files and the billboards.
        run_.side_by_side(
            [&] {
                if (whole) cull(kindList_);
                levels_out(candidates, instances);
                if (o.billboardLevel >= 0) billboards(levels_.lod[o.billboardLevel], o, p);
            },
            [&] {
                if (o.streaming) streaming(instances, o, p);
            });
    }

    // What instances.glb and instances.csv hold, the cull's levels of detail, and what a world
    // bake and the picture keep of them.
    void levels_out(int64_t candidates, const host::List<InstanceRecord>& instances) {
        const Output& o = kind_->output;
        const uint8_t dotKind = uint8_t(index_ % 4);
        host::List<Matrix4x4>* lod = levels_.lod;
        io::InstanceKind& out = instances_.emplace_back();
        out.name = kind_->name;
        out.asset = o.asset;
        out.stand_in = o.boxStandIn ? io::StandIn::Box : io::StandIn::Cone;
        out.levels.resize(4);
        for (int k = 0; k < 4; ++k)
            out.levels[size_t(k)].append_matrices(
                {lod[k].header().data, size_t(lod[k].size())},
                [this](size_t n, const std::function<void(size_t, size_t)>& part) {
                    run_.parallel(int32_t(n), [&part](int32_t begin, int32_t end) {
                        part(size_t(begin), size_t(end));
                    }, 4096);
                });
        if (kinds_ != nullptr) {
            KindInstances& out = kinds_->emplace_back();
            out.name = kind_->name;
            out.candidates = candidates;
            out.instances = instances.to_vector();
            for (int k = 0; k < 4; ++k) out.levels[k] = lod[k].to_vector();
        }
        if (run_.options().keepPicture) {
            auto& dots = result().dots;
            const size_t stride =
                std::max<size_t>(1, size_t(result().kindInstances.back().second) / 400000);
            for (int8_t k = 0; k < 4; ++k) {
                const Matrix4x4* mats = lod[k].header().data;
                for (int32_t i = 0; i < lod[k].size(); i += int32_t(stride))
                    dots.push_back({mats[i].m[12], mats[i].m[14], dotKind, k});
            }
        }
    }

    void rejected_dots(uint8_t dotKind) {
        const uint8_t* rejected = c_->rejected.header().data;
        if (kind_->place == Kind::Place::terrain) {
            const WeightedPoint* points = points_->header().data;
            const size_t n = size_t(points_->size());
            const size_t stride = std::max<size_t>(1, n / 250000);
            for (size_t i = 0; i < n; i += stride)
                if (rejected[i] == 1)
                    result().dots.push_back({points[i].position.x, points[i].position.z, dotKind, -2});
        } else {
            const Float3* p = c_->positions.header().data;
            for (int32_t i = 0; i < c_->count(); ++i)
                if (rejected[i] == 1) result().dots.push_back({p[i].x, p[i].z, dotKind, -2});
        }
    }

    // One level's instances as camera-facing quads.
    void billboards(host::List<Matrix4x4>& level, const Output& o, const std::string& p) {
        host::Host& h = run_.host();
        host::List<InstanceRecord> far(h);
        far.reserve(level.size());
        for (int32_t i = 0; i < level.size(); ++i)
            far.header().data[i] = {.matrix = level.header().data[i], .distanceFactor = 1.0f};
        far.header().length = level.size();
        host::List<Float3> anchors(h), corners(h);
        host::List<int32_t> indices(h);
        host::List<Float2> uvs(h), headings(h), quadSizes(h);
        const int32_t n = far.size();  // a quad an instance: four vertices, six indices
        make_room(anchors, 4 * n), make_room(corners, 4 * n), make_room(uvs, 4 * n);
        make_room(headings, 4 * n), make_room(quadSizes, 4 * n), make_room(indices, 6 * n);
        BillboardQuadsRecord quads{
            .instances = far.ref(),
            .quadAnchors = anchors.ref(),
            .quadIndices = indices.ref(),
            .quadUvs = uvs.ref(),
            .quadHeadings = headings.ref(),
            .quadSizes = quadSizes.ref(),
            .quadCorners = corners.ref(),
            .heightFactor = value(o.billboardHeight, p + ".billboards.heightFactor"),
            .widthFactor = value(o.billboardWidth, p + ".billboards.widthFactor"),
            .cornerTemplate = {},  // the job's own quad
            .uvTemplate = {},
            .indexTemplate = {}};
        run_.run("BillboardQuadsJob", what() + " far", quads, -1, far.size(), Book::Output, true);
        run_.wrote({pass::bytes(anchors), pass::bytes(indices), pass::bytes(uvs), pass::bytes(headings),
                    pass::bytes(quadSizes), pass::bytes(corners)});
        run_.out(indices.size() / 6);
        result().billboards += indices.size() / 6;
        if (run_.options().keepPicture) {
            const std::vector<Float3> a = anchors.to_vector();
            for (size_t i = 0; i + 3 < a.size(); i += 4)
                result().billboardAnchors.push_back({a[i].x, a[i].z});
        }
    }

    // The instances near the camera as placed instances: which stream in (state 1) or out
    // (-1), the indices that changed, then the states committed.
    void streaming(host::List<InstanceRecord>& instances, const Output& o, const std::string& p) {
        host::List<PlacedInstance> placed(run_.host());
        make_room(placed, instances.size());
        DecomposeInstancesRecord decompose{
            .placed = placed.ref(), .instances = instances.ref(), .ownerId = o.streamingOwner};
        run_.run("DecomposeInstancesJob", what(), decompose, -1, instances.size(), Book::Output);
        run_.wrote({pass::bytes(placed)});
        run_.out(placed.size());
        RadiusStateRecord near{.instances = placed.ref(),
                               .center = t_.eye,
                               .radius = value(o.streamingRadius, p + ".streaming.radius")};
        run_.run("RadiusStateJob", what(), near, -1, placed.size(), Book::Output);
        run_.wrote({pass::bytes(placed)});
        const PlacedInstance* state = placed.header().data;
        run_.out(run_.count(placed.size(), [state](int32_t i) { return state[i].targetState == 1; }));
        host::List<int32_t> changed(run_.host());
        ChangedStateIndicesRecord diff{.placed = placed.ref(), .indices = changed.ref()};
        run_.run("ChangedStateIndicesJob", what(), diff, -1, placed.size(), Book::Output);
        run_.wrote({pass::bytes(changed)});
        run_.out(changed.size());
        CommitStatesRecord commit{.instances = placed.ref()};
        run_.run("CommitStatesJob", what(), commit, -1, placed.size(), Book::Output);
        run_.wrote({pass::bytes(placed)});
        run_.out(placed.size());
    }

    Runner& run_;
    const Pass& pass_;
    const pass::Scene& s_;
    Terrain& t_;
    double& interpret_;
    Quantities q_;
    Region region_;
    std::vector<KindInstances>* kinds_ = nullptr;
    std::vector<TerrainTile> terrainTiles_;
    const Kind* kind_ = nullptr;
    size_t index_ = 0;
    Book book_ = Book::Chain;
    // The cull's lists of a kind.
    struct Levels {
        explicit Levels(host::Host& h)
            : lod{host::List<Matrix4x4>(h), host::List<Matrix4x4>(h), host::List<Matrix4x4>(h),
                  host::List<Matrix4x4>(h)},
              shadow{host::List<Matrix4x4>(h), host::List<Matrix4x4>(h), host::List<Matrix4x4>(h),
                     host::List<Matrix4x4>(h)},
              fade{host::List<LodFade>(h), host::List<LodFade>(h), host::List<LodFade>(h),
                   host::List<LodFade>(h)} {}
        void clear() {
            for (int k = 0; k < 4; ++k) lod[k].clear(), shadow[k].clear(), fade[k].clear();
        }
        host::List<Matrix4x4> lod[4];
        host::List<Matrix4x4> shadow[4];
        host::List<LodFade> fade[4];
    };
    Candidates candidates_;
    host::List<WeightedPoint> points_list_;
    Levels levels_;
    Candidates* c_ = nullptr;
    host::List<WeightedPoint>* points_ = nullptr;
    std::vector<MapPixel> lakePixels_, fieldPixels_;
    std::map<std::string, std::vector<EdgeSegment>> customEdges_;
    std::deque<std::vector<float>> curves_;  // the samples of every curve a record points to
    std::vector<io::InstanceKind> instances_;
    host::List<InstanceRecord> kindList_;  // a kind's whole list of instances, when needed
    struct AliveAt {  // when the count was made: after which run, of which list
        int64_t runs = -1;
        const uint8_t* list = nullptr;
        int32_t length = 0;
        bool operator==(const AliveAt&) const = default;
    } aliveAt_;
    int64_t aliveCount_ = 0;
};

}  // namespace

namespace {

// A scene derived from its JSON text, with what the pass's files give (tiles, shapes, meshes)
// applied to it, as when the pass was read. For messages: `name` names the text, `file` its
// file.
pass::Scene scene_from_text(const Pass& pass, const std::string& text, const std::string& name,
                            const std::string& file, std::optional<uint64_t> seed) {
    pass::Scene scene = pass::parse_scene(text, name, seed);
    if (pass.files) apply_file_resources(*pass.files, scene, nlohmann::json::parse(text), file);
    return scene;
}

}  // namespace

pass::Scene scene_of(const Pass& pass, const Options& options) {
    pass::Scene scene = pass.scene;
    if (options.seed && !pass.sceneText.empty())  // another seed derives the scene anew
        scene = scene_from_text(pass, pass.sceneText, pass.file + ": scene", pass.file,
                                options.seed);
    if (options.seed) scene.seed = *options.seed;
    if (options.samples != 0) scene.samples = options.samples;
    if (options.density != 0) scene.density = options.density;
    return scene;
}

int32_t planned_job_runs(const Pass& pass, const pass::Scene& scene) {
    const auto segments = [](size_t points) { return points > 1 ? int32_t(points) - 1 : 0; };
    const auto runs = [&](const std::vector<Step>& steps) {
        int32_t n = 0;
        for (const Step& step : steps) {
            if (step.kind != Step::Kind::job) continue;
            if (step.forEach.empty()) {
                n += 1;
            } else if (step.forEach == "road") {
                n += segments(scene.road.size());
            } else {
                const Resource& r = pass.resources.at(step.forEach);
                n += r.kind == ResourceKind::mesh ? int32_t(scene.obstacles.size())
                                                  : segments(r.points.size());
            }
        }
        return n;
    };
    int32_t n = 7;  // the terrain: two stamps, the sampling, three weight jobs, the normalisation
    for (const Kind& k : pass.kinds) {
        n += 1 + runs(k.pointSteps);  // the grid points, then the steps on them
        if (k.place == Kind::Place::rays) {
            n += 3;                                 // the rays, their hits, the candidates
            if (scene.obstacles.empty()) continue;  // no hit: the kind stops there
        } else {
            n += 1;
        }
        n += runs(k.steps) + 2;  // the steps, the matrices, the levels of detail
        if (k.output.billboardLevel >= 0) n += 1;
        if (k.output.streaming) n += 4;
    }
    if (pass.chunks) n += 5;
    return n;
}

Result bake(host::Host& host, const host::Library& library, const Pass& pass,
            const Options& options) {
    Result out;
    if (options.samples != 0 && pass.files && !pass.files->tiles.empty())
        throw PassError(pass.file + ": the terrain comes from heightmap files: its samples cannot "
                        "be overridden");
    out.scene = scene_of(pass, options);
    const pass::Scene& scene = out.scene;
    pass::Result& result = out.pass;
    result.plannedRuns = planned_job_runs(pass, scene);
    Terrain terrain;
    if (options.region.enabled) {
        // Which instances stream in depends on the order of one bake's list, and the camera's
        // state is one for the world: neither splits over tiles.
        for (const Kind& k : pass.kinds)
            if (k.output.streaming)
                throw PassError(pass.file + ": " + k.path +
                                ".output.streaming: a world bake cannot split the camera's "
                                "streaming state over tiles; leave streaming out of world passes");
    }
    const auto start = std::chrono::steady_clock::now();
    {
        Runner run(host, library, options.run, result);
        build_file_terrain(run, scene, pass.files.get(), terrain);
        Baker baker(run, pass, scene, terrain, out.timing.interpretSeconds);
        baker.quantities();
        baker.world(options.region, options.keepInstances ? &out.kinds : nullptr);
        for (size_t k = 0; k < pass.kinds.size(); ++k) baker.kind(pass.kinds[k], k);
        if (pass.chunks && !options.region.enabled) {
            pass::refit_chunks(run, scene, terrain,
                               evaluate(pass.chunkTreeTop, baker.quantity_table(), pass.file,
                                        "chunks.treeTop"));
        }
        run.finish();
        out.instances = std::move(baker.instances());
    }
    out.instancesHash = instances_hash(out.instances);
    out.timing.totalSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.timing.jobSeconds = result.jobSeconds;
    if (options.run.keepPicture) {
        result.gridSide = terrain.grid;
        result.heights = std::move(terrain.heights);
        result.weights = std::move(terrain.weights);
        result.lakeMask = std::move(terrain.lakeMask);
        result.fieldMask = std::move(terrain.fieldMask);
    }
    return out;
}

Request request_of(const pass::BakeOptions& o) {
    Request r{load_pass(o.pass), {}};
    if (!o.scene.empty()) {
        r.pass.sceneText = pass::read_scene_text(o.scene);
        r.pass.scene = scene_from_text(r.pass, r.pass.sceneText, o.scene, o.scene, {});
    }
    Options& options = r.options;
    options.seed = o.overrides.seed;
    options.samples = o.overrides.samples.value_or(0);
    options.density = o.overrides.density.value_or(0.0f);
    options.run.workers = o.run.workers;
    options.run.chaos = o.run.chaos;
    options.run.chaosSeed = o.run.chaosSeed;
    options.run.keepPicture = !o.picture.none;
    options.run.hash = o.run.hash;
    return r;
}

}  // namespace scatter::bake
