// The placed-instance jobs: decomposition (plain and by density), changed states, owner
// removal, compaction, and the placement and empty-point appenders.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

// Braced initialisers are evaluated left to right, so the matrix is drawn before the float;
// arguments of a plain function call would have no such fixed order.
InstanceRecord instance(FuzzedDataProvider& in) { return {any_matrix(in), any_float(in)}; }

// The four integers set here replace what any_bytes gave, in ranges so narrow that equal owners
// and states often meet in one input. any_int still strays outside them now and then.
PlacedInstance placed(FuzzedDataProvider& in) {
    PlacedInstance p = any_bytes<PlacedInstance>(in);
    p.ownerId = any_int(in, -2, 6);
    p.targetState = any_int(in, -2, 2);
    p.appliedState = any_int(in, -2, 2);
    p.removeFlag = any_int(in, -1, 2);
    return p;
}

// Half of the records keep the removed value any_bytes gave, the others get a plain true or false.
PlacementRecord placement(FuzzedDataProvider& in) {
    PlacementRecord p = any_bytes<PlacementRecord>(in);
    if (in.ConsumeBool()) p.removed = in.ConsumeBool();
    return p;
}

// Runs once per build on the same input bytes, so nothing here may depend on anything but the
// draws. Job and both lengths are drawn before the switch; changing the order of draws changes
// what a saved input means.
void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    const int job = in.ConsumeIntegralInRange<int>(0, 6);
    const int32_t n = any_length(in, 64);
    const int32_t existing = any_length(in, 6);
    switch (job) {
        case 0: {
            DecomposeInstancesRecord r{};
            r.placed = run.list_of(existing, placed);
            r.instances = run.list_of(n, instance);
            r.ownerId = any_int(in);
            run.single("DecomposeInstancesJob", r);
            break;
        }
        case 1: {
            DensityDecomposeInstancesRecord r{};
            r.placed = run.list_of(existing, placed);
            r.instances = run.list_of(n, instance);
            r.randomTable = run.random_table();
            r.randomCursor = any_cursor(in);
            // The range passes both ends of 0 to 1, so densities below none and above all are
            // tried too.
            r.density = any_float(in, -0.5f, 1.5f);
            r.ownerId = any_int(in);
            run.single("DensityDecomposeInstancesJob", r);
            // The cursor sits in the record, outside the blocks and lists that outputs() gathers,
            // so it is handed to the run once the job has finished with it.
            run.keep(r.randomCursor);
            break;
        }
        case 2: {
            ChangedStateIndicesRecord r{
                run.list_of(n, placed),
                run.list_of(existing, [](FuzzedDataProvider& p) { return any_int(p); })};
            run.single("ChangedStateIndicesJob", r);
            break;
        }
        case 3: {
            MarkOwnersRemovedRecord r{};
            r.placed = run.list_of(n, placed);
            // Same range as ownerId in placed(), so that some ids match and others do not.
            r.ownerIds = run.list_of(any_length(in, 6),
                                     [](FuzzedDataProvider& p) { return any_int(p, -2, 6); });
            run.single("MarkOwnersRemovedJob", r);
            break;
        }
        case 4: {
            RemoveMarkedInstancesRecord r{run.list_of(n, placed)};
            run.single("RemoveMarkedInstancesJob", r);
            break;
        }
        case 5: {
            AppendPlacementsRecord r{};
            r.source = run.array<PlacementRecord>(n, placement);
            r.target = run.list_of(existing, placement);
            run.single("AppendPlacementsJob", r);
            break;
        }
        default: {
            AppendEmptyPointsRecord r{};
            r.points = run.list_of(existing, any_bytes<WeightedPoint>);
            r.count = in.ConsumeBool() ? any_length(in, 100) : any_int(in, -3, 100);
            // Only the top is cut: the largest int32 becomes 1000, while -1 or the smallest int32
            // reaches the job as drawn.
            if (r.count > 1000) r.count = 1000;  // a host asks for what it can hold
            run.single("AppendEmptyPointsJob", r);
            break;
        }
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
