// Allocation failure for every job that grows a host list: one rig, a case per job.
//
// A case builds the job's record around fresh inputs of a given size and names its output
// lists (and which of them must stay parallel). For every starting state of the outputs
// (empty, partly filled with room to spare, filled to capacity, partly filled on a custom
// allocator) and every input size, the rig first runs the job without failure and counts the
// allocations it makes; then, for every k up to that count (and one past it), it runs the
// job again with the k-th allocation failing, in every build (all builds giving the same
// bytes, capacities and allocation counts), and checks:
//  - the k-th allocation was reached (the host answered exactly one Malloc with null);
//  - every output list is a prefix of the complete run's, and starts with what it held before
//    the run (nothing stored is lost or changed, nothing is written through null);
//  - a header that is sound (length within capacity, a block whenever there is a capacity);
//  - lists that must stay parallel hold the same number of items;
//  - a later failure never keeps less, and one past the last allocation cuts nothing;
//  - the accounting is clean once the lists are released: no leak, no double free, no
//    label mismatch, on the host's Malloc and on the custom allocator, and a list on the
//    custom allocator never reaches Malloc.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry_scenes.h"
#include "scatter/billboards.h"
#include "scatter/exports.h"
#include "scatter/index_filters.h"
#include "scatter/instance_matrices.h"
#include "scatter/lod_cull.h"
#include "scatter/placed_instances.h"
#include "scatter/probe_rays.h"
#include "scatter/ray_casts.h"
#include "scatter_host/candidate_set.h"
#include "scatter_host/counting_allocator.h"
#include "scatter_host/lists.h"
#include "scatter_host/triangle_hierarchy.h"
#include "support/compare.h"
#include "support/memory_checked.h"

namespace scatter {
namespace {

// ---- Starting states of the output lists --------------------------------------------------

struct Start {
    const char* name;
    uint16_t allocator;  // a host label below 64, a custom allocator from 64 on
    int32_t items;       // items already in every output list (perItem elements each)
    int32_t spareItems;  // items' room beyond them; 0: the block is exactly full
    bool custom() const { return allocator >= kFirstCustomAllocator; }
};

constexpr uint16_t kCustomIndex = kFirstCustomAllocator;  // the lowest custom index

const Start kStarts[] = {
    {"empty", host::kDefaultListLabel, 0, 0},
    {"partly filled", host::kDefaultListLabel, 3, 2},
    {"filled to capacity", host::kDefaultListLabel, 2, 0},
    {"custom allocator, partly filled", kCustomIndex, 3, 1},
};

// ---- The outputs of one run ---------------------------------------------------------------

struct ListState {
    std::vector<uint8_t> bytes;  // the elements [0, length)
    int32_t length = 0;
    int32_t capacity = 0;
    auto fields() const { return std::tie(bytes, length, capacity); }
};

// What an output list is, for the checks.
struct ListInfo {
    std::string name;
    int group;        // lists of one group (>= 0) stay parallel
    int32_t perItem;  // elements a list of the group takes per item
};

// What a run leaves: every output list, and the allocations the run made (compared across
// builds), and what each list is.
struct Outcome {
    std::vector<ListState> lists;
    int64_t allocations = 0;
    int64_t failedMallocs = 0;  // Malloc calls answered null
    std::vector<ListInfo> info;
    auto fields() const { return std::tie(lists, allocations, failedMallocs); }
};

class OutputList {
public:
    OutputList(std::string name, int group, int32_t perItem)
        : name(std::move(name)), group(group), perItem(perItem) {}
    virtual ~OutputList() = default;
    virtual ListState state() const = 0;
    virtual bool sound() const = 0;  // length within capacity, a block when there is capacity

    const std::string name;
    const int group;        // lists of one group (>= 0) stay parallel
    const int32_t perItem;  // elements a list of the group takes per item
};

template <class T>
class TypedOutput final : public OutputList {
public:
    TypedOutput(std::string name, int group, int32_t perItem, uint16_t allocator)
        : OutputList(std::move(name), group, perItem), list(test::host(), allocator) {}
    ListState state() const override {
        const ListHeader<T>& h = list.header();
        ListState s;
        s.length = h.length;
        s.capacity = h.capacity;
        if (sound() && h.length > 0) {
            const auto* p = reinterpret_cast<const uint8_t*>(h.data);
            s.bytes.assign(p, p + size_t(h.length) * sizeof(T));
        }
        return s;
    }
    bool sound() const override {
        const ListHeader<T>& h = list.header();
        return h.length >= 0 && h.length <= h.capacity && (h.capacity == 0 || h.data != nullptr);
    }
    host::List<T> list;
};

constexpr int kAlone = -1;

// The record and inputs of one run, and its output lists in the starting state.
class Setup {
public:
    explicit Setup(const Start& start) : start_(start) {}

