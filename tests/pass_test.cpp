// The scattering pass, baked from the default pass file: its outputs pinned by hash (per job,
// so that a change names the job whose bits moved), the same hash on one worker, all workers
// and the chaos schedule, clear errors on bad scene files and command lines, and the command
// line's precedence over the pass file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bake.h"
#include "options.h"
#include "scene.h"
#include "support/library.h"

#if defined(__unix__)
#include <sys/wait.h>
#endif

namespace {

using scatter::pass::Result;
using scatter::pass::Scene;

// One row stands for one job run, and its position in the table is part of the check. Job and
// label together do not identify a run: CircleRejectJob with "trees" occurs six times, and
// neighbouring rows may even share a hash.
struct PinnedRow {
    const char* job;
    // Separates runs of the same job that work on different things, such as "lake" and "field" for
    // the two PolygonMaskStampJob rows.
    const char* what;
    uint64_t hash;
};

// The reduced default scene (257 samples a side, a tenth of the density, seed 1): every job
// run of the pass in order, with the hash of what it wrote.
const PinnedRow kPinned[] = {
    {"PolygonMaskStampJob", "lake", 0xc641321f6eb57e6bull},
    {"PolygonMaskStampJob", "field", 0x335dc322a73f7a20ull},
    {"TerrainSampleJob", "terrain", 0x6884a334d2881f86ull},
    {"WeightBlendJob", "sand", 0xc22b18fc70496717ull},
    {"WeightBlendJob", "soil", 0x78e310a5df0287cbull},
    {"LayerWeightByTerrainJob", "rock", 0xe2a7ba0b71f73182ull},
    {"WeightNormalizeJob", "weights", 0x289130dd53f3b390ull},
    {"GridPointsJob", "trees", 0xa71db30c30236a0dull},
    {"TerrainPlacementJob", "trees", 0xc5fbfac1edfeb914ull},
    {"HeightRuleJob", "trees", 0x2ae325bc5e416020ull},
    {"SlopeRuleJob", "trees", 0x6645590fccaafa81ull},
    {"MapRangeRejectJob", "trees", 0xc00517f95d1d9edaull},
    {"CircleInfluenceJob", "trees", 0x5be17746c6b734fbull},
    {"CircleInfluenceJob", "trees", 0xdaa9b4fef8a46007ull},
    {"CircleInfluenceJob", "trees", 0x54e289dd3495d9deull},
    {"PolygonInfluenceJob", "trees", 0xc58a095cfda53336ull},
    {"ProbabilityScaleJob", "trees", 0x9ed4bab04ebfdfd7ull},
    {"ThresholdRejectJob", "trees", 0x999b0d057eb6d147ull},
    {"NoiseScaleJob", "trees", 0xbbf8d74785517475ull},
    {"CircleRejectJob", "trees", 0x999b0d057eb6d147ull},
    {"CircleRejectJob", "trees", 0xd6f916afe5658b65ull},
    {"CircleRejectJob", "trees", 0xd6f916afe5658b65ull},
    {"CircleRejectJob", "trees", 0xd6f916afe5658b65ull},
    {"CircleRejectJob", "trees", 0xa0d45ab6310b11a2ull},
    {"CircleRejectJob", "trees", 0x67e713ef825df6f0ull},
    {"NoisyAreaRejectJob", "trees", 0xc8783eb414286381ull},
    {"NoisySegmentRejectJob", "trees", 0x660f12f7f7d26921ull},
    {"NoisySegmentRejectJob", "trees", 0x660f12f7f7d26921ull},
    {"NoisySegmentRejectJob", "trees", 0xd8de8489a0e98fdfull},
    {"NoisySegmentRejectJob", "trees", 0xfc9542f89bf52969ull},
    {"NoisySegmentRejectJob", "trees", 0xd5664291d66ed7f5ull},
    {"NoisySegmentRejectJob", "trees", 0x2e3922f310b00cceull},
    {"NoisySegmentRejectJob", "trees", 0x71167b12912a35ddull},
    {"NoisySegmentRejectJob", "trees", 0x816e13b75cb3d1f5ull},
    {"TransformRuleJob", "trees", 0x43697c1c1210bb24ull},
    {"AppendCandidateMatricesJob", "trees", 0x782b20187eda279cull},
    {"InstanceLodCullJob", "trees", 0x8442a0ddd71b4536ull},
    {"BillboardQuadsJob", "trees far", 0x310985025b851189ull},
    {"DecomposeInstancesJob", "trees", 0xf4070ff56f4c4474ull},
    {"RadiusStateJob", "trees", 0xd6e567eec51cb152ull},
    {"ChangedStateIndicesJob", "trees", 0x7e80823011f09d1cull},
    {"CommitStatesJob", "trees", 0x33ff242857e8bdcfull},
    {"GridPointsJob", "bushes", 0x253aa33598e52fe2ull},
    {"PolygonWeightStampJob", "bushes", 0xca45b7126c5bb7caull},
    {"PointProbabilityJob", "bushes", 0xc461681cb40d8901ull},
    {"TerrainPlacementJob", "bushes", 0x9d1d7968d933b530ull},
    {"RelativeHeightRuleJob", "bushes", 0xcf38278fa231cb72ull},
    {"NoisyAreaRejectJob", "bushes", 0x9e066a71e3d1ce47ull},
    {"MapRangeMarkJob", "bushes", 0x5364402c38a7d6d4ull},
    {"ApplyMarksJob", "bushes", 0x67757183ba872e9dull},
    {"NoisySegmentRejectJob", "bushes", 0xcefd4604d8b96695ull},
    {"NoisySegmentRejectJob", "bushes", 0xcefd4604d8b96695ull},
    {"NoisySegmentRejectJob", "bushes", 0xf9b3bac20ee260b5ull},
    {"NoisySegmentRejectJob", "bushes", 0x5ddf3df34b5ea1a2ull},
    {"NoisySegmentRejectJob", "bushes", 0x4e2aa224505acd1dull},
    {"NoisySegmentRejectJob", "bushes", 0xd1576dd7f5eb65c7ull},
    {"NoisySegmentRejectJob", "bushes", 0xb1fb973b6a4651b7ull},
    {"NoisySegmentRejectJob", "bushes", 0x6231c8a0b9004ee1ull},
    {"SegmentInfluenceJob", "bushes", 0xb3500be10369b589ull},
    {"SegmentInfluenceJob", "bushes", 0x872c1dc7ff0aab64ull},
    {"SegmentInfluenceJob", "bushes", 0xb47d1165a850452dull},
    {"SegmentInfluenceJob", "bushes", 0x2fd1cd3d093b01d3ull},
    {"SegmentInfluenceJob", "bushes", 0xbedb89976ee22175ull},
    {"SegmentInfluenceJob", "bushes", 0x2e334875d75fc4a6ull},
    {"SegmentInfluenceJob", "bushes", 0x4cc76b9f9d364394ull},
    {"SegmentInfluenceJob", "bushes", 0x012013abf6c6d2b8ull},
    {"RandomValueJob", "bushes", 0xae523736c0aee715ull},
    {"ThresholdRejectJob", "bushes", 0xc535b55adb7d78b4ull},
    {"TransformRuleJob", "bushes", 0xfffb2f661d936e8cull},
    {"MapScaleJob", "bushes", 0xb9186e9939ed453eull},
    {"DistanceScaleJob", "bushes", 0x44a93bc5b05da555ull},
    {"AppendCandidateMatricesJob", "bushes", 0x6a36138e664e0758ull},
    {"InstanceLodCullJob", "bushes", 0x5dc6a2adbc315e63ull},
    {"GridPointsJob", "rocks", 0xbf9d4f2d60a1e2b2ull},
    {"PointRaysJob", "rocks", 0x330b21995eed1d71ull},
    {"NearestRayHitJob", "rocks", 0xd1a4e9ea738b3db1ull},
    {"RayHitCandidatesJob", "rocks", 0x1c75794c83dc1a16ull},
    {"SlopeRuleJob", "rocks", 0x639f20646a1ec336ull},
    {"ProbabilityScaleJob", "rocks", 0xc4e34edcbdb17534ull},
    {"TransformRuleJob", "rocks", 0x781291a76745f8faull},
    {"AppendCandidateMatricesJob", "rocks", 0xd38b2262c7c613deull},
    {"InstanceLodCullJob", "rocks", 0x1a8e7745ea560a4bull},
    {"GridPointsJob", "grass", 0xd7eab72be3d1a608ull},
    {"PolygonWeightStampJob", "grass", 0xacca48add862aa03ull},
    {"MapPointWeightJob", "grass", 0x328510788d0e784cull},
    {"NoisePointWeightJob", "grass", 0xb2eb22e64d940db6ull},
    {"NoisePointCutJob", "grass", 0xfe38368498c2de16ull},
    {"PointProbabilityJob", "grass", 0x2708b60d7e406eccull},
    {"TerrainPlacementJob", "grass", 0x520b6c71b55a5ed8ull},
    {"SlopeRuleJob", "grass", 0xe295e6a64cb92d9bull},
    {"NoisySegmentRejectJob", "grass", 0xac437f88e4d2ba6cull},
    {"NoisySegmentRejectJob", "grass", 0x12abf7fb3d73bd45ull},
    {"NoisySegmentRejectJob", "grass", 0x7058536e22766711ull},
    {"NoisySegmentRejectJob", "grass", 0x73b82458760633caull},
    {"NoisySegmentRejectJob", "grass", 0x2bf2f726c8cf6817ull},
    {"NoisySegmentRejectJob", "grass", 0x33585127aa1ae862ull},
    {"NoisySegmentRejectJob", "grass", 0xbd7969eaf453017dull},
    {"NoisySegmentRejectJob", "grass", 0xe0f185127bf8bb8aull},
    {"GridMapMarkJob", "grass", 0xd13ba0730e645c88ull},
    {"ApplyMarksJob", "grass", 0xc0a582e0ac63e5fcull},
    {"TransformRuleJob", "grass", 0x910501918a0d57aeull},
    {"AppendCandidateMatricesJob", "grass", 0xc9d5d41275795be0ull},
    {"InstanceLodCullJob", "grass", 0x5bdc4714fa1a7d1bull},
    {"FitBoundsToHeightmapJob", "chunks", 0x6c2638a1927ac25cull},
    {"FitBoundsToHierarchyJob", "obstacles", 0xcec3be24e8da445full},
    {"MergeHeightRangeJob", "lake", 0xb9228e486fc15b4eull},
    {"SphereCullJob", "chunks", 0x54e870a24a91f41cull},
    {"VisibleLodFilterJob", "chunks", 0x26e05b763e37ce73ull},
};

// Loads the file on the first call and hands the same object to later callers, by const reference
// so that one test cannot change the pass another one bakes. If loading throws, the static stays
// uninitialized and the next call tries again.
const scatter::bake::Pass& default_pass() {
    static const scatter::bake::Pass pass = scatter::bake::load_pass(SCATTER_DEFAULT_PASS);
    return pass;
}

// Returns a fresh object on each call, so a test can set its own workers or chaos fields on the
// result. The rows in kPinned belong to exactly these two values: changing either one means
// pinning the whole table again.
scatter::bake::Options reduced() {
    scatter::bake::Options o;
    o.samples = 257;
    o.density = 0.1f;
    return o;
}

// Bakes on the test host and library shared by the suite and keeps only the pass part of what the
// bake returns. The options come by value, so the change below does not reach the caller's copy.
Result run(const scatter::bake::Pass& pass, scatter::bake::Options options) {
    // The tests that bake through here look at hashes, run counts and instance counts, so there is
    // no use for a picture.
    options.run.keepPicture = false;
    return scatter::bake::bake(scatter::test::host(), scatter::test::library(), pass, options).pass;
}

// Names the first job whose outputs differ from the pinned ones.
void expect_pinned(const Result& r, const char* schedule) {
    // The count must match before the loop, which indexes kPinned by the row number of the result:
    // with more rows than the table has it would read past the end, and with fewer the missing
    // runs would go unnoticed. A failed ASSERT leaves only this function, so the caller still goes
    // on to its next schedule.
    ASSERT_EQ(r.rows.size(), std::size(kPinned)) << schedule << ": the pass runs other jobs";
    for (size_t k = 0; k < r.rows.size(); ++k) {
        // Job and label are compared before the hash, so an inserted, dropped or reordered run is
        // reported as a different job and not as changed output. Stopping at the first mismatch
        // matters because later jobs can work on what earlier ones wrote, and one moved bit may
        // change many hashes after it.
        ASSERT_EQ(r.rows[k].job, kPinned[k].job) << schedule << ": job run " << k;
        ASSERT_EQ(r.rows[k].what, kPinned[k].what) << schedule << ": job run " << k;
        ASSERT_EQ(r.rows[k].hash, kPinned[k].hash)
            << schedule << ": the outputs of " << kPinned[k].job << " (" << kPinned[k].what
            << ", job run " << k << ") changed";
    }
}

TEST(ScatterPass, ReducedSceneOutputsArePinnedOnEverySchedule) {
    // The run settings stay at their defaults here. The one-worker and chaos bakes below are held
    // to the same table, so a job whose result depends on the order or split of its work fails in
    // at least one of them, unless each schedule happens to hide it.
    const Result all = run(default_pass(), reduced());
    expect_pinned(all, "all workers");
    // The hash of the whole result, pinned separately from the rows. It is an EXPECT, so the other
    // schedules are still checked when it differs.
    EXPECT_EQ(all.hash, 0x0bf9e1d2a3a77d20ull);
    scatter::bake::Options one = reduced();
    one.run.workers = 1;
    expect_pinned(run(default_pass(), one), "one worker");
    // Each seed is a separate chaos bake with its own options object, which keeps the settings of
    // one round out of the next.
    for (uint64_t seed : {3u, 71u}) {
        scatter::bake::Options chaos = reduced();
        chaos.run.chaos = true;
        chaos.run.chaosSeed = seed;
        expect_pinned(run(default_pass(), chaos), "chaos schedule");
    }
}

TEST(ScatterPass, DefaultSceneHashIsPinned) {
    // Empty options leave samples and density alone, unlike reduced(), so the hash below has
    // nothing to do with the one pinned for the reduced scene.
    const Result r = run(default_pass(), {});
    EXPECT_EQ(r.hash, 0x7545db31206b02f3ull);
    // Two checks work together: the runs that took place equal the plan, and the plan equals a
    // fixed number. A job skipped at run time breaks the first, a job dropped from the plan breaks
    // the second. The reduced table has 108 rows as well.
    EXPECT_EQ(int32_t(r.rows.size()), r.plannedRuns);
    EXPECT_EQ(r.plannedRuns, 108);
    // Every kind ends in instances, the far trees in billboards, the camera sees chunks.
    ASSERT_EQ(r.kindInstances.size(), 4u);
    // An empty kind would still give a stable hash, so pinning alone would not show that nothing
    // had been placed.
    for (const auto& [kind, count] : r.kindInstances) EXPECT_GT(count, 0) << kind;
    EXPECT_GT(r.billboards, 0);
}

TEST(ScatterPass, SceneFileErrorsNameTheField) {
    // Each case pairs a scene text with a piece the error message must contain. The escaped quotes
    // belong to that piece: a lake of two points is an error of the list and must give "lake" in
    // quotes, while a bad second coordinate in the third point must give "lake[2][1]", with both
    // indices counted from zero.
    const struct {
        const char* json;
        const char* names;
    } cases[] = {
        {"{\"lake\": [[0, 0], [10, 0]]}", "\"lake\""},
        {"{\"lake\": [[0, 0], [10, 0], [5, \"x\"]]}", "\"lake[2][1]\""},
        {"{\"road\": 3}", "\"road\""},
        {"{\"samples\": 1000}", "\"samples\""},
        {"{\"octaves\": 12}", "\"octaves\": must lie in [1, 10]"},
        {"{\"density\": -1}", "\"density\""},
        {"{\"obstacles\": [{\"center\": [1, 2], \"size\": [3, 0], \"height\": 2}]}",
         "\"obstacles[0]\""},
        {"{\"camera\": [1, 2]}", "\"camera\""},
        {"{\"sunDirection\": [0, 1, 0]}", "\"sunDirection\""},
        {"{\"trees\": 1}", "\"trees\": unknown field"},
        {"{\"seed\": -4}", "\"seed\""},
        {"[1, 2]", "JSON object"},
        {"{\"lake\": [", "not JSON"},
    };
    for (const auto& c : cases) {
        try {
            scatter::pass::parse_scene(c.json, "test.json");
            // Reached only if parsing did not throw. The failure is not fatal, so the remaining
            // cases still run. An exception of another type is not caught here and fails the test.
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const scatter::pass::SceneError& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos)
                << c.json << " gave: " << e.what();
            // Searching backwards from position 0 can only match at the start, so this demands
            // that the message begins with the file name given to parse_scene.
            EXPECT_EQ(std::string(e.what()).rfind("test.json: ", 0), 0u) << e.what();
        }
    }
    // A good file: fields left out keep the generated scene's.
    const Scene s = scatter::pass::parse_scene(
        "{\"seed\": 7, \"road\": [[0, 10], [2048, 30]], \"roadWidth\": 12}");
    // Must use the seed written in the text above, 7, because the fields that the text leaves out
    // are filled from the generated scene of that seed.
    const Scene d = scatter::pass::default_scene(7);
    // The given road replaces the generated one and is not appended to it. Two points are enough
    // for a road, although a lake of two points is refused above.
    EXPECT_EQ(s.road.size(), 2u);
    EXPECT_EQ(s.roadWidth, 12.0f);
    EXPECT_EQ(s.lake.size(), d.lake.size());
    EXPECT_EQ(s.lake[3].x, d.lake[3].x);
}

