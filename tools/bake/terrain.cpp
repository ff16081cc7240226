// The runner's bookkeeping, and what every pass has besides its kinds: the terrain (height
// field, stamps, texture weights, the painted mask, camera and obstacles) and the chunk boxes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "runner.h"
#include "scatter_host/geometry.h"
#include "scatter_host/services.h"

namespace scatter::pass {

// ---- Runner -----------------------------------------------------------------------------

Runner::Runner(host::Host& host, const host::Library& library, const Options& options,
               Result& result)
    : host_(host),
      library_(library),
      options_(options),
      result_(result),
      total_(XXH3_createState()),
      row_(XXH3_createState()),
      randomTable_(size_t(kRandomTableSize)) {
    // Workers, chaos and its seed come from the options, but the batch size is fixed here. The
    // options' seed steers only the schedule and has no part in the random table below.
    schedule_.batch = 4096;
    schedule_.workers = options.workers;
    schedule_.chaos = options.chaos;
    schedule_.seed = options.chaosSeed;
    XXH3_64bits_reset(total_);
    // The random table every draw reads: a fixed sequence, the same on every machine.
    uint64_t state = 0x2545F4914F6CDD1Dull;
    // A 64-bit xorshift generator: each step works on the state the last one left, so the table
    // depends on the loop running in order. The start value must not be zero, because zero maps to
    // itself and every entry would be 0.
    for (float& r : randomTable_) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        // The top 24 bits fit a float exactly, so the entries are multiples of 2^-24 from 0 up to
        // 1 - 2^-24. A draw can be 0 but is never 1.
        r = float(state >> 40) * 0x1p-24f;
    }
    // The clock starts after the table is filled, so neither the pass's seconds nor the progress
    // line includes that work.
    start_ = std::chrono::steady_clock::now();
}

// The Runner owns both hash states from its constructor on, so finish() has to be called while it
// is still alive.
Runner::~Runner() {
    XXH3_freeState(total_);
    XXH3_freeState(row_);
}

// One pointer per thread. While it is set, add_row() and out() on that thread write to the ledger
// and leave the shared result_ alone; book() moves the runs over later.
thread_local Runner::Ledger* Runner::ledger_ = nullptr;

Runner::LedgerScope::LedgerScope(Ledger& ledger) { ledger_ = &ledger; }
// This sets the pointer to null and does not restore an earlier one, so scopes on one thread must
// not be nested: after the inner one ends, runs would go straight to result_.
Runner::LedgerScope::~LedgerScope() { ledger_ = nullptr; }

// The totals overlap and must not be added together. A run of 0.2 s in the tree chain that calls
// services adds 0.2 to all five fields; a terrain run without services adds it to jobSeconds
// alone.
void Runner::add_time(double seconds, Book book, bool services) {
    if (book == Book::Chain || book == Book::TreeChain) result_.chainSeconds += seconds;
    if (book == Book::TreeChain) result_.treeChainSeconds += seconds;
    if (services) result_.serviceSeconds += seconds;
    if (services && book == Book::TreeChain) result_.treeServiceSeconds += seconds;
    result_.jobSeconds += seconds;
}

// Appends a ledger's runs to the table in the order they were recorded, so the caller's order of
// book() calls fixes the row order, whichever thread ran first. Rows go in as they stand, without
// merging into an earlier band's.
void Runner::book(const Ledger& ledger) {
    for (const Ledger::Run& r : ledger.runs) {
        result_.rows.push_back(r.row);
        current_ = result_.rows.size() - 1;
        merged_ = false;
        add_time(r.row.ms * 1e-3, r.book, r.services);
    }
}

