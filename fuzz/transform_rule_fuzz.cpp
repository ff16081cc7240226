// The transform rule in every rotation mode (and the keep mode) over fuzzed candidates,
// cursors, offsets and scale and lift ranges; the rotations come from the host's services.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    const int32_t n = any_length(in, 120);
    const int32_t count = any_count(in, n);
    TransformRuleRecord r{};
    r.positions = run.float3_list(n);
    r.randomCursor = run.list_of(n, any_cursor);
    r.rotations = run.list_of(n, any_quaternion);
    r.scales = run.float3_list(n, -2, 2);
    r.normals = run.float3_list(n, -1, 1);
    r.rejected = run.flag_list(n);
    r.randomTable = run.random_table();
    r.rotationMode = any_int(in, -1, 4);
    r.minUniformScale = any_float(in, -2, 3);
    r.maxUniformScale = any_float(in, -2, 3);
    r.localOffset = any_float3(in, -5, 5);
    r.eulerOffset = any_float3(in, -360, 360);
    r.scaleFactor = any_float3(in, -2, 3);
    r.minLift = any_float(in, -2, 2);
    r.maxLift = any_float(in, -2, 2);
    run.parallel("TransformRuleJob", r, count);
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
