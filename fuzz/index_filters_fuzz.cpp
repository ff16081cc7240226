// The three index filters, in filter mode (indices into the spheres) and append mode (any
// appendCount, below -1 included), over fuzzed sphere states.
#include <limits>

#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

CullSphere sphere(FuzzedDataProvider& in) {
    CullSphere s = any_bytes<CullSphere>(in);
    if (in.ConsumeBool()) {
        s.lodIndex = any_int(in, -2, 4);
        s.appliedLodIndex = any_int(in, -2, 4);
        s.visibility = any_int(in, -2, 2);
        s.appliedVisibility = any_int(in, -2, 2);
    }
    return s;
}

void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    static constexpr const char* kJobs[] = {"LodChangedFilterJob", "VisibleLodFilterJob",
                                            "VisibilityChangedFilterJob"};
    const char* job = kJobs[in.ConsumeIntegralInRange<int>(0, 2)];
    const int32_t n = any_length(in, 100);
    IndexFilterRecord r{};
    r.spheres = run.array<CullSphere>(n, sphere);
    const int mode = in.ConsumeIntegralInRange<int>(0, 3);
    if (mode == 0) {  // filter mode: the list holds indices of spheres
        r.appendCount = kIndexFilterMode;
        r.indices = run.list_of(n == 0 ? 0 : any_length(in, 2 * n), [n](FuzzedDataProvider& p) {
            return p.ConsumeIntegralInRange<int32_t>(0, n - 1);
        });
    } else {  // append mode: spheres 0 .. appendCount - 1, onto any list
        constexpr int32_t kNoMode[] = {-2, -3, -64, std::numeric_limits<int32_t>::min()};
        r.appendCount = mode == 3 ? kNoMode[in.ConsumeIntegralInRange<int>(0, 3)]
                                  : in.ConsumeIntegralInRange<int32_t>(0, n);
        r.indices =
            run.list_of(any_length(in, 5), [](FuzzedDataProvider& p) { return any_int(p); });
    }
    run.single(job, r);
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
