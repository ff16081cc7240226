// The resolver the library initialises with, and the C entry points it hands out. Each
// service adapts the library's pointer arguments to the host's C++ functions.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <type_traits>

#include "scatter_host/host.h"
#include "scatter_host/services.h"
#include "service_calls.h"

namespace scatter::host {

namespace hs = host_service;

// The signatures the library calls, exactly.
static_assert(
    std::is_same_v<decltype(&scatter_host_get_work_stealing_range), hs::GetWorkStealingRange>);
// The table below casts each function to void*, which drops its type, so a changed parameter list
// would still compile there. These checks turn it into a build error instead of a call through the
// wrong signature.
static_assert(std::is_same_v<decltype(&scatter_host_malloc), hs::Malloc>);
static_assert(std::is_same_v<decltype(&scatter_host_free), hs::Free>);
static_assert(std::is_same_v<decltype(&scatter_host_get_or_create_shared_memory),
                             hs::GetOrCreateSharedMemory>);
static_assert(std::is_same_v<decltype(&scatter_host_perlin_noise), hs::PerlinNoise>);
static_assert(std::is_same_v<decltype(&scatter_host_trs), hs::TRS>);
static_assert(std::is_same_v<decltype(&scatter_host_from_euler_rad), hs::FromEulerRad>);
static_assert(std::is_same_v<decltype(&scatter_host_to_euler_rad), hs::ToEulerRad>);
static_assert(std::is_same_v<decltype(&scatter_host_look_rotation), hs::LookRotation>);
static_assert(std::is_same_v<decltype(&scatter_host_abort), hs::Abort>);

namespace {

struct Service {
    const char* name;
    void* function;
};

// Lookup goes by name, so the order of the entries carries no meaning.
const Service kServices[] = {
    {hs::kGetWorkStealingRange, reinterpret_cast<void*>(&scatter_host_get_work_stealing_range)},
    {hs::kMalloc, reinterpret_cast<void*>(&scatter_host_malloc)},
    {hs::kFree, reinterpret_cast<void*>(&scatter_host_free)},
    {hs::kGetOrCreateSharedMemory,
     reinterpret_cast<void*>(&scatter_host_get_or_create_shared_memory)},
    {hs::kPerlinNoise, reinterpret_cast<void*>(&scatter_host_perlin_noise)},
    {hs::kTRS, reinterpret_cast<void*>(&scatter_host_trs)},
    {hs::kFromEulerRad, reinterpret_cast<void*>(&scatter_host_from_euler_rad)},
    {hs::kToEulerRad, reinterpret_cast<void*>(&scatter_host_to_euler_rad)},
    {hs::kLookRotation, reinterpret_cast<void*>(&scatter_host_look_rotation)},
    {hs::kAbort, reinterpret_cast<void*>(&scatter_host_abort)},
};
// Only the lengths are compared: a new service needs its entry here as well as its name in kAll.
static_assert(std::size(kServices) == std::size(hs::kAll));

// The host is looked up on every call, because the C entry points carry no host argument and the
// library keeps plain function pointers.
Host& host_for(const char* service) {
    Host* h = Host::current_or_null();
    if (h == nullptr) detail::fatal(service, "called while no scatter::host::Host is alive");
    return *h;
}

// Services must not let an exception reach the library's frames.
template <class F>
auto guarded(const char* service, F&& f) noexcept {
    try {
        // This form also serves callables that return void, such as the one in Free.
        return f();
    } catch (const std::exception& e) {
        // fatal does not return, so neither handler needs a value to give back.
        detail::fatal(service, e.what());
    } catch (...) {
        detail::fatal(service, "unknown exception");
    }
}

// The fold stops at the first null, and the pointers may differ in type.
template <class... P>
void require(const char* service, P*... pointers) {
    if ((!pointers || ...)) detail::fatal(service, "called with a null pointer");
}

}  // namespace

struct detail::ResolverAccess {
    // Returns the entry point for a name, or null when the name is null or not in the table. Known
    // names resolve even with no Host alive; misses are then simply not recorded.
    static void* resolve(const char* name) noexcept {
        return guarded("resolver", [&]() -> void* {
            Host* host = Host::current_or_null();
            if (name == nullptr) {
                if (host != nullptr) record(*host, "(null name)");
                return nullptr;
            }
            for (const Service& s : kServices)
                if (std::strcmp(s.name, name) == 0) return s.function;
            if (host != nullptr) record(*host, name);
            return nullptr;
        });
    }
    // The name is taken by value, so the string is built before the lock is held. Repeated misses
    // are kept: asking twice for one unknown name adds two entries.
    static void record(Host& host, std::string name) {
        std::lock_guard lock(host.resolverMutex_);
        host.unknownServices_.push_back(std::move(name));
    }
};

EngineResolver Host::resolver() { return &detail::ResolverAccess::resolve; }

// Returns a copy made under the lock, since a lookup on another thread may append and reallocate
// the vector.
std::vector<std::string> Host::unknown_services() const {
    std::lock_guard lock(resolverMutex_);
    return unknownServices_;
}

void detail::fatal(const char* service, const std::string& message) {
    std::fprintf(stderr, "scatter host: %s: %s\n", service, message.c_str());
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

}  // namespace scatter::host

using namespace scatter;
using scatter::host::guarded;
using scatter::host::host_for;
using scatter::host::require;
namespace services = scatter::host::services;

extern "C" void* scatter_host_malloc(int64_t size, int32_t alignment, int32_t label) {
    return guarded("Malloc", [&] { return host_for("Malloc").malloc(size, alignment, label); });
}

extern "C" void scatter_host_free(void* pointer, int32_t label) {
    guarded("Free", [&] { host_for("Free").free(pointer, label); });
}

extern "C" void* scatter_host_get_or_create_shared_memory(const void* key16, uint32_t size,
                                                          uint32_t alignment) {
    // Only null is checked here; the key's length cannot be seen from the pointer.
    require("GetOrCreateSharedMemory", key16);
    return guarded("GetOrCreateSharedMemory", [&] {
        return host_for("GetOrCreateSharedMemory").shared_memory(key16, size, alignment);
    });
}

// Needs no Host, as the result depends on the arguments alone: NaN for a non-finite coordinate,
// otherwise a value from 0 to 1.
extern "C" float scatter_host_perlin_noise(float x, float y) {
    return services::perlin_noise(x, y);
}

extern "C" void scatter_host_trs(const Float3* translation, const Quaternion* rotation,
                                 const Float3* scale, Matrix4x4* result) {
    require("TRS", translation, rotation, scale, result);
    // The inputs are read before the first store: the result may be one of them.
    const Float3 t = *translation, s = *scale;
    const Quaternion q = *rotation;
    // The matrix is stored column by column. With rotation (0, 0, 0, 1), scale (2, 3, 4) and
    // translation (5, 6, 7), elements 0, 5 and 10 become 2, 3 and 4, and elements 12 to 14 become
    // 5, 6 and 7. The quaternion is used as given, without normalising.
    scatter::host::detail::trs_into(t, q, s, *result);
}

// Angles are in radians, applied z first, then x, then y. A turn of (0, π, 0) gives about (0, 1,
// 0, 0).
extern "C" void scatter_host_from_euler_rad(const Float3* euler, Quaternion* result) {
    require("FromEulerRad", euler, result);
    *result = services::from_euler_rad(*euler);
}

// The rotation is normalised first, and a zero quaternion gives zero angles. Negative angles are
// wrapped up by 2π, so -π/2 comes back as 3π/2.
extern "C" void scatter_host_to_euler_rad(const Quaternion* rotation, Float3* result) {
    require("ToEulerRad", rotation, result);
    *result = services::to_euler_rad(*rotation);
}

// A zero or non-finite forward gives the identity, and an upwards parallel to forward is replaced
// by a fixed world axis. Forward (0, 0, 1) with upwards (0, 1, 0) is also the identity.
extern "C" void scatter_host_look_rotation(const Float3* forward, const Float3* upwards,
                                           Quaternion* result) {
    require("LookRotation", forward, upwards, result);
    *result = services::look_rotation(*forward, *upwards);
}

// Ends the process through fatal, so control does not go back to the library.
extern "C" void scatter_host_abort() {
    scatter::host::detail::fatal("burst_abort",
                                 "the library aborted (no job is meant to call this)");
}
