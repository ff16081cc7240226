// The host services as the library calls them: C functions with exactly the signatures of
// scatter::host_service, handed out by the resolver.
#pragma once

#include <cstdint>
#include <string>

#include "scatter/abi.h"

extern "C" {
uint8_t scatter_host_get_work_stealing_range(void* rangeBlock, int32_t jobIndex, int32_t* begin,
                                             int32_t* end);
void* scatter_host_malloc(int64_t size, int32_t alignment, int32_t label);
void scatter_host_free(void* pointer, int32_t label);
void* scatter_host_get_or_create_shared_memory(const void* key16, uint32_t size,
                                               uint32_t alignment);
float scatter_host_perlin_noise(float x, float y);
void scatter_host_trs(const scatter::Float3* translation, const scatter::Quaternion* rotation,
                      const scatter::Float3* scale, scatter::Matrix4x4* result);
void scatter_host_from_euler_rad(const scatter::Float3* euler, scatter::Quaternion* result);
void scatter_host_to_euler_rad(const scatter::Quaternion* rotation, scatter::Float3* result);
void scatter_host_look_rotation(const scatter::Float3* forward, const scatter::Float3* upwards,
                                scatter::Quaternion* result);
void scatter_host_abort();
}

namespace scatter::host::detail {

// A service cannot throw into the library (it has no unwinding): misuse that leaves no
// sensible answer is reported on stderr and ends the process, never a silent crash.
[[noreturn]] void fatal(const char* service, const std::string& message);

}  // namespace scatter::host::detail
