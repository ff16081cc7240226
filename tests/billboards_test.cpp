// BillboardQuadsJob: the quad template written into the record, one quad per instance in the
// six mesh lists, the heading and its wrap, and growth that fails part-way.
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/entry.h"
#include "scatter/billboards.h"
#include "scatter_host/counting_allocator.h"
#include "scatter_host/lists.h"
#include "scatter_host/services.h"
#include "support/compare.h"
#include "support/floats.h"
#include "support/memory_checked.h"

namespace scatter {
namespace {

// Checks BillboardQuadsJob by running it on small instance lists and comparing what it appends to
// six mesh lists with literal values or with a scalar re-computation. A test fills a Mesh, takes a
// record that refers to its lists, runs the job entry through the test host, then reads the
// results back from the same Mesh. The lists have to outlive the run and are made anew inside each
// lambda, so no build sees another's output. Quads follow instance order, four vertices and six
// indices each, which is why the tests can find instance i at vertex 4 * i. The heading test also
// swaps the runtime's service resolver, which is shared state and has to be put back before other
// work.
class Billboards : public test::MemoryChecked {};

// The six output lists of one mesh, on one allocator.
struct Mesh {
    // All six lists take the same allocator number. The growth test relies on this: a failure set
    // on allocation k of one allocator can then land in whichever list happens to grow at that
    // moment.
    explicit Mesh(uint16_t allocator = 4)
        : anchors(test::host(), allocator),
          indices(test::host(), allocator),
          uvs(test::host(), allocator),
          headings(test::host(), allocator),
          sizes(test::host(), allocator),
          corners(test::host(), allocator) {}
    host::List<Float3> anchors;
    host::List<int32_t> indices;
    host::List<Float2> uvs;
    host::List<Float2> headings;
    host::List<Float2> sizes;
    host::List<Float3> corners;

