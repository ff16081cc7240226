// TransformRuleJob through its export, in every build under every schedule (same_everywhere),
// and the host's rotation services it and the instance jobs rely on (FromEulerRad,
// ToEulerRad, LookRotation), checked against their conventions.
//
// The rotations are checked against a double-precision reference written here from what each
// rotation means (turns about axes composed as quaternion products, vectors rotated as
// q·v·q*), not from the job's formulas; the draws and the cursor are checked exactly.
#include "scatter/transform_rule.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "candidate_fixtures.h"
#include "scatter_host/lists.h"
#include "scatter_host/services.h"

namespace scatter {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr double kPi = 3.14159265358979323846;

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
float tagged_nan(uint32_t tag) { return std::bit_cast<float>(0x7FC00000u | tag); }

// ---- Double-precision reference ----------------------------------------------------------

struct D3 {
    double x, y, z;
};
struct DQ {
    double x, y, z, w;
};
D3 d3(Float3 v) { return {v.x, v.y, v.z}; }
Float3 f3(D3 v) { return {float(v.x), float(v.y), float(v.z)}; }
DQ dq(Quaternion q) { return {q.x, q.y, q.z, q.w}; }

// Hamilton product: apply b, then a.
DQ times(DQ a, DQ b) {
    return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y),
            a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
            a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x),
            a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}
// q·(v, 0)·q*, for any q (a non-unit q also scales by |q|²).
D3 rotated(DQ q, D3 v) {
    const DQ r = times(times(q, {v.x, v.y, v.z, 0.0}), {-q.x, -q.y, -q.z, q.w});
    return {r.x, r.y, r.z};
}
DQ turn(double angle, D3 axis) {
    const double s = std::sin(angle / 2);
    return {s * axis.x, s * axis.y, s * axis.z, std::cos(angle / 2)};
}
// About z, then x, then y, world axes: the later turn multiplies from the left.
DQ euler(D3 a) {
    return times(turn(a.y, {0, 1, 0}), times(turn(a.x, {1, 0, 0}), turn(a.z, {0, 0, 1})));
}

