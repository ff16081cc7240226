// The instance pass: the survivors of the candidate pass become instance matrices, and one
// camera sorts them into level-of-detail lists with their fades and into shadow-caster lists.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "demo.h"
#include "scatter/instance_matrices.h"
#include "scatter/lod_cull.h"

namespace scatter::demo {

namespace {

// The vector must not be zero, or the division gives NaN.
Float3 normalized(Float3 v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

// The inward planes of a camera at `eye` looking along `forward` (horizontal), with a 90
// degree field of view both ways and a near plane.
std::vector<FrustumPlane> view_planes(Float3 eye, Float3 forward) {
    const Float3 f = normalized(forward);
    // A quarter turn of f in the ground plane: forward (0, 0, 1) gives right (1, 0, 0). It has
    // unit length because f is horizontal and normalized.
    const Float3 right{f.z, 0.0f, -f.x};
    const auto plane = [&](Float3 n) {
        n = normalized(n);
        // The offset makes n . p + d zero at the eye and positive on the inner side. As n has unit
        // length, that value is the distance from the plane. All five planes pass through the eye,
        // the near one included.
        return FrustumPlane{n, -(n.x * eye.x + n.y * eye.y + n.z * eye.z)};
    };
    // Adding two perpendicular unit vectors tilts each plane by 45 degrees. For forward (0, 0, 1)
    // the side normals point along (1, 0, 1) and (-1, 0, 1), which keeps |x| <= z, a 90 degree
    // view. The pair with y = 1 and y = -1 does the same vertically. There is no far plane.
    return {plane({f.x + right.x, 0.0f, f.z + right.z}),
            plane({f.x - right.x, 0.0f, f.z - right.z}), plane({f.x, 1.0f, f.z}),
            plane({f.x, -1.0f, f.z}), plane(f)};
}

// Times a single run, for the first run of a job, which cannot be repeated once its output lists
// have grown.
template <class F>
double seconds_of(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void instance_pass(host::Host& host, const host::Library& library, CandidatePass& c) {
    std::printf("Instance pass over the %d survivors\n", c.survivors());
    host::List<InstanceRecord> instances(host);
    AppendCandidateMatricesRecord matrices{c.rejected.ref(),        c.positions.ref(),
                                           c.rotations.ref(),       c.scales.ref(),
                                           c.distanceFactors.ref(), instances.ref()};
    // The first run grows the list from nothing; the repeats find it grown.
    const double grow =
        seconds_of([&] { host.run_single(library, "AppendCandidateMatricesJob", matrices); });
    // The job appends, so the list is emptied before each repeat; otherwise every run would add
    // another copy of the instances. After the last repeat it holds one set, which the culling
    // below reads.
    const double again = best_seconds(3, [&] {
        instances.clear();
        host.run_single(library, "AppendCandidateMatricesJob", matrices);
    });
    std::printf("  %-28s %9.3f ms  %d instance matrices (%.3f ms growing the list)\n",
                "AppendCandidateMatricesJob", again * 1e3, instances.size(), grow * 1e3);

    const Float3 eye{250.0f, 20.0f, 420.0f};  // at the edge of the grove, looking in
    std::vector<FrustumPlane> planes = view_planes(eye, {0.3f, 0.0f, 1.0f});
    host::List<Matrix4x4> lod0(host), lod1(host), lod2(host), lod3(host);
    host::List<Matrix4x4> shadow0(host), shadow1(host), shadow2(host), shadow3(host);
    host::List<LodFade> fade0(host), fade1(host), fade2(host), fade3(host);
    // The empty braces set every field to zero first, so a field not assigned below is zero and
    // not garbage.
    InstanceLodCullRecord cull{};
    cull.instances = instances.ref();
    cull.cullPlanes = host::view(planes);
    cull.lodMatrices0 = lod0.ref();
    cull.lodMatrices1 = lod1.ref();
    cull.lodMatrices2 = lod2.ref();
    cull.lodMatrices3 = lod3.ref();
    cull.shadowMatrices0 = shadow0.ref();
    cull.shadowMatrices1 = shadow1.ref();
    cull.shadowMatrices2 = shadow2.ref();
    cull.shadowMatrices3 = shadow3.ref();
    cull.lodFades0 = fade0.ref();
    cull.lodFades1 = fade1.ref();
    cull.lodFades2 = fade2.ref();
    cull.lodFades3 = fade3.ref();
    cull.lightDirection = {1.0f, -0.3f, 0.4f};  // a low evening sun: long shadows
    cull.groundPoint = {0.0f, 0.0f, 0.0f};
    cull.boundsSize = {4.0f, 12.0f, 4.0f};
    cull.shadowsWhenCulled = 1;
    cull.singleLod = 0;  // cross-fade between levels
    cull.maxDistance = 900.0f;
    cull.cameraPosition = eye;
    // Half the diagonal of the 4 x 12 x 4 box is sqrt(4 + 36 + 4), about 6.63, so a radius of 6.7
    // just encloses it. Change it together with boundsSize.
    cull.boundingRadius = 6.7f;
    cull.castShadows = 1;
    cull.lodScale = 1.0f;
    cull.lodMultiplier = 1.0f;
    cull.fadeWidth = 12.0f;
    // Three rising distances separate the four levels, and all of them lie below maxDistance.
    cull.lodDistance0 = 60.0f;
    cull.lodDistance1 = 150.0f;
    cull.lodDistance2 = 400.0f;
    cull.lodLimit = 0;
    // These two arrays must name every output list set in the record, eight of matrices and four
    // of fades. A list missing here would not be emptied between repeats, and its count in the
    // table would be too high.
    host::List<Matrix4x4>* outputs[] = {&lod0,    &lod1,    &lod2,    &lod3,
                                        &shadow0, &shadow1, &shadow2, &shadow3};
    host::List<LodFade>* fadeLists[] = {&fade0, &fade1, &fade2, &fade3};
    // The lists are still empty here, so this run includes the cost of growing them; the timed
    // repeats reuse the grown lists.
    const double first = seconds_of([&] { host.run_single(library, "InstanceLodCullJob", cull); });
    const double sort = best_seconds(3, [&] {
        for (auto* list : outputs) list->clear();
        for (auto* list : fadeLists) list->clear();
        host.run_single(library, "InstanceLodCullJob", cull);
    });
    // Instances divided by seconds, in millions: 1,000,000 instances in 0.02 s print as 50.0M.
    std::printf("  %-28s %9.3f ms  %.1fM instances/s on one worker (%.3f ms growing the lists)\n",
                "InstanceLodCullJob", sort * 1e3, double(instances.size()) / sort * 1e-6,
                first * 1e3);
    const host::List<Matrix4x4>* levels[] = {&lod0, &lod1, &lod2, &lod3};
    const host::List<Matrix4x4>* shadows[] = {&shadow0, &shadow1, &shadow2, &shadow3};
    const host::List<LodFade>* fades[] = {&fade0, &fade1, &fade2, &fade3};
    std::printf("  %-8s %12s %12s %14s\n", "level", "drawn", "fading", "shadow only");
    for (int k = 0; k < 4; ++k) {
        // Counted from the lists as the last repeat left them, so the table shows one run's
        // result.
        int32_t fading = 0;
        // Cross-fade weights run 0..2; 1 is a level drawn alone.
        for (const LodFade& f : fades[k]->to_vector()) fading += f.fade != 1.0f;
        std::printf("  %-8d %12d %12d %14d\n", k, levels[k]->size(), fading, shadows[k]->size());
    }
    std::printf("\n");
}

}  // namespace scatter::demo