    // An output list in the starting state: start.items items of patterned bytes (perItem
    // elements each) in a block with room for start.spareItems more.
    template <class T>
    ListRef<T> output(std::string name, int group = kAlone, int32_t perItem = 1) {
        auto out =
            std::make_unique<TypedOutput<T>>(std::move(name), group, perItem, start_.allocator);
        const int32_t length = start_.items * perItem;
        const int32_t capacity = (start_.items + start_.spareItems) * perItem;
        if (capacity > 0) {
            std::vector<T> values(static_cast<size_t>(length));
            auto* bytes = reinterpret_cast<uint8_t*>(values.data());
            for (size_t b = 0; b < values.size() * sizeof(T); ++b)
                bytes[b] = uint8_t(37 * b + 11 * outputs_.size() + 5);
            out->list.reserve(capacity);
            out->list.assign(values);
        }
        ListRef<T> ref = out->list.ref();
        outputs_.push_back(std::move(out));
        return ref;
    }

    // An input list on the host's default label, and an input array.
    template <class T>
    ListRef<T> input_list(const std::vector<T>& values) {
        auto list = std::make_shared<host::List<T>>(test::host(), values);
        held_.push_back(list);
        return list->ref();
    }
    template <class T>
    ArrayView<T> input_view(std::vector<T> values) {
        auto kept = std::make_shared<std::vector<T>>(std::move(values));
        held_.push_back(kept);
        return host::view(*kept);
    }

    // The record the job runs on (a copy: jobs may write fields of their record).
    template <class R>
    void record(R r) {
        run_ = [r](JobEntry e) mutable { test::host().run_single(e, r); };
    }
    void run(JobEntry e) { run_(e); }

