// Level of detail and culling: InstanceLodCullJob in both fade modes with every level limit,
// and SphereCullJob, over fuzzed instances, planes, distances and cameras.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

InstanceRecord instance(FuzzedDataProvider& in) { return {any_matrix(in), any_float(in, -1, 4)}; }

FrustumPlane plane(FuzzedDataProvider& in) {
    return {any_float3(in, -1, 1), any_float(in, -200, 200)};
}

// Keeps raw bytes in the fields it does not set. Position, radius and, for about half the spheres,
// the active flag are drawn, and a radius can be negative.
CullSphere sphere(FuzzedDataProvider& in) {
    CullSphere s = any_bytes<CullSphere>(in);
    s.position = any_float3(in, -300, 300);
    s.radius = any_float(in, -5, 50);
    if (in.ConsumeBool()) s.active = in.ConsumeBool();
    return s;
}

// The instance job runs single and appends to output lists it is given, while the sphere job runs
// in parallel over an array. Both use the same n and the same number of planes, which is drawn and
// therefore not tied to the six of a full frustum.
void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    const int32_t n = any_length(in, 80);
    const int32_t planes = any_length(in, 7);
    if (in.ConsumeBool()) {
        // Raw bytes fill the whole record first, so each list and view inside it must be replaced
        // before the run. A list field added to the record also has to be added here.
        InstanceLodCullRecord r = any_bytes<InstanceLodCullRecord>(in);
        r.instances = run.list_of(n, instance);
        r.cullPlanes = run.array<FrustumPlane>(planes, plane);
        // Pointers to the record's own fields, so that the loops below fill the fields in place.
        // The four level lists must come first and in order, because the fade loop pairs them by
        // index.
        ListRef<Matrix4x4>* matrices[] = {
            &r.lodMatrices0,    &r.lodMatrices1,    &r.lodMatrices2,    &r.lodMatrices3,
            &r.shadowMatrices0, &r.shadowMatrices1, &r.shadowMatrices2, &r.shadowMatrices3};
        // Each list draws its own starting length, so the levels may begin with, say, 2, 0, 3 and
        // 1 matrices.
        for (ListRef<Matrix4x4>* m : matrices) *m = run.list_of(any_length(in, 3), any_matrix);
        // A level's matrix and fade lists start parallel, as the host keeps them.
        ListRef<LodFade>* fades[] = {&r.lodFades0, &r.lodFades1, &r.lodFades2, &r.lodFades3};
        // Reads the length of matrix list k, so it must follow the loop that creates those lists.
        // It stops at 4 because the shadow lists have no fades.
        for (int k = 0; k < 4; ++k)
            *fades[k] = run.list_of(matrices[k]->list->length, any_bytes<LodFade>);
        r.lightDirection = any_float3(in, -1, 1);
        r.groundPoint = any_float3(in);
        r.boundsSize = any_float3(in, -1, 20);
        r.shadowsWhenCulled = in.ConsumeIntegral<uint8_t>();
        r.singleLod = in.ConsumeIntegral<uint8_t>();
        r.maxDistance = any_float(in, -10, 500);
        r.cameraPosition = any_float3(in, -300, 300);
        r.boundingRadius = any_float(in, -1, 20);
        r.castShadows = any_int(in, -1, 2);
        r.lodScale = any_float(in, -1, 4);
        r.lodMultiplier = any_float(in, -1, 4);
        r.fadeWidth = any_float(in, -1, 50);
        // The three distances are not sorted: 200, 50 and 120 is a possible set, where a later
        // level starts nearer than an earlier one.
        r.lodDistance0 = any_float(in, -10, 300);
        r.lodDistance1 = any_float(in, -10, 300);
        r.lodDistance2 = any_float(in, -10, 300);
        // Reaches past both ends of the four levels 0 to 3.
        r.lodLimit = any_int(in, -1, 5);
        r.positionOffset = any_float3(in);
        run.single("InstanceLodCullJob", r);
    } else {
        SphereCullRecord r{};
        r.spheres = run.array<CullSphere>(n, sphere);
        // The number of distances is drawn, and they are left in the order drawn, so the list may
        // be empty or unsorted.
        r.lodDistances = run.float_list(any_length(in, 6), -10, 400);
        r.cullPlanes = run.array<FrustumPlane>(planes, plane);
        r.cameraPosition = any_float3(in, -300, 300);
        r.cullingDisabled = in.ConsumeIntegral<uint8_t>();
        r.processed = in.ConsumeIntegral<uint8_t>();
        r.positionOffset = any_float3(in);
        const int32_t count = any_count(in, n);
        run.parallel("SphereCullJob", r, count);
        // The flag is a plain field of the record, not part of a buffer, so it is passed on
        // separately. It has to be read after the job: above that call it would still be the drawn
        // byte.
        run.keep(r.processed);
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
