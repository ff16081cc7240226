// Pass files: bad pass files are refused with the file, the JSON path and what was expected;
// the tool writes nothing when it refuses. (The default pass's pinned hashes, on every
// schedule: tests/pass_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "bake.h"
#include "support/library.h"

namespace {

using nlohmann::json;
using scatter::bake::PassError;

scatter::bake::Result bake(const scatter::bake::Pass& pass, scatter::bake::Options options) {
    options.run.keepPicture = false;
    return scatter::bake::bake(scatter::test::host(), scatter::test::library(), pass, options);
}

// A one-kind pass to break, one thing at a time.
json small_pass() {
    return json::parse(R"({
      "scene": {"seed": 1, "samples": 129},
      "kinds": [{
        "name": "trees",
        "source": {"grid": {"cellSize": 8}, "place": "terrain"},
        "steps": [
          {"job": "SlopeRuleJob", "maxSlope": 30},
          {"job": "NoisyAreaRejectJob", "polygon": "@lake", "edges": "@lake", "maxMargin": 4},
          {"job": "ThresholdRejectJob", "values": "weightsB", "threshold": 0.5}
        ],
        "output": {"lodDistances": [10, 20, 30], "maxDistance": 100, "bounds": [1, 1, 1]}
      }]
    })");
}

TEST(BakePass, BadPassFilesNameThePathAndWhatWasExpected) {
    const struct {
        const char* what;
        std::function<void(json&)> change;
        const char* message;
    } cases[] = {
        {"a step field of the wrong type", [](json& p) { p["kinds"][0]["steps"][0]["maxSlope"] = json::array({1, 2}); },
         "kinds[0].steps[0].maxSlope: expected a number (float), found array"},
        {"a string that is no quantity", [](json& p) { p["kinds"][0]["steps"][0]["maxSlope"] = "viewDistanse * 2"; },
         "kinds[0].steps[0].maxSlope: unknown scene quantity \"viewDistanse\" (did you mean \"viewDistance\"?)"},
        {"an unknown job", [](json& p) { p["kinds"][0]["steps"][0]["job"] = "SlopeRulJob"; },
         "kinds[0].steps[0].job: unknown job \"SlopeRulJob\" (did you mean \"SlopeRuleJob\"?)"},
        {"an unknown field", [](json& p) { p["kinds"][0]["steps"][0]["maxslop"] = 3; },
         "kinds[0].steps[0].maxslop: unknown field of SlopeRuleRecord (did you mean \"maxSlope\"?)"},
        {"a bad resource reference", [](json& p) { p["kinds"][0]["steps"][1]["polygon"] = "@laek"; },
         "kinds[0].steps[1].polygon: unknown resource \"@laek\" (did you mean \"lake\"?)"},
        {"a resource of the wrong kind", [](json& p) { p["kinds"][0]["steps"][1]["polygon"] = "@road"; },
         "kinds[0].steps[1].polygon: \"@road\" gives no array of Float2"},
        {"a list of the wrong type", [](json& p) { p["kinds"][0]["steps"][2]["values"] = "positions"; },
         "kinds[0].steps[2].values: the list \"positions\" holds Float3, the field needs float"},
        {"a list field left unbound", [](json& p) { p["kinds"][0]["steps"][2].erase("values"); },
         "kinds[0].steps[2].values: a list of float that names no candidate list"},
        {"a missing kind source", [](json& p) { p["kinds"][0].erase("source"); },
         "kinds[0].source: missing"},
        {"a point job among the candidate steps", [](json& p) { p["kinds"][0]["steps"][0] = {{"job", "PointProbabilityJob"}}; },
         "kinds[0].steps[0].job: PointProbabilityJob works on grid points"},
        {"a file resource without its file",
         [](json& p) { p["scene"]["resources"] = {{"hills", {{"type", "heightmap"}}}}; },
         "scene.resources.hills.file: expected the path of a file"},
        {"an unknown top-level key", [](json& p) { p["kinsd"] = 1; }, "kinsd: unknown key (did you mean \"kinds\"?)"},
        {"a bad scene value", [](json& p) { p["scene"]["samples"] = 100; }, "scene: field \"samples\""},
        {"bands of no points", [](json& p) { p["bands"] = {{"points", 0}}; },
         "bands.points: expected a whole number of grid points from 1 to 2147483647"},
    };
    for (const auto& c : cases) {
        json p = small_pass();
        c.change(p);
        try {
            scatter::bake::parse_pass(p.dump(), "bad.json");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const PassError& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.rfind("bad.json: ", 0), 0u) << c.what << ": " << m;
            EXPECT_NE(m.find(c.message), std::string::npos) << c.what << ": " << m;
        }
    }
    EXPECT_NO_THROW(scatter::bake::parse_pass(small_pass().dump(), "good.json"));
    try {
        scatter::bake::parse_pass("{\"kinds\": [", "cut.json");
        ADD_FAILURE() << "a cut file was accepted";
    } catch (const PassError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cut.json: not JSON", 0), 0u) << e.what();
    }
}

