// What every test and benchmark reaches the library through: the process's reference host, the shipped
// library loaded and initialised on it, and the linked copy of the library's objects that
// exposes both builds' entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scatter/abi.h"
#include "scatter_host/host.h"

namespace scatter::test {

host::Host& host();
const host::Library& library();

// A host service as the library reaches it: through the resolver, by its name.
template <class F>
F service(const char* name) {
    return reinterpret_cast<F>(host::Host::resolver()(name));
}

enum class Build { exported, baseline, wide };
const char* name_of(Build build);

// The builds this processor can run: the export (whichever build initialisation chose), the
// baseline build, and the wide build where the processor has it.
const std::vector<Build>& builds();
JobEntry entry(Build build, std::string_view job);

}  // namespace scatter::test
