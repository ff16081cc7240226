// The host-side reference jobs now live in the support library the demo shares.
#pragma once

#include "support/reference_jobs.h"

namespace scatter::bench {
using namespace scatter::reference;
}  // namespace scatter::bench
