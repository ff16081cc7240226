// Passes on files: the example pass bakes to its pinned hashes; a grid of tiles places what one
// tile of the same heights places; the instances written are the baked ones, in the glb and
// the CSV alike; a bad resource file stops the pass when it is loaded, naming the JSON path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bake.h"
#include "outputs.h"
#include "png_fixture.h"
#include "scatter_io/images.h"
#include "support/library.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using scatter::bake::PassError;

// The example pass's own input files, reached through the path of its JSON. Tests that write a
// pass into a temporary folder name these files by this path, since a bare file name would not
// find them from there.
const fs::path kFiles = fs::path(SCATTER_FILES_PASS).parent_path() / "files";

// Runs a pass on the host and library that the tests share. The options are taken by value, so
// turning the picture off leaves the caller's copy alone; no test here looks at the picture.
scatter::bake::Result bake(const scatter::bake::Pass& pass, scatter::bake::Options options = {}) {
    options.run.keepPicture = false;
    return scatter::bake::bake(scatter::test::host(), scatter::test::library(), pass, options);
}

// A fresh folder per test, removed at the end.
struct Folder {
    fs::path path;
    // Clears what a run that was cut short may have left under the same name, so a test never
    // reads stale files. The name must be unique among the tests: two that shared one would delete
    // each other's files when run at the same time.
    explicit Folder(const char* name) : path(fs::temp_directory_path() / name) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    // Runs too when a failed ASSERT returns early from the test, as the folder is a local of the
    // test body.
    ~Folder() { fs::remove_all(path); }
    void write(const std::string& name, const void* data, size_t size) const {
        // Binary mode keeps newline bytes as they are on every platform. The stream is a temporary
        // that closes at the end of this statement, so the file is complete when the call returns.
        std::ofstream(path / name, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
    }
    // Takes the length from the string and not from a terminating zero, so binary data such as a
    // PNG can pass through here as well.
    void write(const std::string& name, const std::string& text) const { write(name, text.data(), text.size()); }
};

TEST(FilePass, ExamplePassGivesThePinnedHashesOnEverySchedule) {
    const scatter::bake::Pass pass = scatter::bake::load_pass(SCATTER_FILES_PASS);
    scatter::bake::Options one, chaos;
    one.run.workers = 1;
    chaos.run.chaos = true;
    chaos.run.chaosSeed = 5;
    const scatter::bake::Result r = bake(pass);
    // These two constants pin the output of the example pass. A change that alters the output on
    // purpose has to update both; the schedule checks below compare with this run and not with the
    // constants.
    EXPECT_EQ(r.pass.hash, 0x5c0ccfca2a23d476ull);
    EXPECT_EQ(r.instancesHash, 0xdccfcde054078511ull);
    EXPECT_EQ(r.scene.samples, 257);
    EXPECT_EQ(r.scene.extent, 512.0f);
    ASSERT_EQ(r.instances.size(), 2u);
    // Without instances in each kind, equal hashes would say little about placement.
    for (const auto& kind : r.instances) EXPECT_GT(kind.levels[0].size(), 0u) << kind.name;
    for (const auto& o : {one, chaos}) {
        const scatter::bake::Result again = bake(pass, o);
        EXPECT_EQ(again.pass.hash, r.pass.hash);
        EXPECT_EQ(again.instancesHash, r.instancesHash);
    }
}

// The example heightmap as one tile, and cut into 2 x 2 raw float32 tiles of 129 samples
// that share their borders: every candidate is placed by some tile, at the same x and z and
// (the tiles interpolate from their own corner) the same height within rounding.
TEST(FilePass, TileGridPlacesWhatOneTilePlaces) {
    const Folder dir("scatter_bake_tiles");
    const scatter::io::Heightmap whole = scatter::io::read_heightmap_png(kFiles / "heightmap.png");
    // The copy below uses 257 as the row stride, so another width must end the test before any
    // index is computed.
    ASSERT_EQ(whole.width, 257);
    json tiles = json::object();
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            std::vector<float> part;
            // Tiles start 128 samples apart but hold 129, so neighbours both take the border: x =
            // 128 of tile i = 0 and x = 0 of tile i = 1 read column 128. The last sample, with j,
            // i, z and x at their ends, is 256 * 257 + 256 = 66048, the final one of 257 * 257.
            for (int z = 0; z < 129; ++z)
                for (int x = 0; x < 129; ++x)
                    part.push_back(whole.heights[size_t(j * 128 + z) * 257 + size_t(i * 128 + x)]);
            const std::string name = "tile" + std::to_string(i) + std::to_string(j);
            dir.write(name + ".raw", part.data(), part.size() * sizeof(float));
            // Each tile spans 256 units over 128 steps, which is 2 units a step, the same as 512
            // units over 256 steps in the single tile. With the same heightScale, both passes
            // describe the same ground.
            tiles[name] = {{"type", "heightmap"}, {"file", name + ".raw"}, {"width", 129}, {"height", 129},
                           {"position", {i * 256, j * 256}}, {"size", 256}, {"heightScale", 60}};
        }
    json pass = json::parse(R"({
      "scene": {"waterLevel": 18, "camera": [60, 0, 60], "cameraTarget": [300, 0, 320], "resources": {}},
      "kinds": [{"name": "trees", "source": {"grid": {"cellSize": 3, "margin": 0}, "place": "terrain"},
                 "steps": [{"job": "TransformRuleJob", "rotationMode": 0, "minUniformScale": 1,
                            "maxUniformScale": 1, "scaleFactor": [1, 1, 1]}],
                 "output": {"lodDistances": [1000, 2000, 3000], "maxDistance": 5000, "crossFade": false,
                            "bounds": [1, 1, 1]}}]
    })");
    pass["scene"]["resources"]["hills"] = {{"type", "heightmap"}, {"file", (kFiles / "heightmap.png").string()},
                                           {"size", 512}, {"heightScale", 60}};
    dir.write("one.json", pass.dump());
    // Only the resources are swapped, so the scene, the grid and the steps of the two passes are
    // identical and a difference in the result can come only from the tiles.
    pass["scene"]["resources"] = tiles;
    dir.write("four.json", pass.dump());
    const scatter::bake::Result one = bake(scatter::bake::load_pass((dir.path / "one.json").string()));
    const scatter::bake::Result four = bake(scatter::bake::load_pass((dir.path / "four.json").string()));
    // Shared borders count once: 2 * 128 + 1 = 257 samples, over 2 * 256 = 512 units.
    EXPECT_EQ(four.scene.samples, 257);
    EXPECT_EQ(four.scene.extent, 512.0f);
    int placements = 0;
    // The comparison adds 0 or 1 per row. Four placement jobs, one per tile, show that the grid
    // really was placed tile by tile.
    for (const auto& row : four.pass.rows) placements += row.job == "TerrainPlacementJob";
    EXPECT_EQ(placements, 4);
    // Level 0 is enough to compare: the far corner (512, 512) is about 639 units from the camera
    // at (60, 60) on the plane, well within the first lod distance of 1000.
    const auto& a = one.instances[0].levels[0];
    const auto& b = four.instances[0].levels[0];
    ASSERT_EQ(a.size(), b.size());
    // A 3 unit grid over 512 units has about 170 * 170 = 28900 cells, so this floor keeps the test
    // from passing on a nearly empty result.
    ASSERT_GT(a.size(), 20000u);
    // Instances are matched by index, so the tiles must also keep the order of the single tile.
    // The ASSERTs stop at the first mismatch instead of printing thousands.
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a.positions[i].x, b.positions[i].x) << i;
        ASSERT_EQ(a.positions[i].z, b.positions[i].z) << i;
        ASSERT_NEAR(a.positions[i].y, b.positions[i].y, 1e-3) << i;
    }
}

