// The height, slope and relative height rules over fuzzed heights, normals, curves, cursors
// and height grids (resolutions below 1 included).
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

// Shared by the height and slope rules. The length is drawn here, apart from the candidate count,
// and the values reach half a unit beyond 0 and 1 on both sides.
ArrayView<float> curve(Run& run) {
    ArrayView<float> c = run.floats(any_length(run.in, 40), -0.5f, 1.5f);
    // In one case out of sixteen, and whenever the input has run out, the view keeps its data but
    // reports a negative length.
    if (run.in.ConsumeIntegralInRange<int>(0, 15) == 0) c.length = negative_length(run.in);
    return c;
}

// Each case gives all its candidate lists the length n, while curves, tables and height grids have
// sizes of their own. Calls such as curve(run) draw from the same provider as the lines around
// them, so their place in the sequence matters.
void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    const int job = in.ConsumeIntegralInRange<int>(0, 2);
    const int32_t n = any_length(in, 160);
    const int32_t count = any_count(in, n);
    switch (job) {
        case 0: {
            HeightRuleRecord r{};
            r.rejected = run.flag_list(n);
            r.positions = run.float3_list(n);
            r.randomCursor = run.list_of(n, any_cursor);
            // The limits are drawn one by one and not sorted, so the minimum may lie above the
            // maximum.
            r.minHeight = any_float(in);
            r.maxHeight = any_float(in);
            r.heightCurve = curve(run);
            r.randomTable = run.random_table();
            r.useCurve = in.ConsumeIntegral<uint8_t>();
            // Not computed from minHeight and maxHeight: limits of 10 and 40 can come with a range
            // of 5, of 0 or of -10.
            r.heightRange = any_float(in, -10, 200);
            run.parallel("HeightRuleJob", r, count);
            break;
        }
        case 1: {
            SlopeRuleRecord r{};
            r.rejected = run.flag_list(n);
            // The components are drawn between -1 and 1 and nothing here normalises them, so a
            // normal like (0.5, 0.5, 0.5), about 0.87 long, can reach the job.
            r.normals = run.float3_list(n, -1, 1);
            r.randomCursor = run.list_of(n, any_cursor);
            r.slopeCurve = curve(run);
            r.randomTable = run.random_table();
            r.useCurve = in.ConsumeIntegral<uint8_t>();
            r.minSlope = any_float(in, -10, 100);
            r.maxSlope = any_float(in, -10, 100);
            run.parallel("SlopeRuleJob", r, count);
            break;
        }
        default: {
            RelativeHeightRuleRecord r{};
            r.rejected = run.flag_list(n);
            r.positions = run.float3_list(n, -20, 120);
            // Must run before the heights are allocated, because it chooses both resolutions and
            // returns the matching cell count. Changing a resolution afterwards would break the
            // match between grid and buffer.
            const int32_t cells = run.grid(r.resolutionX, r.resolutionZ, 16);
            r.heights = run.floats(cells);
            r.sampleDistance = any_float(in, -10, 40);
            r.heightOffset = any_float(in, -10, 10);
            r.invert = in.ConsumeIntegral<uint8_t>();
            r.useAverage = in.ConsumeIntegral<uint8_t>();
            r.heightmapScale = any_float3(in, -2, 10);
            r.terrainPosition = any_float3(in, -20, 20);
            run.parallel("RelativeHeightRuleJob", r, count);
            break;
        }
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