::testing::AssertionResult near(D3 want, Float3 got, double tolerance) {
    const double e = std::fmax(std::fabs(want.x - got.x),
                               std::fmax(std::fabs(want.y - got.y), std::fabs(want.z - got.z)));
    if (e <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "want (" << want.x << ", " << want.y << ", " << want.z << "), got (" << got.x << ", "
           << got.y << ", " << got.z << "), off by " << e;
}
// The same rotation: q and -q are one rotation, so either sign matches.
::testing::AssertionResult same_rotation(DQ want, Quaternion got, double tolerance) {
    auto off = [&](double sign) {
        return std::fmax(
            std::fmax(std::fabs(sign * want.x - got.x), std::fabs(sign * want.y - got.y)),
            std::fmax(std::fabs(sign * want.z - got.z), std::fabs(sign * want.w - got.w)));
    };
    const double e = std::fmin(off(1.0), off(-1.0));
    if (e <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "want (" << want.x << ", " << want.y << ", " << want.z << ", " << want.w << "), got ("
           << got.x << ", " << got.y << ", " << got.z << ", " << got.w << "), off by " << e;
}

// ---- Running the job ----------------------------------------------------------------------

struct Candidates {
    std::vector<Float3> positions;
    std::vector<int32_t> cursors;
    std::vector<Quaternion> rotations;
    std::vector<Float3> scales;
    std::vector<Float3> normals;
    std::vector<uint8_t> rejected;

    size_t size() const { return positions.size(); }
    void add(int32_t cursor, Float3 normal = {0, 1, 0}, Float3 position = {0, 0, 0},
             Float3 scale = {1, 1, 1}, Quaternion rotation = {0, 0, 0, 1},
             uint8_t rejectedByte = 0) {
        positions.push_back(position);
        cursors.push_back(cursor);
        rotations.push_back(rotation);
        scales.push_back(scale);
        normals.push_back(normal);
        rejected.push_back(rejectedByte);
    }
};

struct Settings {
    int32_t mode = kRandomYaw;
    float minUniformScale = 1.0f, maxUniformScale = 1.0f;
    Float3 localOffset{0, 0, 0};
    Float3 eulerOffset{0, 0, 0};
    Float3 scaleFactor{1, 1, 1};
    float minLift = 0.0f, maxLift = 0.0f;
};

// Entry k is (k + 0.5) / 10000, distinct and in (0, 1); 16 spare entries past 9999 hold 5.0
// (never read: a read would show as a wrong draw).
std::vector<float> indexed_table() {
    std::vector<float> t(10016, 5.0f);
    for (int k = 0; k < 10000; ++k) t[size_t(k)] = (float(k) + 0.5f) / 10000.0f;
    return t;
}

// Runs the job in every build under every schedule; they must agree bit for bit. Returns the
// candidates after the run (normals and rejected bytes are checked to be untouched).
Candidates transform(const Candidates& in, const Settings& s, std::vector<float> table) {
    const size_t n = in.size();
    const auto out =
        test::same_everywhere("TransformRuleJob", [&](JobEntry e, const host::Schedule& schedule) {
            auto& h = test::host();
            host::List<Float3> positions(h, in.positions), scales(h, in.scales),
                normals(h, in.normals);
            host::List<int32_t> cursors(h, in.cursors);
            host::List<Quaternion> rotations(h, in.rotations);
            host::List<uint8_t> rejected(h, in.rejected);
            TransformRuleRecord record{positions.ref(),   cursors.ref(), rotations.ref(),
                                       scales.ref(),      normals.ref(), rejected.ref(),
                                       host::view(table), s.mode,        s.minUniformScale,
                                       s.maxUniformScale, s.localOffset, s.eulerOffset,
                                       s.scaleFactor,     s.minLift,     s.maxLift};
            h.run_parallel(e, record, int32_t(n), schedule);
            EXPECT_EQ(test::bytes_of(normals.to_vector()), test::bytes_of(in.normals));
            EXPECT_EQ(rejected.to_vector(), in.rejected);
            return std::tuple{positions.to_vector(), cursors.to_vector(), rotations.to_vector(),
                              scales.to_vector()};
        });
    Candidates r = in;
    std::tie(r.positions, r.cursors, r.rotations, r.scales) = out;
    return r;
}

// The base rotation of a mode, in double, from the draws as the job forms the angles in float.
DQ base_rotation(int32_t mode, const float* draws, Float3 n, Quaternion held) {
    switch (mode) {
        case kRandomYaw: return euler({0.0, double(draws[0] * 6.28f), 0.0});
        case kRandomEuler:
            return euler(
                {double(draws[0] * 6.28f), double(draws[1] * 6.28f), double(draws[2] * 6.28f)});
        case kAlignToNormal:
        case kAlignAndWiden: {
            Float3 f{0.0f, -n.z, n.y};
            if (f.y < 0.0f) f = {-f.x, -f.y, -f.z};
            const Quaternion look = host::services::look_rotation(f, n);
            return times(dq(look), turn(double(draws[0] * 365.0f), {0, 1, 0}));
        }
        default: return dq(held);
    }
}
int32_t base_draws(int32_t mode) {
    return mode == kRandomEuler ? 3 : (mode >= 0 && mode <= 3 ? 1 : 0);
}

// ---- TransformRuleJob ------------------------------------------------------------------------

// Each mode draws its values at cursor, cursor + 1, ... in the order rotation, uniform scale,
// lift, each table index reduced on its own, and leaves the cursor advanced by their count. A
// uniform scale range of [0, 1] makes the scale the drawn value itself, and a lift range of
// [0, 1] lifts by (scale · draw) along the mode's axis, so the indices read back exactly.
TEST(TransformRule, EveryModeDrawsInOrderAndAdvancesTheCursorByItsCount) {
    const std::vector<float> table = indexed_table();
    // By hand: cursor -1 reads index 4294967295 mod 10000 = 7295, then the sum wraps to 0; the
    // largest cursor reads 3647, then wraps to the most negative one, index 2^31 mod 10000 = 3648.
    const int32_t cursors[] = {0, 41, 9998, 123456, -1, kIntMax - 1, kIntMax};
    const Float3 normal{0.6f, 0.8f, 0.0f};
    struct Mode {
        int32_t mode;
        int32_t count;
        bool liftAlongNormal;
    } modes[] = {{kRandomYaw, 3, false},    {kRandomEuler, 5, true}, {kAlignToNormal, 3, true},
                 {kAlignAndWiden, 3, true}, {4, 2, false},           {-1, 2, false},
                 {kIntMin, 2, false}};
    Settings s;
    s.minUniformScale = 0.0f;
    s.maxUniformScale = 1.0f;
    s.minLift = 0.0f;
    s.maxLift = 1.0f;
    const Quaternion held{0.5f, -0.5f, 0.5f, 0.5f};
    for (const Mode& m : modes) {
        s.mode = m.mode;
        Candidates in;
        for (int32_t c : cursors) in.add(c, normal, {0, 0, 0}, {1, 1, 1}, held);
        const Candidates out = transform(in, s, table);
        for (size_t i = 0; i < in.size(); ++i) {
            const int32_t c = cursors[i];
            float draws[5];
            for (int32_t k = 0; k < m.count; ++k)
                draws[k] = table[(uint32_t(c) + uint32_t(k)) % 10000u];
            const int32_t b = base_draws(m.mode);
            const float scale = draws[b];
            const float lift = scale * draws[b + 1];
            const Float3 axis = m.liftAlongNormal ? normal : Float3{0, 1, 0};
            const std::string what =
                "mode " + std::to_string(m.mode) + ", cursor " + std::to_string(c);

            EXPECT_EQ(out.cursors[i], int32_t(uint32_t(c) + uint32_t(m.count))) << what;
            EXPECT_EQ(out.scales[i].y, scale) << what;
            if (m.mode == kAlignAndWiden) {
                // Normal at 36.87 degrees from up: widened by 36.87 / 45.
                const float w = float(std::acos(0.8) * 180.0 / kPi / 45.0);
                EXPECT_NEAR(out.scales[i].x, (1.0f + w) * scale, 2e-6f) << what;
                EXPECT_NEAR(out.scales[i].z, (1.0f + w) * scale, 2e-6f) << what;
            } else {
                EXPECT_EQ(out.scales[i].x, scale) << what;
                EXPECT_EQ(out.scales[i].z, scale) << what;
            }
            EXPECT_EQ(out.positions[i].x, lift * axis.x) << what;
            EXPECT_EQ(out.positions[i].y, lift * axis.y) << what;
            EXPECT_EQ(out.positions[i].z, lift * axis.z) << what;
            EXPECT_TRUE(
                same_rotation(base_rotation(m.mode, draws, normal, held), out.rotations[i], 2e-6))
                << what;
        }
    }
}

TEST(TransformRule, RejectedCandidatesKeepEverythingAndOnlyByteOneIsRejected) {
    Candidates in;
    const Quaternion q{0.1f, 0.2f, 0.3f, 0.9f};
    for (uint8_t r : {1, 0, 2, 255, 1}) in.add(100, {0, 1, 0}, {1, 2, 3}, {1.5f, 2.5f, 3.5f}, q, r);
    for (int32_t mode : {kRandomYaw, kRandomEuler, kAlignToNormal, kAlignAndWiden, 7}) {
        Settings s;
        s.mode = mode;
        s.minUniformScale = 2.0f;
        s.maxUniformScale = 3.0f;
        s.localOffset = {1, 1, 1};
        s.eulerOffset = {10, 20, 30};
        s.minLift = s.maxLift = 1.0f;
        const Candidates out = transform(in, s, indexed_table());
        for (size_t i = 0; i < in.size(); ++i) {
            const bool alive = in.rejected[i] != 1;
            EXPECT_EQ(out.cursors[i] != 100, alive) << mode << " " << i;
            EXPECT_EQ(bits(out.scales[i].y) != bits(in.scales[i].y), alive) << mode << " " << i;
            EXPECT_EQ(bits(out.positions[i].y) != bits(in.positions[i].y), alive)
                << mode << " " << i;
            EXPECT_EQ(bits(out.rotations[i].w) != bits(q.w), alive) << mode << " " << i;
        }
    }
}

// The worked cases of the rule, each with a table that holds its draws at the cursor.
TEST(TransformRule, WorkedCases) {
    const float r = 0.25f;  // every draw
    const std::vector<float> table(10000, r);
    const double yaw = double(r * 6.28f);
    // Mode 0 with 0.25: a quarter turn about y; a neutral setting changes only the rotation.
    {
        Candidates in;
        in.add(7, {0.6f, 0.8f, 0.0f}, {1, 2, 3}, {1, 2, 3});
        const Candidates out = transform(in, Settings{}, table);
        EXPECT_TRUE(
            same_rotation({0, std::sin(yaw / 2), 0, std::cos(yaw / 2)}, out.rotations[0], 1e-7));
        EXPECT_EQ(out.cursors[0], 10);
        EXPECT_TRUE(near({1, 2, 3}, out.positions[0], 0));
        EXPECT_TRUE(near({1, 2, 3}, out.scales[0], 0));
    }
    // Offset (0, 0, 1) at scale 2, a quarter turn about y: moved by about (2, 0, 0).
    {
        Candidates in;
        in.add(7, {0, 1, 0}, {10, 0, 10}, {2, 2, 2});
        Settings s;
        s.localOffset = {0, 0, 1};
        const Candidates out = transform(in, s, table);
        EXPECT_TRUE(
            near({10 + 2 * std::sin(yaw), 0, 10 + 2 * std::cos(yaw)}, out.positions[0], 1e-5));
        EXPECT_TRUE(near({12, 0, 10}, out.positions[0], 2e-3));
    }
    // Lift -0.5 .. -0.5 at y scale 2: sunk by exactly 1 along world up (mode 0 and keep) or
    // along the normal (modes 1 to 3).
    for (int32_t mode : {kRandomYaw, kRandomEuler, kAlignToNormal, kAlignAndWiden, 9}) {
        Candidates in;
        const Float3 n{0.0f, 0.6f, 0.8f};
        in.add(7, n, {5, 5, 5}, {1, 2, 1});
        Settings s;
        s.mode = mode;
        s.minLift = s.maxLift = -0.5f;
        const Candidates out = transform(in, s, table);
        const bool normal = mode >= 1 && mode <= 3;
        EXPECT_EQ(out.positions[0].x, 5.0f) << mode;
        EXPECT_EQ(out.positions[0].y, normal ? 5.0f - 0.6f : 4.0f) << mode;
        EXPECT_EQ(out.positions[0].z, normal ? 5.0f - 0.8f : 5.0f) << mode;
    }
    // Mode 2 on flat ground: forward (0, 0, 1), the look rotation is the identity, and the
    // result a turn about y by 0.25 · 365 radians (many turns).
    {
        Candidates in;
        in.add(7, {0, 1, 0});
        Settings s;
        s.mode = kAlignToNormal;
        const Candidates out = transform(in, s, table);
        const double h = double(r * 365.0f) / 2;
        EXPECT_TRUE(same_rotation({0, std::sin(h), 0, std::cos(h)}, out.rotations[0], 1e-7));
    }
    // Mode 3 widens x and z before the uniform scale: by 0 on flat ground, by 1 at 45 degrees
    // and beyond, in between by slope / 45, and by 1 for a NaN slope.
    struct Widen {
        Float3 normal;
        float w;
        float tolerance;
    } widen[] = {{{0, 1, 0}, 0.0f, 0.0f},
                 {{0, 0.70710677f, 0.70710677f}, 1.0f, 2e-6f},
                 {{0.8660254f, 0.5f, 0}, 1.0f, 0.0f},
                 {{0, 0, 1}, 1.0f, 0.0f},
                 {{0, -1, 0}, 1.0f, 0.0f},
                 {{0.5f, 0.8660254f, 0}, 30.0f / 45.0f, 2e-6f},
                 {{0, kNaN, 0}, 1.0f, 0.0f},
                 {{0, 1.5f, 0}, 1.0f, 0.0f}};  // beyond 1: the arc cosine is NaN
    for (const Widen& c : widen) {
        Candidates in;
        in.add(7, c.normal, {0, 0, 0}, {1, 1, 1});
        Settings s;
        s.mode = kAlignAndWiden;
        s.minUniformScale = s.maxUniformScale = 2.0f;
        const Candidates out = transform(in, s, table);
        EXPECT_NEAR(out.scales[0].x, (1.0f + c.w) * 2.0f, 2 * c.tolerance) << c.normal.y;
        EXPECT_EQ(out.scales[0].x, out.scales[0].z) << c.normal.y;
        EXPECT_EQ(out.scales[0].y, 2.0f) << c.normal.y;
    }
}

// Seeded candidates with finite inputs in every mode, against the reference: the base
// rotation, the uniform scale times the factor, the Euler offset composed on (about z, then
// x, then y), the local offset scaled and rotated with the object, and the lift.
TEST(TransformRule, MatchesTheDoublePrecisionReferenceOverSeededCandidates) {
    std::mt19937 g(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), signed1(-1.0f, 1.0f),
        wide(-50.0f, 50.0f);
    std::vector<float> table(10000);
    for (float& v : table) v = unit(g);
    auto unit_vector = [&] {
        const Float3 v{signed1(g), signed1(g), signed1(g)};
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return Float3{v.x / l, v.y / l, v.z / l};
    };
    for (int32_t mode : {kRandomYaw, kRandomEuler, kAlignToNormal, kAlignAndWiden, 5}) {
        Candidates in;
        for (int i = 0; i < 500; ++i) {
            const Float3 n = unit_vector();
            const Float3 axis = unit_vector();
            const float angle = unit(g) * 6.0f;
            const float sh = std::sin(angle / 2), ch = std::cos(angle / 2);
            in.add(int32_t(g() % 20000), n, {wide(g), wide(g), wide(g)},
                   {0.5f + unit(g), 0.5f + unit(g), 0.5f + unit(g)},
                   {sh * axis.x, sh * axis.y, sh * axis.z, ch});
        }
        Settings s;
        s.mode = mode;
        s.minUniformScale = 0.5f;
        s.maxUniformScale = 1.5f;
        s.localOffset = {1.0f, -2.0f, 3.0f};
        s.eulerOffset = {30.0f, -75.0f, 200.0f};
        s.scaleFactor = {2.0f, 0.5f, 1.25f};
        s.minLift = -0.25f;
        s.maxLift = 0.75f;
        const Candidates out = transform(in, s, table);
        const double rad = 0.017453292f;
        const DQ offset =
            euler({s.eulerOffset.x * rad, s.eulerOffset.y * rad, s.eulerOffset.z * rad});
        for (size_t i = 0; i < in.size(); ++i) {
            const int32_t c = in.cursors[i];
            float draws[5];
            for (int k = 0; k < 5; ++k) draws[k] = table[size_t((c + k) % 10000)];
            const int32_t b = base_draws(mode);
            const Float3 n = in.normals[i];
            const DQ q = times(base_rotation(mode, draws, n, in.rotations[i]), offset);
            D3 scale = d3(in.scales[i]);
            if (mode == kAlignAndWiden) {
                const double w = std::fmin(std::acos(double(n.y)) * 180.0 / kPi / 45.0, 1.0);
                scale.x += w;
                scale.z += w;
            }
            const double u = 0.5 + 1.0 * draws[b];
            scale = {2.0 * scale.x * u, 0.5 * scale.y * u, 1.25 * scale.z * u};
            const D3 moved = rotated(q, {1.0 * scale.x, -2.0 * scale.y, 3.0 * scale.z});
            const double h = scale.y * (-0.25 + 1.0 * draws[b + 1]);
            const D3 axis = mode >= 1 && mode <= 3 ? d3(n) : D3{0, 1, 0};
            const D3 p = d3(in.positions[i]);
            const D3 want{p.x + moved.x + h * axis.x, p.y + moved.y + h * axis.y,
                          p.z + moved.z + h * axis.z};

            const std::string what =
                "mode " + std::to_string(mode) + ", candidate " + std::to_string(i);
            ASSERT_TRUE(same_rotation(q, out.rotations[i], 4e-6)) << what;
            ASSERT_TRUE(near(scale, out.scales[i], 4e-6)) << what;
            ASSERT_TRUE(near(want, out.positions[i], 4e-5)) << what;
            ASSERT_EQ(out.cursors[i], c + b + 2) << what;
        }
    }
}

// Seeded candidates full of what the arithmetic must absorb (NaN and infinite normals,
// positions, scales and table entries, zero and parallel normals, negative and huge cursors):
// the runs must agree bit for bit, which transform() checks in every build and schedule.
TEST(TransformRule, SameBitsEverywhereWithSpecialValues) {
    std::mt19937 g(12);
    std::uniform_real_distribution<float> v(-3.0f, 3.0f);
    const float specials[] = {
        kNaN,  -kNaN, INFINITY, -INFINITY,          0.0f,
        -0.0f, 3e38f, 1e-45f,   tagged_nan(0x1234), std::bit_cast<float>(0x7F800001u)};
    auto value = [&] { return g() % 6 == 0 ? specials[g() % 10] : v(g); };
    std::vector<float> table(10000);
    for (float& t : table) t = value();
    const Float3 normals[] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    Candidates in;
    for (int i = 0; i < 1500; ++i) {
        const int32_t cursor = g() % 5 == 0 ? int32_t(g()) : int32_t(g() % 10000);
        const Float3 n = g() % 4 == 0 ? normals[g() % 5] : Float3{value(), value(), value()};
        in.add(cursor, n, {value(), value(), value()}, {value(), value(), value()},
               {value(), value(), value(), value()}, uint8_t(g() % 5 == 0 ? 1 : g() % 3));
    }
    for (int32_t mode : {kRandomYaw, kRandomEuler, kAlignToNormal, kAlignAndWiden, 17}) {
        Settings s;
        s.mode = mode;
        s.minUniformScale = value();
        s.maxUniformScale = value();
        s.localOffset = {value(), value(), value()};
        s.eulerOffset = {value() * 100, value() * 100, value() * 100};
        s.scaleFactor = {value(), value(), value()};
        s.minLift = value();
        s.maxLift = value();
        transform(in, s, table);
    }
}

// When both operands of a product or sum are NaN, the left one as the rule writes it comes out
// (its payload, quieted), in both builds. Every operand below is a NaN with its own tag.
TEST(TransformRule, OfTwoNaNOperandsTheLeftOneWins) {
    Candidates in;
    in.add(3, {0, 1, 0}, {1.0f, tagged_nan(10), 2.0f}, {tagged_nan(6), 1.0f, 1.0f},
           {tagged_nan(1), tagged_nan(2), tagged_nan(3), tagged_nan(4)});
    Settings s;
    s.mode = 8;                             // keep the held rotation
    s.eulerOffset = {tagged_nan(5), 0, 0};  // every component of the offset rotation is NaN 5
    s.maxUniformScale = tagged_nan(8);      // u = (max - min) · r + min is NaN 8
    s.scaleFactor = {tagged_nan(7), 1, 1};
    s.minLift = tagged_nan(9);  // lo = minLift · y (NaN 9), hi = y · maxLift (NaN 8)
    const Candidates out = transform(in, s, std::vector<float>(10000, 0.5f));
    // Every product term has the held rotation's w on the left: a.w · b.x, a.w · b.w, ...
    EXPECT_EQ(bits(out.rotations[0].x), bits(tagged_nan(4)));
    EXPECT_EQ(bits(out.rotations[0].y), bits(tagged_nan(4)));
    EXPECT_EQ(bits(out.rotations[0].z), bits(tagged_nan(4)));
    EXPECT_EQ(bits(out.rotations[0].w), bits(tagged_nan(4)));
    // scaleFactor · (scale · u): the factor's NaN over the scale's, the scale's over u's.
    EXPECT_EQ(bits(out.scales[0].x), bits(tagged_nan(7)));
    EXPECT_EQ(bits(out.scales[0].y), bits(tagged_nan(8)));
    EXPECT_EQ(bits(out.scales[0].z), bits(tagged_nan(8)));
    // position + offset + h · axis: x gets the offset's NaN (the scaled local offset, 0 · NaN
    // 7, is the left operand of the rotation's sum), y keeps its own, z the offset's (NaN 8).
    EXPECT_EQ(bits(out.positions[0].x), bits(tagged_nan(7)));
    EXPECT_EQ(bits(out.positions[0].y), bits(tagged_nan(10)));
    EXPECT_EQ(bits(out.positions[0].z), bits(tagged_nan(8)));
    EXPECT_EQ(out.cursors[0], 5);
}

// ---- The host's rotation services, as the library calls them --------------------------------

using test::service;

// Rotating the axes by the explicit matrices of the three turns, z first, then x, then y.
D3 euler_by_matrices(D3 a, D3 v) {
    auto about = [](double t, int axis, D3 p) -> D3 {
        const double c = std::cos(t), s = std::sin(t);
        if (axis == 0) return {p.x, c * p.y - s * p.z, s * p.y + c * p.z};
        if (axis == 1) return {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
        return {c * p.x - s * p.y, s * p.x + c * p.y, p.z};
    };
    return about(a.y, 1, about(a.x, 0, about(a.z, 2, v)));
}

TEST(HostRotations, FromEulerRadTurnsAboutZThenXThenYWorldAxes) {
    const auto from_euler = service<host_service::FromEulerRad>(host_service::kFromEulerRad);
    // By hand: a quarter turn about z then about x takes +x to +y, then to +z (the other
    // order would leave +x on +y).
    Quaternion q{};
    const Float3 a{float(kPi / 2), 0.0f, float(kPi / 2)};
    from_euler(&a, &q);
    EXPECT_TRUE(near({0, 0, 1}, f3(rotated(dq(q), {1, 0, 0})), 1e-6));
    std::mt19937 g(3);
    std::uniform_real_distribution<float> angle(-7.0f, 7.0f);
    for (int i = 0; i < 200; ++i) {
        const Float3 e{angle(g), angle(g), angle(g)};
        from_euler(&e, &q);
        EXPECT_TRUE(same_rotation(euler(d3(e)), q, 2e-7)) << i;
        for (D3 v : {D3{1, 0, 0}, D3{0, 1, 0}, D3{0, 0, 1}}) {
            EXPECT_TRUE(near(euler_by_matrices(d3(e), v), f3(rotated(dq(q), v)), 1e-6)) << i;
        }
    }
}

// Zero angles skip libm: every mix of +0, -0 and turned axes gives libm's bits, zeros' signs
// included.
TEST(HostRotations, FromEulerRadOfZeroAnglesHasLibmsBits) {
    const auto from_euler = service<host_service::FromEulerRad>(host_service::kFromEulerRad);
    const auto by_libm = [](const Float3& e) {
        const double sx = std::sin(0.5 * double(e.x)), cx = std::cos(0.5 * double(e.x));
        const double sy = std::sin(0.5 * double(e.y)), cy = std::cos(0.5 * double(e.y));
        const double sz = std::sin(0.5 * double(e.z)), cz = std::cos(0.5 * double(e.z));
        return Quaternion{float(sx * cy * cz + sy * sz * cx), float(sy * cx * cz - sx * sz * cy),
                          float(sz * cx * cy - sx * sy * cz), float(cx * cy * cz + sy * sz * sx)};
    };
    const float values[] = {0.0f, -0.0f, 0.7f, -2.5f};
    for (float x : values)
        for (float y : values)
            for (float z : values) {
                const Float3 e{x, y, z};
                Quaternion q{};
                from_euler(&e, &q);
                const Quaternion want = by_libm(e);
                EXPECT_EQ(0, std::memcmp(&q, &want, sizeof q)) << x << " " << y << " " << z;
            }
}

TEST(HostRotations, ToEulerRadInvertsFromEulerRadWithAnglesInOneTurn) {
    const auto from_euler = service<host_service::FromEulerRad>(host_service::kFromEulerRad);
    const auto to_euler = service<host_service::ToEulerRad>(host_service::kToEulerRad);
    std::mt19937 g(4);
    std::uniform_real_distribution<float> turn01(0.0f, 6.2f), tilt(-1.4f, 1.4f);
    for (int i = 0; i < 200; ++i) {
        const float x = tilt(g);
        const Float3 e{x < 0 ? x + float(2 * kPi) : x, turn01(g), turn01(g)};
        Quaternion q{};
        from_euler(&e, &q);
        Float3 back{};
        to_euler(&q, &back);
        EXPECT_TRUE(near(d3(e), back, 2e-5)) << i;
        for (float b : {back.x, back.y, back.z}) {
            EXPECT_GE(b, 0.0f);
            EXPECT_LT(b, float(2 * kPi));
        }
    }
}

TEST(HostRotations, LookRotationTurnsZOntoForwardAndYTowardsUp) {
    const auto look = service<host_service::LookRotation>(host_service::kLookRotation);
    auto call = [&](Float3 f, Float3 u) {
        Quaternion q{};
        look(&f, &u, &q);
        return q;
    };
    auto length = [](D3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
    // Forward +z with up +y is the identity; a zero forward is the identity too.
    EXPECT_TRUE(same_rotation({0, 0, 0, 1}, call({0, 0, 1}, {0, 1, 0}), 1e-7));
    EXPECT_TRUE(same_rotation({0, 0, 0, 1}, call({0, 0, 0}, {0, 1, 0}), 0));
    std::mt19937 g(5);
    std::uniform_real_distribution<float> c(-2.0f, 2.0f);
    for (int i = 0; i < 300; ++i) {
        const Float3 f{c(g), c(g), c(g)};
        // Every fourth up is parallel to forward: some fixed perpendicular up is taken instead.
        const Float3 u = i % 4 == 0 ? Float3{2 * f.x, 2 * f.y, 2 * f.z} : Float3{c(g), c(g), c(g)};
        const Quaternion q = call(f, u);
        const D3 fd = d3(f), ud = d3(u);
        const double fl = length(fd);
        EXPECT_NEAR(std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z +
                              double(q.w) * q.w),
                    1.0, 1e-6)
            << i;
        EXPECT_TRUE(near({fd.x / fl, fd.y / fl, fd.z / fl}, f3(rotated(dq(q), {0, 0, 1})), 1e-6))
            << i;
        // +y stays perpendicular to forward and, unless up is parallel to it, lies in the
        // plane of forward and up on up's side.
        const D3 y = rotated(dq(q), {0, 1, 0});
        EXPECT_NEAR((y.x * fd.x + y.y * fd.y + y.z * fd.z) / fl, 0.0, 1e-6) << i;
        if (i % 4 != 0) {
            const D3 n{fd.y * ud.z - fd.z * ud.y, fd.z * ud.x - fd.x * ud.z,
                       fd.x * ud.y - fd.y * ud.x};
            EXPECT_NEAR((y.x * n.x + y.y * n.y + y.z * n.z) / length(n), 0.0, 1e-5) << i;
            EXPECT_GT(y.x * ud.x + y.y * ud.y + y.z * ud.z, 0.0) << i;
        }
    }
}

}  // namespace
}  // namespace scatter
