// BillboardQuadsJob over fuzzed instances, factors, templates the job overwrites, and the
// six output lists in any starting state.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

InstanceRecord instance(FuzzedDataProvider& in) { return {any_matrix(in), any_float(in)}; }

void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    BillboardQuadsRecord r = any_bytes<BillboardQuadsRecord>(in);  // templates: anything
    r.instances = run.list_of(any_length(in, 48), instance);
    const int32_t existing = any_length(in, 3);  // quads already in the lists
    r.quadAnchors = run.list_of(4 * existing, [](FuzzedDataProvider& p) { return any_float3(p); });
    r.quadIndices = run.list_of(6 * existing, [](FuzzedDataProvider& p) { return any_int(p); });
    r.quadUvs = run.list_of(4 * existing, [](FuzzedDataProvider& p) { return any_float2(p); });
    r.quadHeadings = run.list_of(4 * existing, [](FuzzedDataProvider& p) { return any_float2(p); });
    r.quadSizes = run.list_of(4 * existing, [](FuzzedDataProvider& p) { return any_float2(p); });
    r.quadCorners = run.list_of(4 * existing, [](FuzzedDataProvider& p) { return any_float3(p); });
    r.heightFactor = any_float(in, -2, 4);
    r.widthFactor = any_float(in, -2, 4);
    run.single("BillboardQuadsJob", r);
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
