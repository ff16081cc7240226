/*
 * Picks between two function-pointer tables of the same name, kept apart by namespace; asking for
 * Build::exported throws a HostError.
 */
#include "support/trig.h"

#include "scatter_host/error.h"

namespace scatter::test {

namespace baseline {
extern const Trig kTrig;
}
namespace wide {
extern const Trig kTrig;
}

const Trig& trig(Build build) {
    if (build == Build::wide) return wide::kTrig;
    if (build == Build::baseline) return baseline::kTrig;
    throw host::HostError("trig: ask for the baseline or the wide build");
}

}  // namespace scatter::test
