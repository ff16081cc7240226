// The default scene and the JSON form of a scene.
#include "scene.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace scatter::pass {

namespace {

// A small fixed generator: the same scene from the same seed on every machine.
struct Lcg {
    // Each draw steps this state, so the number and order of draws decide the scene: one more draw
    // early in default_scene moves everything drawn after it.
    uint64_t state;
    float unit() {
        // The multiplication wraps modulo 2^64, which unsigned arithmetic defines, so no overflow
        // check is needed.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the top 24 bits, which a float holds exactly, and the scale maps them to
        // 0 up to 1 - 2^-24. The low bits of such a generator repeat after short periods, so they
        // are dropped.
        return float(state >> 40) * 0x1p-24f;
    }
    float range(float lo, float hi) { return lo + (hi - lo) * unit(); }
};

std::vector<Float2> blob(Lcg& rng, Float2 centre, float radius, int vertices, float wobble) {
    std::vector<Float2> polygon;
    const float phase = rng.unit() * 6.2831853f;
    for (int k = 0; k < vertices; ++k) {
        const float a = 6.2831853f * float(k) / float(vertices);
        // Whole multiples of the angle (3 and 7) make the wave meet itself after a full turn; a
        // fractional one would leave a step at the first vertex.
        const float r = radius * (1.0f + wobble * std::sin(3.0f * a + phase) +
                                  0.5f * wobble * std::sin(7.0f * a + 2.0f * phase));
        polygon.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
    }
    return polygon;
}

}  // namespace

// Places the shapes as fractions of the extent a new Scene starts with; parse_scene calls this
// before it reads an extent from the file.
Scene default_scene(uint64_t seed) {
    Scene s;
    s.seed = seed;
    // The odd multiplier gives each seed its own starting state, and the added constant keeps seed
    // 0 from starting at state 0.
    Lcg rng{seed * 0x9E3779B97F4A7C15ull + 0x5CA77E5ull};
    const float e = s.extent;
    // The braces fix the order of the draws: x, then z, then the phase inside blob.
    s.lake =
        blob(rng, {e * rng.range(0.55f, 0.68f), e * rng.range(0.30f, 0.42f)}, e * 0.11f, 48, 0.18f);
    // A field: a slanted quadrilateral away from the lake.
    const Float2 c{e * rng.range(0.22f, 0.32f), e * rng.range(0.62f, 0.72f)};
    // The angle is in radians, and w and d are half sizes, so the field measures 0.24 by 0.16 of
    // the extent.
    const float a = rng.range(-0.4f, 0.4f), w = e * 0.12f, d = e * 0.08f;
    const float ca = std::cos(a), sa = std::sin(a);
    // The corners are listed in order round the rectangle, then turned by the angle and moved to
    // c; another order could make the sides cross.
    for (const Float2 q : {Float2{-w, -d}, Float2{w, -d}, Float2{w, d}, Float2{-w, d}})
        s.field.push_back({c.x + q.x * ca - q.y * sa, c.y + q.x * sa + q.y * ca});
    // A road across the terrain, bending between the field and the lake.
    const int points = 9;
    // x grows steadily from 0.03 to 0.97 of the extent, so the road never doubles back; only z is
    // jittered.
    for (int k = 0; k < points; ++k) {
        const float t = float(k) / float(points - 1);
        s.road.push_back({e * (0.03f + 0.94f * t),
                          e * (0.52f + 0.12f * std::sin(t * 5.0f + rng.range(0.0f, 1.0f)) +
                               rng.range(-0.015f, 0.015f))});
    }
    for (int k = 0; k < 6; ++k) {
        Obstacle o;
        o.center = {e * rng.range(0.12f, 0.88f), e * rng.range(0.12f, 0.45f)};
        o.halfSize = {rng.range(10.0f, 24.0f), rng.range(10.0f, 24.0f)};
        o.height = rng.range(6.0f, 14.0f);
        s.obstacles.push_back(o);
    }
    s.camera = {e * 0.18f, 0.0f, e * 0.2f};  // the pass puts it 30 units above the ground
    s.cameraTarget = {e * 0.55f, 0.0f, e * 0.5f};
    s.sunDirection = {0.55f, -0.6f, 0.35f};
    return s;
}

