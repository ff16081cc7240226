// Reading and checking a pass file.
#include "pass_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "resources.h"

namespace scatter::bake {

using nlohmann::json;

// The lists a kind's steps can name, with the element type of each. The type is compared as text
// with the element name in a job's field description, so both must be spelled alike.
const ListInfo kCandidateLists[] = {
    {"positions", "Float3"},      {"rotations", "Quaternion"},  {"scales", "Float3"},
    {"normals", "Float3"},        {"distances", "float"},       {"marks", "uint8_t"},
    {"randomCursor", "int32_t"},  {"distanceFactors", "float"}, {"weightsA", "float"},
    {"weightsB", "float"},        {"layers", "uint8_t"},        {"flagsA", "uint8_t"},
    {"rejected", "uint8_t"},      {"placedFlags", "uint8_t"},   {"probabilities", "float"},
    {"scaleFactors", "float"},    {"instances", "InstanceRecord"},
};

// The match is exact, including case; an unknown name gives null, which the callers turn into an
// error.
const ListInfo* find_list(const std::string& name) {
    for (const ListInfo& l : kCandidateLists)
        if (name == l.name) return &l;
    return nullptr;
}

// The scene quantities an expression may name in any place. The parser accepts a name on the
// strength of this table alone; evaluate() still needs a value for it in the Quantities it is
// given.
const char* const kQuantities[] = {
    "extent",       "heightScale", "waterLevel", "roadWidth", "viewDistance",
    "fieldOfView",  "samples",     "grid",       "spacing",   "density",
};
const size_t kQuantityCount = std::size(kQuantities);

// Finds the name closest to a mistyped word, for error messages. The starting distance is one
// above the largest accepted one: a word of up to 11 letters allows 3 edits, one of 12 letters
// allows 4. With no name that close the result is empty.
std::string nearest(const std::string& word, const std::vector<std::string>& names) {
    std::string best;
    size_t bestDistance = std::max<size_t>(3, word.size() / 3) + 1;
    for (const std::string& n : names) {
        // Levenshtein over lower-cased letters: "maxslope" finds "maxSlope".
        std::vector<size_t> row(n.size() + 1);
        // Turning an empty prefix of the word into the first j letters of the name takes j
        // insertions.
        for (size_t j = 0; j <= n.size(); ++j) row[j] = j;
        for (size_t i = 1; i <= word.size(); ++i) {
            // One row serves for the whole table, so the cell up and to the left is kept aside
            // before it is overwritten.
            size_t diagonal = row[0];
            row[0] = i;
            for (size_t j = 1; j <= n.size(); ++j) {
                const size_t up = row[j];
                const bool same = std::tolower(word[i - 1]) == std::tolower(n[j - 1]);
                // Here row[j] still holds the value of the previous letter and row[j - 1] already
                // that of this one. The three choices are dropping a letter, adding one, and
                // keeping or replacing one. "spcing" against "spacing" ends at 1.
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
                diagonal = up;
            }
        }
        // The strict comparison lets the earlier name win a tie.
        if (row[n.size()] < bestDistance) bestDistance = row[n.size()], best = n;
    }
    return best;
}

// Returns an empty string when nothing is close, so callers append the result to a message without
// a test.
std::string suggestion(const std::string& word, const std::vector<std::string>& names) {
    const std::string n = nearest(word, names);
    return n.empty() ? std::string() : " (did you mean \"" + n + "\"?)";
}

namespace {

// Typed access to JSON values. Each accessor takes the value together with its path in the file,
// and the path serves only to tell the user where an error is. PassReader builds the structure of
// a pass on top of it.
class Reader {
public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    // Throws PassError in the form "file: path: what". The path is left out when it is empty, as
    // it is for the top-level object.
    [[noreturn]] void fail(const std::string& path, const std::string& what) const {
        throw PassError(file_ + ": " + (path.empty() ? std::string() : path + ": ") + what);
    }

    // Returns its argument so that a check and a binding fit in one line. The result refers to the
    // caller's value and lives no longer than that.
    const json& object(const json& j, const std::string& path) const {
        if (!j.is_object()) fail(path, std::string("expected an object, found ") + j.type_name());
        return j;
    }
    // Refuses keys that are not listed, so a misspelled optional key is an error and not a
    // silently used default. Call it on an object: a JSON iterator has no key for other types.
    void only(const json& j, const std::string& path, const std::vector<std::string>& keys) const {
        for (auto it = j.begin(); it != j.end(); ++it)
            if (std::find(keys.begin(), keys.end(), it.key()) == keys.end())
                fail(join(path, it.key()), "unknown key" + suggestion(it.key(), keys));
    }
    // At the top level the path is empty and the key stands alone, "kinds" and not ".kinds".
    static std::string join(const std::string& path, const std::string& key) {
        return path.empty() ? key : path + "." + key;
    }
    static std::string at(const std::string& path, size_t k) {
        return path + "[" + std::to_string(k) + "]";
    }

    bool boolean(const json& j, const std::string& path) const {
        if (!j.is_boolean()) fail(path, std::string("expected true or false, found ") + j.type_name());
        return j.get<bool>();
    }
    float number(const json& j, const std::string& path) const {
        if (!j.is_number()) fail(path, std::string("expected a number, found ") + j.type_name());
        const double v = j.get<double>();
        // The limit lies a little under the largest float, about 3.4e38, so the narrowing below
        // cannot overflow.
        if (!std::isfinite(v) || std::fabs(v) > 3.0e38) fail(path, "not a finite float");
        return float(v);
    }
    // The bounds are inclusive and must themselves fit an int32_t, which makes the final cast
    // exact. A number written as 3.0 is refused, because the JSON library stores it as a
    // floating-point value.
    int32_t integer(const json& j, const std::string& path, int64_t lo, int64_t hi) const {
        if (!j.is_number_integer())
            fail(path, std::string("expected an integer, found ") + j.type_name());
        const int64_t v = j.get<int64_t>();
        if (v < lo || v > hi)
            fail(path, "expected an integer in [" + std::to_string(lo) + ", " + std::to_string(hi) +
                           "], found " + std::to_string(v));
        return int32_t(v);
    }