// A --scene file replaces the pass's scene, and the files still give the terrain: the tile's
// samples and extent, not the scene file's defaults, so the tile fits the height field it
// fills; a scene file that sets what the tiles set is refused, naming that file and key.
TEST(FilePass, SceneFileKeepsTheTerrainOfTheFiles) {
    const Folder dir("scatter_bake_scene_file");
    dir.write("empty.json", "{}");
    dir.write("samples.json", R"({"samples": 65})");
    scatter::pass::BakeOptions o;
    o.pass = SCATTER_FILES_PASS;
    o.scene = (dir.path / "empty.json").string();
    const scatter::bake::Request r = scatter::bake::request_of(o);
    EXPECT_EQ(r.pass.scene.samples, 257);
    EXPECT_EQ(r.pass.scene.extent, 512.0f);
    // Baking the request shows that the terrain taken from the files is usable, beyond its two
    // numbers being right.
    EXPECT_GT(bake(r.pass, r.options).instances[0].levels[0].size(), 0u);
    o.scene = (dir.path / "samples.json").string();
    try {
        scatter::bake::request_of(o);
        // Reached only when request_of returns normally, which would mean the conflicting key was
        // accepted.
        ADD_FAILURE() << "no error";
    } catch (const PassError& e) {
        EXPECT_NE(std::string(e.what()).find("samples.json: scene.samples: set by the terrain's "
                                             "heightmap tiles"),
                  std::string::npos)
            << e.what();
    }
    // A scene set in code to fewer samples than the tiles fill is refused, not written past.
    scatter::bake::Pass small = r.pass;
    small.scene.samples = 65;
    EXPECT_THROW(bake(small), PassError);
}

