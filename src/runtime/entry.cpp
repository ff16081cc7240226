// Library initialisation: detect the processor once, resolve the host services, obtain the
// shared allocator table and publish the chosen build's entries into the export slots.
// Compiled once, for the baseline target: it runs before any build is chosen.
#include "runtime/entry.h"

#include "exports/slots.h"
#include "runtime/cpu_detect.h"
#include "runtime/host_calls.h"

namespace scatter::rt {

EngineCallTable engine_calls;
AllocatorTableEntry* allocator_table;

namespace {
int32_t detection_state;
uint32_t cpu_feature_word;

void detect_processor() {
    if (detection_state != 0) return;
    cpu_feature_word = cpu::feature_word(cpu::read_cpuid());
    detection_state = 1;
}

template <class F>
bool resolve(EngineResolver resolver, const char* name, F& slot) {
    slot = reinterpret_cast<F>(resolver(name));
    return slot != nullptr;
}

void publish(const void* const* entries) {
    for (size_t i = 0; i < kExportCount; ++i) scatter_export_slots[i] = entries[i];
}
}  // namespace

int runnable_builds() {
    detect_processor();
    return cpu::selects_wide_build(cpu_level()) ? 2 : 1;
}
const void* const* build_entries(int build) {
    return build == 0 ? baseline::job_entries : wide::job_entries;
}

uint32_t feature_word() { return cpu_feature_word; }
int cpu_level() { return cpu::level_from_features(cpu_feature_word); }

bool initialize(EngineResolver resolver) {
    detect_processor();
    const bool wide = cpu::selects_wide_build(cpu_level());

    // Resolve into a copy first: a host that cannot answer a service changes nothing, so the
    // exports stay as they were (inert before the first initialisation) instead of being
    // connected to null addresses.
    EngineCallTable calls{};
    bool complete = true;
    complete &= resolve(resolver, host_service::kGetWorkStealingRange, calls.getWorkStealingRange);
    complete &= resolve(resolver, host_service::kMalloc, calls.malloc);
    complete &= resolve(resolver, host_service::kFree, calls.free);
    complete &=
        resolve(resolver, host_service::kGetOrCreateSharedMemory, calls.getOrCreateSharedMemory);
    complete &= resolve(resolver, host_service::kPerlinNoise, calls.perlinNoise);
    complete &= resolve(resolver, host_service::kTRS, calls.trs);
    complete &= resolve(resolver, host_service::kFromEulerRad, calls.fromEulerRad);
    complete &= resolve(resolver, host_service::kToEulerRad, calls.toEulerRad);
    complete &= resolve(resolver, host_service::kLookRotation, calls.lookRotation);
    resolve(resolver, host_service::kAbort, calls.abort);  // no job calls it
    if (!complete) return false;
    engine_calls = calls;

    allocator_table = static_cast<AllocatorTableEntry*>(engine_calls.getOrCreateSharedMemory(
        kAllocatorTableKey, kAllocatorTableBytes, kAllocatorTableAlignment));

    publish(wide ? wide::job_entries : baseline::job_entries);
    return true;
}

}  // namespace scatter::rt

extern "C" SCATTER_EXPORTED void scatter_burst_initialize(scatter::EngineResolver resolver) __asm__(
    "\"burst.initialize\"");
extern "C" void scatter_burst_initialize(scatter::EngineResolver resolver) {
    scatter::rt::initialize(resolver);
}
