// Looking a job up in the export table by name, for hosts, tests and harnesses alike.
#pragma once

#include <cstddef>
#include <string_view>

#include "scatter/exports.h"

namespace scatter::host {

// The export of that job name (the first entry of that name) or 32-hex-digit symbol; null
// when the table has none.
const ExportName* find_export(std::string_view jobNameOrSymbol);

// Its position in the table, which indexes every per-export table (record sizes, a build's
// entries). Throws HostError naming it when the table has none.
size_t export_index(std::string_view jobNameOrSymbol);

}  // namespace scatter::host