    // A number, a boolean (1 or 0) or arithmetic over the scene's quantities.
    Expr expr(const json& j, const std::string& path, const std::set<std::string>& extra = {}) const {
        // The result is postfix code that evaluate() runs on a stack: "2*(extent+1)" becomes 2,
        // extent, 1, add, mul. A plain number or boolean becomes one number code. The source text
        // is kept in e.text.
        Expr e;
        if (j.is_boolean()) {
            e.code.push_back({Expr::Op::number, j.get<bool>() ? 1.0f : 0.0f, {}});
            e.text = j.get<bool>() ? "true" : "false";
            return e;
        }
        if (j.is_number()) {
            e.code.push_back({Expr::Op::number, number(j, path), {}});
            e.text = j.dump();
            return e;
        }
        if (!j.is_string())
            fail(path, std::string("expected a number or an expression over the scene's "
                                   "quantities, found ") + j.type_name());
        e.text = j.get<std::string>();
        // Caught before parsing, since the grammar has no "@" and its own message would not tell
        // that a resource was given.
        if (!e.text.empty() && e.text[0] == '@')
            fail(path, "a resource (\"" + e.text + "\") where a number is expected");
        // The parser holds references to e and to e.text, so it appends straight into the result
        // and must not outlive this call.
        Parser p{*this, path, e.text, 0, e, extra, 0};
        p.sum();
        p.space();
        // sum() returns at the first character it cannot use. For "2 3" that is the 3, which would
        // otherwise be dropped.
        if (p.pos != e.text.size())
            fail(path, "unexpected \"" + e.text.substr(p.pos) + "\" in \"" + e.text + "\"");
        return e;
    }

    // Replaces an entry of the same name, so callers that must refuse duplicates test for them
    // first. The density map relies on the replacement when a mask file takes its place.
    void add_resource(std::map<std::string, Resource>& resources, const std::string& name,
                      ResourceKind kind) const {
        resources[name] = Resource{kind, name, {}};
    }

    std::string file_;
    std::set<std::string> maps_;  // map resources, whose width and height are quantities

private:
    // A recursive descent parser: sum() calls product(), product() calls unary(), and unary()
    // calls sum() again inside parentheses. Each of them appends its postfix code to e and leaves
    // pos at the first character it did not use.
    struct Parser {
        const Reader& r;
        const std::string& path;
        const std::string& s;
        size_t pos;
        Expr& e;
        const std::set<std::string>& extra;
        int depth = 0;

        void space() {
            while (pos < s.size() && s[pos] == ' ') ++pos;
        }
        void sum() {
            product();
            for (;;) {
                space();
                if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
                    const char c = s[pos++];
                    product();
                    // The operator follows both operands, and the loop makes it left-associative:
                    // "10-4-3" becomes 10, 4, sub, 3, sub, which is 3 and not 9.
                    e.code.push_back({c == '+' ? Expr::Op::add : Expr::Op::sub, 0, {}});
                } else {
                    return;
                }
            }
        }
        // Multiplication binds tighter because sum() asks for a whole product as each operand:
        // "2+3*4" becomes 2, 3, 4, mul, add, which is 14.
        void product() {
            unary();
            for (;;) {
                space();
                if (pos < s.size() && (s[pos] == '*' || s[pos] == '/')) {
                    const char c = s[pos++];
                    unary();
                    e.code.push_back({c == '*' ? Expr::Op::mul : Expr::Op::div, 0, {}});
                } else {
                    return;
                }
            }
        }
        void unary() {
            space();
            // Deep nesting is refused before it could exhaust the stack (or the evaluator's).
            if (++depth > 16) r.fail(path, "expression nested too deeply: \"" + s + "\"");
            // Takes the level back on every way out, including the early returns below. Without it
            // a long flat sum would add up to the limit; with it only nesting counts, so 15
            // opening parentheses before a number pass and 16 fail.
            struct Leave {
                int& d;
                ~Leave() { --d; }
            } leave{depth};
            if (pos < s.size() && s[pos] == '-') {
                ++pos;
                // Calling unary() and not product() makes the sign bind tighter than "*", and it
                // also allows "--2" and "-(a+b)".
                unary();
                e.code.push_back({Expr::Op::neg, 0, {}});
                return;
            }
            if (pos < s.size() && s[pos] == '(') {
                ++pos;
                // Parentheses leave no code of their own; the grouping shows in the order of the
                // operators.
                sum();
                space();
                if (pos >= s.size() || s[pos] != ')')
                    r.fail(path, "missing \")\" in \"" + s + "\"");
                ++pos;
                return;
            }
            if (pos < s.size() && (std::isdigit((unsigned char)s[pos]) || s[pos] == '.')) {
                // strtof: the float nearest the decimal, as a C++ float literal has it.
                const char* begin = s.c_str() + pos;
                char* end = nullptr;
                const float v = std::strtof(begin, &end);
                // A lone "." converts to nothing and leaves end at begin, and "1e99" becomes
                // infinity as a float. Both are refused.
                if (end == begin || !std::isfinite(v)) r.fail(path, "bad number in \"" + s + "\"");
                pos += size_t(end - begin);
                e.code.push_back({Expr::Op::number, v, {}});
                return;
            }
            const size_t start = pos;
            // Dots belong to a name, so that "density.width" and "each.radius" are read as one
            // word.
            while (pos < s.size() && (std::isalnum((unsigned char)s[pos]) || s[pos] == '.' ||
                                      s[pos] == '_'))
                ++pos;
            if (start == pos)
                r.fail(path, "expected a number or a scene quantity in \"" + s + "\"");
            const std::string name = s.substr(start, pos - start);
            // The names allowed at this place: the fixed quantities, the size of each map known so
            // far, and the extras of a step with "forEach". Testing them while parsing reports a
            // misspelled name with its path before anything is evaluated.
            std::vector<std::string> known(kQuantities, kQuantities + kQuantityCount);
            for (const std::string& m : r.maps_) {
                known.push_back(m + ".width");
                known.push_back(m + ".height");
            }
            known.insert(known.end(), extra.begin(), extra.end());
            if (std::find(known.begin(), known.end(), name) == known.end())
                r.fail(path, "unknown scene quantity \"" + name + "\"" + suggestion(name, known));
            e.code.push_back({Expr::Op::name, 0, name});
        }
    };
};

// The scalar leaves of a value of type `type` (an element of `field`) from offset `base`.
void leaves_of(const fields::Field& f, uint32_t base, std::vector<std::pair<uint32_t, fields::Scalar>>& out,
               std::vector<std::string>* names, const std::string& prefix) {
    // f.size covers all elements of an array field, so a field of 12 bytes with a count of 3 steps
    // by 4.
    const uint32_t elementSize = f.size / f.count;
    for (uint32_t k = 0; k < f.count; ++k) {
        const uint32_t at = base + f.offset + k * elementSize;
        const std::string name = f.count > 1 ? prefix + f.name + "[" + std::to_string(k) + "]"
                                             : prefix + f.name;
        if (f.scalar != fields::Scalar::none) {
            // The offsets and the names are added together, so entry k of one list belongs to
            // entry k of the other. read_value depends on that.
            out.push_back({at, f.scalar});
            if (names) names->push_back(name);
        } else {
            const fields::Type& t = fields::kTypes[f.type];
            // Offsets in a nested type count from its own start, so this element's offset becomes
            // the base for its fields.
            for (uint32_t i = 0; i < t.fieldCount; ++i)
                leaves_of(t.fields[i], at, out, names, name + ".");
        }
    }
}

// The two kinds of resource that can fill an array of EdgeSegment.
bool is_shape(const Resource& r) {
    return r.kind == ResourceKind::polygon || r.kind == ResourceKind::segments;
}

// Fills pass_ from the JSON in one go. The scene comes first, since it sets up the resource table
// and the map names that the expressions and steps after it are checked against.
class PassReader : public Reader {
public:
    using Reader::Reader;

