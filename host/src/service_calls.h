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

// TRS into the caller's matrix (services::trs is this, returning the matrix). Inline, so that
// the service the library calls per instance is its arithmetic and stores, no copy of the
// matrix between.
inline void trs_into(const Float3& t, const Quaternion& q, const Float3& s, Matrix4x4& m) {
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    // Column c is the rotated axis c, times scale component c.
    m.m[0] = (1.0f - 2.0f * (yy + zz)) * s.x;
    m.m[1] = 2.0f * (xy + wz) * s.x;
    m.m[2] = 2.0f * (xz - wy) * s.x;
    m.m[3] = 0.0f;
    m.m[4] = 2.0f * (xy - wz) * s.y;
    m.m[5] = (1.0f - 2.0f * (xx + zz)) * s.y;
    m.m[6] = 2.0f * (yz + wx) * s.y;
    m.m[7] = 0.0f;
    m.m[8] = 2.0f * (xz + wy) * s.z;
    m.m[9] = 2.0f * (yz - wx) * s.z;
    m.m[10] = (1.0f - 2.0f * (xx + yy)) * s.z;
    m.m[11] = 0.0f;
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    m.m[15] = 1.0f;
}

// A service cannot throw into the library (it has no unwinding): misuse that leaves no
// sensible answer is reported on stderr and ends the process, never a silent crash.
[[noreturn]] void fatal(const char* service, const std::string& message);

}  // namespace scatter::host::detail
