/*
 * Reads a GeoJSON FeatureCollection into named areas (from polygons) and named chains (from line
 * strings). parse_shapes parses the text and checks the outer document, then Reader handles one
 * feature at a time and appends what it finds to a shared Shapes. Along the way a path such as
 * features[2].geometry.coordinates[0] is built up, so that an error can point at the exact value.
 * The first problem throws an InputError and ends the parse. Callers then look shapes up by name,
 * and one name may stand for several.
 */
#include "scatter_io/shapes.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "scatter_io/error.h"
#include "scatter_io/files.h"

namespace scatter::io {

namespace {

using nlohmann::json;

// Holds only a reference to the file name, so that string must outlive the reader. The methods
// take the JSON value together with its path and extend the path as they go deeper.
struct Reader {
    const std::string& file;

    // Being [[noreturn]], it serves as a guard: code after a failed check can rely on the
    // condition, as member does when it dereferences its iterator.
    [[noreturn]] void fail(const std::string& path, const std::string& what) const {
        throw InputError(file, path + ": " + what);
    }

    // Callers check that object really is one first; otherwise a wrong type would be reported as a
    // missing key. The reference returned points into the parsed document and lives as long as
    // that does.
    const json& member(const json& object, const std::string& path, const char* key) const {
        const auto it = object.find(key);
        if (it == object.end()) fail(path, std::string("missing \"") + key + "\"");
        return *it;
    }

    // Hands the value back so that the check can wrap an expression, as for the list of features.
    // The text in what completes the message "expected ... (an array)".
    const json& array(const json& value, const std::string& path, const char* what) const {
        if (!value.is_array()) fail(path, std::string("expected ") + what + " (an array)");
        return value;
    }

    // Reads the first two entries and ignores any further ones. The second, z in the file, ends up
    // in the y of Float2.
    Float2 position(const json& value, const std::string& path) const {
        if (!value.is_array() || value.size() < 2)
            fail(path, "expected a position [x, z] (an array of two or three numbers)");
        float xz[2];
        for (int i = 0; i < 2; ++i) {
            if (!value[i].is_number())
                fail(path + "[" + std::to_string(i) + "]", "expected a number");
            xz[i] = value[i].get<float>();
            // Tested after the conversion to float, because a number such as 1e39 is valid JSON
            // but becomes infinite as a float.
            if (!std::isfinite(xz[i]))
                fail(path + "[" + std::to_string(i) + "]", "expected a finite float");
        }
        return {xz[0], xz[1]};
    }

    std::vector<Float2> positions(const json& value, const std::string& path,
                                  const char* what) const {
        array(value, path, what);
        std::vector<Float2> points;
        points.reserve(value.size());
        for (size_t i = 0; i < value.size(); ++i)
            points.push_back(position(value[i], path + "[" + std::to_string(i) + "]"));
        return points;
    }

    // A polygon's rings: the outer one only, closed, at least three distinct corners.
    std::vector<Float2> outline(const json& rings, const std::string& path) const {
        // The type check comes first because size and indexing below are meant for a list.
        array(rings, path, "a list of rings");
        if (rings.empty()) fail(path, "a polygon needs an outer ring");
        if (rings.size() > 1)
            fail(path + "[1]", "polygon holes are not supported (split the area instead)");
        const std::string ring_path = path + "[0]";
        std::vector<Float2> ring = positions(rings[0], ring_path, "a ring of positions");
        // Four is a triangle with its first corner repeated. The check also makes front and back
        // below valid, as the ring cannot be empty after it.
        if (ring.size() < 4)
            fail(ring_path, "a polygon ring needs at least four positions (three corners and "
                            "the first repeated), found " + std::to_string(ring.size()));
        const Float2 first = ring.front(), last = ring.back();
        // An exact comparison of the converted floats, with no tolerance: a last position that is
        // merely close counts as open.
        if (first.x != last.x || first.y != last.y)
            fail(ring_path, "the polygon is open: its last position must repeat the first");
        // The closing position is dropped, so the ring is closed by implication from here on. A
        // square written as five positions is returned as four corners.
        ring.pop_back();
        return ring;
    }

    // Unlike outline, it keeps the points as written: a line that ends where it began still has
    // its last point.
    std::vector<Float2> line(const json& value, const std::string& path) const {
        std::vector<Float2> points = positions(value, path, "a line of positions");
        if (points.size() < 2)
            fail(path, "a line string needs at least two positions, found " +
                           std::to_string(points.size()));
        return points;
    }

