// The distance and area rules: circle rejection and influence, polygon and segment influence,
// distance scaling, over fuzzed candidates, shapes and curves.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

// The candidate lists of the influence rules, in their records' order.
template <class Record>
void influence_lists(Run& run, Record& r, int32_t n) {
    // Works for any record with these four field names, here those of cases 1 to 3. All four lists
    // get the same length n, so an index that fits one fits the others. The assignments also fix
    // the order of draws, so swapping two of them changes what saved inputs mean.
    r.rejected = run.flag_list(n);
    r.positions = run.float3_list(n);
    r.weightsA = run.float_list(n, -1, 2);
    r.weightsB = run.float_list(n, -1, 2);
}

// Takes the job, the candidate length and the count first, then lets the chosen case fill its own
// record. The record is zeroed with {} and then filled field by field, so a field added to a
// record stays zero here until a draw is written for it.
void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    const int job = in.ConsumeIntegralInRange<int>(0, 4);
    const int32_t n = any_length(in, 200);
    const int32_t count = any_count(in, n);
    switch (job) {
        case 0: {
            CircleRejectRecord r{};
            r.positions = run.float3_list(n);
            // This record has no weights, so it sets its two lists itself instead of calling
            // influence_lists.
            r.rejected = run.flag_list(n);
            r.radius = any_float(in, -10, 200);
            r.center = any_float3(in);
            run.parallel("CircleRejectJob", r, count);
            break;
        }
        case 1: {
            CircleInfluenceRecord r{};
            influence_lists(run, r, n);
            // The curve draws its own length, unrelated to n, so a long candidate list can meet a
            // very short curve. The values go below 0 and above 1.
            r.falloffCurve = run.floats(any_length(in, 40), -1, 2);
            r.curveScale = any_float(in, -2, 2);
            r.valueA = any_float(in, -1, 2);
            r.radius = any_float(in, -10, 200);
            r.center = any_float3(in);
            run.parallel("CircleInfluenceJob", r, count);
            break;
        }
        case 2: {
            PolygonInfluenceRecord r{};
            influence_lists(run, r, n);
            r.polygon = run.array<Float2>(any_length(in, 24),
                                          [](FuzzedDataProvider& p) { return any_float2(p); });
            // One value in sixteen replaces the length after the array is built, so the view keeps
            // its pointer but reports a negative length. The provider returns the low end of a
            // range once the input is used up, so an exhausted input takes this path as well.
            if (in.ConsumeIntegralInRange<int>(0, 15) == 0) r.polygon.length = negative_length(in);
            r.valueB = any_float(in, -1, 2);
            r.valueA = any_float(in, -1, 2);
            run.parallel("PolygonInfluenceJob", r, count);
            break;
        }
        case 3: {
            SegmentInfluenceRecord r{};
            influence_lists(run, r, n);
            r.valueB = any_float(in, -1, 2);
            r.valueA = any_float(in, -1, 2);
            r.segment = any_segment(in);
            r.bandWidth = any_float(in, -5, 50);
            run.parallel("SegmentInfluenceJob", r, count);
            break;
        }
        default: {
            DistanceScaleRecord r{};
            r.scales = run.float3_list(n, -2, 2);
            r.rejected = run.flag_list(n);
            r.distances = run.float_list(n, -2, 20);
            // The limit and the distances come from overlapping ranges, so candidates fall on both
            // sides of it: with a limit of 5, distances of 3 and 12 are both possible. The limit
            // may also be zero or negative.
            r.maxDistance = any_float(in, -1, 20);
            r.nearScale = any_float(in, -2, 2);
            r.farScale = any_float(in, -2, 2);
            // A whole byte rather than a bool, so values such as 2 or 255 reach the job besides 0
            // and 1.
            r.reverse = in.ConsumeIntegral<uint8_t>();
            run.parallel("DistanceScaleJob", r, count);
            break;
        }
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