    const std::vector<std::unique_ptr<OutputList>>& outputs() const { return outputs_; }

private:
    Start start_;
    std::vector<std::unique_ptr<OutputList>> outputs_;
    std::vector<std::shared_ptr<void>> held_;
    std::function<void(JobEntry)> run_;
};

// ---- Inputs -------------------------------------------------------------------------------

struct Random {
    std::mt19937 g;
    explicit Random(uint32_t seed) : g(seed) {}
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(g); }
    int32_t below(int32_t n) { return int32_t(g() % uint32_t(n)); }
    Float3 point(float extent) {
        return {uniform(-extent, extent), uniform(-extent, extent), uniform(-extent, extent)};
    }
    Quaternion rotation() {
        const float a = uniform(-3.0f, 3.0f);
        return {0.0f, std::sin(a * 0.5f), 0.0f, std::cos(a * 0.5f)};
    }
};

// An instance matrix: scale s on the diagonal, a yaw, translation t.
InstanceRecord instance(Random& rng, Float3 t) {
    InstanceRecord r{};
    const float s = rng.uniform(0.5f, 2.0f), a = rng.uniform(-3.0f, 3.0f);
    r.matrix.m[0] = s * std::cos(a), r.matrix.m[2] = -s * std::sin(a);
    r.matrix.m[5] = s;
    r.matrix.m[8] = s * std::sin(a), r.matrix.m[10] = s * std::cos(a);
    r.matrix.m[12] = t.x, r.matrix.m[13] = t.y, r.matrix.m[14] = t.z;
    r.matrix.m[15] = 1.0f;
    r.distanceFactor = rng.uniform(0.5f, 1.5f);
    return r;
}
std::vector<InstanceRecord> instances(Random& rng, int32_t n) {
    std::vector<InstanceRecord> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(instance(rng, rng.point(50.0f)));
    return v;
}
std::vector<WeightedPoint> points(Random& rng, int32_t n) {
    std::vector<WeightedPoint> v;
    for (int32_t i = 0; i < n; ++i)
        v.push_back({rng.point(1.0f), rng.below(5) == 0 ? -1.0f : rng.uniform(0.0f, 1.0f), i * 7,
                     rng.uniform(0.0f, 3.0f)});
    return v;
}
// Hits, one in five of them none (distance 0 or NaN), within [-1, 1]^3.
std::vector<RayHit> hits(Random& rng, int32_t n) {
    std::vector<RayHit> v;
    for (int32_t i = 0; i < n; ++i) {
        const int miss = rng.below(10);
        const float d = miss == 0 ? 0.0f : miss == 1 ? std::nanf("") : rng.uniform(0.1f, 20.0f);
        v.push_back({rng.point(1.0f), {0.0f, 1.0f, 0.0f}, d, uint8_t(i), {0, 0, 0}});
    }
    return v;
}

// The fourteen candidate lists of a hit builder's record, one parallel group.
template <class R>
void candidate_outputs(Setup& s, R& r) {
    host::for_each_candidate_field(r, [&s](const char* name, auto& field) {
        field = s.output<host::element_of<decltype(field)>>(name, 0);
    });
}

// The index filters' spheres: levels, visibilities and the applied values mixed.
void index_filter(Setup& s, int32_t n, Random& rng) {
    std::vector<CullSphere> spheres;
    for (int32_t i = 0; i < n; ++i)
        spheres.push_back({rng.point(5.0f), 1.0f, rng.below(3) - 1, rng.below(3) - 1,
                           rng.below(2) * 2 - 1, rng.below(2) * 2 - 1, 1});
    IndexFilterRecord r{};
    r.indices = s.output<int32_t>("indices");
    r.appendCount = n;
    r.spheres = s.input_view(std::move(spheres));
    s.record(r);
}

// Three stacked height fields: a ray straight down over them hits each once.
host::TriangleHierarchy& layered_ground() {
    static host::TriangleHierarchy bvh = [] {
        test::Mesh mesh;
        for (int layer = 0; layer < 3; ++layer) {
            test::Mesh m = test::height_field(8, 1.0f, 0.2f, uint32_t(layer + 1));
            const int32_t first = int32_t(mesh.positions.size());
            for (Float3 p : m.positions) mesh.positions.push_back({p.x, p.y + 10.0f * layer, p.z});
            for (int32_t i : m.indices) mesh.indices.push_back(first + i);
            mesh.tags.insert(mesh.tags.end(), m.tags.begin(), m.tags.end());
        }
        return host::TriangleHierarchy::build(mesh.soup());
    }();
    return bvh;
}

// ---- The table ----------------------------------------------------------------------------

struct AppenderCase {
    const char* job;
    std::vector<int32_t> sizes;  // input sizes
    void (*build)(Setup&, int32_t n, Random& rng);
};

const std::vector<int32_t> kSizes = {1, 23, 300};

const AppenderCase kCases[] = {
    {"AppendInstanceTransformsJob", kSizes,
     [](Setup& s, int32_t n, Random& rng) {
         std::vector<TransformRecord> t;
         for (int32_t i = 0; i < n; ++i)
             t.push_back({rng.point(20.0f), {1.0f, 2.0f, 1.0f}, rng.rotation(), {}, 1.0f});
         AppendInstanceTransformsRecord r{};
         r.transforms = s.input_view(std::move(t));
         r.instances = s.output<InstanceRecord>("instances");
         r.positionOffset = {1.0f, 0.0f, -2.0f};
         s.record(r);
     }},
    {"AppendCandidateMatricesJob", kSizes,
     [](Setup& s, int32_t n, Random& rng) {
         std::vector<uint8_t> rejected;
         std::vector<Float3> positions, scales;
         std::vector<Quaternion> rotations;
         std::vector<float> factors;
         for (int32_t i = 0; i < n; ++i) {
             rejected.push_back(uint8_t(rng.below(4) == 0 ? 1 : rng.below(3) * 2));
             positions.push_back(rng.point(20.0f));
             rotations.push_back(rng.rotation());
             scales.push_back({1.0f, rng.uniform(0.5f, 2.0f), 1.0f});
             factors.push_back(rng.uniform(0.5f, 1.5f));
         }
         AppendCandidateMatricesRecord r{};
         r.rejected = s.input_list(rejected);
         r.positions = s.input_list(positions);
         r.rotations = s.input_list(rotations);
         r.scales = s.input_list(scales);
         r.distanceFactors = s.input_list(factors);
         r.instances = s.output<InstanceRecord>("instances");
         s.record(r);
     }},
    {"AppendPlacementMatricesJob", kSizes,
     [](Setup& s, int32_t n, Random& rng) {
         std::vector<PlacementRecord> placements(size_t(n), PlacementRecord{});
         for (PlacementRecord& p : placements) {
             p.position = rng.point(20.0f);
             p.rotation = rng.rotation();
             p.scale = {1.0f, 1.0f, 1.0f};
             p.distanceFactor = 1.0f;
             p.removed = uint8_t(rng.below(4) == 0 ? 1 : rng.below(2) * 2);
         }
         AppendPlacementMatricesRecord r{};
         r.placements = s.input_list(placements);
         r.instances = s.output<InstanceRecord>("instances");
         s.record(r);
     }},
    {"AppendInstanceRecordsJob", kSizes,
     [](Setup& s, int32_t n, Random& rng) {
         AppendInstanceRecordsRecord r{};
         r.target = s.output<InstanceRecord>("target");
         r.source = s.input_list(instances(rng, n));
         s.record(r);
     }},
    {"InstanceLodCullJob",
     {1, 40, 240},
     // Camera at the origin, levels ending at 10, 20 and 30, culled beyond 100, a frustum
     // plane x >= 0 and a slanting light: half the instances along +x through every band,
     // half behind the plane above the ground, whose shadows reach into the view.
     [](Setup& s, int32_t n, Random& rng) {
         std::vector<InstanceRecord> in;
         for (int32_t i = 0; i < n; ++i) {
             const float d = float(i % 60) * 1.75f;
             in.push_back(instance(rng, i % 2 == 0 ? Float3{d, 0, 0} : Float3{-1, 2, d}));
         }
         InstanceLodCullRecord r{};
         r.instances = s.input_list(in);
         r.cullPlanes = s.input_view(std::vector<FrustumPlane>{{{1, 0, 0}, 0}});
         ListRef<Matrix4x4>* lod[4] = {&r.lodMatrices0, &r.lodMatrices1, &r.lodMatrices2,
                                       &r.lodMatrices3};
         ListRef<Matrix4x4>* shadow[4] = {&r.shadowMatrices0, &r.shadowMatrices1,
                                          &r.shadowMatrices2, &r.shadowMatrices3};
         ListRef<LodFade>* fade[4] = {&r.lodFades0, &r.lodFades1, &r.lodFades2, &r.lodFades3};
         for (int l = 0; l < 4; ++l) {
             *lod[l] = s.output<Matrix4x4>("lodMatrices" + std::to_string(l), l);
             *fade[l] = s.output<LodFade>("lodFades" + std::to_string(l), l);
             *shadow[l] = s.output<Matrix4x4>("shadowMatrices" + std::to_string(l));
         }
         r.maxDistance = 100.0f;
         r.lodScale = r.lodMultiplier = 1.0f;
         r.fadeWidth = 4.0f;
         r.lodDistance0 = 10.0f, r.lodDistance1 = 20.0f, r.lodDistance2 = 30.0f;
         r.boundingRadius = 0.5f;
         r.boundsSize = {4, 4, 4};
         r.lightDirection = {1, -1, 0};
         r.castShadows = r.shadowsWhenCulled = 1;
         s.record(r);
     }},
    {"DecomposeInstancesJob", kSizes,
     [](Setup& s, int32_t n, Random& rng) {
         DecomposeInstancesRecord r{};
         r.placed = s.output<PlacedInstance>("placed");
         r.instances = s.input_list(instances(rng, n));
         r.ownerId = 17;
         s.record(r);
     }},
    {"DensityDecomposeInstancesJob", kSizes,
     [](Setup& s, int32_t n, Random& rng) {
         std::vector<float> table(10000);
         for (float& v : table) v = rng.uniform(0.0f, 1.0f);
         DensityDecomposeInstancesRecord r{};
         r.placed = s.output<PlacedInstance>("placed");
         r.instances = s.input_list(instances(rng, n));
         r.randomTable = s.input_view(std::move(table));
         r.randomCursor = 9990;
         r.density = 0.7f;
         r.ownerId = 3;
         s.record(r);
     }},
    {"ChangedStateIndicesJob",
     {1, 23, 300, 1000},
     [](Setup& s, int32_t n, Random& rng) {
         std::vector<PlacedInstance> placed(size_t(n), PlacedInstance{});
         for (PlacedInstance& p : placed) {
             p.targetState = rng.below(3);
             p.appliedState = rng.below(2) == 0 ? p.targetState : rng.below(3);
         }
         ChangedStateIndicesRecord r{};
         r.placed = s.input_list(placed);
         r.indices = s.output<int32_t>("indices");
         s.record(r);
     }},
    {"AppendPlacementsJob", kSizes,
     [](Setup& s, int32_t n, Random& rng) {
         std::vector<PlacementRecord> source(size_t(n), PlacementRecord{});
         for (size_t i = 0; i < source.size(); ++i) {
             source[i].position = rng.point(5.0f);
             source[i].carried40[0] = uint8_t(i);
             source[i].removed = uint8_t(rng.below(4) == 0 ? 1 : rng.below(2) * 3);
         }
         AppendPlacementsRecord r{};
         r.source = s.input_view(std::move(source));
         r.target = s.output<PlacementRecord>("target");
         s.record(r);
     }},
    {"AppendEmptyPointsJob", kSizes,
     [](Setup& s, int32_t n, Random&) {
         AppendEmptyPointsRecord r{};
         r.points = s.output<WeightedPoint>("points");
         r.count = n;
         s.record(r);
     }},
    {"BillboardQuadsJob", kSizes,
     [](Setup& s, int32_t n, Random& rng) {
         BillboardQuadsRecord r{};
         r.instances = s.input_list(instances(rng, n));
         r.quadAnchors = s.output<Float3>("quadAnchors", 0, 4);
         r.quadIndices = s.output<int32_t>("quadIndices", 0, 6);
         r.quadUvs = s.output<Float2>("quadUvs", 0, 4);
         r.quadHeadings = s.output<Float2>("quadHeadings", 0, 4);
         r.quadSizes = s.output<Float2>("quadSizes", 0, 4);
         r.quadCorners = s.output<Float3>("quadCorners", 0, 4);
         r.heightFactor = 1.5f;
         r.widthFactor = 0.75f;
         s.record(r);
     }},
    {"LodChangedFilterJob",
     {1, 23, 300, 1000},
     [](Setup& s, int32_t n, Random& rng) { index_filter(s, n, rng); }},
    {"VisibleLodFilterJob",
     {1, 23, 300, 1000},
     [](Setup& s, int32_t n, Random& rng) { index_filter(s, n, rng); }},
    {"VisibilityChangedFilterJob",
     {1, 23, 300, 1000},
     [](Setup& s, int32_t n, Random& rng) { index_filter(s, n, rng); }},
    {"PointHostRaysJob", kSizes,
     [](Setup& s, int32_t n, Random& rng) {
         PointHostRaysRecord r{};
         r.points = s.input_list(points(rng, n));
         r.queries = s.output<HostRayQuery>("queries");
         r.hostParamA = 5;
         r.hostParamB = -1;
         s.record(r);
     }},
    {"RayHitCandidatesJob", kSizes,
     [](Setup& s, int32_t n, Random& rng) {
         RayHitCandidatesRecord r{};
         candidate_outputs(s, r);
         r.hits = s.input_view(hits(rng, n));
         r.points = s.input_view(points(rng, n));
         s.record(r);
     }},
    {"HitListCandidatesJob", kSizes,
     [](Setup& s, int32_t n, Random& rng) {
         HitListCandidatesRecord r{};
         r.hits = s.input_view(hits(rng, n));
         candidate_outputs(s, r);
         s.record(r);
     }},
    {"HostHitCandidatesJob", kSizes,
     // Hits in [-1, 1]^3 against the rectangle [-0.8, 0.8) around the origin: most pass.
     [](Setup& s, int32_t n, Random& rng) {
         std::vector<HostHit> hostHits;
         for (const RayHit& h : hits(rng, n))
             hostHits.push_back({h.point, h.normal, {}, h.distance, {}});
         HostHitCandidatesRecord r{};
         r.hostHits = s.input_view(std::move(hostHits));
         r.points = s.input_view(points(rng, n));
         r.bounds = {-0.8f, -0.8f, 1.6f, 1.6f};
         r.localOrigin = {0.0f, 0.0f, 0.0f};
         r.layer = 2;
         candidate_outputs(s, r);
         s.record(r);
     }},
    {"AllRayHitsJob",
     {1, 9, 100},
     // Rays down over three stacked grounds, one in seven switched off: up to three hits each.
     [](Setup& s, int32_t n, Random& rng) {
         host::TriangleHierarchy& bvh = layered_ground();
         std::vector<RayRecord> rays = test::down_rays(n, 8.0f, 40.0f, rng.g());
         for (size_t i = 0; i < rays.size(); i += 7) rays[i].enabled = 0;
         AllRayHitsRecord r{};
         r.rays = s.input_view(std::move(rays));
         r.hits = s.output<RayHit>("hits");
         r.nodes = bvh.node_view();
         r.triangles = bvh.triangle_view();
         r.lastHits = s.input_view(std::vector<RayHit>(size_t(n)));
         s.record(r);
     }},
};

// Single-shot jobs that grow no list (they write arrays or records in place).
const std::set<std::string> kGrowNothing = {"CommitStatesJob",   "MarkOwnersRemovedJob",
                                            "OffsetHostRaysJob", "PointRaysJob",
                                            "RadiusStateJob",    "RemoveMarkedInstancesJob"};

// Every single-shot job of the export table is a case here or grows nothing: a new appender
// cannot be left out of the rig.
TEST(AllocationFailureRig, CoversEverySingleShotJobThatGrowsAList) {
    std::set<std::string> cases;
    for (const AppenderCase& c : kCases) EXPECT_TRUE(cases.insert(c.job).second) << c.job;
    for (const ExportName& e : kExports) {
        if (e.kind != ExportKind::single) continue;
        EXPECT_TRUE(cases.count(e.job) + kGrowNothing.count(e.job) == 1)
            << e.job << ": a single-shot job that is neither a case nor listed as growing nothing";
        cases.erase(e.job);
    }
    EXPECT_EQ(cases, std::set<std::string>{}) << "cases that are no single-shot job";
}

// ---- The rig ------------------------------------------------------------------------------

// One run from a fresh setup, the failAt-th allocation failing (0: none). The lists are
// released before the accounting is checked.
Outcome run_once(const AppenderCase& c, const Start& start, int32_t n, JobEntry e, int failAt,
                 Outcome* before = nullptr) {
    const auto context = [&] {
        return std::string(c.job) + ", " + start.name + ", size " + std::to_string(n) +
               ", failing allocation " + std::to_string(failAt);
    };
    host::Host& h = test::host();
    std::optional<host::CountingAllocator> custom;
    if (start.custom()) {
        custom.emplace();
        custom->register_with(h, start.allocator);
    }
    const host::MemoryStats atStart = h.memory_stats();
    Outcome out;
    {
        Random rng(uint32_t(n) * 2654435761u + 7u);
        Setup setup(start);
        c.build(setup, n, rng);
        if (before != nullptr)
            for (const auto& o : setup.outputs()) before->lists.push_back(o->state());

        const host::MemoryStats ready = h.memory_stats();
        const int64_t customReady = custom ? custom->allocations() : 0;
        if (failAt > 0) {
            if (custom)
                custom->fail_allocation(failAt);
            else
                h.fail_allocation(failAt);
        }
        setup.run(e);
        h.clear_allocation_failure();
        if (custom) custom->fail_allocation(0);

        const host::MemoryStats ran = h.memory_stats();
        out.failedMallocs = ran.failed_mallocs - ready.failed_mallocs;
        if (custom) {
            out.allocations = custom->allocations() - customReady;
            EXPECT_EQ(ran.mallocs, ready.mallocs) << context() << ": a custom list reached Malloc";
        } else {
            out.allocations = ran.mallocs - ready.mallocs;
        }
        for (const auto& o : setup.outputs()) {
            EXPECT_TRUE(o->sound()) << context() << ", " << o->name << ": broken header";
            out.lists.push_back(o->state());
            out.info.push_back({o->name, o->group, o->perItem});
        }
    }
    const host::MemoryStats released = h.memory_stats();
    EXPECT_EQ(released.live_blocks, atStart.live_blocks) << context() << ": leaked blocks";
    EXPECT_EQ(h.memory_problems(), std::vector<std::string>{}) << context();
    h.clear_memory_problems();
    if (custom) {
        EXPECT_EQ(custom->problems(true), std::vector<std::string>{}) << context();
        EXPECT_EQ(custom->live_blocks(), 0) << context();
    }
    return out;
}

bool is_prefix(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

class AllocationFailure : public test::MemoryChecked,
                          public ::testing::WithParamInterface<AppenderCase> {};

TEST_P(AllocationFailure, EveryFailedAllocationKeepsAPrefixOfTheCompleteRun) {
    const AppenderCase& c = GetParam();
    int64_t failing = 0, settings = 0;  // k values up to the allocation count; (start, size)
    for (const Start& start : kStarts) {
        for (int32_t n : c.sizes) {
            const std::string where =
                std::string(c.job) + ", " + start.name + ", size " + std::to_string(n);
            Outcome before;
            const Outcome full = test::same_in_all_builds(c.job, [&](JobEntry e) {
                return run_once(c, start, n, e, 0, before.lists.empty() ? &before : nullptr);
            });
            const size_t lists = full.lists.size();
            ASSERT_EQ(before.lists.size(), lists);
            if (start.items == 0 && n == c.sizes.back()) {
                for (size_t i = 0; i < lists; ++i)
                    EXPECT_GT(full.lists[i].length, 0) << where << ": list " << i << " stays empty";
            }
            ++settings;
            int64_t previousTotal = -1;
            for (int k = 1; k <= full.allocations + 1; ++k) {
                const Outcome cut = test::same_in_all_builds(
                    c.job, [&](JobEntry e) { return run_once(c, start, n, e, k); });
                if (k <= full.allocations) ++failing;
                const std::string at = where + ", failing allocation " + std::to_string(k) +
                                       " of " + std::to_string(full.allocations);
                ASSERT_EQ(cut.lists.size(), lists);
                EXPECT_GE(cut.allocations, k - 1) << at;
                if (!start.custom()) {
                    EXPECT_EQ(cut.failedMallocs, k <= full.allocations ? 1 : 0) << at;
                }
                int64_t total = 0;
                std::vector<int64_t> groupItems;  // items of each group, from its first list
                for (size_t i = 0; i < lists; ++i) {
                    const ListInfo& info = full.info[i];
                    const ListState& got = cut.lists[i];
                    total += got.length;
                    EXPECT_TRUE(is_prefix(before.lists[i].bytes, got.bytes))
                        << at << ", " << info.name
                        << ": an element held before was lost or changed";
                    EXPECT_TRUE(is_prefix(got.bytes, full.lists[i].bytes))
                        << at << ", " << info.name << ": not a prefix of the complete run ("
                        << got.length << " of " << full.lists[i].length << " elements)";
                    if (info.group < 0) continue;
                    EXPECT_EQ(got.length % info.perItem, 0) << at << ", " << info.name;
                    if (groupItems.size() <= size_t(info.group))
                        groupItems.resize(size_t(info.group) + 1, -1);
                    int64_t& items = groupItems[size_t(info.group)];
                    if (items < 0) items = got.length / info.perItem;
                    EXPECT_EQ(got.length / info.perItem, items)
                        << at << ", " << info.name << ": out of step with its parallel lists";
                }
                EXPECT_GE(total, previousTotal) << at << ": a later failure kept less";
                previousTotal = total;
                if (k == full.allocations + 1) {
                    EXPECT_TRUE(test::same_value(full.lists, cut.lists))
                        << at << ": a failure past the last allocation changed the output";
                }
            }
        }
    }
    std::cout << c.job << ": " << failing << " failing allocations run over " << settings
              << " starting states and sizes, in " << test::builds().size() << " builds\n";
}

void PrintTo(const AppenderCase& c, std::ostream* os) { *os << c.job; }

std::string case_name(const ::testing::TestParamInfo<AppenderCase>& info) { return info.param.job; }

INSTANTIATE_TEST_SUITE_P(EveryAppender, AllocationFailure, ::testing::ValuesIn(kCases), case_name);

}  // namespace
}  // namespace scatter
