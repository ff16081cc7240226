#include "support/library.h"

#include <cstdlib>

#include "exports/slots.h"
#include "runtime/cpu_detect.h"
#include "runtime/entry.h"
#include "scatter/exports.h"

namespace scatter::test {

host::Host& host() {
    static host::Host instance;
    return instance;
}

const host::Library& library() {
    static const host::Library instance = [] {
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
        const int level = cpu::level_from_features(cpu::feature_word(cpu::read_cpuid()));
        if (cpu::selects_wide_build(level)) b.push_back(Build::wide);
        return b;
    }();
    return all;
}

int export_index(std::string_view job) {
    for (size_t i = 0; i < kExportCount; ++i)
        if (job == kExports[i].job || job == kExports[i].symbol) return int(i);
    throw host::HostError(host::HostErrorCode::no_such_job, "no export named " + std::string(job));
}

JobEntry entry(Build build, std::string_view job) {
    library();
    const int i = export_index(job);  // throws for a name not in the table
    switch (build) {
        case Build::exported: return library().job(job);
        case Build::baseline: return reinterpret_cast<JobEntry>(baseline::job_entries[i]);
        case Build::wide: return reinterpret_cast<JobEntry>(wide::job_entries[i]);
    }
    return nullptr;
}

}  // namespace scatter::test