namespace {

using nlohmann::json;

// Being noreturn, it lets callers use a value straight after its check without an else branch.
[[noreturn]] void bad(const std::string& name, const std::string& field, const std::string& why) {
    throw SceneError(name + ": field \"" + field + "\": " + why);
}

float number(const json& j, const std::string& name, const std::string& field) {
    if (!j.is_number()) bad(name, field, "expected a number, found " + std::string(j.type_name()));
    const double v = j.get<double>();
    // Checked as a double, before the narrowing. Whole numbers up to 1e7 also survive as floats,
    // which are exact up to 2^24.
    if (!std::isfinite(v) || std::fabs(v) > 1e7) bad(name, field, "not a finite number in range");
    return float(v);
}

// The second number is the ground's z, although Float2 stores it as y.
Float2 point2(const json& j, const std::string& name, const std::string& field) {
    if (!j.is_array() || j.size() != 2) bad(name, field, "expected [x, z]");
    return {number(j[0], name, field + "[0]"), number(j[1], name, field + "[1]")};
}

Float3 point3(const json& j, const std::string& name, const std::string& field) {
    if (!j.is_array() || j.size() != 3) bad(name, field, "expected [x, y, z]");
    return {number(j[0], name, field + "[0]"), number(j[1], name, field + "[1]"),
            number(j[2], name, field + "[2]")};
}

// An empty list is allowed: it removes the shape.
std::vector<Float2> points(const json& j, const std::string& name, const std::string& field,
                           size_t least) {
    if (!j.is_array()) bad(name, field, "expected an array of [x, z] points");
    // With a least of 2, a road of one point is refused while [] passes.
    if (!j.empty() && j.size() < least)
        bad(name, field,
            "needs at least " + std::to_string(least) + " points (or none, to remove it)");
    std::vector<Float2> out;
    for (size_t k = 0; k < j.size(); ++k)
        out.push_back(point2(j[k], name, field + "[" + std::to_string(k) + "]"));
    return out;
}

// A bound as the user reads it: whole numbers without a fraction.
std::string shown(float v) {
    char text[32];
    // %g prints 65536 and 0.001, where std::to_string would pad the first to 65536.000000.
    std::snprintf(text, sizeof text, "%g", double(v));
    return text;
}

}  // namespace