    // Checks the name first, then the geometry, and appends to shapes directly. If a later part of
    // a multi geometry fails, the earlier parts are already in shapes, but the exception makes
    // parse_shapes discard the whole result.
    void feature(const json& f, const std::string& path, Shapes& shapes) const {
        if (!f.is_object()) fail(path, "expected a Feature (an object)");
        const json& properties = member(f, path, "properties");
        // A null or otherwise non-object value takes the end() branch, and the test below turns it
        // into the same error as a missing name.
        const auto name_it = properties.is_object() ? properties.find("name") : properties.end();
        if (!properties.is_object() || name_it == properties.end())
            fail(path + ".properties", "expected a \"name\" property (every shape is used by name)");
        if (!name_it->is_string() || name_it->get_ref<const std::string&>().empty())
            fail(path + ".properties.name", "expected a non-empty string");
        const std::string& name = name_it->get_ref<const std::string&>();

        const std::string geometry_path = path + ".geometry";
        const json& geometry = member(f, path, "geometry");
        if (!geometry.is_object()) fail(geometry_path, "expected a geometry object");
        const json& type = member(geometry, geometry_path, "type");
        if (!type.is_string()) fail(geometry_path + ".type", "expected a string");
        const std::string& kind = type.get_ref<const std::string&>();
        const std::string coordinates_path = geometry_path + ".coordinates";
        if (kind == "Polygon") {
            shapes.areas.push_back({name, outline(member(geometry, geometry_path, "coordinates"),
                                                  coordinates_path)});
        } else if (kind == "MultiPolygon") {
            const json& polygons = array(member(geometry, geometry_path, "coordinates"),
                                         coordinates_path, "a list of polygons");
            // Each polygon becomes an area of its own under the feature's name: three polygons
            // called "yard" give three areas named "yard". An empty list adds none.
            for (size_t i = 0; i < polygons.size(); ++i)
                shapes.areas.push_back(
                    {name, outline(polygons[i], coordinates_path + "[" + std::to_string(i) + "]")});
        } else if (kind == "LineString") {
            shapes.chains.push_back(
                {name, line(member(geometry, geometry_path, "coordinates"), coordinates_path)});
        } else if (kind == "MultiLineString") {
            const json& lines = array(member(geometry, geometry_path, "coordinates"),
                                      coordinates_path, "a list of line strings");
            // Parts become separate chains with the same name and are not joined, even where one
            // ends at the start of the next.
            for (size_t i = 0; i < lines.size(); ++i)
                shapes.chains.push_back(
                    {name, line(lines[i], coordinates_path + "[" + std::to_string(i) + "]")});
        } else {
            fail(geometry_path + ".type", "geometry \"" + kind +
                                              "\" is not used; expected Polygon, MultiPolygon, "
                                              "LineString or MultiLineString");
        }
    }
};

}  // namespace

// Returns matches in file order after parse_shapes, and an empty list when there are none, which
// is not an error here. The pointers refer to elements of areas, so they hold only while this
// Shapes lives and that list is unchanged.
std::vector<const Area*> Shapes::areas_named(std::string_view name) const {
    std::vector<const Area*> found;
    for (const Area& a : areas)
        if (a.name == name) found.push_back(&a);
    return found;
}

// The same rules as areas_named apply: several chains may match, and the pointers go into chains.
std::vector<const Chain*> Shapes::chains_named(std::string_view name) const {
    std::vector<const Chain*> found;
    for (const Chain& c : chains)
        if (c.name == name) found.push_back(&c);
    return found;
}

Shapes parse_shapes(std::string_view text, const std::string& name) {
    json document;
    // Only the parse itself is guarded. The steps after it test a value's type before converting
    // it and report problems through Reader, with a path.
    try {
        document = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        throw InputError(name, std::string("not valid JSON: ") + e.what());
    }
    const Reader reader{name};
    if (!document.is_object()) reader.fail("(document)", "expected a GeoJSON FeatureCollection");
    const auto type = document.find("type");
    // A type that is not a string simply compares unequal, so it needs no check of its own.
    if (type == document.end() || *type != "FeatureCollection")
        reader.fail("type", "expected \"FeatureCollection\"");
    // A reference into document, which therefore has to stay alive and unchanged while the
    // features are read.
    const json& features =
        reader.array(reader.member(document, "(document)", "features"), "features",
                     "a list of features");
    Shapes shapes;
    // An empty list of features is accepted and gives an empty Shapes.
    for (size_t i = 0; i < features.size(); ++i)
        reader.feature(features[i], "features[" + std::to_string(i) + "]", shapes);
    return shapes;
}

// The text is a view of bytes, which outlives the call to parse_shapes. The display name becomes
// the name in its errors.
Shapes read_shapes(const std::filesystem::path& file) {
    const std::vector<uint8_t> bytes = read_file(file);
    return parse_shapes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        display_name(file));
}

}  // namespace scatter::io
