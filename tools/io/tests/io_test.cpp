// The readers and writers of outside input: bad files are refused by name and fault, good
// files read back what a test wrote, and the instance files round-trip bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "png_fixture.h"
#include "scatter_host/triangle_hierarchy.h"
#include "scatter_io/error.h"
#include "scatter_io/files.h"
#include "scatter_io/images.h"
#include "scatter_io/instances.h"
#include "scatter_io/meshes.h"
#include "scatter_io/shapes.h"

namespace scatter::io {
namespace {

namespace fs = std::filesystem;
using test::encode_png;

// A fresh folder per test, removed afterwards.
class Files : public ::testing::Test {
protected:
    // Two random numbers in the folder name keep test processes running at the same time out of
    // each other's files, as several tests write the same names.
    void SetUp() override {
        std::random_device device;
        folder_ = fs::temp_directory_path() /
                  ("scatter_io_test_" + std::to_string(device()) + std::to_string(device()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

public:
    // The stream is a temporary, destroyed at the end of its statement, so the file is flushed and
    // closed before a reader gets the path. Writing the same name again replaces the earlier
    // content.
    fs::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    fs::path write(const std::string& name, const std::string& text) {
        return write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }

    fs::path folder_;
};

// Copies the bit patterns unconverted, so a NaN reaches the file as it is. Three values give 12
// bytes.
std::vector<uint8_t> bytes_of(const std::vector<float>& values) {
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());  // x86-64 is little-endian
    return bytes;
}

// Adds the in-memory bytes of the values, so T must be a plain type without pointers or padding,
// such as the float and uint16_t used here.
template <class T>
void append(std::vector<uint8_t>& out, const std::vector<T>& values) {
    const auto* p = reinterpret_cast<const uint8_t*>(values.data());
    out.insert(out.end(), p, p + values.size() * sizeof(T));
}

// A .gltf with its buffer in mesh.bin beside it: one triangle (indices as given) under a
// parent node translated by (10, 0, 0) and a child scaled by 2. A fault is made by replacing
// the text `from` of the JSON by `to`.
struct Replace {
    // An empty `from`, the default, leaves the JSON as it is.
    std::string from, to;
};
// The positions take the first 36 bytes of mesh.bin and the indices start right after them, as the
// fixed byteOffset of 36 in the JSON says. Three indices end at byte 42 and the file is padded to
// 44, while their buffer view still states 6 bytes. A position p ends up at 2 * p + (10, 0, 0).
fs::path write_gltf(Files& files, const std::vector<uint16_t>& indices, const Replace& fault = {}) {
    const std::vector<float> positions = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<uint8_t> bin;
    append(bin, positions);
    append(bin, indices);
    while (bin.size() % 4) bin.push_back(0);
    files.write("mesh.bin", bin);
    std::ostringstream json;
    json << R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
      "nodes": [{"translation": [10, 0, 0], "children": [1]},
                {"scale": [2, 2, 2], "mesh": 0}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
      "buffers": [{"uri": "mesh.bin", "byteLength": )" << bin.size() << R"(}],
      "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                      {"buffer": 0, "byteOffset": 36, "byteLength": )" << indices.size() * 2 << R"(}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                     "min": [0, 0, 0], "max": [1, 1, 1]},
                    {"bufferView": 1, "componentType": 5123, "count": )" << indices.size()
         << R"(, "type": "SCALAR"}]})";
    std::string text = json.str();
    // Only the first occurrence is replaced. If `from` is no longer in the JSON, find gives npos
    // and replace throws std::out_of_range, so a fault text that has drifted from the JSON fails
    // the test instead of reading a good file.
    if (!fault.from.empty()) text.replace(text.find(fault.from), fault.from.size(), fault.to);
    return files.write("mesh.gltf", text);
}

// ---- bad files ----

struct BadFile {
    // Goes into the failure trace only; it isn't compared with the message.
    const char* name;
    // Writes the file(s) into the folder, reads them, returns the path the error must name.
    std::function<void(Files&, const fs::path&)> read;
    std::string file;   // the file name the message must contain
    std::string fault;  // and what it must say
};

class BadFiles : public Files {};

// The cases run in turn in one folder, so those that write mesh.gltf simply overwrite it. Each
// input is meant to be wrong in one respect, so that the message can be tied to that fault.
TEST_F(BadFiles, AreRefusedNamingTheFileAndTheFault) {
    const std::vector<uint16_t> ramp = {0, 1000, 2000, 3000, 4000, 5000};
    const std::vector<BadFile> cases = {
        {"truncated PNG",
         [&](Files& f, const fs::path&) {
             // The closing IEND chunk is 12 bytes long, so cutting 20 also takes the last 8 bytes
             // of the chunk before it: the image data is damaged, not just the end marker.
             std::vector<uint8_t> png = encode_png(3, 2, 16, 0, ramp);
             png.resize(png.size() - 20);
             read_heightmap_png(f.write("cut.png", png));
         },
         "cut.png", "truncated PNG"},
        {"8-bit where 16 is needed",
         [&](Files& f, const fs::path&) {
             // A valid PNG of the same 3 x 2 size, so the bit depth is the only thing to refuse.
             read_heightmap_png(f.write("eight.png", encode_png(3, 2, 8, 0, {0, 1, 2, 3, 4, 5})));
         },
         "eight.png", "8-bit greyscale PNG where a heightmap needs a 16-bit greyscale PNG"},
        {"RGB mask",
         [&](Files& f, const fs::path&) {
             // Colour type 2 is RGB, so the three samples make up a single pixel.
             read_mask_png(f.write("rgb.png", encode_png(1, 1, 8, 2, {1, 2, 3})));
         },
         "rgb.png", "8-bit RGB PNG where a mask needs an 8- or 16-bit greyscale PNG"},
        {"mask of another aspect",
         [&](Files& f, const fs::path&) {
             // The PNG itself is good and must read without error; the refusal comes from the
             // aspect check, which is handed the file's name for its message.
             const fs::path path = f.write("wide.png", encode_png(6, 2, 8, 0, std::vector<uint16_t>(12, 9)));
             check_mask_aspect(read_mask_png(path), display_name(path), 512, 512);
         },
         "wide.png", "mask of 6 x 2 pixels (aspect 3) does not fit the terrain's 512 x 512"},
        {"non-PNG",
         [&](Files& f, const fs::path&) { read_mask_png(f.write("text.png", std::string("hello"))); },
         "text.png", "not a PNG file"},
        {"missing file",
         [&](Files&, const fs::path& folder) { read_heightmap_png(folder / "absent.png"); },
         "absent.png", "no such file"},
        {"raw heightmap of the wrong size",
         [&](Files& f, const fs::path&) {
             // 2 x 2 floats need 4 * 4 = 16 bytes, and three floats are 12.
             read_heightmap_raw(f.write("h.raw", bytes_of({1, 2, 3})), 2, 2);
         },
         "h.raw", "needs 16 bytes, the file has 12"},
        {"raw heightmap with a NaN",
         [&](Files& f, const fs::path&) {
             // With a width of 2, the second value is row 0, column 1; the message counts both
             // from 0.
             read_heightmap_raw(f.write("nan.raw", bytes_of({1, NAN, 3, 4})), 2, 2);
         },
         "nan.raw", "row 0, column 1 is not a finite number"},
        {"open polygon",
         [&](Files& f, const fs::path&) {
             // The ring ends at (0, 10) without repeating its first point (0, 0), which is what
             // GeoJSON asks of a closed ring.
             read_shapes(f.write("open.geojson", std::string(R"({"type": "FeatureCollection", "features": [
               {"type": "Feature", "properties": {"name": "lake"}, "geometry": {"type": "Polygon",
                "coordinates": [[[0, 0], [10, 0], [10, 10], [0, 10]]]}}]})")));
         },
         "open.geojson", "features[0].geometry.coordinates[0]: the polygon is open"},
        {"feature without a name",
         [&](Files& f, const fs::path&) {
             // The first feature is good, so the message has to carry the index of the second,
             // counted from 0, and not just say that some name is absent.
             read_shapes(f.write("anon.geojson", std::string(R"({"type": "FeatureCollection", "features": [
               {"type": "Feature", "properties": {"name": "road"}, "geometry": {"type": "LineString",
                "coordinates": [[0, 0], [1, 1]]}},
               {"type": "Feature", "properties": {}, "geometry": {"type": "LineString",
                "coordinates": [[0, 0], [1, 1]]}}]})")));
         },
         "anon.geojson", "features[1].properties: expected a \"name\" property"},
        {"GeoJSON coordinate of the wrong type",
         [&](Files& f, const fs::path&) {
             // The string is the second number of the second point, hence the [1][1] at the end of
             // the expected path.
             read_shapes(f.write("type.geojson", std::string(R"({"type": "FeatureCollection", "features": [
               {"type": "Feature", "properties": {"name": "road"}, "geometry": {"type": "LineString",
                "coordinates": [[0, 0], [1, "x"]]}}]})")));
         },
         "type.geojson", "features[0].geometry.coordinates[1][1]: expected a number"},
        {"GeoJSON that is not JSON",
         [&](Files& f, const fs::path&) { read_shapes(f.write("bad.geojson", std::string("{\"type\":"))); },
         "bad.geojson", "not valid JSON"},
        {"OBJ face index out of range",
         [&](Files& f, const fs::path&) {
             // The first face is good and the second refers to vertex 9 of 3. The message counts
             // faces and vertices from 1, as OBJ does, and names the object.
             read_mesh(f.write("rock.obj", std::string("o rock\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 9\n")));
         },
         "rock.obj", "object rock, face 2: vertex index 9 is out of range (the file has 3 vertices)"},
        {"OBJ relative index before the first vertex",
         [&](Files& f, const fs::path&) {
             // Relative indices count back from the latest vertex: after three vertices -1 is 3,
             // -2 is 2 and -4 is 0, one before the first valid index. The message gives the
             // resolved index, not the -4 in the file.
             read_mesh(f.write("rel.obj", std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -4\n")));
         },
         "rel.obj", "vertex index 0 is out of range"},
        {"glTF index out of range",
         [&](Files& f, const fs::path&) { read_mesh(write_gltf(f, {0, 1, 7})); },
         "mesh.gltf", "meshes[0].primitives[0].indices: index 7 (element 2) is out of range"},
        {"glTF node cycle",
         [&](Files& f, const fs::path&) {  // node 1 lists node 0 back as a child
             // The replacement keeps the node's scale and mesh, so the link back is the only
             // fault. A walk that didn't note visited nodes would go round without end.
             read_mesh(write_gltf(f, {0, 1, 2},
                                  {R"({"scale": [2, 2, 2], "mesh": 0})",
                                   R"({"scale": [2, 2, 2], "mesh": 0, "children": [0]})"}));
         },
         "mesh.gltf", "nodes[0] is reached twice"},
        {"glTF accessor past its buffer",
         [&](Files& f, const fs::path&) {
             // Four elements of three floats need 48 bytes, and the view has 36. The type is part
             // of the searched text because the index accessor also has a count of 3.
             read_mesh(write_gltf(f, {0, 1, 2},
                                  {R"("count": 3, "type": "VEC3")", R"("count": 4, "type": "VEC3")"}));
         },
         "mesh.gltf", "accessors[0]: 4 elements do not fit its buffer view of 36 bytes"},
        {"mesh of an unknown format",
         [&](Files& f, const fs::path&) { read_mesh(f.write("rock.stl", std::string("solid"))); },
         "rock.stl", "unknown mesh format \".stl\""},
    };
    // A case that reads without error, or gives the wrong message, is recorded and the loop goes
    // on, so one run shows the failures of several cases.
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        // Only InputError counts as a refusal. Another exception type leaves the test body, which
        // fails the test and skips the cases after it.
        try {
            c.read(*this, folder_);
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            const std::string message = e.what();
            // Both are substring searches, so a message may say more around the expected words;
            // changing those words means changing the table.
            EXPECT_NE(message.find(c.file), std::string::npos) << message;
            EXPECT_NE(message.find(c.fault), std::string::npos) << message;
        }
    }
}

// ---- images ----

class Images : public Files {};

// The samples include both ends of the range, and values such as 1 and 12345 whose two bytes
// differ: with swapped bytes 1 would read as 256. The comparison is exact, so the reader's scaling
// must round to the same float as a division by 65535.
TEST_F(Images, SixteenBitHeightmapReadsEverySampleInRowOrder) {
    const std::vector<uint16_t> samples = {0, 1, 65535, 32768, 12345, 40000};
    const Heightmap map = read_heightmap_png(write("h.png", encode_png(3, 2, 16, 0, samples)));
    ASSERT_EQ(map.width, 3);
    ASSERT_EQ(map.height, 2);
    // The size is asserted, not just expected, because the loop indexes heights by it.
    ASSERT_EQ(map.heights.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(map.heights[i], float(samples[i]) / 65535.0f) << i;
}

// Unlike PNG samples, raw values aren't scaled or clamped: a negative height and one far above 1
// come back unchanged.
TEST_F(Images, RawHeightmapKeepsItsValues) {
    const std::vector<float> values = {-1.5f, 0.0f, 1e-30f, 123.25f};
    const Heightmap map = read_heightmap_raw(write("h.raw", bytes_of(values)), 2, 2);
    EXPECT_EQ(map.width, 2);
    EXPECT_EQ(map.heights, values);
}

// Each depth is divided by its own maximum, 255 or 65535, so full white is exactly 1 in both. A
// fixed divisor of 65535 would turn the 8-bit 255 into about 0.004.
TEST_F(Images, MasksOfEightAndSixteenBits) {
    const Mask eight = read_mask_png(write("m8.png", encode_png(2, 2, 8, 0, {0, 255, 51, 128})));
    EXPECT_EQ(eight.bit_depth, 8);
    EXPECT_EQ(eight.values, (std::vector<float>{0.0f, 1.0f, 51 / 255.0f, 128 / 255.0f}));
    const Mask sixteen = read_mask_png(write("m16.png", encode_png(2, 1, 16, 0, {65535, 257})));
    EXPECT_EQ(sixteen.bit_depth, 16);
    EXPECT_EQ(sixteen.values, (std::vector<float>{1.0f, 257 / 65535.0f}));
}

TEST(MaskAspect, AcceptsWithinOnePixel) {
    // Only the size is set and values stays empty, so the check has to work from the dimensions
    // alone.
    const auto mask = [](int w, int h) {
        Mask m;
        m.width = w;
        m.height = h;
        return m;
    };
    EXPECT_NO_THROW(check_mask_aspect(mask(256, 256), "m", 512, 512));
    // One pixel too wide for a square terrain is still accepted, since a mask's size can't always
    // match the aspect exactly.
    EXPECT_NO_THROW(check_mask_aspect(mask(257, 256), "m", 512, 512));
    EXPECT_NO_THROW(check_mask_aspect(mask(512, 256), "m", 1024, 512));
    // At 256 pixels high, a mask for a 1024 x 512 terrain should be 512 wide; 256 is far beyond
    // one pixel off.
    EXPECT_THROW(check_mask_aspect(mask(256, 256), "m", 1024, 512), InputError);
    // A terrain without width has no aspect to compare with, and must be refused as bad input.
    EXPECT_THROW(check_mask_aspect(mask(256, 256), "m", 0, 512), InputError);
}

// ---- shapes ----

TEST(Shapes, AreasAndChainsByName) {
    const Shapes shapes = parse_shapes(R"({"type": "FeatureCollection", "features": [
      {"type": "Feature", "properties": {"name": "lake"}, "geometry": {"type": "Polygon",
       "coordinates": [[[0, 0], [10, 0], [10, 10], [0, 0]]]}},
      {"type": "Feature", "properties": {"name": "field", "crop": "rye"}, "geometry": {"type": "MultiPolygon",
       "coordinates": [[[[0, 0], [1, 0], [1, 1], [0, 0]]], [[[5, 5], [6, 5], [6, 6, 99], [5, 5]]]]}},
      {"type": "Feature", "properties": {"name": "road"}, "geometry": {"type": "LineString",
       "coordinates": [[0.5, -2], [3, 4], [7.25, 8]]}}]})",
                                       "shapes.geojson");
    // Two features give three areas: the lake's polygon is one, and each of the two polygons in
    // the field's MultiPolygon becomes an area of its own under the same name.
    ASSERT_EQ(shapes.areas.size(), 3u);
    const std::vector<const Area*> lake = shapes.areas_named("lake");
    ASSERT_EQ(lake.size(), 1u);
    ASSERT_EQ(lake[0]->outline.size(), 3u);  // the closing vertex is dropped
    EXPECT_EQ(lake[0]->outline[1].x, 10.0f);
    EXPECT_EQ(lake[0]->outline[2].y, 10.0f);
    const std::vector<const Area*> field = shapes.areas_named("field");
    ASSERT_EQ(field.size(), 2u);
    EXPECT_EQ(field[1]->outline[2].x, 6.0f);  // altitude ignored
    EXPECT_EQ(field[1]->outline[2].y, 6.0f);
    const std::vector<const Chain*> road = shapes.chains_named("road");
    ASSERT_EQ(road.size(), 1u);
    ASSERT_EQ(road[0]->points.size(), 3u);
    EXPECT_EQ(road[0]->points[0].x, 0.5f);
    EXPECT_EQ(road[0]->points[0].y, -2.0f);
    // Areas and chains are looked up separately, so a polygon's name finds no chain. The result is
    // empty, not an error.
    EXPECT_TRUE(shapes.chains_named("lake").empty());
}

// ---- meshes ----

class Meshes : public Files {};

// Placed vertices go through rotations with rounded sines and cosines, so they're compared with a
// tolerance and not bit for bit.
void expect_near(const Float3& a, const Float3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5);
    EXPECT_NEAR(a.y, b.y, 1e-5);
    EXPECT_NEAR(a.z, b.z, 1e-5);
}

TEST_F(Meshes, ObjFacesAreFannedAndPlaced) {
    // A quad (absolute indices) and a triangle (relative ones) in two objects.
    const fs::path path = write("rock.obj", std::string(
        "o a\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"
        "o b\nv 0 0 1\nf -1 -4 -3\n"));
    // Scale by 2, a quarter turn about +y (x onto -z), then up by 5.
    const float h = std::sqrt(0.5f);
    // The quaternion is x, y, z, w and holds the half angle: a quarter turn has sin 45 = cos 45 =
    // sqrt(0.5), here in y and w.
    const Transform t{{0, 5, 0}, {0, h, 0, h}, {2, 2, 2}};
    const TriangleMesh mesh = read_mesh(path, t);
    ASSERT_EQ(mesh.positions.size(), 5u);
    // The quad is fanned from its first corner into 0 1 2 and 0 2 3. In the second object -1, -4
    // and -3 count back over the five vertices of the whole file, not of the object, giving 5, 2
    // and 3, or 4, 1, 2 from zero.
    EXPECT_EQ(mesh.indices, (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 4, 1, 2}));
    // (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 0, -2) and lifted to (0, 5, -2). Another
    // order of the steps would move the lift as well.
    expect_near(mesh.positions[1], {0, 5, -2});
    // The same path for (0, 0, 1): scaled to (0, 0, 2), turned onto +x as (2, 0, 0), then lifted.
    expect_near(mesh.positions[4], {2, 5, 0});
    // The soup is what the host's hierarchy takes.
    const host::TriangleHierarchy hierarchy = host::TriangleHierarchy::build(mesh.soup());
    EXPECT_EQ(hierarchy.triangles().size(), 3u);
}

TEST_F(Meshes, GltfNodesPlaceTheirMeshesThenTheTransform) {
    const fs::path path = write_gltf(*this, {0, 1, 2});
    const TriangleMesh mesh = read_mesh(path, Transform{{0, 5, 0}, {0, 0, 0, 1}, {1, 1, 1}});
    ASSERT_EQ(mesh.positions.size(), 3u);
    EXPECT_EQ(mesh.indices, (std::vector<int32_t>{0, 1, 2}));
    // (1, 0, 0) is doubled by the child node to (2, 0, 0), moved by the parent to (12, 0, 0), then
    // lifted by the caller's transform to (12, 5, 0). Were the parent applied before the child, x
    // would be 2 * 11 = 22.
    expect_near(mesh.positions[0], {12, 5, 0});
    expect_near(mesh.positions[1], {10, 7, 0});
    expect_near(mesh.positions[2], {10, 5, 2});
}

TEST(Meshes2, GltfFromMemoryReadsNoOtherFile) {
    const std::string text = R"({"asset": {"version": "2.0"},
      "buffers": [{"uri": "elsewhere.bin", "byteLength": 36}]})";
    // The buffer lies in another file, which a parse from memory must not go looking for; it has
    // to end as an InputError under the name passed in.
    EXPECT_THROW(parse_gltf(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                            "mem.gltf"),
                 InputError);
}

