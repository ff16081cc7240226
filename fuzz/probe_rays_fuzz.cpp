// The probe jobs (rays for the library's casts and for the host's) and the three hit
// builders, which append to the fourteen candidate lists at once, over fuzzed points, hits
// and list states.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

WeightedPoint point(FuzzedDataProvider& in) {
    return {any_float3(in, -200, 200), any_float(in, -1, 2), any_cursor(in), any_float(in)};
}

// Raw bytes fill the whole record first, then the geometry is redrawn in scene-like ranges; fields
// not named here stay raw. The distance starts at -1 so that negative ones occur. The normal is
// three separate draws and need not have unit length.
RayHit hit(FuzzedDataProvider& in) {
    RayHit h = any_bytes<RayHit>(in);
    h.point = any_float3(in, -200, 200);
    h.normal = any_float3(in, -1, 1);
    h.distance = any_float(in, -1, 20000);
    return h;
}

HostHit host_hit(FuzzedDataProvider& in) {
    HostHit h = any_bytes<HostHit>(in);
    h.point = any_float3(in, -200, 200);
    h.normal = any_float3(in, -1, 1);
    h.distance = any_float(in, -1, 20000);
    return h;
}

// The last two values can be zero or negative, so the jobs also meet rectangles given with such
// values.
GroundRect rect(FuzzedDataProvider& in) {
    return {any_float(in, -200, 200), any_float(in, -200, 200), any_float(in, -10, 400),
            any_float(in, -10, 400)};
}

// The fourteen candidate lists, parallel (the same length) as the host keeps them.
template <class R>
void candidate_lists(Run& run, R& r) {
    // The length, 0 to 4, is drawn once and used for the whole set, which keeps the lists
    // parallel.
    run.candidate_lists(r, any_length(run.in, 4));
}

void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    const int job = in.ConsumeIntegralInRange<int>(0, 5);
    const int32_t n = any_length(in, 80);
    switch (job) {
        case 0: {
            PointRaysRecord r{};
            r.points = run.array<WeightedPoint>(n, point);
            // The output has up to three entries more than there are points: 5 points give 5 to 8
            // rays. The spare entries start as fuzzed bytes and are compared between builds as
            // well.
            r.rays = run.array<RayRecord>(n + any_length(in, 3), any_bytes<RayRecord>);
            r.bounds = rect(in);
            run.single("PointRaysJob", r);
            break;
        }
        case 1: {
            PointHostRaysRecord r{};
            r.points = run.list_of(n, point);
            // Here the queries are a list whose length of 0 to 4 has no relation to the number of
            // points; the offset job below gets an array at least as long as its points.
            r.queries = run.list_of(any_length(in, 4), any_bytes<HostRayQuery>);
            r.hostParamA = any_int(in);
            r.hostParamB = any_int(in);
            run.single("PointHostRaysJob", r);
            break;
        }
        case 2: {
            OffsetHostRaysRecord r{};
            r.points = run.array<WeightedPoint>(n, point);
            r.queries = run.array<HostRayQuery>(n + any_length(in, 3), any_bytes<HostRayQuery>);
            r.hostParamA = any_int(in);
            r.hostParamB = any_int(in);
            r.positionOffset = any_float3(in);
            run.single("OffsetHostRaysJob", r);
            break;
        }
        case 3: {
            RayHitCandidatesRecord r{};
            // The lists are drawn before the hits here and after them in the next two jobs. The
            // place matters only for how input bytes are spent, but moving it changes what a saved
            // input builds.
            candidate_lists(run, r);
            r.hits = run.array<RayHit>(n, hit);
            // Hits and points share n, so each hit has a point at its index.
            r.points = run.array<WeightedPoint>(n, point);
            run.single("RayHitCandidatesJob", r);
            break;
        }
        case 4: {
            HitListCandidatesRecord r{};
            r.hits = run.array<RayHit>(n, hit);
            candidate_lists(run, r);
            run.single("HitListCandidatesJob", r);
            break;
        }
        default: {
            HostHitCandidatesRecord r{};
            r.hostHits = run.array<HostHit>(n, host_hit);
            r.points = run.array<WeightedPoint>(n, point);
            r.bounds = rect(in);
            r.localOrigin = any_float3(in, -50, 50);
            r.layer = in.ConsumeIntegral<uint8_t>();
            candidate_lists(run, r);
            run.single("HostHitCandidatesJob", r);
            break;
        }
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