    Pass read(const json& top) {
        object(top, "");
        only(top, "", {"scene", "kinds", "chunks", "world", "bands", "note"});
        if (!top.contains("kinds")) fail("kinds", "missing: the object kinds to scatter");
        pass_.file = file_;
        // Must stay ahead of the expressions below: a name such as "density.width" is accepted
        // only after read_scene has filled maps_. A file with no "scene" is read like one with an
        // empty object.
        read_scene(top.contains("scene") ? top["scene"] : json::object());
        if (top.contains("chunks")) {
            const json& c = top["chunks"];
            // A boolean switches chunks on or off. An object sets treeTop and leaves the switch at
            // its default.
            if (c.is_boolean()) {
                pass_.chunks = c.get<bool>();
            } else {
                object(c, "chunks");
                only(c, "chunks", {"treeTop"});
                pass_.chunkTreeTop = expr(c.value("treeTop", json(24)), "chunks.treeTop");
            }
        }
        // Still empty when "chunks" is missing or a boolean, so the default of 24 is set here too.
        if (pass_.chunkTreeTop.code.empty()) pass_.chunkTreeTop = expr(json(24), "chunks.treeTop");
        if (top.contains("world")) {
            const json& w = object(top["world"], "world");
            only(w, "world", {"terrainTiles", "note"});
            if (w.contains("terrainTiles")) {
                const json& t = w["terrainTiles"];
                // The order of the tests matters: the size comes before the elements are touched,
                // and the integer tests come before get<int64_t>().
                if (!t.is_array() || t.size() != 2 || !t[0].is_number_integer() ||
                    !t[1].is_number_integer() || t[0].get<int64_t>() < 1 ||
                    t[1].get<int64_t>() < 1 || t[0].get<int64_t>() > 1024 ||
                    t[1].get<int64_t>() > 1024)
                    fail("world.terrainTiles", "expected [nx, nz], whole numbers from 1 to 1024");
                pass_.terrainTiles[0] = t[0].get<int32_t>();
                pass_.terrainTiles[1] = t[1].get<int32_t>();
            }
        }
        if (top.contains("bands")) {
            const json& b = object(top["bands"], "bands");
            only(b, "bands", {"points", "note"});
            if (b.contains("points")) {
                const json& n = b["points"];
                // The upper bound is the largest int32_t, so the cast below keeps the value.
                if (!n.is_number_integer() || n.get<int64_t>() < 1 || n.get<int64_t>() > 2147483647)
                    fail("bands.points", "expected a whole number of grid points from 1 to 2147483647");
                pass_.bandPoints = n.get<int32_t>();
            }
        }
        const json& kinds = top["kinds"];
        if (!kinds.is_array() || kinds.empty()) fail("kinds", "expected a list of object kinds");
        std::set<std::string> names;
        for (size_t k = 0; k < kinds.size(); ++k) {
            pass_.kinds.push_back(read_kind(kinds[k], at("kinds", k), k));
            // insert() reports false for a name already in the set, and the message points at the
            // later of the two kinds.
            if (!names.insert(pass_.kinds.back().name).second)
                fail(at("kinds", k) + ".name", "a second kind named \"" + pass_.kinds.back().name + "\"");
        }
        // Moves the result out of the member, so a reader serves for one pass.
        return std::move(pass_);
    }

private:
    void read_scene(const json& j) {
        object(j, "scene");
        // The scene's own keys are read by the scene reader; the resources here.
        json sceneOnly = j;
        // Works on a copy because the complete object is needed again below for the resources and
        // the water level. What remains is also stored as sceneText.
        sceneOnly.erase("resources");
        sceneOnly.erase("note");
        sceneOnly.erase("waterLevel");  // a file terrain's: read with the file resources
        try {
            pass_.sceneText = sceneOnly.dump();
            pass_.scene = pass::parse_scene(pass_.sceneText, file_ + ": scene");
        } catch (const pass::SceneError& e) {
            // Passed on as a PassError with its text unchanged, so a bad scene arrives as the same
            // type as the other errors of a pass file.
            throw PassError(e.what());
        }
        // What every scene has: the generated or described terrain and its shapes.
        add_resource(pass_.resources, "terrain", ResourceKind::terrain);
        // The built-in names are entered before those from the file, so the duplicate test in the
        // loop covers them as well.
        add_resource(pass_.resources, "lake", ResourceKind::polygon);
        add_resource(pass_.resources, "field", ResourceKind::polygon);
        add_resource(pass_.resources, "road", ResourceKind::segments);
        add_resource(pass_.resources, "density", ResourceKind::map);
        add_resource(pass_.resources, "obstacles", ResourceKind::mesh);
        maps_.insert("density");
        auto files = std::make_shared<FileResources>();
        if (j.contains("waterLevel")) files->waterLevel = number(j["waterLevel"], "scene.waterLevel");
        // r is a copy of the object, and the references taken in the loop point into it.
        const json r = j.contains("resources") ? object(j["resources"], "scene.resources") : json::object();
        for (auto it = r.begin(); it != r.end(); ++it) {
            const std::string path = "scene.resources." + it.key();
            object(it.value(), path);
            const json& d = it.value();
            // The one built-in name a file may take over: a "density" of type "mask" replaces the
            // scene's own map. With any other type the name counts as a duplicate.
            const bool densityFile = it.key() == "density" && d.value("type", json()) == "mask";
            if (pass_.resources.count(it.key()) && !densityFile)
                fail(path, "the scene already has a resource \"" + it.key() + "\"");
            // Files (heightmap tiles, masks, shape collections, meshes): resources.cpp.
            static const std::vector<std::string> kinds = {"polygon", "segments", "heightmap",
                                                           "mask", "shapes", "mesh"};
            if (!d.contains("type") || !d["type"].is_string())
                fail(path + ".type", "expected one of polygon, segments, heightmap, mask, shapes, mesh");
            const std::string type = d["type"].get<std::string>();
            if (type == "polygon" || type == "segments") {
                only(d, path, {"type", "points"});
                Resource res{type == "polygon" ? ResourceKind::polygon : ResourceKind::segments,
                             it.key(), {}};
                if (!d.contains("points") || !d["points"].is_array())
                    fail(path + ".points", "expected a list of [x, z] points");
                const json& p = d["points"];
                // A polygon needs three corners to enclose an area; a chain of segments needs two
                // points for its first segment.
                const size_t least = type == "polygon" ? 3 : 2;
                if (p.size() < least)
                    fail(path + ".points", "needs at least " + std::to_string(least) + " points");
                for (size_t k = 0; k < p.size(); ++k) {
                    if (!p[k].is_array() || p[k].size() != 2)
                        fail(at(path + ".points", k), "expected [x, z]");
                    res.points.push_back({number(p[k][0], at(path + ".points", k) + "[0]"),
                                          number(p[k][1], at(path + ".points", k) + "[1]")});
                }
                pass_.resources[it.key()] = res;
            } else if (std::find(kinds.begin(), kinds.end(), type) != kinds.end()) {
                // Resources read from files go through `files`, which is applied once, after the
                // loop.
                read_file_resource(d, it.key(), path, file_, *files);
            } else {
                fail(path + ".type", "unknown resource type \"" + type + "\"" + suggestion(type, kinds));
            }
        }
        // Comes before the masks and shapes are entered, so the two loops below see `files` as
        // this call leaves it.
        apply_file_resources(*files, pass_.scene, j, file_);
        // Each mask becomes a map that steps can refer to, and its width and height become names
        // usable in expressions.
        for (const FileMask& m : files->masks) {
            add_resource(pass_.resources, m.name, ResourceKind::map);
            maps_.insert(m.name);
        }
        for (const FileShape& sh : files->shapes) {
            // These three are in the table already as built-in shapes. Their entries stay as they
            // are, without points, and do not count as duplicates.
            if (sh.name == "lake" || sh.name == "field" || sh.name == "road") continue;
            if (pass_.resources.count(sh.name))
                fail("scene.resources", "a shape named \"" + sh.name + "\": the scene already has a "
                                        "resource of that name");
            // An area shape becomes a polygon, any other a chain of segments. The points are
            // copied into the table.
            pass_.resources[sh.name] = Resource{
                sh.area ? ResourceKind::polygon : ResourceKind::segments, sh.name, sh.points};
        }
        // Done last, because `files` is empty after the move.
        pass_.files = std::move(files);
    }