    // The record refers to this Mesh's lists and to the caller's instances through ref(), so both
    // must stay alive until the job has run and the results are read.
    BillboardQuadsRecord record(host::List<InstanceRecord>& instances, float heightFactor,
                                float widthFactor) {
        BillboardQuadsRecord r;
        std::memset(&r, 0x5A, sizeof r);  // the template bytes must be overwritten
        r.instances = instances.ref();
        r.quadAnchors = anchors.ref();
        r.quadIndices = indices.ref();
        r.quadUvs = uvs.ref();
        r.quadHeadings = headings.ref();
        r.quadSizes = sizes.ref();
        r.quadCorners = corners.ref();
        r.heightFactor = heightFactor;
        r.widthFactor = widthFactor;
        return r;
    }
    // Copies of the lists' elements, which remain usable after the Mesh and its lists are gone.
    // That lets a lambda return them for comparison outside.
    struct Contents {
        std::vector<Float3> anchors;
        std::vector<int32_t> indices;
        std::vector<Float2> uvs, headings, sizes;
        std::vector<Float3> corners;
        // The tuple holds references to the six vectors, so it is valid only while this Contents
        // lives.
        auto fields() const { return std::tie(anchors, indices, uvs, headings, sizes, corners); }
    };
    Contents contents() const {
        return {anchors.to_vector(),  indices.to_vector(), uvs.to_vector(),
                headings.to_vector(), sizes.to_vector(),   corners.to_vector()};
    }
};

// Corners 0 and 1 are diagonal opposites. The index template uses that diagonal as the edge shared
// by both triangles, so the order here and the order there must change together.
const Float3 kCorners[4] = {
    {-0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}};
// Each uv is its corner's x and y plus 0.5: corner 2 at (0.5, -0.5) gives (1, 0).
const Float2 kUvs[4] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
// Triangles 0-1-2 and 1-0-3 run along the shared diagonal in opposite directions, which gives both
// the same winding.
const int32_t kIndexTemplate[6] = {0, 1, 2, 1, 0, 3};

// Compares bytes, not values, so a -0 in place of a 0 would fail. As record() fills these arrays
// with 0x5A beforehand, a pass shows that the job wrote them.
void expect_template(const BillboardQuadsRecord& r) {
    EXPECT_EQ(0, std::memcmp(r.cornerTemplate, kCorners, sizeof kCorners));
    EXPECT_EQ(0, std::memcmp(r.uvTemplate, kUvs, sizeof kUvs));
    EXPECT_EQ(0, std::memcmp(r.indexTemplate, kIndexTemplate, sizeof kIndexTemplate));
}

InstanceRecord instance_of(Float3 t, Quaternion q, Float3 s) {
    InstanceRecord r{};
    r.matrix = host::services::trs(t, q, s);
    r.distanceFactor = 1.0f;
    return r;
}

// A quaternion holds half the angle, hence the division by 360 and not 180: 90 degrees gives sin
// 45 and cos 45, about 0.7071 each. Working in double keeps tiny angles such as -0.0002 degrees
// from losing precision before the final narrowing.
Quaternion about_y(float degrees) {
    const double half = double(degrees) * 3.14159265358979323846 / 360.0;
    return {0.0f, float(std::sin(half)), 0.0f, float(std::cos(half))};
}

TEST_F(Billboards, OneUprightInstanceGivesItsAnchorSizeAndHeading) {
    const auto out = test::same_in_all_builds("BillboardQuadsJob", [&](JobEntry e) {
        host::List<InstanceRecord> instances(test::host(),
                                             {instance_of({1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1})});
        Mesh mesh;
        // With unit scale, the anchor's y is 2 + 0.5 * 0.5 * 2 = 2.5, the width is 0.5 * 1 * 2 = 1
        // and the height is 0.5 * 0.5 * -2 = -0.5. No rotation means yaw 0, so the heading is 360
        // / 360 = 1.
        BillboardQuadsRecord record = mesh.record(instances, 0.5f, 1.0f);
        test::host().run_single(e, record);
        expect_template(record);
        for (const Float3& a : mesh.anchors.to_vector()) {
            EXPECT_EQ(a.x, 1.0f);
            EXPECT_EQ(a.y, 2.5f);
            EXPECT_EQ(a.z, 3.0f);
        }
        for (const Float2& s : mesh.sizes.to_vector()) {
            EXPECT_EQ(s.x, 1.0f);
            EXPECT_EQ(s.y, -0.5f);
        }
        for (const Float2& h : mesh.headings.to_vector()) {
            EXPECT_EQ(h.x, 1.0f);
            EXPECT_EQ(h.y, 1.0f);
        }
        // The loops above would pass on empty lists, so the count is what proves that four
        // vertices were written.
        EXPECT_EQ(mesh.anchors.size(), 4);
        EXPECT_EQ(0, std::memcmp(mesh.corners.to_vector().data(), kCorners, sizeof kCorners));
        EXPECT_EQ(0, std::memcmp(mesh.uvs.to_vector().data(), kUvs, sizeof kUvs));
        EXPECT_EQ(mesh.indices.to_vector(), (std::vector<int32_t>{0, 1, 2, 1, 0, 3}));
        return mesh.contents();
    });
    EXPECT_FALSE(out.anchors.empty());
}

TEST_F(Billboards, AnEmptyInstanceListWritesOnlyTheTemplate) {
    test::for_each_build("BillboardQuadsJob", [&](JobEntry e) {
        host::List<InstanceRecord> instances(test::host());
        Mesh mesh;
        // The lists start in three different states: anchors holds an element, indices has room
        // but no elements, and the others have never been given storage. None of these may change.
        mesh.anchors.assign({{9, 9, 9}});
        mesh.indices.reserve(5);
        // This has to be a copy taken before the run. A reference would follow the list, and the
        // comparison below would then compare the header with itself.
        const ListHeader<Float3> anchors = mesh.anchors.header();
        const ListHeader<int32_t> indices = mesh.indices.header();
        BillboardQuadsRecord record = mesh.record(instances, 1.0f, 1.0f);
        test::host().run_single(e, record);
        expect_template(record);
        EXPECT_EQ(0, std::memcmp(&anchors, &mesh.anchors.header(), sizeof anchors));
        EXPECT_EQ(0, std::memcmp(&indices, &mesh.indices.header(), sizeof indices));
        EXPECT_EQ(mesh.uvs.header().data, nullptr);
        EXPECT_EQ(mesh.corners.capacity(), 0);
    });
}

// One quad written out from its definition, on the host's own rotation services.
struct Quad {
    Float3 anchor;
    Float2 heading;
    Float2 size;
};
// The brackets and the order of factors matter, because float results depend on them: regrouping a
// product can change the last bit, or which NaN comes through. For scale (2, 3, 4), height 1 and
// factors 0.75 and 1.25, the anchor's y is 1 + 2.25 = 3.25 and the size is (2.5, -2.25).
Quad reference_quad(const InstanceRecord& r, float heightFactor, float widthFactor) {
    const float* m = r.matrix.m;
    // Length of matrix column c, taken over all four components, so the bottom row counts too.
    auto length = [&](int c) {
        const float* v = m + 4 * c;
        return std::sqrt(((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]) + v[3] * v[3]);
    };
    const Float3 forward{m[8], m[9], m[10]}, up{m[4], m[5], m[6]};
    // Compares the squared length with a squared limit, which avoids a root. A z scale of 0 makes
    // the forward column zero and lands here, giving identity and so heading 1.
    const Quaternion q =
        (forward.x * forward.x + forward.y * forward.y) + forward.z * forward.z < 1e-5f * 1e-5f
            ? Quaternion{0, 0, 0, 1}
            : host::services::look_rotation(forward, up);
    float yaw = host::services::to_euler_rad(q).y * 57.29578f;
    // At most one turn is added or taken away, and the limits lie slightly outside 0 and slightly
    // inside 360. A yaw just under 0 therefore stays negative, and one just under 360 becomes
    // negative.
    if (yaw < -0.005729578f)
        yaw += 360.0f;
    else if (yaw > 359.99426f)
        yaw -= 360.0f;
    return {
        {m[12] + 0.0f, ((heightFactor * (length(1) * 0.5f)) * 2.0f) + m[13], m[14] + 0.0f},
        {(360.0f - yaw) / 360.0f, 1.0f},
        {((length(0) * 0.5f) * widthFactor) * 2.0f, ((length(1) * 0.5f) * heightFactor) * -2.0f}};
}

// The first four entries are looked up by position in the quad test (headings 4, 8 and 12), so new
// cases belong after them. With the 30 random ones there are 34 instances.
std::vector<InstanceRecord> varied_instances() {
    std::vector<InstanceRecord> out = {
        instance_of({-0.0f, 1, -0.0f}, {0, 0, 0, 1}, {2, 3, 4}),  // -0 + 0 is +0
        instance_of({0, 0, 0}, about_y(90.0f), {1, 1, 1}),        // heading 0.75
        instance_of({0, 0, 0}, about_y(-0.0002f), {1, 1, 1}),     // just below 360: wraps to ~0
        instance_of({5, 5, 5}, {0, 0, 0, 1}, {1, 1, 0}),          // degenerate: identity heading
    };
    // The fixed seed makes runs repeatable. Expected values are computed from the returned
    // instances themselves, so no test depends on particular draws.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), s(0.2f, 4.0f);
    for (int i = 0; i < 30; ++i) {
        Quaternion q{u(rng), u(rng), u(rng), u(rng)};
        // Dividing by the length makes a unit quaternion, so the rotation adds no scale of its own
        // to the column lengths.
        const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        out.push_back(instance_of({100 * u(rng), 100 * u(rng), 100 * u(rng)},
                                  {q.x / l, q.y / l, q.z / l, q.w / l}, {s(rng), s(rng), s(rng)}));
    }
    return out;
}

TEST_F(Billboards, QuadsMatchTheirInstancesAndIndicesCountFromThisCall) {
    const std::vector<InstanceRecord> input = varied_instances();
    const float hf = 0.75f, wf = 1.25f;
    // Earlier contents stay; the indices still count from 0, as if the lists had been empty.
    const Float3 oldAnchor{7, 7, 7};
    const auto out = test::same_in_all_builds("BillboardQuadsJob", [&](JobEntry e) {
        host::List<InstanceRecord> instances(test::host(), input);
        Mesh mesh;
        // Only two lists get earlier contents, so the lists have different lengths at the start.
        // An index base taken from the anchor count would begin at 1 here and fail.
        mesh.anchors.assign({oldAnchor});
        mesh.indices.assign({-1});
        BillboardQuadsRecord record = mesh.record(instances, hf, wf);
        test::host().run_single(e, record);
        return mesh.contents();
    });

    std::vector<Float3> anchors = {oldAnchor}, corners;
    std::vector<int32_t> indices = {-1};
    std::vector<Float2> uvs, headings, sizes;
    for (size_t j = 0; j < input.size(); ++j) {
        const Quad q = reference_quad(input[j], hf, wf);
        for (int c = 0; c < 4; ++c) {
            anchors.push_back(q.anchor);
            corners.push_back(kCorners[c]);
            uvs.push_back(kUvs[c]);
            headings.push_back(q.heading);
            sizes.push_back(q.size);
        }
        // Each quad moves the template up by its four vertices: for j = 1 it gives 4, 5, 6, 5, 4,
        // 7.
        for (int32_t k : kIndexTemplate) indices.push_back(int32_t(4 * j) + k);
    }
    const Mesh::Contents expected{anchors, indices, uvs, headings, sizes, corners};
    EXPECT_TRUE(test::same_value(expected, out));

    // These checks read the expected vectors, already matched with the job's output, to make sure
    // the inputs really reach the special cases. Anchor 1 is the first new one, after oldAnchor.
    // The sign bit is tested because -0 == 0 would hide the difference.
    EXPECT_EQ(std::signbit(anchors[1].x), false);
    EXPECT_EQ(std::signbit(anchors[1].z), false);
    EXPECT_NEAR(headings[4].x, 0.75f, 1e-6f);
    EXPECT_GT(headings[8].x, 1.0f);  // the yaw of ~359.9998 became ~-0.0002
    EXPECT_LT(headings[8].x, 1.000001f);
    EXPECT_EQ(headings[12].x, 1.0f);
    EXPECT_EQ((std::vector<int32_t>(indices.begin() + 1, indices.begin() + 13)),
              (std::vector<int32_t>{0, 1, 2, 1, 0, 3, 4, 5, 6, 5, 4, 7}));
}

// A host whose ToEulerRad answers scripted angles, to reach yaws the reference host never
// gives (it wraps them to [0, 2π)). Only the linked builds can be initialised with it.
struct ScriptedEuler {
    static std::deque<float>& yaws() {
        static std::deque<float> q;
        return q;
    }
    // Ignores the rotation and uses up one scripted yaw per call. Calling front() on an empty
    // deque is undefined, so one yaw must be queued for every call the job makes.
    static void to_euler(const Quaternion*, Float3* result) {
        *result = {0.0f, yaws().front(), 0.0f};
        yaws().pop_front();
    }
    // Replaces a single service and passes every other name on to the host's resolver, so the rest
    // of the job runs on the usual services.
    static void* resolve(const char* name) {
        if (std::string(name) == host_service::kToEulerRad)
            return reinterpret_cast<void*>(&to_euler);
        return host::Host::resolver()(name);
    }
};

TEST_F(Billboards, HeadingWrapsOnceTowardsAFullTurn) {
    struct Case {
        float yawRadians;
        float heading;  // expected, to within 1e-6
        const char* what;
    } cases[] = {
        {0.0f, 1.0f, "0 degrees"},
        {-0.001f / 57.29578f, 1.0000028f, "-0.001 degrees is not wrapped"},
        {-1.0f / 57.29578f, 1.0f / 360.0f, "-1 degree wraps to 359"},
        {-0.1f, 0.0159155f, "-5.73 degrees wraps"},
        {1.5707964f, 0.75f, "90 degrees"},
        {359.99f / 57.29578f, 0.0000278f, "359.99 degrees is kept below the wrap"},
        {6.2831850f, 1.0f, "359.99998 degrees wraps to just below 0"},
        {-6.0f, 0.9549297f, "-343.77 degrees wraps once, to 16.23"},
        {20.0f, -1.1830988f, "1145.9 degrees wraps only once"},
    };
    // The rotations don't affect the headings, as the scripted yaws stand in for them. Unit scale
    // keeps the forward column away from the degenerate case, and the list only has to be as long
    // as the table.
    std::vector<InstanceRecord> input;
    for (size_t i = 0; i < std::size(cases); ++i)
        input.push_back(instance_of({0, 0, 0}, about_y(float(i)), {1, 1, 1}));

    std::vector<uint8_t> reference;
    test::for_each_linked_build("BillboardQuadsJob", [&](JobEntry e, test::Build build) {
        ASSERT_TRUE(rt::initialize(&ScriptedEuler::resolve));
        // Queued again for each build, since a run empties the queue. Yaws go in table order, so
        // instance i receives case i as long as the job visits instances in order.
        for (const Case& c : cases) ScriptedEuler::yaws().push_back(c.yawRadians);
        host::List<InstanceRecord> instances(test::host(), input);
        Mesh mesh;
        BillboardQuadsRecord record = mesh.record(instances, 1.0f, 1.0f);
        test::host().run_single(e, record);
        // Put back before the checks that follow, because a failing ASSERT leaves the lambda at
        // once and would otherwise leave the scripted resolver installed for later tests.
        ASSERT_TRUE(rt::initialize(host::Host::resolver()));
        // An empty queue shows that the service was called once per instance, no fewer.
        EXPECT_TRUE(ScriptedEuler::yaws().empty());

        const std::vector<Float2> headings = mesh.headings.to_vector();
        ASSERT_EQ(headings.size(), 4 * std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            // The exact comparison pins the rounding of this formula, while the literal in the
            // table guards against the formula itself being wrong. For 20 radians, 1145.9 - 360 =
            // 785.9, and (360 - 785.9) / 360 is about -1.183.
            float yaw = c.yawRadians * 57.29578f;
            if (-0.005729578f > yaw)
                yaw = yaw + 360.0f;
            else if (yaw > 359.99426f)
                yaw = yaw - 360.0f;
            EXPECT_EQ(headings[4 * i].x, (360.0f - yaw) / 360.0f) << c.what;
            EXPECT_NEAR(headings[4 * i].x, c.heading, 1e-6f) << c.what;
        }
        const std::vector<uint8_t> bytes = test::bytes_of(headings);
        // The first build sets the reference bytes and the later ones must match them exactly.
        if (reference.empty())
            reference = bytes;
        else
            EXPECT_TRUE(test::same_bytes(reference, bytes)) << test::name_of(build);
    });
}

// Failing each allocation in turn: the job stops at the quad whose lists could not grow, so
// every list holds the same whole quads, a prefix of the full mesh.
TEST_F(Billboards, FailedGrowthKeepsTheListsInStep) {
    const std::vector<InstanceRecord> input = varied_instances();
    test::for_each_build("BillboardQuadsJob", [&](JobEntry e) {
        host::List<InstanceRecord> instances(test::host(), input);
        // The uncut mesh comes from the default allocator, so the failures set up below can't
        // touch it.
        Mesh full;
        BillboardQuadsRecord record = full.record(instances, 1.0f, 2.0f);
        test::host().run_single(e, record);
        int32_t previous = 0;
        // Each pass uses a new allocator and fails one later allocation, moving the stopping point
        // through the growth of all six lists.
        for (int k = 1; k <= 40; ++k) {
            // Declared before the Mesh that uses it, so it is destroyed after it and still exists
            // when the lists go away.
            host::CountingAllocator custom;
            custom.register_with(test::host(), 70);
            custom.fail_allocation(k);
            Mesh cut(70);
            BillboardQuadsRecord r = cut.record(instances, 1.0f, 2.0f);
            test::host().run_single(e, r);
            // The division rounds down, so a list left with part of a quad fails the equality that
            // follows: 6 anchors give 1 quad, and 6 is not 4.
            const int32_t quads = cut.anchors.size() / 4;
            EXPECT_EQ(cut.anchors.size(), 4 * quads) << k;
            EXPECT_EQ(cut.corners.size(), 4 * quads) << k;
            EXPECT_EQ(cut.uvs.size(), 4 * quads) << k;
            EXPECT_EQ(cut.headings.size(), 4 * quads) << k;
            EXPECT_EQ(cut.sizes.size(), 4 * quads) << k;
            EXPECT_EQ(cut.indices.size(), 6 * quads) << k;
            // A later failure can never leave fewer quads than an earlier one did.
            EXPECT_GE(quads, previous) << k;
            previous = quads;
            // Cuts the full list to the shorter one's length before comparing. An empty part, from
            // a failure on the first quad, passes trivially.
            auto prefix = [&](const auto& whole, const auto& part) {
                auto a = whole.to_vector();
                auto b = part.to_vector();
                a.resize(b.size());
                return test::same_value(a, b);
            };
            EXPECT_TRUE(prefix(full.anchors, cut.anchors)) << k;
            EXPECT_TRUE(prefix(full.indices, cut.indices)) << k;
            EXPECT_TRUE(prefix(full.headings, cut.headings)) << k;
            EXPECT_TRUE(prefix(full.sizes, cut.sizes)) << k;
            EXPECT_EQ(custom.problems(), std::vector<std::string>{}) << k;
        }
        // The last pass must give all 34 quads, which shows that the sweep went beyond the job's
        // last allocation. A larger input may need more than 40 passes.
        EXPECT_EQ(previous, int32_t(input.size()));
    });
}

// Two differently tagged NaNs meet in the width and height arithmetic: the column lengths
// carry the matrix's NaNs (column 0's for the width, column 1's for the height), and each
// product gives its first operand's NaN.
struct NaNQuads {
    Mesh::Contents out;
    // Four NaNs with different payloads, two in the matrix and two as factors, let a result's bits
    // tell which operand it came from. Three equal instances give 12 vertices.
    NaNQuads() {
        InstanceRecord r = instance_of({1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1});
        r.matrix.m[0] = test::from_bits(0x7FC0A001u);  // |c0|: the width's NaN
        r.matrix.m[5] = test::from_bits(0x7FC0B002u);  // |c1|: the height's NaN
        out = test::same_in_all_builds("BillboardQuadsJob", [&](JobEntry e) {
            host::List<InstanceRecord> instances(test::host(), {r, r, r});
            Mesh mesh;
            BillboardQuadsRecord record =
                mesh.record(instances, test::from_bits(0x7FC0D004u), test::from_bits(0x7FC0C003u));
            test::host().run_single(e, record);
            return mesh.contents();
        });
    }
};

TEST_F(Billboards, TwoNaNOperandsInTheSizeGiveTheColumnsNaN) {
    const NaNQuads q;
    // Has to be an ASSERT, because the loop indexes 12 elements without checking.
    ASSERT_EQ(q.out.sizes.size(), 12u);
    for (size_t v = 0; v < 12; ++v) {
        // ((|c0| × 0.5) × widthFactor) × 2 and ((|c1| × 0.5) × heightFactor) × −2: the
        // columns' NaNs (the sign of a NaN is left to the negation the compiler picks).
        EXPECT_EQ(test::bits(q.out.sizes[v].x), 0x7FC0A001u) << v;
        EXPECT_EQ(test::bits(q.out.sizes[v].y) & 0x7FFFFFFFu, 0x7FC0B002u) << v;
    }
}

// The anchor lift is written (heightFactor × (|c1| × 0.5)) × 2 + m13: heightFactor's NaN wins.
TEST_F(Billboards, TwoNaNOperandsInTheAnchorLiftGiveHeightFactorsNaN) {
    // The same two NaNs meet in the size's height, where the column comes first and wins. Swapping
    // the factors in either product would change the bits but not any ordinary result.
    const NaNQuads q;
    ASSERT_EQ(q.out.anchors.size(), 12u);
    for (size_t v = 0; v < 12; ++v) EXPECT_EQ(test::bits(q.out.anchors[v].y), 0x7FC0D004u) << v;
}

}  // namespace
}  // namespace scatter