// A mesh resource is the obstacles: rays from a grid land on its roof, and a kind's asset is
// the mesh its instances draw.
TEST(FilePass, MeshResourceIsTheObstaclesAndAnAssetIsDrawn) {
    const Folder dir("scatter_bake_mesh");
    // A unit square roof, scaled to 40 x 40 and lifted 5 above the ground at (100, 100).
    dir.write("roof.obj", "v 0 0 0\nv 1 0 0\nv 1 0 1\nv 0 0 1\nf 1 3 2\nf 1 4 3\n");
    // The roof's corner (1, 0, 1) becomes (1 * 40 + 100, 0 * 1 + 300, 1 * 40 + 100) = (140, 300,
    // 140), which gives the limits checked below. The file name is relative, and the mesh lies
    // beside the pass's JSON.
    const json pass = json::parse(R"({
      "scene": {"resources": {
        "roof": {"type": "mesh", "file": "roof.obj", "translation": [100, 300, 100], "scale": [40, 1, 40]}}},
      "kinds": [{"name": "rocks", "source": {"grid": {"cellSize": 4, "margin": 0},
                                             "place": {"rays": "@obstacles"}},
                 "output": {"lodDistances": [1e5, 2e5, 3e5], "maxDistance": 1e6, "crossFade": false,
                            "bounds": [1, 1, 1], "asset": "roof.obj"}}]
    })");
    dir.write("pass.json", pass.dump());
    const scatter::bake::Pass p = scatter::bake::load_pass((dir.path / "pass.json").string());
    // Looks for the name inside the asset, so the check holds whether or not a folder stands
    // before it.
    EXPECT_NE(p.kinds[0].output.asset.find("roof.obj"), std::string::npos);
    const scatter::bake::Result r = bake(p);
    const auto& level = r.instances[0].levels[0];
    // A 4 unit grid puts about 10 * 10 = 100 candidates over the 40 x 40 roof; half of that allows
    // for the edges.
    ASSERT_GT(level.size(), 50u);
    for (const scatter::Float3& q : level.positions) {
        ASSERT_EQ(q.y, 300.0f);
        ASSERT_TRUE(q.x >= 100 && q.x <= 140 && q.z >= 100 && q.z <= 140) << q.x << ", " << q.z;
    }
    scatter::bake::write_instances(dir.path, r.instances);
    EXPECT_EQ(scatter::io::read_instances_glb(dir.path / "instances.glb")[0].levels[0].size(), level.size());
}

