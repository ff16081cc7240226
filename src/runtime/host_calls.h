// The host services the library calls, resolved once by initialisation and read-only after.
// Shared by both builds: this is plain data, compiled once.
#pragma once

#include "scatter/abi.h"

namespace scatter::rt {

struct EngineCallTable {
    host_service::GetWorkStealingRange getWorkStealingRange;
    host_service::Malloc malloc;
    host_service::Free free;
    host_service::GetOrCreateSharedMemory getOrCreateSharedMemory;
    host_service::PerlinNoise perlinNoise;
    host_service::TRS trs;
    host_service::FromEulerRad fromEulerRad;
    host_service::ToEulerRad toEulerRad;
    host_service::LookRotation lookRotation;
    host_service::Abort abort;  // resolved, never called
};

extern EngineCallTable engine_calls;
extern AllocatorTableEntry* allocator_table;

}  // namespace scatter::rt
