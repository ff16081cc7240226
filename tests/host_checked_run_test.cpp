// The reference host's checked runs. A job is reached by its tag (scatter::jobs::X: the wrong
// record or the wrong call does not compile), by name with its record type, or by name with a
// record identity and a void* record; every run is refused with a HostError whose code says
// why, before the job is called, when the library was not initialised with this host, the
// record is another job's, or the count passes an array or list the job indexes by it.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scatter/job_reach.h"
#include "scatter/records.h"
#include "scatter_host/lists.h"
#include "scatter_host/ray_scene.h"
#include "support/library.h"

namespace scatter {
namespace {

using host::HostError;
using host::HostErrorCode;
using host::List;

// A call the host must refuse, and the kind of refusal (a table may mark a call that runs).
struct Refusal {
    // Label streamed into the failure message, so a broken row can be told from its neighbours in
    // the same loop.
    const char* what;
    // The rows capture the test's locals by reference and run later, in the loop below the table.
    // Whatever a row captures must therefore outlive the table, and a change one row makes to a
    // shared list is seen by the rows after it.
    std::function<void()> call;
    // Compared with the thrown code exactly; a HostError of another kind fails the row.
    HostErrorCode code;
};

// The code of the HostError f throws, or what else happened.
template <class F>
::testing::AssertionResult throws_code(F&& f, HostErrorCode expected) {
    // Catches HostError alone. Another exception type leaves this helper and ends the test body,
    // so the remaining rows of a table would not run.
    try {
        f();
    } catch (const HostError& e) {
        // A refusal for the wrong reason is a failure too, reported with both code names and the
        // message. Without this, a row could pass because some unrelated check fired first.
        if (e.code() == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "code " << host::name_of(e.code()) << ", not "
                                             << host::name_of(expected) << ": " << e.what();
    }
    // Reached when f returns normally, so a call that goes through counts as a failure here.
    return ::testing::AssertionFailure() << "not refused";
}

// ---- Compile-time pairings --------------------------------------------------------------

template <class Tag, class R>
concept RunsCounted = requires(host::Host& h, const host::Library& l, R& r) {
    // An ill-formed run makes the concept false instead of stopping the build, which is what lets
    // the wrong pairings be asserted below. Since an unrelated error would also make it false, the
    // positive assertions are needed to show that the expression itself is sound.
    h.run(l.job(Tag{}), r, int32_t{1});
};
template <class Tag, class R>
concept RunsOnce = requires(host::Host& h, const host::Library& l, R& r) {
    // The form without a count, for jobs that do their whole work in one call.
    h.run(l.job(Tag{}), r);
};
template <class Handle, class R>
concept RunsHandleCounted = requires(host::Host& h, const Handle& j, R& r) {
    // Takes the handle type itself, so a handle got by name can be tested without looking a name
    // up.
    h.run(j, r, int32_t{1});
};

// Adds no members and converts implicitly to HeightRuleRecord&, so a check by size or by
// conversion would accept it. It shows that records are matched by exact type.
struct DerivedHeightRule : HeightRuleRecord {};

// Same-sized records of different jobs: the size alone would let them through.
static_assert(sizeof(NoisePointWeightRecord) == sizeof(WidenInstanceRecordsRecord));

// The right pairings compile...
static_assert(RunsCounted<jobs::HeightRuleJob, HeightRuleRecord>);
// The types only enforce that a count is given. That the schedule must also be in units is found
// when the job runs, as wrong_kind.
static_assert(RunsCounted<jobs::WeightNormalizeJob, WeightNormalizeRecord>);  // range-unit
static_assert(RunsOnce<jobs::AppendCandidateMatricesJob, AppendCandidateMatricesRecord>);
static_assert(RunsOnce<jobs::VisibleLodFilterJob, IndexFilterRecord>);  // a shared record
static_assert(RunsCounted<jobs::LayerIncludeJob, LayerExcludeRecord>);  // two names, one struct
static_assert(RunsCounted<jobs::MergeHeightRangeJobSecondExport, MergeHeightRangeRecord>);
// ...and the wrong ones do not.
static_assert(!RunsCounted<jobs::WidenInstanceRecordsJob, NoisePointWeightRecord>);
// Both are rules run over a count, so the record type is what rules this pairing out.
static_assert(!RunsCounted<jobs::HeightRuleJob, SlopeRuleRecord>);
// Exact matching again: the derived record, the const one and the pointer are turned away one by
// one, though the first would bind to a HeightRuleRecord reference.
static_assert(!RunsCounted<jobs::HeightRuleJob, DerivedHeightRule>);
static_assert(!RunsCounted<jobs::HeightRuleJob, const HeightRuleRecord>);
static_assert(!RunsCounted<jobs::HeightRuleJob, HeightRuleRecord*>);
static_assert(!RunsOnce<jobs::HeightRuleJob, HeightRuleRecord>);  // parallel: needs a count
static_assert(!RunsOnce<jobs::WeightNormalizeJob, WeightNormalizeRecord>);
// The reverse mistake, a count given to a single-shot job. With a tag both mistakes stop the
// build; made by name, they surface at run time as wrong_kind.
static_assert(!RunsCounted<jobs::AppendCandidateMatricesJob, AppendCandidateMatricesRecord>);
static_assert(!RunsCounted<jobs::VisibleLodFilterJob, IndexFilterRecord>);
// The call form is right for this single-shot job, so it is the record that fails to match.
static_assert(!RunsOnce<jobs::LodChangedFilterJob, AppendCandidateMatricesRecord>);
// A handle by name is typed by its record (its kind is checked when it runs); an untyped one
// takes only a void* record.
static_assert(RunsHandleCounted<host::Job<HeightRuleRecord>, HeightRuleRecord>);
// The two records have the same size, so it is the handle's type parameter that keeps them apart.
static_assert(!RunsHandleCounted<host::Job<WidenInstanceRecordsRecord>, NoisePointWeightRecord>);
// An untyped handle cannot vouch for a typed record, so the caller must pass its address, as the
// last way of running FillOnesJob does.
static_assert(!RunsHandleCounted<host::Job<void>, HeightRuleRecord>);

// The tags carry the export table's columns.
static_assert(std::is_same_v<jobs::VisibilityChangedFilterJob::Record, IndexFilterRecord>);
static_assert(jobs::WeightNormalizeJob::kind == ExportKind::unit);
// One job name with two exports: the slot tells them apart, since the record type is the same for
// both.
static_assert(jobs::MergeHeightRangeJob::slot != jobs::MergeHeightRangeJobSecondExport::slot);
// The identity has to differ where the size does not; the by-name runs with a void* record rely on
// this.
static_assert(record_type_of<NoisePointWeightRecord> != record_type_of<WidenInstanceRecordsRecord>);
static_assert(record_type_of<LayerIncludeRecord> == record_type_of<LayerRuleRecord>);
// A type no job reads still has an identity, none, instead of failing to compile. That is why
// asking for a job with this record compiles below and is refused at run time with wrong_record.
static_assert(record_type_of<DerivedHeightRule> == RecordType::none);

// ---- Runs ---------------------------------------------------------------------------------

TEST(HostCheckedRun, EveryWayOfReachingAJobRunsIt) {
    const host::Library& library = test::library();
    host::Host& h = test::host();
    const auto byTag = library.job(jobs::FillOnesJob{});
    // A lookup by name with no record type gives the bare entry, so it is compared with the
    // handle's entry().
    EXPECT_EQ(byTag.entry(), library.job("FillOnesJob"));
    EXPECT_EQ(library.job<jobs::FillOnesJob>().entry(), byTag.entry());
    // Both exports of one job name, each its own slot and symbol.
    EXPECT_STREQ(library.job(jobs::MergeHeightRangeJobSecondExport{}).symbol(),
                 "ea8f6f5790de4b9af322275878ae38ce");
    EXPECT_STREQ(library.job(jobs::MergeHeightRangeJob{}).symbol(),
                 "cc6752b0f88d641a41226cc6796fc52b");

    // One lambda per route to the same job. They take the record as an argument so that the loop
    // can give each a fresh one.
    const std::vector<std::function<void(FillOnesRecord&)>> runs = {
        [&](FillOnesRecord& r) { h.run(byTag, r, 100); },
        [&](FillOnesRecord& r) { h.run(library.job<FillOnesRecord>("FillOnesJob"), r, 100); },
        [&](FillOnesRecord& r) {
            h.run(library.job<FillOnesRecord>("a6c5db14a4ad82ebdd74c539cbe8583e"), r, 100);
        },
        [&](FillOnesRecord& r) { h.run_parallel(library, "FillOnesJob", r, 100); },
        [&](FillOnesRecord& r) {
            // The record goes in as a void*, so the identity passed beside it is what the host can
            // check.
            h.run(library, "FillOnesJob", record_type_of<FillOnesRecord>, &r, 100);
        },
        [&](FillOnesRecord& r) {
            // Here the identity comes from the record's name as text, and the handle is untyped,
            // hence &r.
            h.run(library.job("FillOnesJob", record_type_named("FillOnesRecord")), &r, 100);
        },
    };
    for (size_t k = 0; k < runs.size(); ++k) {
        // Fresh zeros for each way; otherwise the ones written by the first way would make the
        // later ones pass without running.
        std::vector<float> values(100, 0.0f);
        // The record holds a view of the vector, so values must stay alive and keep its size until
        // the run is over.
        FillOnesRecord record{host::view(values)};
        runs[k](record);
        // Compares the full 100 elements, so a way that covered just part of the range would fail.
        EXPECT_EQ(values, std::vector<float>(100, 1.0f)) << "way " << k;
    }
}

// The misuse a tool writer meets first: each ends in a HostError with its code, and the job
// is not called (the outputs stay as they were).
TEST(HostCheckedRun, MisuseEndsInAHostErrorAndCallsNothing) {
    const host::Library& library = test::library();
    host::Host& h = test::host();
    // A second handle on the library file, never initialised, and one initialised with a
    // resolver of its own: neither was initialised with this host.
    const host::Library uninitialised = host::Library::load(library.path());
    // Gets a resolver of its own below, so it is initialised, but not with this host. The host
    // must tell that from a library it set up itself.
    const host::Library otherResolver = host::Library::load(library.path());
    // (Both share the one loaded module: the library is initialised on the host again.)
    otherResolver.initialize(+[](const char*) -> void* { return nullptr; });
    // Must come after otherResolver's call. If that were the last one, the shared module would be
    // left with a resolver that answers null to every name.
    library.initialize(h);

    // Serves as the list's starting content and as the expected content after each refusal.
    std::vector<uint8_t> rejectedBytes(16, 0);
    // 64 positions against 16 rejected flags: a count of 64 fits the positions and passes only the
    // flags. The height of 100 lies above the maxHeight of 1, so a job that did run would leave
    // its mark in the flags.
    std::vector<Float3> positions(64, Float3{0, 100, 0});
    List<uint8_t> rejected(h, rejectedBytes);
    List<uint8_t> empty(h);
    List<Float3> positionList(h, positions);
    HeightRuleRecord height{};
    height.rejected = rejected.ref();
    height.positions = positionList.ref();
    height.maxHeight = 1.0f;  // every candidate would be rejected
    HeightRuleRecord heightOverEmpty = height;
    // A list that exists but has no elements. It is refused for its length, as count_past_field,
    // unlike an absent list, which is missing_list.
    heightOverEmpty.rejected = empty.ref();

    List<Quaternion> rotations(h, std::vector<Quaternion>(16, Quaternion{0, 0, 0, 1}));
    List<Float3> scales(h, std::vector<Float3>(16, Float3{1, 1, 1}));
    List<float> factors(h, std::vector<float>(16, 1.0f));
    List<InstanceRecord> instances(h);
    // Filled by position, so the order here must follow the record's field order.
    AppendCandidateMatricesRecord matrices{rejected.ref(), positionList.ref(), rotations.ref(),
                                           scales.ref(),   factors.ref(),      instances.ref()};
    AppendCandidateMatricesRecord noRotations = matrices;
    // A default ref stands for no list at all. The job takes no count, so the refusal rests on the
    // list being absent.
    noRotations.rotations = {};

    // Eight points for runs of count 8: the count fits, which leaves the record's identity as the
    // ground for refusal.
    std::vector<WeightedPoint> points(8);
    NoisePointWeightRecord noise{host::view(points), 1.0f, 0, {0, 0}};

    const auto heightRule = library.job(jobs::HeightRuleJob{});
    // Nothing runs while the table is built; the loop below makes the calls in this order.
    const Refusal cases[] = {
        {"a count of 64 over a 16-element list", [&] { h.run(heightRule, height, 64); },
         HostErrorCode::count_past_field},
        {"an empty list", [&] { h.run(heightRule, heightOverEmpty, 16); },
         HostErrorCode::count_past_field},
        {"a null list of a single-shot job",
         [&] { h.run(library.job(jobs::AppendCandidateMatricesJob{}), noRotations); },
         HostErrorCode::missing_list},
        {"another job's record of the same size, by name",
         [&] { h.run_parallel(library, "WidenInstanceRecordsJob", noise, 8); },
         HostErrorCode::wrong_record},
        {"another job's record identity, by name",
         [&] {
             // Passed as a void*, the record has lost its type, and its size matches the job's
             // own. Only the stated identity gives the mistake away.
             h.run(library, "WidenInstanceRecordsJob", record_type_of<NoisePointWeightRecord>,
                   &noise, 8);
         },
         HostErrorCode::wrong_record},
        {"a record no job reads", [&] { library.job<DerivedHeightRule>("HeightRuleJob"); },
         HostErrorCode::wrong_record},
        {"an uninitialised library, parallel",
         [&] { h.run(uninitialised.job(jobs::HeightRuleJob{}), height, 16); },
         HostErrorCode::not_initialized},
        {"an uninitialised library, single-shot",
         [&] { h.run_single(uninitialised, "AppendCandidateMatricesJob", matrices); },
         HostErrorCode::not_initialized},
        {"a library initialised with another resolver",
         [&] { h.run(otherResolver.job(jobs::HeightRuleJob{}), height, 16); },
         HostErrorCode::not_initialized},
        {"an unknown name", [&] { h.run_parallel(library, "NoSuchJob", height, 16); },
         HostErrorCode::no_such_job},
        {"a plain function as a job", [&] { library.job<HeightRuleRecord>("ReadControlWord"); },
         HostErrorCode::wrong_kind},
        {"an engine-package export as a job",
         [&] { library.job("StreamRangesAllocJob", RecordType::none); }, HostErrorCode::wrong_kind},
        {"a job as a plain function", [&] { library.function<int32_t()>("HeightRuleJob"); },
         HostErrorCode::wrong_kind},
        {"a parallel job run once, by name",
         [&] { h.run(library, "HeightRuleJob", record_type_of<HeightRuleRecord>, &height); },
         HostErrorCode::wrong_kind},
        {"a single-shot job over a count, by name",
         [&] { h.run_parallel(library, "AppendCandidateMatricesJob", matrices, 16); },
         HostErrorCode::wrong_kind},
        {"a null record",
         [&] { h.run(library, "HeightRuleJob", record_type_of<HeightRuleRecord>, nullptr, 16); },
         HostErrorCode::bad_argument},
        {"a negative count", [&] { h.run(heightRule, height, -1); }, HostErrorCode::bad_schedule},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(throws_code(c.call, c.code)) << c.what;
        // Checked after each row, so a job that was called before the refusal is pinned to the row
        // that did it: the height rule would have set flags to 1, and the matrix job would have
        // appended instances.
        EXPECT_EQ(rejected.to_vector(), rejectedBytes) << c.what;
        EXPECT_EQ(instances.size(), 0) << c.what;
    }

    // The same runs, put right, go through.
    h.run(heightRule, height, 16);
    // 16 is the length of the flag list, the shorter of the two, and 100 is above 1, so all 16
    // candidates are rejected.
    EXPECT_EQ(rejected.to_vector(), std::vector<uint8_t>(16, 1));
    // A count of 0 does not pass a length of 0, so the list refused above for 16 is accepted here.
    h.run(heightRule, heightOverEmpty, 0);
    // The height rule has just flagged all 16 candidates. Clearing the flags lets the matrix job
    // append the 16 instances expected below.
    rejected.assign(rejectedBytes);
    h.run(library.job(jobs::AppendCandidateMatricesJob{}), matrices);
    EXPECT_EQ(instances.size(), 16);
}

// The count a job is given, against each array and list it reaches by it (job_reach.inc):
// what a run passes, what it may leave absent, and what switches a need on.
TEST(HostCheckedRun, CountsAndListsFollowTheJobsReach) {
    const host::Library& library = test::library();
    host::Host& h = test::host();
    // The loop picks its check by this value, so a row that expects a real refusal with this code
    // cannot be put in the table.
    constexpr HostErrorCode ok = HostErrorCode::other;  // stands for: runs, refuses nothing

    std::vector<float> table(kRandomTableSize, 0.5f);
    // Shorter than the full table but longer than the count of 32 used below, so its refusal shows
    // that the table's required length does not come from the count.
    std::vector<float> shortTable(100, 0.5f);
    List<uint8_t> rejected(h, std::vector<uint8_t>(32, 0));
    List<Float3> normals(h, std::vector<Float3>(32, Float3{0, 1, 0}));
    List<int32_t> cursors(h, std::vector<int32_t>(32, 0));
    List<int32_t> fewCursors(h, std::vector<int32_t>(8, 0));
    // Zeroed, so useCurve is off and randomCursor is absent. The rows that need the curve switch
    // it on in a copy.
    SlopeRuleRecord slope{};
    slope.rejected = rejected.ref();
    slope.normals = normals.ref();
    slope.maxSlope = 90.0f;
    slope.randomTable = host::view(table);

    std::vector<InstanceRecord> source(32);
    // One shorter than the source: a count of 31 fits both arrays, and 32 passes the target alone.
    std::vector<WideInstanceRecord> target(31);
    WidenInstanceRecordsRecord widen{host::view(source), host::view(target)};

    // Three spheres, so 0 to 2 are the indices that address one.
    std::vector<CullSphere> spheres(3);
    List<int32_t> indices(h);
    IndexFilterRecord filter{};
    filter.indices = indices.ref();
    filter.spheres = host::view(spheres);

    // Present but empty, which is enough for culling to run over no instances. The shadow lists
    // are left absent, and castShadows stays 0.
    List<InstanceRecord> cullInput(h);
    List<Matrix4x4> m0(h), m1(h), m2(h), m3(h);
    List<LodFade> f0(h), f1(h), f2(h), f3(h);
    InstanceLodCullRecord cull{};
    cull.instances = cullInput.ref();
    cull.lodMatrices0 = m0.ref(), cull.lodMatrices1 = m1.ref();
    cull.lodMatrices2 = m2.ref(), cull.lodMatrices3 = m3.ref();
    cull.lodFades0 = f0.ref(), cull.lodFades1 = f1.ref();
    cull.lodFades2 = f2.ref(), cull.lodFades3 = f3.ref();

    // One pixel short of the 4 by 4 map set below, which needs 16.
    std::vector<MapPixel> pixels(15);
    List<Float3> positions(h, std::vector<Float3>(32));
    MapRangeRejectRecord mapRule{};
    mapRule.positions = positions.ref();
    mapRule.rejected = rejected.ref();
    mapRule.map = host::view(pixels);
    mapRule.mapWidth = 4;
    mapRule.mapHeight = 4;

    std::vector<int32_t> fourLayers{1, 1, 0, 0}, threeLayers{1, 1, 0};
    std::vector<float> weights(12, 0.25f);
    LockedWeightNormalizeRecord locked{};
    locked.weights = host::view(weights);
    locked.normalizedLayers = host::view(fourLayers);
    locked.lockedLayers = host::view(fourLayers);

    WeightNormalizeRecord normalize{host::view(weights), 0};
    // With a batch of 4, a count of 12 makes three units of four weights. The layer arrays are
    // measured against the unit of 4, not the count of 12, so fourLayers fits and threeLayers is
    // one short.
    host::Schedule units;
    units.units = true;
    units.batch = 4;

    const Refusal cases[] = {
        {"slope rule without its curve needs no cursors",
         [&] { h.run_parallel(library, "SlopeRuleJob", slope, 32); }, ok},
        {"slope rule with its curve and no cursors",
         [&] {
             // Works on a copy, so the changed fields do not carry over into the next rows.
             SlopeRuleRecord r = slope;
             r.useCurve = 1;
             h.run_parallel(library, "SlopeRuleJob", r, 32);
         },
         HostErrorCode::missing_list},
        {"slope rule with its curve and too few cursors",
         [&] {
             SlopeRuleRecord r = slope;
             r.useCurve = 1;
             // Eight cursors for a count of 32.
             r.randomCursor = fewCursors.ref();
             h.run_parallel(library, "SlopeRuleJob", r, 32);
         },
         HostErrorCode::count_past_field},
        {"slope rule with its curve and a short random table",
         [&] {
             SlopeRuleRecord r = slope;
             r.useCurve = 1;
             r.randomCursor = cursors.ref();
             r.randomTable = host::view(shortTable);
             h.run_parallel(library, "SlopeRuleJob", r, 32);
         },
         HostErrorCode::count_past_field},
        {"a write target one short",
         [&] { h.run(library.job(jobs::WidenInstanceRecordsJob{}), widen, 32); },
         HostErrorCode::count_past_field},
        {"a write target that fits",
         [&] { h.run(library.job(jobs::WidenInstanceRecordsJob{}), widen, 31); }, ok},
        {"a view of negative length",
         [&] {
             WidenInstanceRecordsRecord r = widen;
             // A count of 1 would fit the real source, so it is the length of -1 that is refused.
             r.source.length = -1;
             h.run(library.job(jobs::WidenInstanceRecordsJob{}), r, 1);
         },
         HostErrorCode::count_past_field},
        {"a view with no data",
         [&] {
             WidenInstanceRecordsRecord r = widen;
             // The length still says 31, so checking lengths alone would let this through. An
             // absent array is reported as missing_list, like an absent list.
             r.target.data = nullptr;
             h.run(library.job(jobs::WidenInstanceRecordsJob{}), r, 1);
         },
         HostErrorCode::missing_list},
        {"index filter appending more spheres than there are",
         [&] {
             IndexFilterRecord r = filter;
             // Four to append from three spheres; the next row appends exactly three and runs.
             r.appendCount = 4;
             h.run(library.job(jobs::VisibleLodFilterJob{}), r);
         },
         HostErrorCode::count_past_field},
        {"index filter appending every sphere",
         [&] {
             IndexFilterRecord r = filter;
             r.appendCount = 3;
             h.run(library.job(jobs::VisibleLodFilterJob{}), r);
         },
         ok},
        {"index filter narrowing indices that address its spheres",
         [&] {
             // Replaces what the appending row left in the shared list, so this row does not
             // depend on it. An appendCount of -1 selects narrowing, where the list's contents
             // matter: 2, 0 and 1 each address one of the three spheres.
             indices.assign({2, 0, 1});
             IndexFilterRecord r = filter;
             r.appendCount = -1;
             h.run(library.job(jobs::VisibleLodFilterJob{}), r);
         },
         ok},
        {"index filter narrowing an index past its spheres",
         [&] {
             // Index 3 is one past the last sphere. The host has to read the list's values to find
             // this, as the list's length is in order.
             indices.assign({2, 3});
             IndexFilterRecord r = filter;
             r.appendCount = -1;
             h.run(library.job(jobs::VisibilityChangedFilterJob{}), r);
         },
         HostErrorCode::count_past_field},
        {"a list appended to itself",
         [&] {
             // Source and target are one list. It is refused even while empty, so the check goes
             // by identity, not by content.
             AppendInstanceRecordsRecord r{cullInput.ref(), cullInput.ref()};
             h.run(library.job(jobs::AppendInstanceRecordsJob{}), r);
         },
         HostErrorCode::same_list},
        {"index filter without its list",
         [&] {
             IndexFilterRecord r = filter;
             r.indices = {};
             h.run(library.job(jobs::LodChangedFilterJob{}), r);
         },
         HostErrorCode::missing_list},
        {"culling without shadows needs no shadow lists",
         [&] { h.run(library.job(jobs::InstanceLodCullJob{}), cull); }, ok},
        {"culling with shadows and no shadow lists",
         [&] {
             InstanceLodCullRecord r = cull;
             // Turns on the need for the shadow lists, which the row before left absent without
             // harm.
             r.castShadows = 1;
             h.run(library.job(jobs::InstanceLodCullJob{}), r);
         },
         HostErrorCode::missing_list},
        {"culling without a level's fades",
         [&] {
             InstanceLodCullRecord r = cull;
             // A level's fades are needed even with shadows off and no instances to cull.
             r.lodFades2 = {};
             h.run(library.job(jobs::InstanceLodCullJob{}), r);
         },
         HostErrorCode::missing_list},
        {"a range-unit job over its weights",
         [&] { h.run(library.job(jobs::WeightNormalizeJob{}), normalize, 12, units); }, ok},
        {"a range-unit job past its weights",
         [&] { h.run(library.job(jobs::WeightNormalizeJob{}), normalize, 16, units); },
         HostErrorCode::count_past_field},
        {"a map short of its width times height",
         [&] { h.run(library.job(jobs::MapRangeRejectJob{}), mapRule, 32); },
         HostErrorCode::count_past_field},
        {"a map of width 0, which the rule does not read",
         [&] {
             // With a width of 0 the product is 0, so the 15 pixels are no longer too few.
             MapRangeRejectRecord r = mapRule;
             r.mapWidth = 0;
             h.run(library.job(jobs::MapRangeRejectJob{}), r, 32);
         },
         ok},
        {"layer arrays as long as the unit",
         [&] { h.run(library.job(jobs::LockedWeightNormalizeJob{}), locked, 12, units); }, ok},
        {"a layer array shorter than the unit",
         [&] {
             LockedWeightNormalizeRecord r = locked;
             r.lockedLayers = host::view(threeLayers);
             h.run(library.job(jobs::LockedWeightNormalizeJob{}), r, 12, units);
         },
         HostErrorCode::count_past_field},
        {"a range-unit job without its units schedule",
         [&] { h.run(library.job(jobs::WeightNormalizeJob{}), normalize, 12); },
         HostErrorCode::wrong_kind},
    };
    for (const auto& c : cases) {
        // Rows marked ok must run without throwing; the others must be refused with their own
        // code.
        if (c.code == ok)
            EXPECT_NO_THROW(c.call()) << c.what;
        else
            EXPECT_TRUE(throws_code(c.call, c.code)) << c.what;
    }
}

TEST(HostCheckedRun, ACountPastAFieldNamesTheJobTheFieldItsLengthAndTheCount) {
    host::Host& h = test::host();
    List<uint8_t> rejected(h, std::vector<uint8_t>(16, 0));
    // Long enough for the count of 64, so the flags are the one field that falls short and the
    // message can name no other.
    List<Float3> positions(h, std::vector<Float3>(64));
    HeightRuleRecord r{};
    r.rejected = rejected.ref();
    r.positions = positions.ref();
    try {
        h.run(test::library().job(jobs::HeightRuleJob{}), r, 64);
        FAIL() << "not refused";
    } catch (const HostError& e) {
        const std::string what = e.what();
        // The field name is looked for with its quotes, so the word turning up elsewhere in the
        // message would not do.
        for (const char* part : {"HeightRuleJob", "'rejected'", "16", "64"})
            EXPECT_NE(what.find(part), std::string::npos) << what << " lacks " << part;
    }
}

TEST(HostCheckedRun, PlainFunctionsByName) {
    const host::Library& library = test::library();
    const auto probe = library.function<int32_t()>("ConstantTrueProbe");
    // A function type and a pointer to it are both accepted as the template argument and give the
    // same pointer.
    EXPECT_EQ(probe, library.function<int32_t (*)()>("ConstantTrueProbe"));
    EXPECT_EQ(probe(), 1);
}

// The host's other refusals carry their codes too.
TEST(HostErrorCodes, EachRefusalSaysWhatKindItIs) {
    host::Host& h = test::host();
    // A bare int stands in as the record: these calls go by a raw entry and are refused for their
    // count or their null entry.
    int32_t record = 0;
    const Refusal cases[] = {
        {"a library path that does not load",
         [] { host::Library::load("/no/such/lib_burst_generated.so"); },
         HostErrorCode::load_failure},
        {"a missing export", [] { test::library().symbol("no such export"); },
         HostErrorCode::load_failure},
        {"a second Host", [] { host::Host second(1); }, HostErrorCode::no_host},
        {"a negative count on the unchecked path",
         [&] { h.run_parallel(test::library().job("FillOnesJob"), record, -1); },
         HostErrorCode::bad_schedule},
        {"a null entry", [&] { h.run_single(nullptr, record); }, HostErrorCode::bad_argument},
        {"a view of negative length", [] { host::view(static_cast<float*>(nullptr), -1); },
         HostErrorCode::bad_argument},
        {"a mesh index past its vertices",
         [] {
             // Three vertices allow indices 0 to 2, so the 3 is one past the end.
             host::RayScene::from_mesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 3});
         },
         HostErrorCode::bad_mesh},
        {"a list whose allocator refuses",
         [&] {
             // Arms a failure in the host's allocator, which the list on the next line runs into.
             h.fail_allocation(1);
             List<float> list(h, std::vector<float>(4));
         },
         HostErrorCode::out_of_memory},
    };
    for (const auto& c : cases) EXPECT_TRUE(throws_code(c.call, c.code)) << c.what;
    // The failure was armed on the host that other tests use as well, so it is disarmed here, and
    // the memory problems recorded so far are dropped before they can count against a later test.
    h.clear_allocation_failure();
    h.clear_memory_problems();
}

}  // namespace
}  // namespace scatter