    // Looks up a reference of the form "@name". The first character is dropped without a test, so
    // callers make sure it is "@". The returned reference points into pass_.resources, which does
    // not change while the kinds are read.
    const Resource& resource(const std::string& ref, const std::string& path) const {
        const std::string name = ref.substr(1);
        const auto it = pass_.resources.find(name);
        if (it == pass_.resources.end()) {
            std::vector<std::string> names;
            for (const auto& [n, r] : pass_.resources) names.push_back(n);
            fail(path, "unknown resource \"" + ref + "\"" + suggestion(name, names));
        }
        return it->second;
    }

    Kind read_kind(const json& j, const std::string& path, size_t index) {
        object(j, path);
        only(j, path, {"name", "layer", "source", "steps", "output", "note"});
        Kind k;
        k.path = path;
        if (!j.contains("name") || !j["name"].is_string() || j["name"].get<std::string>().empty())
            fail(path + ".name", "expected the kind's name");
        k.name = j["name"].get<std::string>();
        // Without a "layer" the kind's position in the list is used, so the third kind gets layer
        // 2.
        k.layer = uint8_t(j.contains("layer") ? integer(j["layer"], path + ".layer", 0, 255) : int32_t(index));
        if (!j.contains("source"))
            fail(path + ".source", "missing: where the candidates come from (\"grid\", then "
                                   "\"place\": \"terrain\" or {\"rays\": \"@mesh\"})");
        read_source(j["source"], path + ".source", k);
        if (j.contains("steps")) {
            const json& s = j["steps"];
            if (!s.is_array()) fail(path + ".steps", "expected a list of steps");
            // The false marks these as steps on candidates; read_source passes true for steps on
            // grid points. read_step refuses a job that stands in the wrong list.
            for (size_t i = 0; i < s.size(); ++i)
                k.steps.push_back(read_step(s[i], at(path + ".steps", i), false));
        }
        if (!j.contains("output")) fail(path + ".output", "missing: the kind's instance output");
        read_output(j["output"], path + ".output", k.output);
        return k;
    }

