// File resources: read and checked when the pass is loaded, applied to the scene and the
// terrain when it is baked.
#include "resources.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "pass_file.h"
#include "scatter_io/error.h"
#include "scatter_io/files.h"
#include "scatter_io/shapes.h"

namespace scatter::bake {

using nlohmann::json;

namespace {

// Checks on one resource's JSON that name the place of an error: the pass file, the resource's
// path, then the key. It holds references only, so both strings must outlive it; the functions
// below create it as a local from their own parameters.
struct Where {
    const std::string& passFile;
    const std::string& path;

    // `sub` brings its own separator, such as ".size" or ".position[1]", and is empty for an error
    // about the resource as a whole. Never returns, so the checks below need no else.
    [[noreturn]] void fail(const std::string& sub, const std::string& what) const {
        throw PassError(passFile + ": " + path + sub + ": " + what);
    }
    // Refuses a key outside the list, so that a misspelt optional key is reported and not silently
    // left at its default.
    void only(const json& d, const std::vector<std::string>& keys) const {
        for (auto it = d.begin(); it != d.end(); ++it)
            if (std::find(keys.begin(), keys.end(), it.key()) == keys.end())
                fail("." + it.key(), "unknown key" + suggestion(it.key(), keys));
    }
    // The limit is tested on the double, before the narrowing to float; 1e7 itself still passes,
    // and a number given as a string is refused.
    float value(const json& v, const std::string& sub) const {
        if (!v.is_number()) fail(sub, std::string("expected a number, found ") + v.type_name());
        const double x = v.get<double>();
        if (!std::isfinite(x) || std::fabs(x) > 1e7) fail(sub, "not a finite number in range");
        return float(x);
    }
    float number(const json& d, const std::string& key) const {
        if (!d.contains(key)) fail("." + key, "missing");
        return value(d[key], "." + key);
    }
    // The key must be present, since indexing a const object with a missing key is not allowed;
    // callers test contains() first. The error for a bad element carries its index, as in
    // ".position[1]".
    std::vector<float> numbers(const json& d, const std::string& key, size_t count) const {
        const json& a = d[key];
        if (!a.is_array() || a.size() != count)
            fail("." + key, "expected " + std::to_string(count) + " numbers");
        std::vector<float> out;
        for (size_t k = 0; k < count; ++k) out.push_back(value(a[k], "." + key + "[" + std::to_string(k) + "]"));
        return out;
    }
    // The type is tested first, so get() runs only on an integer; 2.0 is refused because JSON
    // stores it as a floating-point number.
    int32_t integer(const json& d, const std::string& key) const {
        if (!d.contains(key)) fail("." + key, "missing (a raw heightmap's samples)");
        if (!d[key].is_number_integer() || d[key].get<int64_t>() < 1 || d[key].get<int64_t>() > 65536)
            fail("." + key, "expected an integer from 1 to 65536");
        return d[key].get<int32_t>();
    }
    // A missing key gives an empty list, which take() treats as nothing wanted; an empty name
    // inside the list is an error.
    std::vector<std::string> names(const json& d, const std::string& key) const {
        std::vector<std::string> out;
        if (!d.contains(key)) return out;
        if (!d[key].is_array()) fail("." + key, "expected a list of names");
        for (size_t k = 0; k < d[key].size(); ++k) {
            if (!d[key][k].is_string() || d[key][k].get<std::string>().empty())
                fail("." + key + "[" + std::to_string(k) + "]", "expected a name");
            out.push_back(d[key][k].get<std::string>());
        }
        return out;
    }
    // The file, relative to the pass file's folder (an absolute path stays as it is).
    std::filesystem::path file(const json& d, const std::string& key = "file") const {
        if (!d.contains(key) || !d[key].is_string() || d[key].get<std::string>().empty())
            fail("." + key, "expected the path of a file, relative to the pass file's folder");
        // Joining with / lets an absolute path replace the folder. JSON text is UTF-8, hence
        // u8path: a plain conversion would read other characters wrongly on Windows.
        return std::filesystem::path(passFile).parent_path() /
               std::filesystem::u8path(d[key].get<std::string>());
    }
};

std::string listed(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s.empty() ? "none" : s;
}

}  // namespace

// The first mask of that name, or null when there is none. The pointer leads into `masks` and
// stops being valid if that container moves its elements.
const FileMask* FileResources::mask(const std::string& name) const {
    for (const FileMask& m : masks)
        if (m.name == name) return &m;
    return nullptr;
}

// Reads one resource and appends the result to `into`; `d` must already hold a string "type".
// Heightmaps, masks and meshes are appended only once all their checks have passed, shapes one by
// one as they are found. A type other than the four adds nothing. Checks that need the other
// resources wait for apply_file_resources().
void read_file_resource(const json& d, const std::string& name, const std::string& path,
                        const std::string& passFile, FileResources& into) {
    const Where at{passFile, path};
    const std::string type = d["type"].get<std::string>();
    try {
        if (type == "heightmap") {
            // "note" is accepted in each type and not read, so a pass file can carry remarks.
            at.only(d, {"type", "file", "position", "size", "heightScale", "width", "height", "note"});
            TerrainTile tile;
            tile.name = name;
            const std::filesystem::path file = at.file(d);
            const std::string extension = io::lower_extension(file);
            if (extension == ".png") {
                // The error names the key that is present, width first when both are.
                if (d.contains("width") || d.contains("height"))
                    at.fail(d.contains("width") ? ".width" : ".height",
                            "a PNG heightmap gives its own size (width and height are for raw files)");
                tile.map = io::read_heightmap_png(file);
            } else if (extension == ".raw" || extension == ".r32" || extension == ".f32") {
                // Raw samples carry no header, so the size has to come from the pass file.
                const int32_t width = at.integer(d, "width"), height = at.integer(d, "height");
                tile.map = io::read_heightmap_raw(file, width, height);
            } else {
                at.fail(".file", "expected a 16-bit greyscale .png or raw float32 (.raw, .r32, .f32)");
            }
            // Two samples a side are the least that enclose any ground; apply_file_resources()
            // later counts a tile as its width minus one gaps.
            if (tile.map.width != tile.map.height || tile.map.width < 2)
                at.fail(".file", "a terrain tile is square, at least 2 x 2 samples; this one has " +
                                     std::to_string(tile.map.width) + " x " +
                                     std::to_string(tile.map.height));
            if (d.contains("position")) {
                const std::vector<float> p = at.numbers(d, "position", 2);
                tile.position = {p[0], p[1]};
            }
            tile.size = at.number(d, "size");
            // Written as a negated comparison so that a value that does not compare at all would
            // fail too. The size is a divisor when the tiles are laid on their grid.
            if (!(tile.size > 0)) at.fail(".size", "must be positive");
            tile.heightScale = at.number(d, "heightScale");
            if (!(tile.heightScale >= 0)) at.fail(".heightScale", "must not be negative");
            into.tiles.push_back(std::move(tile));
        } else if (type == "mask") {
            at.only(d, {"type", "file", "note"});
            FileMask m;
            m.name = name;
            const io::Mask mask = io::read_mask_png(at.file(d));
            m.width = mask.width;
            m.height = mask.height;
            m.pixels.resize(mask.values.size());
            for (size_t i = 0; i < mask.values.size(); ++i) {
                // Back from a fraction to a byte, rounded to nearest: 0.5 is 127.5 and becomes
                // 128, 1 becomes 255. The byte goes into all four channels, so a reader gets the
                // same value from whichever it samples.
                const uint8_t b = uint8_t(std::lround(double(mask.values[i]) * 255.0));
                m.pixels[i] = {b, b, b, b};
            }
            into.masks.push_back(std::move(m));
        } else if (type == "shapes") {
            at.only(d, {"type", "file", "areas", "chains", "note"});
            const std::filesystem::path file = at.file(d);
            const io::Shapes shapes = io::read_shapes(file);
            std::vector<std::string> areaNames, chainNames;
            for (const io::Area& a : shapes.areas) areaNames.push_back(a.name);
            for (const io::Chain& c : shapes.chains) chainNames.push_back(c.name);
            // Copies the named features of one sort, areas or chains, into `into.shapes`. Each
            // name must match exactly one feature, which is what makes taking element 0 of the
            // lookup valid further down.
            const auto take = [&](const char* key, bool area) {
                const std::vector<std::string> wanted = at.names(d, key);
                const std::vector<std::string>& known = area ? areaNames : chainNames;
                for (size_t k = 0; k < wanted.size(); ++k) {
                    const std::string sub = std::string(".") + key + "[" + std::to_string(k) + "]";
                    const size_t found = size_t(std::count(known.begin(), known.end(), wanted[k]));
                    if (found == 0) {
                        // The closest known name, offered as a hint; when it comes back empty the
                        // message ends after the list of names.
                        const std::string near = nearest(wanted[k], known);
                        at.fail(sub, std::string("no ") + (area ? "area" : "chain") + " named \"" +
                                         wanted[k] + "\" in " + io::display_name(file) + " (it has " +
                                         listed(known) + ")" +
                                         (near.empty() ? "" : "; did you mean \"" + near + "\"?"));
                    }
                    if (found > 1)
                        at.fail(sub, std::to_string(found) + " features named \"" + wanted[k] +
                                         "\" in " + io::display_name(file) + ": a resource takes one");
                    // Stored under the feature's own name and not the resource's: that name is
                    // what apply_file_resources() compares with "lake", "field" and "road".
                    FileShape s{wanted[k], area, {}};
                    if (area) s.points = shapes.areas_named(wanted[k])[0]->outline;
                    else s.points = shapes.chains_named(wanted[k])[0]->points;
                    into.shapes.push_back(std::move(s));
                }
            };
            take("areas", true);
            take("chains", false);
            if (!d.contains("areas") && !d.contains("chains"))
                at.fail("", "name the \"areas\" and \"chains\" to take from the file");
        } else if (type == "mesh") {
            at.only(d, {"type", "file", "translation", "rotation", "scale", "note"});
            io::Transform transform;
            if (d.contains("translation")) {
                const std::vector<float> t = at.numbers(d, "translation", 3);
                transform.translation = {t[0], t[1], t[2]};
            }
            if (d.contains("rotation")) {
                const std::vector<float> q = at.numbers(d, "rotation", 4);
                transform.rotation = {q[0], q[1], q[2], q[3]};
                // Summed in doubles and allowed 0.001 of error, so rounded values pass: (0,
                // 0.7071, 0, 0.7071) has a length of about 0.99999.
                const double length = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] +
                                                double(q[2]) * q[2] + double(q[3]) * q[3]);
                if (std::fabs(length - 1.0) > 1e-3)
                    at.fail(".rotation", "expected a unit quaternion [x, y, z, w]");
            }
            if (d.contains("scale")) {
                // One number scales all three axes alike; otherwise a list of three is expected,
                // one for each axis.
                if (d["scale"].is_number()) {
                    const float s = at.number(d, "scale");
                    transform.scale = {s, s, s};
                } else {
                    const std::vector<float> s = at.numbers(d, "scale", 3);
                    transform.scale = {s[0], s[1], s[2]};
                }
            }
            FileMesh m;
            m.name = name;
            const std::filesystem::path file = at.file(d);
            m.mesh = io::read_mesh(file, transform);
            // Comes before the bounds, which would stay at their inverted starting values if there
            // were no positions.
            if (m.mesh.triangle_count() == 0)
                at.fail(".file", io::display_name(file) + ": no triangles");
            // Starts inside out, the low corner far above and the high one far below, so that the
            // first position sets both.
            Float3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
            for (const Float3& p : m.mesh.positions) {
                lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            }
            // The upright box around the mesh, as centre and half size on the ground plus a
            // height. Positions with x from 2 to 6 give a centre of 4 and a half size of 2. The
            // box follows the axes, so a mesh turned at an angle gets a box larger than its
            // outline.
            m.footprint = {{(lo.x + hi.x) * 0.5f, (lo.z + hi.z) * 0.5f},
                           {(hi.x - lo.x) * 0.5f, (hi.z - lo.z) * 0.5f},
                           hi.y - lo.y};
            into.meshes.push_back(std::move(m));
        }
    } catch (const io::InputError& e) {
        // The reader's message knows nothing of the pass; this puts the pass file and the
        // resource's path in front of it, as for the other errors.
        at.fail(".file", e.what());
    }
}