// The README's excerpt of the default pass is a pass file of its own: it parses and bakes.
TEST(BakePass, ReadmeExcerptBakes) {
    const std::filesystem::path root =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
    std::ifstream in(root / "README.md");
    const std::string readme((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    const size_t section = readme.find("## Pass files");
    const size_t begin = readme.find("```json\n", section);
    ASSERT_NE(begin, std::string::npos) << "no pass file in the README's section";
    const size_t end = readme.find("```", begin + 8);
    const scatter::bake::Pass pass =
        scatter::bake::parse_pass(readme.substr(begin + 8, end - begin - 8), "README.md");
    scatter::bake::Options o;
    o.samples = 129;
    o.density = 0.1f;
    const scatter::bake::Result r = bake(pass, o);
    EXPECT_GT(r.pass.kindInstances.at(0).second, 0);
    EXPECT_EQ(int32_t(r.pass.rows.size()), r.pass.plannedRuns);
}

// The progress line's total: the runs a bake plans are the runs it makes, for steps over the
// road, a chain of one's own and the obstacles, and a kind on rays with and without them.
TEST(BakePass, PlannedRunsAreTheRunsMade) {
    const json segmentStep = {
        {"job", "NoisySegmentRejectJob"}, {"segment", "@each"}, {"maxMargin", 2}};
    json rocks = {
        {"name", "rocks"},
        {"source", {{"grid", {{"cellSize", 8}}}, {"place", {{"rays", "@obstacles"}}}}},
        {"steps", json::array({{{"job", "SlopeRuleJob"}, {"maxSlope", 20}}})},
        {"output", {{"lodDistances", {10, 20, 30}}, {"maxDistance", 100}, {"bounds", {1, 1, 1}}}}};
    for (bool obstacles : {true, false}) {
        json p = small_pass();
        p["scene"]["resources"] = {
            {"path", {{"type", "segments"}, {"points", {{10, 10}, {60, 40}, {90, 10}}}}}};
        if (!obstacles) p["scene"]["obstacles"] = json::array();
        json& steps = p["kinds"][0]["steps"];
        json road = segmentStep, path = segmentStep;
        road["forEach"] = "@road";
        path["forEach"] = "@path";
        steps.push_back(road);
        steps.push_back(path);
        steps.push_back({{"job", "CircleRejectJob"},
                         {"forEach", "@obstacles"},
                         {"radius", "each.radius"},
                         {"center", {"each.x", 0, "each.z"}}});
        p["kinds"].push_back(rocks);
        const scatter::bake::Result r = bake(scatter::bake::parse_pass(p.dump(), "plan.json"), {});
        EXPECT_EQ(int32_t(r.pass.rows.size()), r.pass.plannedRuns) << "obstacles: " << obstacles;
    }
}

TEST(BakePass, AValueThatDoesNotFitItsFieldStopsTheBake) {
    json p = small_pass();
    p["kinds"][0]["steps"][0] = {{"job", "RelativeHeightRuleJob"}, {"resolutionX", "extent * 0.3"}};
    const scatter::bake::Pass pass = scatter::bake::parse_pass(p.dump(), "int.json");
    try {
        bake(pass, {});
        ADD_FAILURE() << "a fraction went into an integer field";
    } catch (const PassError& e) {
        EXPECT_NE(std::string(e.what()).find("int.json: kinds[0].steps[0].resolutionX: "), std::string::npos)
            << e.what();
    }
}

// A kind scattered in bands of rows makes the instances of one band, in the same order, with
// the same counts in every row of the table: the default pass's four kinds (one streamed, one
// on rays whose bands mostly hit nothing) over cells that divide the extent, in bands of a
// few rows, with the culls per band and (as a world bake keeps them) on each kind's whole list.
TEST(BakePass, BandsGiveTheInstancesOfOneBand) {
    std::ifstream in(SCATTER_DEFAULT_PASS);
    json p = json::parse(in);
    p["kinds"][2]["source"]["grid"]["cellSize"] = 4;  // 512 columns, 1024 at the density below
    p["kinds"][3]["source"]["grid"]["cellSize"] = 1;
    scatter::bake::Options o;
    o.samples = 257;
    o.density = 0.25f;  // cells of 4, 8, 8 and 2 units over 2048
    for (bool keep : {false, true}) {
        o.keepInstances = keep;
        const scatter::bake::Result one = bake(scatter::bake::parse_pass(p.dump(), "one.json"), o);
        json banded = p;
        banded["bands"] = {{"points", 20000}};
        const scatter::bake::Result many = bake(scatter::bake::parse_pass(banded.dump(), "bands.json"), o);
        EXPECT_GT(one.pass.kindInstances.at(3).second, 10000);
        EXPECT_EQ(many.instancesHash, one.instancesHash) << "keep: " << keep;
        EXPECT_EQ(many.pass.billboards, one.pass.billboards);
        ASSERT_EQ(many.pass.rows.size(), one.pass.rows.size());
        for (size_t i = 0; i < one.pass.rows.size(); ++i) {
            const auto &a = one.pass.rows[i], &b = many.pass.rows[i];
            EXPECT_EQ(b.job + " " + b.what, a.job + " " + a.what) << "row " << i;
            EXPECT_EQ(b.in, a.in) << a.job << " " << a.what << ", row " << i;
            EXPECT_EQ(b.out, a.out) << a.job << " " << a.what << ", row " << i;
        }
        ASSERT_EQ(many.kinds.size(), one.kinds.size());
        for (size_t k = 0; k < one.kinds.size(); ++k) {
            EXPECT_EQ(many.kinds[k].candidates, one.kinds[k].candidates);
            EXPECT_EQ(0, std::memcmp(many.kinds[k].instances.data(), one.kinds[k].instances.data(),
                                     one.kinds[k].instances.size() * sizeof(scatter::InstanceRecord)));
        }
    }
    // Bands need every cell corner exact, as world tiles do: 3-unit rocks over 2048 are not.
    json inexact = p;
    inexact["kinds"][2]["source"]["grid"]["cellSize"] = 3;
    inexact["bands"] = {{"points", 20000}};
    try {
        bake(scatter::bake::parse_pass(inexact.dump(), "inexact.json"), o);
        ADD_FAILURE() << "bands over inexact cells were baked";
    } catch (const PassError& e) {
        EXPECT_NE(std::string(e.what()).find("inexact.json: kinds[2].source.grid.cellSize: bands need "
                                             "exact cell corners"),
                  std::string::npos)
            << e.what();
    }
}

// Without hashing, a kind's streaming runs beside its cull and billboards: the table and the
// instances are those of the runs one after the other (as with hashing).
TEST(BakePass, OutputsRunSideBySideAsOneAfterTheOther) {
    std::ifstream in(SCATTER_DEFAULT_PASS);
    const scatter::bake::Pass pass = scatter::bake::parse_pass(json::parse(in).dump(), "default.json");
    ASSERT_GT(scatter::test::host().workers(), 1);
    scatter::bake::Options o;
    o.samples = 257;
    o.density = 0.5f;
    const scatter::bake::Result inOrder = bake(pass, o);
    o.run.hash = false;
    const scatter::bake::Result sideBySide = bake(pass, o);
    EXPECT_EQ(sideBySide.instancesHash, inOrder.instancesHash);
    EXPECT_EQ(sideBySide.pass.billboards, inOrder.pass.billboards);
    ASSERT_EQ(sideBySide.pass.rows.size(), inOrder.pass.rows.size());
    for (size_t i = 0; i < inOrder.pass.rows.size(); ++i) {
        const auto &a = inOrder.pass.rows[i], &b = sideBySide.pass.rows[i];
        EXPECT_EQ(b.job + " " + b.what, a.job + " " + a.what) << "row " << i;
        EXPECT_EQ(b.in, a.in) << a.job << ", row " << i;
        EXPECT_EQ(b.out, a.out) << a.job << ", row " << i;
    }
}

// The tool: a bad pass stops it before it writes anything; a good one leaves the picture and
// the instances, and no temporary file.
TEST(BakePass, ToolWritesNothingForABadPassAndNoTemporaryFiles) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "scatter_bake_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    json bad = small_pass();
    bad["kinds"][0]["steps"][0]["job"] = "SlopeRulJob";
    std::ofstream(dir / "bad.json") << bad.dump();
    std::ofstream(dir / "good.json") << small_pass().dump();
    const auto run = [&](const char* pass, const char* out) {
        const std::string command = std::string("\"") + SCATTER_BAKE_PATH + "\" \"" +
                                    (dir / pass).string() + "\" --out \"" + (dir / out).string() +
                                    "\" > /dev/null 2> \"" + (dir / "stderr.txt").string() + "\"";
        return std::system(command.c_str());
    };
    EXPECT_NE(run("bad.json", "bad"), 0);
    std::ifstream log(dir / "stderr.txt");
    const std::string message((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("kinds[0].steps[0].job"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir / "bad"));
    EXPECT_EQ(run("good.json", "good"), 0);
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(dir / "good"))
        written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"instances.csv", "instances.glb", "scatter-pass.png"}));
    std::filesystem::remove_all(dir);
}

}  // namespace
