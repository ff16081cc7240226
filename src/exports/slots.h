// The export slots and the per-build entry tables they are published from.
#pragma once

#include <cstdint>

#include "scatter/exports.h"

extern "C" {
int32_t scatter_inert_entry();
extern const void* scatter_export_slots[scatter::kExportCount];
}

namespace scatter {
namespace baseline {
extern const void* const job_entries[kExportCount];
}
namespace wide {
extern const void* const job_entries[kExportCount];
}
}  // namespace scatter
