// The export names of the job library, for hosts: look a job up by name, learn its kind.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scatter {

enum class ExportKind : uint8_t {
    parallel,  // work-stealing loop over indices
    unit,      // parallel, each range handed out is one unit of work (batch = unit size)
    single,    // single-shot: one call does everything its record describes
    call,      // a plain function with its own signature
    pending,   // not built yet: bound to the inert entry
    package,   // engine-package entry point: bound to the inert entry for good
};

struct ExportName {
    const char* symbol;  // 32 lowercase hex digits
    const char* job;     // the entry's name
    ExportKind kind;
};

inline constexpr ExportName kExports[] = {
#define SCATTER_EXPORT(symbol, job, kind, record) {symbol, #job, ExportKind::kind},
#include "scatter/export_table.inc"
#undef SCATTER_EXPORT
};

inline constexpr size_t kExportCount = sizeof(kExports) / sizeof(kExports[0]);
static_assert(kExportCount == 92);

// The initialisation export.
inline constexpr const char* kInitializeSymbol = "burst.initialize";

}  // namespace scatter
