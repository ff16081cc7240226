// This build's entry for every export, in table order. Compiled once per build.
#include "exports/slots.h"
#include "runtime/build.h"
#include "runtime/control_word.h"

namespace scatter::SCATTER_NS {

// Declarations of every job entry that exists; the kinds without one are bound to the inert
// entry below.
#define SCATTER_DECLARE_parallel(job) void job(void*, void*, void*, void*, int32_t);
#define SCATTER_DECLARE_unit(job) void job(void*, void*, void*, void*, int32_t);
#define SCATTER_DECLARE_single(job) void job(void*, void*, void*, void*, int32_t);
#define SCATTER_DECLARE_call(job)
#define SCATTER_DECLARE_pending(job)
#define SCATTER_DECLARE_package(job)
#define SCATTER_EXPORT(symbol, job, kind, record) SCATTER_DECLARE_##kind(job)
#include "scatter/export_table.inc"
#undef SCATTER_EXPORT

#define SCATTER_ENTRY_parallel(job) reinterpret_cast<const void*>(&job)
#define SCATTER_ENTRY_unit(job) reinterpret_cast<const void*>(&job)
#define SCATTER_ENTRY_single(job) reinterpret_cast<const void*>(&job)
#define SCATTER_ENTRY_call(job) reinterpret_cast<const void*>(&job)
#define SCATTER_ENTRY_pending(job) reinterpret_cast<const void*>(&scatter_inert_entry)
#define SCATTER_ENTRY_package(job) reinterpret_cast<const void*>(&scatter_inert_entry)

extern const void* const job_entries[kExportCount] = {
#define SCATTER_EXPORT(symbol, job, kind, record) SCATTER_ENTRY_##kind(job),
#include "scatter/export_table.inc"
#undef SCATTER_EXPORT
};

}  // namespace scatter::SCATTER_NS
