// The random draw and threshold jobs over fuzzed cursors (negative and huge ones too),
// probabilities and table entries.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

// The arrays and lists the jobs index have n entries, while the job runs over count, a separate
// draw. Both are drawn ahead of the switch, whichever job is picked.
void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    const int job = in.ConsumeIntegralInRange<int>(0, 3);
    const int32_t n = any_length(in, 160);
    const int32_t count = any_count(in, n);
    switch (job) {
        case 0: {
            ProbabilityScaleRecord r{};
            r.rejected = run.flag_list(n);
            r.probabilities = run.float_list(n, -0.5f, 1.5f);
            r.scaleFactors = run.float_list(n, -2, 2);
            r.scales = run.float3_list(n, -2, 2);
            // One cursor per index, not one for the job: run_parallel cuts the range into batches
            // and may give them to two threads.
            r.randomCursor = run.list_of(n, any_cursor);
            r.randomTable = run.random_table();
            run.parallel("ProbabilityScaleJob", r, count);
            break;
        }
        case 1: {
            ThresholdRejectRecord r{};
            r.rejected = run.flag_list(n);
            r.values = run.float_list(n, -2, 2);
            r.threshold = any_float(in, -2, 2);
            // Any byte, not just 0 or 1, so both builds must read an odd flag value the same way.
            r.rejectBelow = in.ConsumeIntegral<uint8_t>();
            run.parallel("ThresholdRejectJob", r, count);
            break;
        }
        case 2: {
            RandomValueRecord r{};
            r.randomCursor = run.list_of(n, any_cursor);
            r.output = run.float_list(n);
            r.rejected = run.flag_list(n);
            r.randomTable = run.random_table();
            r.minimum = any_float(in, -1, 2);
            run.parallel("RandomValueJob", r, count);
            break;
        }
        default: {
            PointProbabilityRecord r{};
            // The braces fix the order of the draws: position, the float after it, cursor, last
            // float. Writing the point as a function call would leave that order to the compiler.
            r.points = run.array<WeightedPoint>(n, [](FuzzedDataProvider& p) {
                return WeightedPoint{any_float3(p), any_float(p, -1, 2), any_cursor(p),
                                     any_float(p)};
            });
            r.randomTable = run.random_table();
            // Reaches below 0 and above 1, so that scaled probabilities leave the usual range.
            r.factor = any_float(in, -2, 3);
            run.parallel("PointProbabilityJob", r, count);
            break;
        }
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