void Runner::add_row(const char* job, const std::string& what, int64_t in, double seconds,
                     Book book, bool services) {
    // A ledger run stops here: it takes no part in band merging, the row hash, the time totals or
    // the progress line. Its time reaches the totals when book() is called.
    if (ledger_ != nullptr) {
        Ledger::Run& r = ledger_->runs.emplace_back();
        r.row.job = job;
        r.row.what = what;
        r.row.in = in;
        r.row.ms = seconds * 1e3;
        r.book = book;
        r.services = services;
        return;
    }
    auto& rows = result_.rows;
    // A later band finds its row by position, and the job and step must match too. If the first
    // band filled rows 10 to 13, the second band's first run is compared with row 10, adds to it
    // and moves the cursor to 11.
    merged_ = merging_ && bandNext_ < rows.size() && rows[bandNext_].job == job &&
              rows[bandNext_].what == what;
    if (merged_) {
        current_ = bandNext_++;
        rows[current_].in += in;
        rows[current_].ms += seconds * 1e3;
        // The hash of the bands so far is kept here because wrote() overwrites the row's hash and
        // needs the old value as its seed.
        mergeBase_ = rows[current_].hash;
    } else {
        Row row;
        row.job = job;
        row.what = what;
        row.in = in;
        row.ms = seconds * 1e3;
        rows.push_back(row);
        current_ = rows.size() - 1;
        // A run that matches no row is appended and the cursor moves past the end, so the
        // remaining runs of this band are appended as well.
        if (merging_) bandNext_ = rows.size();
    }
    // Each run's digest starts afresh, while total_ keeps running over the whole pass.
    XXH3_64bits_reset(row_);
    add_time(seconds, book, services);
    if (options_.progress) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (elapsed > 1.0) {
            // The larger of the two is shown, so the count of jobs done never exceeds the total
            // even when the plan is too low or still 0.
            const size_t planned = std::max(result_.rows.size(), size_t(result_.plannedRuns));
            std::fprintf(stderr, "\r  %6.1f s  job %3zu of %zu  %-28s %-10s", elapsed,
                         result_.rows.size(), planned, job, what.c_str());
            std::fflush(stderr);
            progressShown_ = true;
        }
    }
}

// Sets the output count of the latest run, so it must follow that run's add_row() on the same
// thread. A merged row sums its bands: 300 and then 200 instances give 500.
void Runner::out(int64_t n) {
    if (ledger_ != nullptr)
        ledger_->runs.back().row.out = n;
    else if (merged_)
        result_.rows[current_].out += n;
    else
        result_.rows[current_].out = n;
}

// The first band appends its rows and marks where they begin; each later band rewinds to that mark
// and adds to them. Merging stays on until a call with `first` set, so runs after a group of bands
// could still be matched until then.
void Runner::begin_band(bool first) {
    if (first) bandStart_ = result_.rows.size();
    merging_ = !first;
    bandNext_ = bandStart_;
}

// Feeds the latest run's outputs to both hashes. The order of the arrays, and of the calls, is
// part of the result: swapping two of them changes the pass's hash even when the data is equal.
void Runner::wrote(std::initializer_list<Bytes> outputs) {
    if (!options_.hash) return;  // (side_by_side keeps ledgers only then)
    for (const Bytes& b : outputs) {
        if (b.size == 0) continue;
        XXH3_64bits_update(row_, b.data, b.size);
        XXH3_64bits_update(total_, b.data, b.size);
    }
    const uint64_t digest = XXH3_64bits_digest(row_);
    // In a merged row the band's digest is hashed with the previous bands' hash as seed, so the
    // row's hash covers all bands and their order. It therefore differs from the hash of the same
    // data written in one band.
    result_.rows[current_].hash =
        merged_ ? XXH3_64bits_withSeed(&digest, sizeof digest, mergeBase_) : digest;
}

void Runner::finish() {
    result_.hash = XXH3_64bits_digest(total_);
    result_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Blanks the progress line with 80 spaces between two carriage returns, leaving the cursor at
    // its start for whatever is printed next.
    if (progressShown_) std::fprintf(stderr, "\r%80s\r", "");
}

// ---- Candidates -------------------------------------------------------------------------

void Candidates::reset() {
    clear();
    probabilities.clear();
    scaleFactors.clear();
    instances.clear();
}

// ---- Shapes -----------------------------------------------------------------------------

GroundRect bounds_of(const std::vector<Float2>& polygon, float margin) {
    if (polygon.empty()) return {};  // a removed shape covers nothing
    // The limits start inverted, so the first point sets all four. A ground point keeps its z in
    // Float2::y.
    float x0 = 1e30f, z0 = 1e30f, x1 = -1e30f, z1 = -1e30f;
    for (const Float2& v : polygon) {
        x0 = std::min(x0, v.x), x1 = std::max(x1, v.x);
        z0 = std::min(z0, v.y), z1 = std::max(z1, v.y);
    }
    // The margin is added on both sides: a polygon from x 100 to 300 with margin 40 gives minX 60
    // and width 280.
    return {.minX = x0 - margin,
            .minZ = z0 - margin,
            .width = x1 - x0 + 2 * margin,
            .depth = z1 - z0 + 2 * margin};
}