// An empty lake, field or road removes it; so does an empty obstacle list. The pass still
// places every kind but the rocks (which need the obstacles' roofs), keeps trees above the
// water that is left, and runs the jobs it plans.
TEST(ScatterPass, RemovedShapesLeaveAWorkingPass) {
    // Starts from the real default pass, so everything except the four shapes stays as the other
    // tests bake it.
    nlohmann::json file = nlohmann::json::parse(std::ifstream(SCATTER_DEFAULT_PASS));
    for (const char* shape : {"lake", "field", "road", "obstacles"})
        file["scene"][shape] = nlohmann::json::array();
    // The edited pass goes through the parser as text, and the name only serves as a label: no
    // such file is written. The shapes have to be present as empty arrays, since a field that is
    // left out would bring the generated shape back.
    const scatter::bake::Pass pass = scatter::bake::parse_pass(file.dump(), "removed.json");
    const Scene& s = pass.scene;
    EXPECT_TRUE(s.lake.empty() && s.field.empty() && s.road.empty() && s.obstacles.empty());
    const Result r = run(pass, reduced());
    // Compared with the plan and not with 108, because a scene without these shapes may call for a
    // different number of runs.
    EXPECT_EQ(int32_t(r.rows.size()), r.plannedRuns);
    ASSERT_EQ(r.kindInstances.size(), 4u);
    // The indices follow the order in which the pass places its kinds: trees, bushes, rocks,
    // grass. Index 2 is therefore the one expected to be empty.
    EXPECT_GT(r.kindInstances[0].second, 0);
    EXPECT_GT(r.kindInstances[1].second, 0);
    EXPECT_EQ(r.kindInstances[2].second, 0);
    EXPECT_GT(r.kindInstances[3].second, 0);
    // One or two points are still no shape.
    for (const char* json : {"{\"lake\": [[0, 0], [10, 0]]}", "{\"road\": [[0, 0]]}"})
        EXPECT_THROW(scatter::pass::parse_scene(json), scatter::pass::SceneError) << json;
}