    void read_source(const json& j, const std::string& path, Kind& k) {
        object(j, path);
        only(j, path, {"grid", "points", "place"});
        if (!j.contains("grid")) fail(path + ".grid", "missing: the grid of candidate points");
        const json& g = object(j["grid"], path + ".grid");
        const std::string gp = path + ".grid";
        only(g, gp, {"cellSize", "pointWeight", "jitter", "push", "margin", "cursorBase",
                     "cursorOffset", "cursorRowStride"});
        if (!g.contains("cellSize")) fail(gp + ".cellSize", "missing: the grid's cell size");
        // A plain number and not an expression, so its sign can be tested here, before any
        // quantities are known.
        k.grid.cellSize = number(g["cellSize"], gp + ".cellSize");
        if (!(k.grid.cellSize > 0)) fail(gp + ".cellSize", "must be positive");
        k.grid.pointWeight = expr(g.value("pointWeight", json(1)), gp + ".pointWeight");
        if (g.contains("jitter")) k.grid.jitter = boolean(g["jitter"], gp + ".jitter");
        if (g.contains("push")) {
            // Accepts a switch or an amount: "push": true turns it on with the default fraction,
            // while "push": 0.3 turns it on and sets the fraction to 0.3.
            if (g["push"].is_boolean()) {
                k.grid.push = g["push"].get<bool>();
            } else {
                k.grid.push = true;
                k.grid.pushFraction = number(g["push"], gp + ".push");
            }
        }
        k.grid.margin = expr(g.value("margin", json(4)), gp + ".margin");
        if (g.contains("cursorBase"))
            k.grid.cursorBase = integer(g["cursorBase"], gp + ".cursorBase", 0, 1 << 30);
        if (g.contains("cursorOffset"))
            k.grid.cursorOffset = integer(g["cursorOffset"], gp + ".cursorOffset", 0, 1 << 30);
        if (g.contains("cursorRowStride"))
            k.grid.cursorRowStride = integer(g["cursorRowStride"], gp + ".cursorRowStride", 0, 1 << 30);
        if (j.contains("points")) {
            const json& s = j["points"];
            if (!s.is_array()) fail(path + ".points", "expected a list of steps on the grid points");
            // Grid steps run through the same reader as candidate steps, with onPoints set, which
            // rules out fill and max and requires a job with a WeightedPoint field.
            for (size_t i = 0; i < s.size(); ++i)
                k.pointSteps.push_back(read_step(s[i], at(path + ".points", i), true));
        }
        if (!j.contains("place"))
            fail(path + ".place", "missing: \"terrain\" or {\"rays\": \"@mesh\", \"bounds\": [...]}");
        const json& p = j["place"];
        if (p.is_string() && p.get<std::string>() == "terrain") {
            k.place = Kind::Place::terrain;
        } else if (p.is_object()) {
            only(p, path + ".place", {"rays", "bounds"});
            k.place = Kind::Place::rays;
            if (!p.contains("rays") || !p["rays"].is_string())
                fail(path + ".place.rays", "expected a mesh resource (\"@obstacles\")");
            const std::string ref = p["rays"].get<std::string>();
            if (ref.empty() || ref[0] != '@') fail(path + ".place.rays", "expected \"@\" and a mesh resource");
            if (resource(ref, path + ".place.rays").kind != ResourceKind::mesh)
                fail(path + ".place.rays", "\"" + ref + "\" is not a mesh");
            // Stored without the "@", which is the form of the keys in the resource table.
            k.raysOnto = ref.substr(1);
            // By default the rays cover the square from the origin to the scene's extent. The
            // strings are parsed like any expression, so a file may write "extent/2" here.
            const json b = p.value("bounds", json::array({0, 0, "extent", "extent"}));
            if (!b.is_array() || b.size() != 4)
                fail(path + ".place.bounds", "expected [minX, minZ, width, depth]");
            for (size_t i = 0; i < 4; ++i) k.raysBounds[i] = expr(b[i], at(path + ".place.bounds", i));
        } else {
            fail(path + ".place", "expected \"terrain\" or {\"rays\": \"@mesh\"}");
        }
    }