// Starts from the default scene and overwrites only what the file sets, so the result is always
// complete. Bad input throws SceneError.
Scene parse_scene(const std::string& text, const std::string& name,
                  std::optional<uint64_t> seedOverride) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception& e) {  // a syntax error, or a number too large for a double
        throw SceneError(name + ": not JSON: " + e.what());
    }
    if (!j.is_object()) throw SceneError(name + ": expected a JSON object at the top");
    static const char* known[] = {"seed",         "samples",     "extent",       "heightScale",
                                  "octaves",      "density",     "lake",         "field",
                                  "road",         "roadWidth",   "obstacles",    "camera",
                                  "cameraTarget", "fieldOfView", "viewDistance", "sunDirection"};
    // A misspelt key fails here instead of silently leaving a default. A new field must be added
    // to this list as well as read below.
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool ok = false;
        for (const char* k : known) ok = ok || it.key() == k;
        if (!ok) bad(name, it.key(), "unknown field");
    }
    uint64_t seed = 1;
    if (j.contains("seed")) {
        // Refuses -1 and also 1.0, which the parser holds as a float. The seed skips number(), so
        // large values keep all 64 bits.
        if (!j["seed"].is_number_unsigned()) bad(name, "seed", "expected a non-negative integer");
        seed = j["seed"].get<uint64_t>();
    }
    // All random draws happen here, so replacing one shape below leaves the others where they
    // were. An override wins, but the file's own seed has still been checked.
    Scene s = default_scene(seedOverride.value_or(seed));
    // Both bounds are allowed. Call it only after contains(): indexing a missing key of a
    // non-const json object inserts a null.
    const auto in_range = [&](const char* field, float lo, float hi) {
        const float v = number(j[field], name, field);
        if (!(v >= lo && v <= hi))
            bad(name, field,
                "must lie in [" + shown(lo) + ", " + shown(hi) + "]");
        return v;
    };
    if (j.contains("samples")) {
        const float v = in_range("samples", 17, 4097);
        const int32_t n = int32_t(v);
        // For n = 257, 256 & 255 is 0 and passes; for n = 256, 255 & 254 is 254 and fails.
        if (float(n) != v || ((n - 1) & (n - 2)) != 0)
            bad(name, "samples", "must be a power of two plus one, from 17 to 4097");
        s.samples = n;
    }
    if (j.contains("extent")) s.extent = in_range("extent", 64, 65536);
    if (j.contains("heightScale")) s.heightScale = in_range("heightScale", 0, 10000);
    if (j.contains("octaves")) {
        const float v = in_range("octaves", 1, 10);
        if (float(int32_t(v)) != v) bad(name, "octaves", "must be a whole number from 1 to 10");
        s.octaves = int32_t(v);
    }
    if (j.contains("density")) s.density = in_range("density", 0.001f, 16);
    if (j.contains("lake")) s.lake = points(j["lake"], name, "lake", 3);
    if (j.contains("field")) s.field = points(j["field"], name, "field", 3);
    if (j.contains("road")) s.road = points(j["road"], name, "road", 2);
    if (j.contains("roadWidth")) s.roadWidth = in_range("roadWidth", 0, 1000);
    if (j.contains("obstacles")) {
        const json& o = j["obstacles"];
        if (!o.is_array()) bad(name, "obstacles", "expected an array of boxes");
        // The file's boxes replace the default six, so an empty list leaves none.
        s.obstacles.clear();
        for (size_t k = 0; k < o.size(); ++k) {
            const std::string f = "obstacles[" + std::to_string(k) + "]";
            if (!o[k].is_object() || !o[k].contains("center") || !o[k].contains("size") ||
                !o[k].contains("height"))
                bad(name, f, "expected {\"center\": [x, z], \"size\": [w, d], \"height\": h}");
            Obstacle b;
            b.center = point2(o[k]["center"], name, f + ".center");
            const Float2 size = point2(o[k]["size"], name, f + ".size");
            b.height = number(o[k]["height"], name, f + ".height");
            if (!(size.x > 0 && size.y > 0 && b.height > 0)) bad(name, f, "sizes must be positive");
            // The file gives full sizes: [20, 30] becomes half sizes 10 and 15.
            b.halfSize = {size.x * 0.5f, size.y * 0.5f};
            s.obstacles.push_back(b);
        }
    }
    if (j.contains("camera")) s.camera = point3(j["camera"], name, "camera");
    if (j.contains("cameraTarget"))
        s.cameraTarget = point3(j["cameraTarget"], name, "cameraTarget");
    if (j.contains("fieldOfView")) s.fieldOfView = in_range("fieldOfView", 1, 179);
    if (j.contains("viewDistance")) s.viewDistance = in_range("viewDistance", 1, 1e6f);
    if (j.contains("sunDirection")) {
        s.sunDirection = point3(j["sunDirection"], name, "sunDirection");
        // This also rules out a zero vector; the length is not normalised.
        if (!(s.sunDirection.y < 0)) bad(name, "sunDirection", "must point downwards (y < 0)");
    }
    // Checked last, because a file may set only one of the two and clash with the other's default.
    // Height is ignored, so a camera straight above its target is refused.
    const float dx = s.cameraTarget.x - s.camera.x, dz = s.cameraTarget.z - s.camera.z;
    if (!(dx * dx + dz * dz > 0))
        bad(name, "cameraTarget", "must differ from the camera on the ground");
    return s;
}

std::string read_scene_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SceneError(path + ": cannot open the scene file");
    std::ostringstream text;
    // An empty file yields an empty string, which parse_scene then reports as not JSON.
    text << in.rdbuf();
    return text.str();
}

}  // namespace scatter::pass