// Bad command lines: exit code 2, and the message names the option.
TEST(BakeOptions, BadCommandLinesNameTheOption) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "scatter_options_test";
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // options are parsed. It is a regular file standing where the --out cases want a folder, both
    // as the folder itself and as a parent of it.
    std::ofstream(dir / "a-file") << "x";
    const std::string pass = SCATTER_DEFAULT_PASS;
    // Some values sit just outside a limit: 18446744073709551616 is 2^64, one more than a 64-bit
    // seed can hold. An option with no value after it must be refused as well, and the last plain
    // case has no arguments at all, where the message has to ask for the pass.
    const struct {
        std::vector<std::string> args;
        const char* names;
    } cases[] = {
        {{pass, "--seed", "-1"}, "--seed"},
        {{pass, "--seed", "1.5"}, "--seed"},
        {{pass, "--seed", "18446744073709551616"}, "--seed"},
        {{pass, "--seed"}, "--seed"},
        {{pass, "--schedule", "chaos:abc"}, "--schedule"},
        {{pass, "--schedule", "chaos:"}, "--schedule"},
        {{pass, "--schedule", "fast"}, "--schedule"},
        {{pass, "--workers", "0"}, "--workers"},
        {{pass, "--workers", "1025"}, "--workers"},
        {{pass, "--workers", "two"}, "--workers"},
        {{pass, "--size", "100"}, "--size"},
        {{pass, "--size", "8193"}, "--size"},
        {{pass, "--density", "0"}, "--density"},
        {{pass, "--density", "nan"}, "--density"},
        {{pass, "--picture-size", "63"}, "--picture-size"},
        {{pass, "--picture", (dir / "no-such-folder" / "x.png").string()}, "--picture"},
        {{pass, "--picture", dir.string()}, "--picture"},
        {{pass, "--out", (dir / "a-file").string()}, "--out"},
        {{pass, "--out", (dir / "a-file" / "below").string()}, "--out"},
        {{pass, "--scene", (dir / "missing.json").string()}, "--scene"},
        {{pass, "--library", (dir / "missing.so").string()}, "--library"},
        {{(dir / "missing.json").string()}, "pass"},
        {{}, "pass"},
        {{pass, "--bogus"}, "--bogus"},
    };
    for (const auto& c : cases) {
        // Picks the text that labels a failure: the option under test if there is one, otherwise
        // the pass path, otherwise nothing. For {pass, "--seed", "-1"} it is "--seed".
        const std::string shown = c.args.size() > 1 ? c.args[1] : c.args.empty() ? "" : c.args[0];
        scatter::pass::BakeOptions o;
        // The parser reports through its return value and does not end the process, which is what
        // lets bad command lines be tested inside the test program.
        const scatter::pass::Parsed p = scatter::pass::parse_bake_options(c.args, o);
        EXPECT_FALSE(p.proceed) << shown;
        EXPECT_EQ(p.exitCode, scatter::pass::kExitBadInput) << shown;
        EXPECT_NE(p.message.find(c.names), std::string::npos) << shown << " gave: " << p.message;
    }
    // The bounds are accepted, the help is no error, without a picture its folder is moot, and
    // an --out folder that does not exist yet is made.
    scatter::pass::BakeOptions o;
    // The seed is 2^64 - 1, the largest that fits. The picture path points into a folder that does
    // not exist, the very thing refused above, and passes here only because --no-picture is given
    // too. The --out path lacks two levels, not just one.
    const scatter::pass::Parsed good = scatter::pass::parse_bake_options(
        {pass, "--seed", "18446744073709551615", "--workers", "1", "--schedule", "chaos:0",
         "--size", "17", "--density", "16", "--no-picture", "--picture",
         (dir / "no-such-folder" / "x.png").string(), "--out", (dir / "new" / "folder").string()},
        o);
    EXPECT_TRUE(good.proceed) << good.message;
    // Seed, samples and density land in the overrides because a pass file can set them too;
    // workers and chaos exist only for the run and are stored there.
    EXPECT_EQ(o.overrides.seed, UINT64_MAX);
    EXPECT_EQ(o.run.workers, 1);
    EXPECT_TRUE(o.run.chaos);
    EXPECT_EQ(o.overrides.samples, 17);
    EXPECT_EQ(o.overrides.density, 16.0f);
    scatter::pass::BakeOptions d;
    ASSERT_TRUE(scatter::pass::parse_bake_options({pass, "--out", dir.string()}, d).proceed);
    // Without --picture the path is derived from the --out folder, under a fixed file name.
    EXPECT_EQ(d.picture.path, (dir / "scatter-pass.png").string());
    scatter::pass::BakeOptions h;
    const scatter::pass::Parsed help = scatter::pass::parse_bake_options({"--help"}, h);
    EXPECT_FALSE(help.proceed);
    // Help stops the tool like an error does, but with exit code 0, so a caller has to look at
    // both proceed and exitCode. It also needs no pass file on the command line.
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.message.find("Exit codes"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// The command line wins over the pass file (or the scene file that replaces its scene) for
// every option it shares with it, the file over the generated scene.
TEST(BakeOptions, CommandLineWinsOverThePassFile) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "scatter_precedence";
    std::filesystem::create_directories(dir);
    nlohmann::json file = nlohmann::json::parse(std::ifstream(SCATTER_DEFAULT_PASS));
    // The pass file, the scene file and the command line use different numbers, so each expected
    // value shows where it came from: seed 7, 5 or 3, and samples 129, 65 or 257.
    file["scene"]["seed"] = 7;
    file["scene"]["samples"] = 129;
    file["scene"]["density"] = 2;
    std::ofstream(dir / "pass.json") << file.dump();
    // Density is left out on purpose. The scene file replaces the scene of the pass file as a
    // whole, so the expected density is then 1, from the generated scene, and not the 2 written in
    // pass.json.
    std::ofstream(dir / "scene.json") << "{\"seed\": 5, \"samples\": 65}";
    const std::string pass = (dir / "pass.json").string(), scene = (dir / "scene.json").string();
    // The last case mixes all three sources: the seed 3 and density 0.5 come from the command
    // line, and the samples 65 from the scene file, whose own seed of 5 loses.
    const struct {
        std::vector<std::string> args;
        uint64_t seed;
        int32_t samples;
        float density;
    } cases[] = {
        {{pass}, 7, 129, 2.0f},
        {{pass, "--seed", "3", "--size", "257", "--density", "0.5"}, 3, 257, 0.5f},
        {{pass, "--seed", "3"}, 3, 129, 2.0f},
        {{pass, "--scene", scene}, 5, 65, 1.0f},
        {{pass, "--scene", scene, "--seed", "3", "--density", "0.5"}, 3, 65, 0.5f},
    };
    for (const auto& c : cases) {
        scatter::pass::BakeOptions o;
        ASSERT_TRUE(scatter::pass::parse_bake_options(c.args, o).proceed);
        // Follows the two steps from options to scene: request_of yields the pass together with
        // the overrides, and scene_of applies those overrides to the scene of that pass. No job
        // has to run for this.
        const scatter::bake::Request r = scatter::bake::request_of(o);
        const Scene s = scatter::bake::scene_of(r.pass, r.options);
        EXPECT_EQ(s.seed, c.seed);
        EXPECT_EQ(s.samples, c.samples);
        EXPECT_EQ(s.density, c.density);
        // The shapes the file leaves out come from the generated scene of the winning seed.
        EXPECT_EQ(s.lake[5].x, scatter::pass::default_scene(c.seed).lake[5].x);
    }
    std::filesystem::remove_all(dir);
}

