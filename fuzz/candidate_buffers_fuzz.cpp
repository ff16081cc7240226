// The candidate buffer jobs: fills, mask resets and applications, the interleaved copy and
// the two state jobs over placed instances.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

// Starts from raw bytes, so fields not set below keep whatever bit patterns the input gave them;
// the position is then replaced by a drawn one. Both state jobs build their instance lists with
// this.
PlacedInstance any_instance(FuzzedDataProvider& in) {
    PlacedInstance p = any_bytes<PlacedInstance>(in);
    p.position = any_float3(in);
    // About half the instances get a small state between -2 and 2, which makes equal states in one
    // list likely. The others keep the raw value, so extreme integers are tried too.
    if (in.ConsumeBool()) p.targetState = any_int(in, -2, 2);
    return p;
}

// Draws the job number, the buffer length and the count before the switch, so each job starts from
// the same point in the input. The order of draws is part of the input format: adding or moving
// one changes what a saved input decodes to.
void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    // Cases 0 to 6 take one value each, while 7 and 8 both land in the default branch, so
    // CommitStatesJob gets two of the nine values.
    const int job = in.ConsumeIntegralInRange<int>(0, 8);
    const int32_t n = any_length(in, 160);
    const int32_t count = any_count(in, n);
    switch (job) {
        case 0: {
            FillOnesRecord r{run.floats(n)};
            run.parallel("FillOnesJob", r, count);
            break;
        }
        case 1: {
            ClearPlacementRecordsRecord r{
                run.array<PlacementRecord>(n, any_bytes<PlacementRecord>)};
            run.parallel("ClearPlacementRecordsJob", r, count);
            break;
        }
        case 2: {
            // Braced initialisers are evaluated left to right, so the two masks are drawn in a
            // fixed order. With parentheses the order would be up to the compiler.
            ResetMasksRecord r{run.flags(n), run.flags(n)};
            run.parallel("ResetMasksJob", r, count);
            break;
        }
        case 3: {
            ApplyKeepMaskRecord r{run.flag_list(n), run.flag_list(n)};
            run.parallel("ApplyKeepMaskJob", r, count);
            break;
        }
        case 4: {
            ApplyMarksRecord r{run.flag_list(n), run.flag_list(n), in.ConsumeIntegral<uint8_t>()};
            run.parallel("ApplyMarksJob", r, count);
            break;
        }
        case 5: {
            CopyInterleavedRecord r{};
            r.target = run.floats(n);
            r.source = run.floats(n);
            // Period and phase are drawn apart from each other and from n, so a zero or negative
            // period, or a phase beyond the period such as 7 with a period of 2, can occur.
            r.period = any_int(in, -3, 9);
            r.phase = any_int(in, -3, 9);
            run.parallel("CopyInterleavedJob", r, count);
            break;
        }
        case 6: {
            RadiusStateRecord r{};
            r.instances = run.list_of(n, any_instance);
            r.center = any_float3(in);
            r.radius = any_float(in, -10, 200);
            run.single("RadiusStateJob", r);
            break;
        }
        default: {
            CommitStatesRecord r{run.list_of(n, any_instance)};
            run.single("CommitStatesJob", r);
            break;
        }
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
