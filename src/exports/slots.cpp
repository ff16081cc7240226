// The export slots, one per export in table order, each holding the entry in force.
// Constant-initialised to the inert entry: an export called before initialisation, or after
// an initialisation that could not resolve the host, does nothing.
#include "exports/slots.h"

extern "C" {

// Does nothing and touches no memory; answers -1, which callback-shaped exports read as a
// refusal and jobs ignore.
int32_t scatter_inert_entry() { return -1; }

const void* scatter_export_slots[scatter::kExportCount] = {
#define SCATTER_EXPORT(symbol, job, kind, record) \
    reinterpret_cast<const void*>(&scatter_inert_entry),
#include "scatter/export_table.inc"
#undef SCATTER_EXPORT
};
}