// One instance's values from a CSV line, as written (%.9g reads back to the same bits).
std::vector<float> csv_values(const std::string& line, std::string& kind, int& level) {
    // The first two cells go out through kind and level, and the rest are returned as floats, so
    // "trees,1,2.5,3" gives "trees", 1 and {2.5, 3}. Cells are split at each comma with no
    // quoting, so a kind's name must not contain one.
    std::stringstream in(line);
    std::string cell;
    std::getline(in, kind, ',');
    std::getline(in, cell, ',');
    level = std::stoi(cell);
    std::vector<float> v;
    while (std::getline(in, cell, ',')) v.push_back(std::strtof(cell.c_str(), nullptr));
    return v;
}

TEST(FilePass, WrittenInstancesAreTheBakedOnesInBothFiles) {
    const Folder dir("scatter_bake_outputs");
    const scatter::bake::Result r = bake(scatter::bake::load_pass(SCATTER_FILES_PASS));
    scatter::bake::write_instances(dir.path, r.instances);
    const std::vector<scatter::io::InstanceKind> back =
        scatter::io::read_instances_glb(dir.path / "instances.glb");
    // Hashing what was read back covers the whole glb at once; the loops below then check the CSV
    // value by value.
    EXPECT_EQ(scatter::bake::instances_hash(back), r.instancesHash);
    std::ifstream csv(dir.path / "instances.csv");
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "kind,level,x,y,z,qx,qy,qz,qw,sx,sy,sz");
    ASSERT_EQ(back.size(), r.instances.size());
    // The CSV has one line per instance, ordered by kind, then level, then index. These loops walk
    // the same order and take one line at each step.
    for (size_t k = 0; k < r.instances.size(); ++k) {
        EXPECT_EQ(back[k].name, r.instances[k].name);
        for (size_t l = 0; l < r.instances[k].levels.size(); ++l) {
            const auto& baked = r.instances[k].levels[l];
            for (size_t i = 0; i < baked.size(); ++i) {
                ASSERT_TRUE(std::getline(csv, line));
                std::string kind;
                int level = -1;
                const std::vector<float> v = csv_values(line, kind, level);
                // Must come before the memcmp, which reads ten floats from v whatever its size.
                ASSERT_EQ(v.size(), 10u) << line;
                const float expected[10] = {baked.positions[i].x, baked.positions[i].y, baked.positions[i].z,
                                            baked.rotations[i].x, baked.rotations[i].y, baked.rotations[i].z,
                                            baked.rotations[i].w, baked.scales[i].x,    baked.scales[i].y,
                                            baked.scales[i].z};
                ASSERT_EQ(kind, r.instances[k].name);
                ASSERT_EQ(size_t(level), l);
                // Compares bits and not values, so even 0 and -0 count as different.
                ASSERT_EQ(std::memcmp(v.data(), expected, sizeof expected), 0) << line;
            }
        }
    }
    EXPECT_FALSE(std::getline(csv, line)) << "a line more than the baked instances: " << line;
}