// ---- instances ----

InstanceLevel level_of(int count, float seed) {
    InstanceLevel level;
    for (int i = 0; i < count; ++i) {
        const float a = seed + float(i);
        level.positions.push_back({a * 1.1f, a * -0.37f, 1.0f / (a + 3.0f)});
        const double angle = 0.1 * (i + 1), c = std::cos(angle), s = std::sin(angle);
        // Sine and cosine of one angle make a unit quaternion about y, up to float rounding. The
        // writers refuse other lengths.
        level.rotations.push_back({0.0f, float(s), 0.0f, float(c)});
        level.scales.push_back({1.0f + a * 0.01f, 0.5f, 3.0f});
    }
    return level;
}

class Instances : public Files {
protected:
    // Three kinds: a cone with an empty level between two full ones, a box, and two assets.
    std::vector<InstanceKind> sample() {
        const fs::path obj = write("bush.obj", std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 3 4\n"));
        const fs::path gltf = write_gltf(*this, {0, 1, 2});
        std::vector<InstanceKind> kinds(4);
        kinds[0].name = "tree";
        // The empty level in the middle must survive: if it were dropped, the level after it would
        // move from index 2 to 1.
        kinds[0].levels = {level_of(5, 0.5f), InstanceLevel{}, level_of(2, 7.0f)};
        // The comma in the name makes the CSV writer quote the field.
        kinds[1].name = "rock, large";
        kinds[1].stand_in = StandIn::Box;
        kinds[1].levels = {level_of(3, -4.5f)};
        kinds[2].name = "bush";
        // The asset files have to exist by the time the GLB is written, since a missing one is
        // refused.
        kinds[2].asset = obj;
        kinds[2].levels = {level_of(1, 2.0f), level_of(4, 3.0f)};
        kinds[3].name = "statue";
        kinds[3].asset = gltf;
        // An empty last level has nothing after it to reveal its loss, so only the count of levels
        // shows whether it was kept.
        kinds[3].levels = {level_of(2, 9.0f), InstanceLevel{}};
        return kinds;
    }
    // The validator's check writes its sample where it is told.
    fs::path output_folder() {
        // With the variable set, the GLB lands outside the test's own folder and so outlives
        // TearDown, which removes only folder_.
        const char* sample = std::getenv("SCATTER_IO_SAMPLE_DIR");
        return sample ? fs::path(sample) : folder_;
    }
};

// Compares names, level counts and transforms, but not the asset or stand_in. An ASSERT that fails
// here leaves this function only; the calling test goes on to its next statement.
void expect_same_bits(const std::vector<InstanceKind>& written, const std::vector<InstanceKind>& read) {
    ASSERT_EQ(read.size(), written.size());
    for (size_t k = 0; k < written.size(); ++k) {
        EXPECT_EQ(read[k].name, written[k].name);
        ASSERT_EQ(read[k].levels.size(), written[k].levels.size()) << k;
        for (size_t l = 0; l < written[k].levels.size(); ++l) {
            const InstanceLevel& a = written[k].levels[l];
            const InstanceLevel& b = read[k].levels[l];
            // The three sizes are asserted first so that memcmp can't run past the shorter array.
            ASSERT_EQ(b.size(), a.size());
            ASSERT_EQ(b.rotations.size(), a.size());
            ASSERT_EQ(b.scales.size(), a.size());
            if (a.size() == 0) continue;  // memcmp wants real pointers even for no bytes
            // 12 and 16 bytes are three and four floats without padding. Comparing bytes also
            // tells 0 from -0, which == on floats doesn't.
            EXPECT_EQ(std::memcmp(a.positions.data(), b.positions.data(), a.size() * 12), 0);
            EXPECT_EQ(std::memcmp(a.rotations.data(), b.rotations.data(), a.size() * 16), 0);
            EXPECT_EQ(std::memcmp(a.scales.data(), b.scales.data(), a.size() * 12), 0);
        }
    }
}

TEST_F(Instances, GlbReadsBackBitForBit) {
    const std::vector<InstanceKind> kinds = sample();
    const fs::path out = output_folder() / "instances.glb";
    write_instances_glb(out, kinds);
    // Empty levels and the order of kinds have to come back as well, as the comparison goes by
    // index.
    expect_same_bits(kinds, read_instances_glb(out));
    // Nothing left beside it but the fixtures.
    for (const auto& entry : fs::directory_iterator(out.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(Instances, CsvReadsBackBitForBit) {
    const std::vector<InstanceKind> kinds = sample();
    const fs::path out = folder_ / "instances.csv";
    write_instances_csv(out, kinds);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "kind,level,x,y,z,qx,qy,qz,qw,sx,sy,sz");
    // Rows must follow kind, then level, then instance. An empty level writes no row but still
    // counts: the first kind has rows for levels 0 and 2 and none for 1.
    for (size_t k = 0; k < kinds.size(); ++k)
        for (size_t l = 0; l < kinds[k].levels.size(); ++l)
            for (size_t i = 0; i < kinds[k].levels[l].size(); ++i) {
                ASSERT_TRUE(std::getline(in, line));
                std::string name = kinds[k].name;
                // Quotes are expected only round a name with a comma. No sample name contains a
                // quote character, so doubling them isn't considered here.
                if (name.find(',') != std::string::npos) name = "\"" + name + "\"";
                // The name is matched and cut off before the row is split, because the comma
                // inside "rock, large" would otherwise count as a separator.
                ASSERT_EQ(line.substr(0, name.size() + 1), name + ",");
                std::istringstream fields(line.substr(name.size() + 1));
                std::string field;
                std::vector<float> values;
                std::getline(fields, field, ',');
                EXPECT_EQ(std::stoul(field), l);
                while (std::getline(fields, field, ',')) values.push_back(std::strtof(field.c_str(), nullptr));
                const InstanceLevel& level = kinds[k].levels[l];
                const Float3 &p = level.positions[i], &s = level.scales[i];
                const Quaternion& q = level.rotations[i];
                const std::vector<float> expected = {p.x, p.y, p.z, q.x, q.y, q.z, q.w, s.x, s.y, s.z};
                ASSERT_EQ(values.size(), expected.size());
                // The bit patterns are compared, so even an error in the last place fails.
                for (size_t v = 0; v < expected.size(); ++v)
                    EXPECT_EQ(std::bit_cast<uint32_t>(values[v]), std::bit_cast<uint32_t>(expected[v]));
            }
    // After the last instance the file must end, without an extra row.
    EXPECT_FALSE(std::getline(in, line));
}

TEST_F(Instances, WritersRefuseBadInstancesAndLeaveTheTargetAlone) {
    const fs::path out = folder_ / "instances.glb";
    // Gives the target known content, so that a writer which opened or replaced it before checking
    // its input would be noticed at the end.
    write_file_atomic(out, std::string_view("before"));
    std::vector<InstanceKind> kinds(1);
    kinds[0].name = "tree";
    kinds[0].levels = {level_of(3, 1.0f)};
    // Leaves two scales for three positions. A writer that trusted the position count would read
    // past the end.
    kinds[0].levels[0].scales.pop_back();
    EXPECT_THROW(write_instances_glb(out, kinds), InputError);
    // The level is rebuilt before each attempt, so just one fault is present at a time.
    kinds[0].levels = {level_of(3, 1.0f)};
    // Points the same way as the identity but has length 2. It must be refused by its indices,
    // counted from 0, rather than quietly normalised.
    kinds[0].levels[0].rotations[1] = {0, 0, 0, 2};
    try {
        write_instances_csv(out, kinds);
        ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("kind 0 (tree), level 0, instance 1: the rotation is not a unit quaternion"),
                  std::string::npos) << e.what();
    }
    kinds[0].levels = {level_of(3, 1.0f)};
    // The instances are good again, so the only thing left to refuse is the asset that doesn't
    // exist.
    kinds[0].asset = folder_ / "missing.obj";
    EXPECT_THROW(write_instances_glb(out, kinds), InputError);
    // Read after all three refused writes, two by the GLB writer and one by the CSV writer, which
    // share this target.
    std::ifstream in(out);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "before");
    // No kinds are passed, so the missing folder is the only possible cause: the writer must
    // report it and not create it.
    EXPECT_THROW(write_instances_csv(folder_ / "no-such-folder" / "instances.csv", {}), InputError);
}

TEST(InstanceMatrices, DecomposeIntoTheirTransform) {
    // Column-major TRS: scale (1, 2, 3) (then mirrored in x), a turn of 0.7 about a tilted
    // axis, translation (4, 5, 6).
    const double angle = 0.7, half = angle / 2;
    // Of unit length, as 0.36 + 0.64 = 1, so q is a unit quaternion too.
    const double axis[3] = {0.6, 0.0, 0.8};
    const double q[4] = {axis[0] * std::sin(half), axis[1] * std::sin(half), axis[2] * std::sin(half),
                         std::cos(half)};
    // With -1 the matrix contains a reflection, which no rotation can express, so one scale has to
    // come out negative. Several choices of axis would describe the same matrix; the test pins the
    // sign to x.
    for (const double mirror : {1.0, -1.0}) {
        const double scale[3] = {1 * mirror, 2, 3};
        const double x = q[0], y = q[1], z = q[2], w = q[3];
        const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),
                             2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                             2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
        Matrix4x4 m{};
        // Each rotation column is stretched by its own scale, so the length of column 1 is 2 and
        // that of column 2 is 3. A length can't show the mirrored sign of column 0.
        for (int c = 0; c < 3; ++c)
            for (int row = 0; row < 3; ++row) m.m[c * 4 + row] = float(r[c * 3 + row] * scale[c]);
        m.m[12] = 4, m.m[13] = 5, m.m[14] = 6, m.m[15] = 1;
        InstanceLevel level;
        level.append_matrices(std::span(&m, 1));
        ASSERT_EQ(level.size(), 1u);
        expect_near(level.positions[0], {4, 5, 6});
        expect_near(level.scales[0], {float(scale[0]), 2, 3});
        const Quaternion& got = level.rotations[0];
        // Flipping by the sign of w is enough because the expected w, cos(0.35), or about 0.94, is
        // positive.
        const double sign = got.w < 0 ? -1 : 1;  // q and -q are the same rotation
        EXPECT_NEAR(sign * got.x, q[0], 1e-6);
        EXPECT_NEAR(sign * got.y, q[1], 1e-6);
        EXPECT_NEAR(sign * got.z, q[2], 1e-6);
        EXPECT_NEAR(sign * got.w, q[3], 1e-6);
    }
}

}  // namespace
}  // namespace scatter::io

namespace scatter::io {
namespace {

// The file-based example pass's committed inputs read as that pass takes them.
TEST(ExampleInputs, ReadAsThePassTakesThem) {
    const std::filesystem::path folder = SCATTER_IO_EXAMPLE_FILES;
    const Heightmap map = read_heightmap_png(folder / "heightmap.png");
    // The sizes are pinned so that replacing an example file with one of another resolution fails
    // here.
    EXPECT_EQ(map.width, 257);
    EXPECT_EQ(map.height, 257);
    const Mask density = read_mask_png(folder / "density.png");
    EXPECT_EQ(density.width, 256);
    // The mask's height isn't tested by itself, but at 256 wide it has to be nearly square to fit
    // a square terrain.
    EXPECT_NO_THROW(check_mask_aspect(density, "density.png", 512, 512));
    const Shapes shapes = read_shapes(folder / "shapes.geojson");
    // Exact counts catch both a renamed feature and a second one under the same name.
    EXPECT_EQ(shapes.areas_named("lake").size(), 1u);
    EXPECT_EQ(shapes.areas_named("field").size(), 1u);
    EXPECT_EQ(shapes.chains_named("road").size(), 1u);
}

}  // namespace
}  // namespace scatter::io
