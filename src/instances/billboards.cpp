// BillboardQuadsJob: one camera-facing quad per instance, appended to the six vertex and
// index lists of one mesh. Every vertex of a quad carries the instance's anchor, its heading
// as a fraction of a full turn and the quad's size; the renderer expands the corners.
#include "instances/instance_geometry.h"
#include "instances/list_append.h"
#include "runtime/job.h"
#include "runtime/simd.h"
#include "scatter/billboards.h"

namespace scatter::SCATTER_NS {

namespace {

using simd::add;
using simd::mul;

constexpr float kDegreesPerRadian = 57.29578f;
// A yaw below 0 by less than 1e-4 radian (in degrees) is not wrapped; one within about that
// much of 360 wraps to just below 0.
constexpr float kWrapBelow = -0.005729578f;
constexpr float kWrapAbove = 359.99426f;

// Corner offsets and texture coordinates of one quad; two triangles split along the diagonal
// from corner 0 to corner 1.
constexpr Float3 kCorners[4] = {
    {-0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}};
constexpr Float2 kUvs[4] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
constexpr int32_t kIndices[6] = {0, 1, 2, 1, 0, 3};

// The instance's heading: its yaw in degrees, wrapped once towards [0, 360), as the fraction
// (360 - yaw) / 360 of a full turn.
float heading_of(const Quaternion& rotation) {
    Float3 euler{};
    rt::engine_calls.toEulerRad(&rotation, &euler);
    float yaw = euler.y * kDegreesPerRadian;
    if (kWrapBelow > yaw)
        yaw = yaw + 360.0f;
    else if (yaw > kWrapAbove)
        yaw = yaw - 360.0f;
    return (360.0f - yaw) / 360.0f;
}

}  // namespace

void BillboardQuadsJob(void* record, void*, void*, void*, int32_t) {
    auto& job = *static_cast<BillboardQuadsRecord*>(record);
    for (int c = 0; c < 4; ++c) job.cornerTemplate[c] = kCorners[c];
    for (int c = 0; c < 4; ++c) job.uvTemplate[c] = kUvs[c];
    for (int k = 0; k < 6; ++k) job.indexTemplate[k] = kIndices[k];

    const ListHeader<InstanceRecord>& instances = *job.instances.list;
    if (instances.length <= 0) return;
    const float heightFactor = job.heightFactor;
    const float widthFactor = job.widthFactor;
    ListAppender<Float3> anchors(*job.quadAnchors.list);
    ListAppender<Float3> corners(*job.quadCorners.list);
    ListAppender<Float2> uvs(*job.quadUvs.list);
    ListAppender<Float2> headings(*job.quadHeadings.list);
    ListAppender<Float2> sizes(*job.quadSizes.list);
    ListAppender<int32_t> indices(*job.quadIndices.list);

    for (int32_t j = 0; j < instances.length; ++j) {
        const Matrix4x4& m = instances.data[j].matrix;
        const float width0 = column_length(m, 0);
        const float height1 = column_length(m, 1);
        // Products and sums of two values that may both be NaN keep the first operand's NaN
        // (the layer's mul and add), as written, in every build.
        const float lift = mul(heightFactor, height1 * 0.5f) * 2.0f;
        const Float3 anchor{m.m[12] + 0.0f, add(lift, m.m[13]), m.m[14] + 0.0f};
        const Float2 heading{heading_of(look_rotation_of(m)), 1.0f};
        const Float2 size{mul(width0 * 0.5f, widthFactor) * 2.0f,
                          mul(height1 * 0.5f, heightFactor) * -2.0f};

        // A quad is appended whole or not at all, so the six lists stay in step when a list
        // cannot grow; the job stops there.
        if (!(anchors.make_room(4) && corners.make_room(4) && uvs.make_room(4) &&
              headings.make_room(4) && sizes.make_room(4) && indices.make_room(6)))
            break;
        for (int c = 0; c < 4; ++c) anchors.store(anchor);
        for (int c = 0; c < 4; ++c) corners.store(job.cornerTemplate[c]);
        for (int c = 0; c < 4; ++c) uvs.store(job.uvTemplate[c]);
        for (int c = 0; c < 4; ++c) headings.store(heading);
        for (int c = 0; c < 4; ++c) sizes.store(size);
        const uint32_t first = uint32_t(j) * 4u;
        for (int k = 0; k < 6; ++k) indices.store(int32_t(first + uint32_t(job.indexTemplate[k])));
    }
    anchors.commit();
    corners.commit();
    uvs.commit();
    headings.commit();
    sizes.commit();
    indices.commit();
}

}  // namespace scatter::SCATTER_NS