TEST(FilePass, BadResourceFilesStopThePassNamingTheJsonPath) {
    const Folder dir("scatter_bake_bad_resources");
    const std::string files = kFiles.string();
    // A mask 16 wide and 32 high, against the square example heightmap.
    dir.write("tall.png", [] {
        const std::vector<uint8_t> png = scatter::io::test::encode_png(16, 32, 8, 0, std::vector<uint16_t>(16 * 32, 9));
        return std::string(png.begin(), png.end());
    }());
    // The ring ends at (9, 9) and does not return to (0, 0), as a GeoJSON polygon must.
    dir.write("open.geojson", R"({"type": "FeatureCollection", "features": [{"type": "Feature",
        "properties": {"name": "pond"}, "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [9, 0], [9, 9]]]}}]})");
    // OBJ indices count from 1, so with three vertices the 4 points past the end.
    dir.write("bad.obj", "v 0 0 0\nv 1 0 0\nv 0 0 1\nf 1 2 4\n");
    dir.write("shed.obj", "v 0 0 0\nv 1 0 0\nv 0 0 1\nf 1 2 3\n");
    const json heightmap = {{"type", "heightmap"}, {"file", files + "/heightmap.png"}, {"size", 512}, {"heightScale", 60}};
    // Each message is a part of the expected error. Those ending in "file: " pin the JSON path but
    // leave the wording of the cause free.
    const struct {
        const char* what;
        json resources;
        const char* message;
    } cases[] = {
        {"a missing file", {{"hills", {{"type", "heightmap"}, {"file", "nowhere.png"}, {"size", 512}, {"heightScale", 1}}}},
         "scene.resources.hills.file: "},
        {"an 8-bit heightmap", {{"hills", {{"type", "heightmap"}, {"file", files + "/density.png"}, {"size", 512}, {"heightScale", 1}}}},
         "scene.resources.hills.file: "},
        {"a mask of another aspect", {{"hills", heightmap}, {"density", {{"type", "mask"}, {"file", "tall.png"}}}},
         "scene.resources.density.file: "},
        {"an open polygon", {{"ponds", {{"type", "shapes"}, {"file", "open.geojson"}, {"areas", {"pond"}}}}},
         "scene.resources.ponds.file: "},
        {"a mesh index out of range", {{"shed", {{"type", "mesh"}, {"file", "bad.obj"}}}},
         "scene.resources.shed.file: "},
        {"an unknown shape name", {{"shapes", {{"type", "shapes"}, {"file", files + "/shapes.geojson"}, {"areas", {"laek"}}}}},
         "scene.resources.shapes.areas[0]: no area named \"laek\""},
        {"a chain taken as the lake", {{"shapes", {{"type", "shapes"}, {"file", files + "/shapes.geojson"}, {"chains", {"road", "lake"}}}}},
         "scene.resources.shapes.chains[1]: no chain named \"lake\""},
        {"a raw heightmap without its size", {{"hills", {{"type", "heightmap"}, {"file", "h.raw"}, {"size", 512}, {"heightScale", 1}}}},
         "scene.resources.hills.width: missing"},
        {"tiles that leave a hole", {{"a", heightmap}, {"b", [&] { json t = heightmap; t["position"] = {512, 512}; return t; }()}},
         "scene.resources: the heightmap tiles must fill a square grid"},
        {"a mesh rotation that is not a unit quaternion",
         {{"shed", {{"type", "mesh"}, {"file", "shed.obj"}, {"rotation", {0, 0, 0, 2}}}}},
         "scene.resources.shed.rotation: expected a unit quaternion"},
    };
    for (const auto& c : cases) {
        const json pass = {{"scene", {{"resources", c.resources}}},
                           {"kinds", json::parse(R"([{"name": "t", "source": {"grid": {"cellSize": 8}, "place": "terrain"},
                             "output": {"lodDistances": [1, 2, 3], "maxDistance": 9, "bounds": [1, 1, 1]}}])")}};
        // Never written to disk: parse_pass gets the text directly, and this path supplies the
        // prefix that every message must start with.
        const std::string file = (dir.path / "bad.json").string();
        try {
            scatter::bake::parse_pass(pass.dump(), file);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const PassError& e) {
            const std::string m = e.what();
            // A search from position 0 backwards can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(m.rfind(file + ": ", 0), 0u) << c.what << ": " << m;
            EXPECT_NE(m.find(c.message), std::string::npos) << c.what << ": " << m;
        }
    }
}

}  // namespace