// The sample scene of the README parses.
TEST(BakeOptions, SampleSceneLoads) {
    // Goes up twice from this source file, from tests to the project root, so the test needs the
    // source tree in place when it runs.
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path();
    // Walks the folder instead of a list of names, so a newly added example is checked without
    // touching the test. A missing folder makes the iterator throw and the test fail.
    for (const auto& entry : std::filesystem::directory_iterator(root / "examples" / "scenes")) {
        const std::string path = entry.path().string();
        // Reading and parsing both happen inside the macro, so a failure in either is reported
        // along with the path.
        EXPECT_NO_THROW(scatter::pass::parse_scene(scatter::pass::read_scene_text(path), path))
            << path;
    }
}

#if defined(__unix__)
// The tool itself: bad input stops it with exit code 2 and the field or option named, before
// the pass runs and before it writes anything.
TEST(ScatterPass, BakeRejectsBadInputBeforeItRuns) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "scatter_pass_test";
    // Clears what an interrupted earlier run may have left. A leftover output folder would make
    // the check that nothing was written fail.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The out folder is deliberately not created here, since its absence after the run is what the
    // test looks for.
    const std::filesystem::path scene = dir / "bad.json", out = dir / "out",
                                log = dir / "stderr.txt", printed = dir / "stdout.txt";
    std::ofstream(scene) << "{\"field\": [[0, 0], [1, 1], [2, \"north\"]]}";
    // The quotes keep a path with spaces in one piece when the shell splits the command, and the
    // trailing space separates it from the options appended below.
    const std::string pass = std::string("\"") + SCATTER_DEFAULT_PASS + "\" ";
    const struct {
        std::string args;
        const char* names;
    } cases[] = {
        {pass + "--scene \"" + scene.string() + "\" --out \"" + out.string() + "\"",
         "\"field[2][1]\""},
        {pass + "--out \"" + out.string() + "\" --picture \"" +
             (dir / "missing" / "p.png").string() + "\"",
         "--picture"},
    };
    for (const auto& c : cases) {
        // Errors and normal output go to separate files, because the message is looked for in one
        // and the absence of pass output in the other. The shell truncates both on each run, so
        // the second case cannot match text left by the first.
        const std::string command = std::string("\"") + SCATTER_BAKE_PATH + "\" " + c.args +
                                    " 2> \"" + log.string() + "\" > \"" + printed.string() + "\"";
        // On POSIX systems this returns a wait status and not the exit code, so it has to be
        // unpacked with the macros below. A shell that cannot find the tool exits with 127, which
        // fails the comparison with kExitBadInput.
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.args;
        EXPECT_EQ(WEXITSTATUS(status), scatter::pass::kExitBadInput) << c.args;
        std::ifstream in(log);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string message((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        EXPECT_NE(message.find(c.names), std::string::npos) << message;
        std::ifstream table(printed);
        const std::string text((std::istreambuf_iterator<char>(table)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("Pass "), std::string::npos) << c.args << ": the pass ran";
        // A valid command line may have its missing --out folder created, so this also fixes the
        // order: all options are checked before the folder is made, even in the second case, where
        // --out stands ahead of the bad --picture.
        EXPECT_FALSE(std::filesystem::exists(out)) << c.args;
    }
    std::filesystem::remove_all(dir);
}
#endif

}  // namespace