// Bilinear height in world units at a ground point; points outside the terrain take the height of
// the nearest edge. With a spacing of 2, x = 5 gives u = 2.5, halfway between samples 2 and 3.
float ground_height(const Terrain& t, float x, float z) {
    const float u = std::clamp(x / t.spacing, 0.0f, float(t.samples - 1));
    const float v = std::clamp(z / t.spacing, 0.0f, float(t.samples - 1));
    // The cell index stops at samples - 2 so that i + 1 and j + 1 stay inside the array. On the
    // far edge of 1025 samples u is 1024, i is 1023 and fu is 1, which reads the last sample. This
    // needs at least two samples a side.
    const int32_t i = std::min(int32_t(u), t.samples - 2), j = std::min(int32_t(v), t.samples - 2);
    const float fu = u - float(i), fv = v - float(j);
    const auto h = [&](int32_t a, int32_t b) {
        return t.heights[size_t(b) * size_t(t.samples) + size_t(a)];
    };
    const float top = h(i, j) * (1 - fu) + h(i + 1, j) * fu;
    const float bottom = h(i, j + 1) * (1 - fu) + h(i + 1, j + 1) * fu;
    return (top * (1 - fv) + bottom * fv) * t.heightScale;
}

namespace {

// Octaves of the host's Perlin noise, about 0..1, with the ridges sharpened a little.
float relief(const Scene& s, float u, float v) {
    float sum = 0.0f, amplitude = 0.5f, frequency = 2.5f, total = 0.0f;
    // The remainders keep the offsets small, so a large seed does not use up the float's
    // precision. Seeds that differ by a multiple of 997 * 991 = 988027 give the same relief.
    const float ox = float(s.seed % 997) * 1.37f + 11.3f, oz = float(s.seed % 991) * 0.71f + 7.9f;
    for (int32_t octave = 0; octave < s.octaves; ++octave) {
        sum += amplitude * host::services::perlin_noise(u * frequency + ox, v * frequency + oz);
        total += amplitude;
        amplitude *= 0.5f;
        frequency *= 2.03f;
    }
    // Dividing by the summed amplitudes keeps the range the same for any number of octaves (five
    // sum to 0.96875). At least one octave is needed, or this is 0 / 0.
    const float h = sum / total;
    // Squaring flattens the low ground more than the high: 0.5 becomes 0.4 and 0.25 becomes 0.1.
    // Noise above about 0.79 gives a value over 1, so heights may exceed heightScale.
    return h * h * 1.6f;
}

// The frustum's inward side planes and near plane, from the camera towards its target.
std::vector<FrustumPlane> view_planes(const Scene& s, Float3 eye) {
    // Only the horizontal direction counts, so the planes are vertical and looking up or down does
    // not change them. Camera and target must differ in x or z, or the length is zero.
    float fx = s.cameraTarget.x - eye.x, fz = s.cameraTarget.z - eye.z;
    const float length = std::sqrt(fx * fx + fz * fz);
    fx /= length, fz /= length;
    const float half = s.fieldOfView * 0.5f * 3.14159265f / 180.0f;
    // The offset puts the plane through the eye: normal · p + offset is 0 there and positive on
    // the inner side.
    const auto plane = [&](float nx, float nz) {
        const float l = std::sqrt(nx * nx + nz * nz);
        nx /= l, nz /= l;
        return FrustumPlane{.normal = {nx, 0.0f, nz}, .offset = -(nx * eye.x + nz * eye.z)};
    };
    const float c = std::cos(half), sn = std::sin(half);
    // The left edge direction turned inwards, and the right one.
    const float lx = fx * c - fz * sn, lz = fx * sn + fz * c;
    const float rx = fx * c + fz * sn, rz = -fx * sn + fz * c;
    // Looking along +z with a 90 degree field, the left edge points to (-0.7, 0.7) and its inward
    // normal is (0.7, 0.7); the right one mirrors it. There is no far plane: distance is left to
    // the cull's lodDistances.
    return {plane(lz, -lx), plane(-rz, rx), plane(fx, fz)};
}

}  // namespace

// ---- The terrain ---------------------------------------------------------------------------

void size_terrain(const Scene& scene, Terrain& t) {
    // Samples sit on the corners of the cells, so there is one more a side than cells: 1025
    // samples over 2048 units give 1024 cells with a spacing of 2.
    t.samples = scene.samples;
    t.grid = scene.samples - 1;
    t.extent = scene.extent;
    t.heightScale = scene.heightScale;
    t.spacing = scene.extent / float(t.grid);
}

