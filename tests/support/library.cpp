/*
 * Sets up one host and one loaded library per process, on first use, and finds a job's entry
 * either in that library or in the linked copy's tables.
 */
#include "support/library.h"

#include <cstdlib>

#include "runtime/entry.h"
#include "scatter_host/exports.h"

namespace scatter::test {

host::Host& host() {
    static host::Host instance;
    return instance;
}

const host::Library& library() {
    static const host::Library instance = [] {
        // Finishes constructing the host before this static, so at exit the host is destroyed
        // after the library that runs on it.
        host();
        const char* path = std::getenv("SCATTER_LIBRARY");
        host::Library lib = host::Library::load(path != nullptr ? path : SCATTER_LIBRARY_PATH);
        lib.initialize(host());
        // The linked copy runs on the same host services.
        rt::initialize(host::Host::resolver());
        return lib;
    }();
    return instance;
}

const char* name_of(Build build) {
    switch (build) {
        case Build::exported: return "exported";
        case Build::baseline: return "baseline";
        case Build::wide: return "wide";
    }
    return "?";
}

const std::vector<Build>& builds() {
    static const std::vector<Build> all = [] {
        std::vector<Build> b{Build::exported, Build::baseline};
        if (rt::runnable_builds() == 2) b.push_back(Build::wide);
        return b;
    }();
    return all;
}

JobEntry entry(Build build, std::string_view job) {
    // Initialises the linked copy too, so even baseline and wide entries need this call first.
    library();
    if (build == Build::exported) return library().job(job);
    const size_t i = host::export_index(job);  // throws for a name not in the table
    // Table 0 is baseline, 1 is wide; both share the export index.
    const void* e = rt::build_entries(build == Build::baseline ? 0 : 1)[i];
    return reinterpret_cast<JobEntry>(const_cast<void*>(e));
}

}  // namespace scatter::test
