// Initialisation, as the export calls it and as tests reach it in a linked copy.
#pragma once

#include <cstdint>

#include "scatter/abi.h"

#if defined(_WIN32)
#define SCATTER_EXPORTED
#else
#define SCATTER_EXPORTED __attribute__((visibility("default")))
#endif

namespace scatter::rt {

// Runs processor detection (once per process), resolves the ten host services and, if the
// host answered every service the jobs call, obtains the allocator table and publishes the
// chosen build. Returns false and changes nothing when a service is missing.
bool initialize(EngineResolver resolver);

// The builds this processor runs, as initialisation chooses between them: 1 (the baseline
// build) or 2 (the wide build too). build_entries(b) are build b's entries in export-table
// order, 0 the baseline build and 1 the wide one: what tests and harnesses compare.
int runnable_builds();
const void* const* build_entries(int build);

uint32_t feature_word();  // valid after initialize
int cpu_level();          // 0 to 6, valid after initialize

}  // namespace scatter::rt