void build_terrain(Runner& run, const Scene& scene, Terrain& t) {
    size_terrain(scene, t);
    t.heights.resize(size_t(t.samples) * size_t(t.samples));
    // Each worker writes only its own rows and reads only the scene, so the split into rows does
    // not affect the heights.
    run.parallel(t.samples, [&](int32_t z0, int32_t z1) {
        for (int32_t z = z0; z < z1; ++z)
            for (int32_t x = 0; x < t.samples; ++x)
                t.heights[size_t(z) * size_t(t.samples) + size_t(x)] =
                    relief(scene, float(x) / float(t.grid), float(z) / float(t.grid));
    }, 4);
    finish_terrain(run, scene, t, /*carveLakeBed=*/true);
}

// Needs the sizes from size_terrain() and a filled height field. The order matters: the masks
// shape the lake bed, the carved heights feed the samples, and the samples feed the rock weights.
// Without carveLakeBed the heights stay as given, but the water level is still set.
void finish_terrain(Runner& run, const Scene& scene, Terrain& t, bool carveLakeBed) {
    const size_t cells = size_t(t.grid) * size_t(t.grid);
    t.lakeEdges = host::outline(scene.lake);
    t.fieldEdges = host::outline(scene.field);
    t.roadSegments = host::chain(scene.road);

    // The lake and the field into the terrain's masks, with soft, noisy shores.
    std::vector<float> falloff = {0.0f, 0.25f, 0.55f, 0.8f, 1.0f};
    const auto stamp = [&](Array<float>& mask, const std::vector<Float2>& polygon,
                           std::vector<EdgeSegment>& edges, float soft, const char* what) {
        // The mask starts at 0 everywhere, since the count below and the carving both take any
        // value above 0 as covered.
        fill(run, mask, cells, 0.0f);
        PolygonMaskStampRecord r{};
        r.values = host::view(mask);
        r.polygon = {const_cast<Float2*>(polygon.data()), int32_t(polygon.size()), 0};
        r.edges = host::view(edges);
        r.falloffCurve = host::view(falloff);
        r.resolutionX = r.resolutionZ = t.grid;
        r.terrainSize = {t.extent, t.heightScale, t.extent};
        r.bounds = bounds_of(polygon, 1.0f);
        r.useNoise = 1;
        r.noiseScale = 21.0f;
        r.falloffDistance = soft;
        r.addMode = 1;
        run.run("PolygonMaskStampJob", what, r, int32_t(cells), int64_t(cells), Book::Terrain,
                true);
        run.wrote({bytes(mask)});
        run.out(run.count(int32_t(mask.size()), [&mask](int32_t i) { return mask[size_t(i)] > 0.0f; }));
    };
    stamp(t.lakeMask, scene.lake, t.lakeEdges, 30.0f, "lake");
    stamp(t.fieldMask, scene.field, t.fieldEdges, 12.0f, "field");

    // The lake bed: the terrain under the lake sinks below the lowest point of its shore.
    // Without a lake the water stands just below the lowest sample.
    float shore = 1e30f;
    // The shore is measured at the polygon's corners only, and before the carving, which may lower
    // the ground at those same corners.
    for (const Float2& v : scene.lake) shore = std::min(shore, ground_height(t, v.x, v.y));
    if (scene.lake.empty()) {
        shore = 1e30f;
        for (float h : t.heights) shore = std::min(shore, h * t.heightScale);
    }
    t.waterLevel = shore - 0.5f;
    // Heights are stored unscaled, so the bed is divided back. A shore at 40 puts the water at
    // 39.5 and the bed at 34, stored as about 0.131 with a scale of 260.
    const float bed = (shore - 6.0f) / t.heightScale;
    if (carveLakeBed)
        run.parallel(t.samples, [&](int32_t z0, int32_t z1) {
            for (int32_t z = z0; z < z1; ++z)
                for (int32_t x = 0; x < t.samples; ++x) {
                    // The mask has one value per cell and the heights one per corner, so the last
                    // row and column of samples borrow the last cell's value: sample 1024 reads
                    // cell 1023.
                    const float m = t.lakeMask[size_t(std::min(z, t.grid - 1)) * size_t(t.grid) +
                                               size_t(std::min(x, t.grid - 1))];
                    float& h = t.heights[size_t(z) * size_t(t.samples) + size_t(x)];
                    // Mixes towards the bed by the mask: height 0.20, bed 0.13 and mask 0.5 give
                    // 0.165. Taking min(h, bed) leaves ground that is already lower where it is,
                    // so carving never raises it.
                    if (m > 0.0f)
                        h = h * (1.0f - std::min(m, 1.0f)) + std::min(h, bed) * std::min(m, 1.0f);
                }
        }, 16);

    TerrainSampleRecord sampling{};
    fill(run, t.samplesGrid, cells, TerrainSample{});
    sampling.samples = host::view(t.samplesGrid);
    sampling.heights = host::view(t.heights);
    sampling.resolutionX = sampling.resolutionZ = t.grid;
    sampling.heightmapWidth = sampling.heightmapHeight = t.samples;
    sampling.sampleSpacing = {t.spacing, 0.0f, t.spacing};
    sampling.heightScale = t.heightScale;
    run.run("TerrainSampleJob", "terrain", sampling, int32_t(cells), int64_t(cells), Book::Terrain);
    run.wrote({bytes(t.samplesGrid)});
    run.out(int64_t(cells));

    // Texture weights: grass everywhere; sand blended in by the lake mask and soil by the
    // field's; rock on the steep slopes; every pixel normalised.
    constexpr int32_t kLayers = 4;
    // The count must fit an int32_t, which allows up to 23170 cells a side; 1024 cells give
    // 4194304 weights.
    const int32_t weightCount = int32_t(cells) * kLayers;
    // A pixel's weights: 1 for one layer, 0 for the others (filled on the workers).
    const auto one_layer = [&](float* to, int32_t layer) {
        run.parallel(int32_t(cells), [=](int32_t begin, int32_t end) {
            for (int32_t p = begin; p < end; ++p)
                for (int32_t k = 0; k < kLayers; ++k) to[size_t(p) * kLayers + size_t(k)] = k == layer;
        });
    };
    t.weights.resize(size_t(weightCount));
    one_layer(t.weights.data(), 0);
    // One array for both blends, a host block: the pool hands its pages on to the kinds.
    host::List<float> target(run.host());
    target.reserve(weightCount);
    // The length is set by hand after the reserve, so the elements hold nothing meaningful until
    // one_layer() fills them at the start of each blend.
    target.header().length = weightCount;
    const auto blend = [&](Array<float>& mask, int32_t layer, const char* what) {
        // Both blends share the target, so it is rewritten each time: every cell is 0, 0, 1, 0 for
        // sand and 0, 0, 0, 1 for soil.
        one_layer(target.header().data, layer);
        WeightBlendRecord r{.weights = host::view(t.weights),
                            .newWeights = host::view(target.header().data, weightCount),
                            .mask = host::view(mask),
                            .mapRows = t.grid,
                            .mapColumns = t.grid,
                            .layerCount = kLayers};
        run.run("WeightBlendJob", what, r, weightCount, weightCount, Book::Terrain);
        run.wrote({bytes(t.weights)});
        run.out(weightCount);
    };
    blend(t.lakeMask, 2, "sand");
    // Works on weights that already hold the sand, so swapping the two blends could change cells
    // where lake and field overlap.
    blend(t.fieldMask, 3, "soil");
    // The record only views these curves, so they have to stay alive until the job has run.
    std::vector<float> rockSlope = {0.0f, 0.0f, 0.0f, 0.15f, 0.7f, 1.0f, 1.0f, 1.0f};
    std::vector<float> rockHeight = {0.3f, 0.5f, 0.8f, 1.0f};
    LayerWeightByTerrainRecord rock{};
    rock.weights = host::view(t.weights);
    rock.samples = host::view(t.samplesGrid);
    rock.heightCurve = host::view(rockHeight);
    rock.slopeCurve = host::view(rockSlope);
    rock.mapRows = rock.mapColumns = t.grid;
    rock.layerCount = kLayers;
    rock.layerIndex = 1;
    rock.useNoise = 1;
    rock.noiseScale = 40.0f;
    rock.strength = 1.6f;
    rock.heightRange = t.heightScale;
    rock.terrainSize = {t.extent, t.heightScale, t.extent};
    run.run("LayerWeightByTerrainJob", "rock", rock, weightCount, weightCount, Book::Terrain, true);
    run.wrote({bytes(t.weights)});
    run.out(weightCount);
    WeightNormalizeRecord normalize{.weights = host::view(t.weights), .fallbackLayer = 0};
    // Comes after the last layer is mixed in, since an earlier normalising would be undone by the
    // next blend. The job runs over single weights, four a cell, while the table row counts cells.
    run.run("WeightNormalizeJob", "weights", normalize, weightCount, int64_t(cells), Book::Terrain,
            false, kLayers);
    run.wrote({bytes(t.weights)});
    run.out(int64_t(cells));

    // The painted density mask: broad strokes of a brush, red 0..255.
    t.paint.assign(size_t(t.paintSide) * size_t(t.paintSide),
                   MapPixel{.alpha = 255, .red = 0, .green = 0, .blue = 0});
    run.parallel(t.paintSide, [&](int32_t r0, int32_t r1) {
        for (int32_t r = r0; r < r1; ++r)
            for (int32_t c = 0; c < t.paintSide; ++c) {
                const float u = float(c) / float(t.paintSide), v = float(r) / float(t.paintSide);
                const float n = host::services::perlin_noise(
                    u * 4.0f + 3.3f + float(scene.seed % 89), v * 4.0f + 1.7f);
                // A soft diagonal band along v = 0.25 + 0.35u: 1 on the line and about 0.37 at
                // 0.06 away from it.
                const float stroke = std::exp(-std::pow((v - 0.25f - 0.35f * u) / 0.06f, 2.0f));
                // Away from the stroke, noise below 0.35 paints nothing and 0.6 gives 0.55, stored
                // as 140. The clamp is needed because converting a float outside the byte's range
                // is undefined.
                const float value = std::clamp((n - 0.35f) * 2.2f + stroke, 0.0f, 1.0f);
                t.paint[size_t(r) * size_t(t.paintSide) + size_t(c)].red = uint8_t(value * 255.0f);
            }
    }, 8);

    // The camera stands 30 units above the ground.
    t.eye = {scene.camera.x,
             ground_height(t, scene.camera.x, scene.camera.z) + 30.0f + scene.camera.y,
             scene.camera.z};
    // The planes pass through t.eye, so it must be set first; refit_chunks() later culls with
    // both.
    t.planes = view_planes(scene, t.eye);

    // The obstacles as a triangle mesh: five faces a box (the floor is hidden).
    std::vector<Float3> corners;
    std::vector<int32_t> indices;
    for (const Obstacle& o : scene.obstacles) {
        float ground = 1e30f;
        for (float sx : {-1.0f, 1.0f})
            for (float sz : {-1.0f, 1.0f})
                ground = std::min(ground, ground_height(t, o.center.x + sx * o.halfSize.x,
                                                        o.center.y + sz * o.halfSize.y));
        // The box is measured from its lowest corner and sunk 2 units, so no gap opens on a slope.
        // With corners at 50 to 55 and a height of 10 it spans 48 to 60, which shows only 5 units
        // on the uphill side.
        const float y0 = ground - 2.0f, y1 = ground + o.height;
        // Face indices count from the box's own first corner, so the base is taken before its
        // eight corners are added.
        const int32_t b = int32_t(corners.size());
        // The bits of k choose the corner: 1 is +x, 2 is +z and 4 is the top. Corner 5 is thus +x,
        // -z, top.
        for (int k = 0; k < 8; ++k)
            corners.push_back({o.center.x + ((k & 1) ? o.halfSize.x : -o.halfSize.x),
                               (k & 4) ? y1 : y0,
                               o.center.y + ((k & 2) ? o.halfSize.y : -o.halfSize.y)});
        // Faces wound so that cross(b - a, c - a) points out of the box.
        const int32_t faces[5][4] = {
            {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
        // Each quad a, b, c, d becomes the triangles a, b, c and a, c, d, which keeps the winding;
        // a box adds 30 indices.
        for (const auto& f : faces)
            for (int32_t i : {f[0], f[1], f[2], f[0], f[2], f[3]}) indices.push_back(b + i);
    }
    host::TriangleSoup soup{.positions = corners, .indices = indices, .tags = {}};
    t.obstacles = host::TriangleHierarchy::build(soup);
}

// The terrain's chunk boxes (16 x 16), refitted to the height field, the obstacles' hierarchy
// and the trees' height range over the lake.
void refit_chunks(Runner& run, const Scene& scene, Terrain& t, float treeTop) {
    // Runs after finish_terrain(), whose heights, obstacles, water level, eye and planes it reads.
    // The three fitting jobs work in turn on the same boxes, and only then are the boxes turned
    // into spheres for the cull.
    constexpr int32_t kChunks = 16;
    const float side = t.extent / kChunks;
    std::vector<BoundsBox> boxes;
    for (int32_t z = 0; z < kChunks; ++z)
        for (int32_t x = 0; x < kChunks; ++x)
            boxes.push_back(
                {.center = {(float(x) + 0.5f) * side, kUnsetBoxCenterY, (float(z) + 0.5f) * side},
                 .extents = {side * 0.5f, 0.0f, side * 0.5f}});
    const GroundRect all{.minX = 0.0f, .minZ = 0.0f, .width = t.extent, .depth = t.extent};
    const int32_t n = int32_t(boxes.size());
    FitBoundsToHeightmapRecord height{};
    height.heights = host::view(t.heights);
    height.boxes = host::view(boxes);
    height.heightmapWidth = height.heightmapHeight = t.samples;
    height.heightmapScale = {t.spacing, t.heightScale, t.spacing};
    height.bounds = all;
    height.minTopHeight = -1e30f;
    run.run("FitBoundsToHeightmapJob", "chunks", height, n, n, Book::Terrain);
    run.wrote({bytes(boxes)});
    run.out(n);

    FitBoundsToHierarchyRecord mesh{};
    mesh.boxes = host::view(boxes);
    mesh.nodes = t.obstacles.node_view();
    mesh.bounds = all;
    run.run("FitBoundsToHierarchyJob", "obstacles", mesh, n, n, Book::Terrain);
    run.wrote({bytes(boxes)});
    run.out(n);

    // The trees along the lake reach treeTop above the water.
    MergeHeightRangeRecord merge{.boxes = host::view(boxes),
                                 .bounds = bounds_of(scene.lake, 40.0f),
                                 .minY = t.waterLevel - 6.0f,
                                 .maxY = t.waterLevel + treeTop};
    // With the water at 39.5 and a treeTop of 20 the range handed over is 33.5 to 59.5, over the
    // lake's bounds widened by 40 units. Without a lake those bounds have no size.
    run.run("MergeHeightRangeJob", "lake", merge, n, n, Book::Terrain);
    run.wrote({bytes(boxes)});
    run.out(n);

    // Which chunks the camera sees, and at what level of detail.
    std::vector<CullSphere> spheres;
    // The radius is half the box's diagonal, so the sphere encloses the whole box: extents of 64,
    // 10 and 64 give about 91. Spheres keep the order of the boxes.
    for (const BoundsBox& b : boxes)
        spheres.push_back(
            {.position = b.center,
             .radius = std::sqrt(b.extents.x * b.extents.x + b.extents.y * b.extents.y +
                                 b.extents.z * b.extents.z),
             .lodIndex = 0,
             .appliedLodIndex = 0,
             .visibility = 0,
             .appliedVisibility = 0,
             .active = 1});
    // Three rising limits, 270, 540 and 900 units for the default view distance.
    host::List<float> lodDistances(
        run.host(), {scene.viewDistance * 0.3f, scene.viewDistance * 0.6f, scene.viewDistance});
    SphereCullRecord cull{};
    cull.spheres = host::view(spheres);
    cull.lodDistances = lodDistances.ref();
    cull.cullPlanes = host::view(t.planes);
    cull.cameraPosition = t.eye;
    run.run("SphereCullJob", "chunks", cull, n, n, Book::Output);
    run.wrote({bytes(spheres)});
    int64_t seen = 0;
    for (const CullSphere& s : spheres) seen += s.visibility == 1;
    run.out(seen);

    host::List<int32_t> visible(run.host());
    IndexFilterRecord filter{
        .indices = visible.ref(), .appendCount = n, .unused20 = {}, .spheres = host::view(spheres)};
    run.run("VisibleLodFilterJob", "chunks", filter, -1, n, Book::Output);
    run.wrote({bytes(visible)});
    run.out(visible.size());
    // The filter's entries are indices into `spheres`, turned here into ground centres. They are
    // appended to visibleChunks, so a second call would add to the first one's.
    for (int32_t i : visible.to_vector())
        run.result().visibleChunks.push_back(
            {spheres[size_t(i)].position.x, spheres[size_t(i)].position.z});
}

}  // namespace scatter::pass