    Step read_step(const json& j, const std::string& path, bool onPoints) {
        object(j, path);
        Step s;
        s.path = path;
        // A fill or a max works on a list directly and names no job, so it is read completely
        // here. If a step has both keys, fill is chosen and only() then refuses "max" as unknown.
        if (j.contains("fill") || j.contains("max")) {
            if (onPoints) fail(path, "fill and max work on candidate lists, not on grid points");
            const bool fill = j.contains("fill");
            s.kind = fill ? Step::Kind::fill : Step::Kind::max;
            only(j, path, fill ? std::vector<std::string>{"fill", "value", "note"}
                               : std::vector<std::string>{"max", "with", "note"});
            // Both work on lists of float, so naming a list such as "marks", which holds uint8_t,
            // is an error.
            s.list = list_name(j[fill ? "fill" : "max"], path + (fill ? ".fill" : ".max"), "float");
            if (fill) {
                if (!j.contains("value")) fail(path + ".value", "missing: the value to fill with");
                s.value = expr(j["value"], path + ".value");
            } else {
                if (!j.contains("with")) fail(path + ".with", "missing: the list to compare with");
                s.with = list_name(j["with"], path + ".with", "float");
            }
            return s;
        }
        if (!j.contains("job") || !j["job"].is_string())
            fail(path + ".job", "expected a job name (or a \"fill\" or \"max\" step)");
        const std::string job = j["job"].get<std::string>();
        s.job = fields::find_job(job);
        if (s.job == nullptr) {
            std::vector<std::string> names;
            for (size_t i = 0; i < fields::kJobCount; ++i) names.push_back(fields::kJobs[i].name);
            fail(path + ".job", "unknown job \"" + job + "\"" + suggestion(job, names));
        }
        // A step is run over a range of elements, which is possible only for a job exported as
        // parallel.
        if (s.job->kind != ExportKind::parallel)
            fail(path + ".job", job + " is not a per-candidate job (it is not run over a range)");
        // The record describes the job's fields; the keys of the step and their values are checked
        // against it.
        const fields::Type& record = fields::kTypes[s.job->record];
        std::set<std::string> extra;
        // Read before the fields, because it decides whether "@each" and the each.* names are
        // allowed in them. Its position in the JSON does not matter.
        if (j.contains("forEach")) {
            if (!j["forEach"].is_string() || j["forEach"].get<std::string>().rfind("@", 0) != 0)
                fail(path + ".forEach", "expected \"@road\" or \"@obstacles\"");
            const std::string ref = j["forEach"].get<std::string>();
            const Resource& r = resource(ref, path + ".forEach");
            if (r.kind != ResourceKind::segments && r.kind != ResourceKind::mesh)
                fail(path + ".forEach", "\"" + ref + "\" has no elements to run over (a chain of segments or the obstacles)");
            s.forEach = r.name;
            // For a mesh the current element is reached through these names in expressions. For
            // segments it is given whole, as "@each" in a field.
            if (r.kind == ResourceKind::mesh)
                extra = {"each.x", "each.z", "each.width", "each.depth", "each.height", "each.radius"};
        }
        bool hasPoints = false;
        // A job with any field of WeightedPoint counts as a job on grid points. The two tests
        // below use this to keep such jobs in source.points and all others in the kind's steps.
        for (uint32_t i = 0; i < record.fieldCount; ++i)
            hasPoints = hasPoints || std::string(record.fields[i].element) == "WeightedPoint";
        if (onPoints && !hasPoints)
            fail(path + ".job", job + " does not work on grid points; put it in the kind's steps");
        if (!onPoints && hasPoints)
            fail(path + ".job", job + " works on grid points; put it in source.points");
        for (auto it = j.begin(); it != j.end(); ++it) {
            const std::string key = it.key();
            if (key == "job" || key == "note" || key == "forEach") continue;
            const std::string fp = path + "." + key;
            const fields::Field* f = fields::find_field(record, key);
            if (f == nullptr) {
                std::vector<std::string> names;
                for (uint32_t i = 0; i < record.fieldCount; ++i) names.push_back(record.fields[i].name);
                fail(fp, "unknown field of " + std::string(record.name) + suggestion(key, names));
            }
            // The step is passed along with its forEach already set, which the check of "@each"
            // needs.
            s.values.push_back(read_value(it.value(), fp, *f, s, extra));
        }
        // Every list the job reads must be there: the kind's lists bind by name.
        for (uint32_t i = 0; i < record.fieldCount; ++i) {
            // A list field left out of the step is bound to the candidate list of its own name, so
            // that list must exist with the same element type. Lists of WeightedPoint are skipped,
            // since no candidate list holds them, and lists given in the step were checked by
            // read_value.
            const fields::Field& f = record.fields[i];
            if (f.shape != fields::Shape::list || std::string(f.element) == "WeightedPoint") continue;
            if (j.contains(f.name)) continue;
            const ListInfo* l = find_list(f.name);
            if (l == nullptr || std::string(l->element) != f.element)
                fail(path + "." + f.name, std::string("a list of ") + f.element +
                                              " that names no candidate list: give one by name");
        }
        return s;
    }

    // Checks that a JSON string names a candidate list whose element type is the one needed, and
    // returns the name. All names are collected first, for the suggestion.
    std::string list_name(const json& j, const std::string& path, const std::string& element) const {
        std::vector<std::string> names;
        for (const ListInfo& l : kCandidateLists) names.push_back(l.name);
        if (!j.is_string()) fail(path, "expected the name of a candidate list");
        const std::string name = j.get<std::string>();
        const ListInfo* l = find_list(name);
        if (l == nullptr) fail(path, "unknown candidate list \"" + name + "\"" + suggestion(name, names));
        if (element != l->element)
            fail(path, "the list \"" + name + "\" holds " + l->element + ", the field needs " + element);
        return name;
    }