// Loads the mesh only to prove that it can be read and has triangles, then drops it and returns
// the resolved path as a string.
std::string read_asset(const json& d, const std::string& path, const std::string& passFile) {
    const Where at{passFile, path};
    const std::filesystem::path file = at.file(d, "asset");
    try {
        if (io::read_mesh(file).triangle_count() == 0)
            at.fail(".asset", io::display_name(file) + ": no triangles");
    } catch (const io::InputError& e) {
        at.fail(".asset", e.what());
    }
    return file.string();
}

// Puts the files' contents into the scene; `given` is the scene as the pass wrote it, used to tell
// explicit values from generated ones. Tiles come first because they set the extent that masks are
// checked against, and because generated shapes are scaled there, before shapes from files replace
// them in true units.
void apply_file_resources(const FileResources& files, pass::Scene& scene, const json& given,
                          const std::string& passFile) {
    const auto fail = [&](const std::string& path, const std::string& what) {
        throw PassError(passFile + ": " + path + ": " + what);
    };
    const auto resource = [](const std::string& name) { return "scene.resources." + name; };
    if (files.waterLevel && files.tiles.empty())
        fail("scene.waterLevel", "only for a terrain from heightmap files (a generated terrain's "
                                 "water stands at its lake's shore)");
    float extent = scene.extent;
    if (!files.tiles.empty()) {
        // The tiles decide these values, so a pass that also gives one is refused and not quietly
        // overruled.
        for (const char* key : {"samples", "extent", "heightScale", "octaves"})
            if (given.contains(key))
                fail(std::string("scene.") + key, "set by the terrain's heightmap tiles");
        const TerrainTile& first = files.tiles[0];
        const int32_t n = first.map.width;
        std::set<std::pair<int64_t, int64_t>> cells;
        int64_t columns = 0, rows = 0;
        float top = 0;
        for (const TerrainTile& t : files.tiles) {
            // Equal sample counts and equal sizes give every tile the same spacing, without which
            // one samples value and one extent could not describe the joined terrain.
            if (t.map.width != n)
                fail(resource(t.name) + ".file", "every tile has the samples of \"" + first.name +
                                                     "\" (" + std::to_string(n) + " a side); this one has " +
                                                     std::to_string(t.map.width));
            if (t.size != first.size)
                fail(resource(t.name) + ".size", "every tile has the size of \"" + first.name + "\"");
            // The tile's column and row, worked out in doubles: a position of 1024 with a size of
            // 512 gives 2. The comparison with floor is exact, so a position slightly off the grid
            // is refused.
            const double i = double(t.position.x) / double(t.size), j = double(t.position.y) / double(t.size);
            if (i < 0 || j < 0 || i != std::floor(i) || j != std::floor(j) || i > 4096 || j > 4096)
                fail(resource(t.name) + ".position",
                     "tiles lie on a grid from (0, 0): a position is a whole number of tile sizes");
            // The set refuses a pair it already holds. Besides catching overlaps, this makes its
            // size the number of distinct cells, which the test for gaps below needs.
            if (!cells.insert({int64_t(i), int64_t(j)}).second)
                fail(resource(t.name) + ".position", "a second tile at this position");
            columns = std::max(columns, int64_t(i) + 1);
            rows = std::max(rows, int64_t(j) + 1);
            // The joined terrain has one height scale, the largest among its tiles.
            top = std::max(top, t.heightScale);
        }
        // All cells are distinct and lie within columns x rows, so equal counts mean no gaps.
        // Tiles at (0, 0), (1, 0) and (0, 1) span 2 x 2 but fill 3 cells, and fail.
        if (columns != rows || int64_t(cells.size()) != columns * rows)
            fail("scene.resources", "the heightmap tiles must fill a square grid from (0, 0); they "
                                    "cover " + std::to_string(cells.size()) + " cells of " +
                                    std::to_string(columns) + " x " + std::to_string(rows));
        // The generated shapes, boxes and camera follow the terrain when the pass gives none.
        const float factor = float(columns) * first.size / scene.extent;
        // `factor` is the new extent over the old, so it must be taken before scene.extent is
        // overwritten below: two columns of 500 over a generated extent of 250 give 4. Values the
        // pass gave itself are already in the terrain's units and are left alone.
        const auto scaled = [&](std::vector<Float2>& points) {
            for (Float2& p : points) p = {p.x * factor, p.y * factor};
        };
        if (!given.contains("lake")) scaled(scene.lake);
        if (!given.contains("field")) scaled(scene.field);
        if (!given.contains("road")) scaled(scene.road);
        if (!given.contains("obstacles"))
            for (pass::Obstacle& o : scene.obstacles) {
                o.center = {o.center.x * factor, o.center.y * factor};
                o.halfSize = {o.halfSize.x * factor, o.halfSize.y * factor};
            }
        // Only x and z are scaled, as the ground grows sideways; the camera's height stays.
        if (!given.contains("camera")) scene.camera = {scene.camera.x * factor, scene.camera.y, scene.camera.z * factor};
        if (!given.contains("cameraTarget"))
            scene.cameraTarget = {scene.cameraTarget.x * factor, scene.cameraTarget.y, scene.cameraTarget.z * factor};
        // Neighbouring tiles share their border samples, so each adds n - 1 and one closes the
        // row: two columns of 513 samples give 1025, not 1026.
        scene.samples = int32_t(columns) * (n - 1) + 1;
        scene.extent = float(columns) * first.size;
        scene.heightScale = top;
        // The masks below must be checked against the terrain's new extent, not the generated one.
        extent = scene.extent;
    }
    for (const FileMask& m : files.masks) {
        // Carries only the width and height, with no values, as the check concerns the
        // proportions; the terrain is square, so the extent is passed for both sides.
        io::Mask shape;
        shape.width = m.width;
        shape.height = m.height;
        try {
            io::check_mask_aspect(shape, m.name, extent, extent);
        } catch (const io::InputError& e) {
            fail(resource(m.name) + ".file", e.what());
        }
    }
    std::set<std::string> names;
    for (const FileShape& s : files.shapes) {
        // Names are compared over all shape resources together, so an area and a chain cannot
        // share one either; otherwise the later would silently win.
        if (!names.insert(s.name).second)
            fail("scene.resources", "two shapes named \"" + s.name + "\"");
        const bool lakeOrField = s.name == "lake" || s.name == "field";
        // A lake and a field need a closed outline and a road an open line. The message can go by
        // s.area alone: an area fails here only as the road, a chain only as the lake or the
        // field.
        if ((lakeOrField && !s.area) || (s.name == "road" && s.area))
            fail("scene.resources", "\"" + s.name + "\" must be " +
                                        (s.area ? "a chain (taken from \"chains\")" : "an area (taken from \"areas\")"));
        // The points replace what the scene holds, scaled or given. A shape with another name
        // changes nothing in the scene here.
        if (s.name == "lake") scene.lake = s.points;
        if (s.name == "field") scene.field = s.points;
        if (s.name == "road") scene.road = s.points;
    }
    if (!files.meshes.empty()) {
        // Boxes written in the pass and boxes from meshes are not merged: having both is an error,
        // and the generated ones are cleared before the footprints go in.
        if (given.contains("obstacles"))
            fail("scene.obstacles", "the obstacles come from the mesh resources");
        scene.obstacles.clear();
        for (const FileMesh& m : files.meshes) scene.obstacles.push_back(m.footprint);
    }
}

}  // namespace scatter::bake