    // The field's shape decides what is accepted: a list takes a name, a pointer takes nothing, a
    // view takes a resource or a curve, and the rest is a value made of numbers.
    FieldValue read_value(const json& j, const std::string& path, const fields::Field& f,
                          const Step& step, const std::set<std::string>& extra) {
        FieldValue v;
        // Points at the field's description and does not own it.
        v.field = &f;
        v.path = path;
        const std::string element = f.element;
        const bool isRef = j.is_string() && j.get<std::string>().rfind("@", 0) == 0;
        if (f.shape == fields::Shape::list) {
            if (isRef) fail(path, "a list field takes a candidate list by name, not a resource");
            v.kind = FieldValue::Kind::list;
            v.name = list_name(j, path, element);
            return v;
        }
        if (f.shape == fields::Shape::pointer) fail(path, "a pointer field cannot be set");
        if (f.shape == fields::Shape::view) {
            if (isRef) {
                v.kind = FieldValue::Kind::resource;
                const Resource& r = resource(j.get<std::string>(), path);
                v.name = r.name;
                // What a resource gives by the field's element type.
                const bool fits =
                    (element == "float" && (r.kind == ResourceKind::terrain || r.kind == ResourceKind::polygon)) ||
                    (element == "Float2" && r.kind == ResourceKind::polygon) ||
                    (element == "EdgeSegment" && is_shape(r)) ||
                    (element == "MapPixel" && (r.kind == ResourceKind::map || r.kind == ResourceKind::polygon)) ||
                    (element == "TerrainSample" && r.kind == ResourceKind::terrain) ||
                    ((element == "HierarchyNode" || element == "HierarchyTriangle") && r.kind == ResourceKind::mesh);
                // Any pair not listed above is refused. "@road" for a field of MapPixel fails, for
                // example, because maps and polygons give pixels and segments do not.
                if (!fits)
                    fail(path, "\"@" + r.name + "\" gives no array of " + element);
                return v;
            }
            if (element == "float" && j.is_array()) {
                v.kind = FieldValue::Kind::curve;
                // Each sample may be an expression of its own. The extras are not passed on, so
                // the each.* names cannot be used inside a curve.
                for (size_t k = 0; k < j.size(); ++k) v.curve.push_back(expr(j[k], at(path, k)));
                return v;
            }
            if (element == "float")
                fail(path, "expected a curve (a list of samples) or a resource (\"@terrain\")");
            fail(path, "expected a resource (\"@name\") giving an array of " + element);
        }
        // A value field.
        if (isRef) {
            const std::string ref = j.get<std::string>();
            if (ref == "@each") {
                // The empty test comes first, so at() is asked only for a name that read_step has
                // already found in the table.
                if (step.forEach.empty() || element != "EdgeSegment" ||
                    pass_.resources.at(step.forEach).kind != ResourceKind::segments)
                    fail(path, "\"@each\" stands for a segment in a step with \"forEach\" over segments");
                v.kind = FieldValue::Kind::each;
                return v;
            }
            const Resource& r = resource(ref, path);
            // A reference to a whole chain where one segment is needed gets its own message, which
            // shows how to write the loop.
            if (element == "EdgeSegment" && r.kind == ResourceKind::segments)
                fail(path, "one segment: run the step over them with \"forEach\": \"" + ref +
                               "\" and give \"@each\"");
            fail(path, "\"" + ref + "\" gives no single " + element);
        }
        // A rectangle may be given as the surroundings of a polygon plus a margin. Here just the
        // name and the margin are stored. A GroundRect in another form goes on to the general case
        // below.
        if (element == "GroundRect" && j.is_object() && j.contains("around")) {
            only(j, path, {"around", "margin"});
            if (!j["around"].is_string() || j["around"].get<std::string>().rfind("@", 0) != 0)
                fail(path + ".around", "expected a shape resource (\"@field\")");
            const Resource& r = resource(j["around"].get<std::string>(), path + ".around");
            if (r.kind != ResourceKind::polygon)
                fail(path + ".around", "\"@" + r.name + "\" is not a polygon");
            v.kind = FieldValue::Kind::around;
            v.name = r.name;
            v.margin = expr(j.value("margin", json(0)), path + ".margin", extra);
            return v;
        }
        std::vector<std::pair<uint32_t, fields::Scalar>> leaves;
        std::vector<std::string> names;
        fields::Field top = f;
        // Makes the leaf offsets count from the start of the field; f.offset is added back when
        // the Leaf is built. Leaving it in place here would count it twice.
        top.offset = 0;
        leaves_of(top, 0, leaves, &names, "");
        std::vector<const json*> given;
        std::vector<std::string> paths;
        if (j.is_array() && leaves.size() == 1) {
            fail(path, std::string("expected a number (") + element + "), found array");
        } else if (j.is_array()) {
            // An array is flat and follows the order of the leaves, across nested types and array
            // elements alike. A field of two elements with three numbers each takes six.
            if (j.size() != leaves.size())
                fail(path, "expected " + std::to_string(leaves.size()) + " numbers (" + element +
                               (f.count > 1 ? "[" + std::to_string(f.count) + "]" : "") +
                               "), found " + std::to_string(j.size()));
            for (size_t k = 0; k < j.size(); ++k) given.push_back(&j[k]), paths.push_back(at(path, k));
        } else if (j.is_object() && f.count == 1 && f.type >= 0) {
            // By the struct's field names; leaves not given are 0.
            std::vector<std::string> local;
            // Drops the field's own name from each leaf: "rect.minX" becomes "minX". For deeper
            // nesting the rest stays dotted, and the JSON key is written that way too.
            for (const std::string& n : names) local.push_back(n.substr(n.find('.') + 1));
            for (auto it = j.begin(); it != j.end(); ++it)
                if (std::find(local.begin(), local.end(), it.key()) == local.end())
                    fail(path + "." + it.key(), "unknown field of " + element + suggestion(it.key(), local));
            for (size_t k = 0; k < leaves.size(); ++k) {
                const auto it = j.find(local[k]);
                // A null pointer marks a leaf that was not given. It keeps the positions in step
                // with `leaves` and is skipped below.
                given.push_back(it == j.end() ? nullptr : &*it);
                paths.push_back(path + "." + local[k]);
            }
        } else {
            if (leaves.size() == 1 && !j.is_number() && !j.is_string() && !j.is_boolean())
                fail(path, std::string("expected a number (") + element + "), found " + j.type_name());
            // One number for a field of several leaves is refused; it is not spread over them.
            if (leaves.size() != 1)
                fail(path, std::string("expected ") + std::to_string(leaves.size()) +
                               " numbers for " + element + ", found " + j.type_name());
            given.push_back(&j);
            paths.push_back(path);
        }
        for (size_t k = 0; k < leaves.size(); ++k) {
            if (given[k] == nullptr) continue;
            Leaf leaf{f.offset + leaves[k].first, leaves[k].second, expr(*given[k], paths[k], extra)};
            // Integer fields are tested now if the value is a constant, so 2.5 is an error with
            // its path. An expression over scene quantities has no value yet and passes here.
            if (leaf.scalar != fields::Scalar::f32 && leaf.value.constant()) {
                const float c = leaf.value.code[0].value;
                if (c != std::floor(c)) fail(paths[k], "expected an integer for " + element + " " + f.name);
                // The value is still a float here, so -1 and 256 are caught before anything is
                // stored in a byte.
                if (leaf.scalar == fields::Scalar::u8 && (c < 0 || c > 255))
                    fail(paths[k], "expected 0 .. 255 (a byte)");
            }
            v.leaves.push_back(std::move(leaf));
        }
        return v;
    }

    void read_output(const json& j, const std::string& path, Output& o) {
        object(j, path);
        only(j, path, {"lodDistances", "maxDistance", "fadeWidth", "crossFade", "bounds", "shadows",
                       "showRejected", "billboards", "streaming", "asset", "standIn"});
        // read_asset gets the whole output object, while the key itself is allowed by the list
        // above.
        if (j.contains("asset")) o.asset = read_asset(j, path, file_);
        if (j.contains("standIn")) {
            const json& s = j["standIn"];
            if (!s.is_string() || (s != "cone" && s != "box"))
                fail(path + ".standIn", "expected \"cone\" or \"box\"");
            // The test above leaves two possible values, so one boolean is enough.
            o.boxStandIn = s == "box";
        }
        if (!j.contains("lodDistances") || !j["lodDistances"].is_array() || j["lodDistances"].size() != 3)
            fail(path + ".lodDistances", "expected the three distances where levels 1, 2 and 3 begin");
        for (size_t k = 0; k < 3; ++k)
            o.lodDistances[k] = expr(j["lodDistances"][k], at(path + ".lodDistances", k));
        if (!j.contains("maxDistance")) fail(path + ".maxDistance", "missing: the cull distance");
        o.maxDistance = expr(j["maxDistance"], path + ".maxDistance");
        // Without a "fadeWidth" the width is the constant 0.
        o.fadeWidth = expr(j.value("fadeWidth", json(0)), path + ".fadeWidth");
        if (j.contains("crossFade")) o.crossFade = boolean(j["crossFade"], path + ".crossFade");
        if (!j.contains("bounds") || !j["bounds"].is_array() || j["bounds"].size() != 3)
            fail(path + ".bounds", "expected the instance's box [x, y, z]");
        for (size_t k = 0; k < 3; ++k) o.bounds[k] = expr(j["bounds"][k], at(path + ".bounds", k));
        if (j.contains("shadows")) o.shadows = boolean(j["shadows"], path + ".shadows");
        if (j.contains("showRejected")) o.showRejected = boolean(j["showRejected"], path + ".showRejected");
        if (j.contains("billboards")) {
            const json& b = object(j["billboards"], path + ".billboards");
            only(b, path + ".billboards", {"level", "heightFactor", "widthFactor"});
            // Levels run from 0 to 3. A "billboards" object without a level means level 3, with
            // both factors at 1.
            o.billboardLevel = integer(b.value("level", json(3)), path + ".billboards.level", 0, 3);
            o.billboardHeight = expr(b.value("heightFactor", json(1)), path + ".billboards.heightFactor");
            o.billboardWidth = expr(b.value("widthFactor", json(1)), path + ".billboards.widthFactor");
        }
        if (j.contains("streaming")) {
            const json& s = object(j["streaming"], path + ".streaming");
            only(s, path + ".streaming", {"radius", "owner"});
            // The presence of the object switches streaming on. The radius then has no default and
            // must be given; the owner defaults to 1 and may be negative.
            o.streaming = true;
            if (!s.contains("radius")) fail(path + ".streaming.radius", "missing: the streaming radius");
            o.streamingRadius = expr(s["radius"], path + ".streaming.radius");
            o.streamingOwner = integer(s.value("owner", json(1)), path + ".streaming.owner", -(1 << 30), 1 << 30);
        }
    }

    // Not just the result: resource() and read_value look things up in it while it is being
    // filled.
    Pass pass_;
};

}  // namespace

Pass parse_pass(const std::string& text, const std::string& file) {
    json j;
    try {
        // Only the JSON syntax is handled in this block. Errors in the content come from the
        // reader below, with the path of the value at fault.
        j = json::parse(text);
    } catch (const json::exception& e) {  // a syntax error, or a number too large for a double
        throw PassError(file + ": not JSON: " + e.what());
    }
    return PassReader(file).read(j);
}

Pass load_pass(const std::string& path) {
    // Opened in binary mode so the parser gets the bytes as they are in the file. The path given
    // here also becomes the prefix of the messages.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PassError(path + ": cannot open the pass file");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_pass(text.str(), path);
}

// Runs the postfix code from expr(), which leaves exactly one value. The code must not be empty,
// since the result is read from the first slot.
float evaluate(const Expr& e, const Quantities& q, const std::string& file, const std::string& path) {
    // Nesting stops at 16 levels and each level keeps at most two operands waiting, one in a sum
    // and one in a product. That makes 33 values at the deepest point, well within 64.
    float stack[64];
    size_t n = 0;
    for (const Expr::Code& c : e.code) {
        if (n + 1 >= std::size(stack)) throw PassError(file + ": " + path + ": expression too deep");
        switch (c.op) {
            case Expr::Op::number: stack[n++] = c.value; break;
            case Expr::Op::name: {
                // A name that passed the parser can still be missing here, for example "each.x"
                // when the caller supplies no current element.
                const auto it = q.values.find(c.name);
                if (it == q.values.end())
                    throw PassError(file + ": " + path + ": \"" + c.name + "\" has no value here");
                stack[n++] = it->second;
                break;
            }
            case Expr::Op::neg: stack[n - 1] = -stack[n - 1]; break;
            case Expr::Op::add: --n, stack[n - 1] = stack[n - 1] + stack[n]; break;
            // After the decrement stack[n] is the right operand and stack[n - 1] the left one. For
            // "10-4" the slots hold 10 and 4, and the 6 replaces the 10.
            case Expr::Op::sub: --n, stack[n - 1] = stack[n - 1] - stack[n]; break;
            case Expr::Op::mul: --n, stack[n - 1] = stack[n - 1] * stack[n]; break;
            case Expr::Op::div: --n, stack[n - 1] = stack[n - 1] / stack[n]; break;
        }
    }
    return stack[0];
}

}  // namespace scatter::bake
