// The binary contract between the job library and its host: plain value types, host
// array and list references, the allocation protocol and the entry signatures.
// Everything here crosses the library boundary; every offset is asserted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scatter {

struct Float2 {
    float x, y;
};
struct Float3 {
    float x, y, z;
};
struct Quaternion {
    float x, y, z, w;  // w is the scalar part
};
// Column-major: m[column * 4 + row].
struct Matrix4x4 {
    float m[16];
};

static_assert(sizeof(Float2) == 8 && sizeof(Float3) == 12 && sizeof(Quaternion) == 16);
static_assert(sizeof(Matrix4x4) == 64);

// A fixed-length host array. Jobs read only `data`; the host hands out indices inside it.
template <class T>
struct ArrayView {
    T* data;
    int32_t length;
    int32_t allocatorLabel;  // host allocator of the array; no job reads it
};
static_assert(sizeof(ArrayView<float>) == 16);
static_assert(offsetof(ArrayView<float>, data) == 0);
static_assert(offsetof(ArrayView<float>, length) == 8);
static_assert(offsetof(ArrayView<float>, allocatorLabel) == 12);

// Index below 64: one of the host's own allocators, the index being the Malloc/Free label.
// Index 64 or more: a custom allocator registered in the shared allocator table.
struct AllocatorRef {
    uint16_t index;
    uint16_t version;
};
static_assert(sizeof(AllocatorRef) == 4);
static_assert(offsetof(AllocatorRef, index) == 0 && offsetof(AllocatorRef, version) == 2);

inline constexpr uint16_t kFirstCustomAllocator = 64;

// A growable host list. Jobs change data, length and capacity; the host creates and
// destroys the header and releases the last block.
template <class T>
struct ListHeader {
    T* data;  // null when capacity is 0
    int32_t length;
    int32_t capacity;
    AllocatorRef allocator;
};
static_assert(offsetof(ListHeader<float>, data) == 0);
static_assert(offsetof(ListHeader<float>, length) == 8);
static_assert(offsetof(ListHeader<float>, capacity) == 12);
static_assert(offsetof(ListHeader<float>, allocator) == 16);

// How a job record refers to a list.
template <class T>
struct ListRef {
    ListHeader<T>* list;
    uint64_t reserved;  // no job reads it
};
static_assert(sizeof(ListRef<float>) == 16);
static_assert(offsetof(ListRef<float>, list) == 0 && offsetof(ListRef<float>, reserved) == 8);

// One allocation or release request. The requester zero-fills it, then sets the fields.
struct AllocationBlock {
    void* pointer;           // null to allocate; the block to release; receives the new block
    int32_t items;           // items to allocate; 0 to release
    AllocatorRef allocator;  // the allocator addressed
    int32_t bytesPerItem;
    int32_t allocatedItems;  // on release: items the block was allocated with; set on success
    uint8_t log2Alignment;
    uint8_t zero[7];
};
static_assert(sizeof(AllocationBlock) == 32);
static_assert(offsetof(AllocationBlock, pointer) == 0);
static_assert(offsetof(AllocationBlock, items) == 8);
static_assert(offsetof(AllocationBlock, allocator) == 12);
static_assert(offsetof(AllocationBlock, bytesPerItem) == 16);
static_assert(offsetof(AllocationBlock, allocatedItems) == 20);
static_assert(offsetof(AllocationBlock, log2Alignment) == 24);

// A custom allocator's callback: 0 for success.
using AllocatorTryFunction = int32_t (*)(void* state, AllocationBlock* block);

// Entry n of the shared allocator table serves allocator index n.
struct AllocatorTableEntry {
    AllocatorTryFunction function;
    void* state;
};
static_assert(sizeof(AllocatorTableEntry) == 16);

inline constexpr uint32_t kAllocatorTableEntries = 32768;
inline constexpr uint32_t kAllocatorTableBytes =
    kAllocatorTableEntries * sizeof(AllocatorTableEntry);
inline constexpr uint32_t kAllocatorTableAlignment = 4;
// The key under which host and library share the allocator table.
inline constexpr uint8_t kAllocatorTableKey[16] = {0x83, 0x8F, 0x3B, 0x26, 0x8B, 0xCB, 0xFC, 0xED,
                                                   0,    0,    0,    0,    0,    0,    0,    0};

// Every job export. Arguments 2 and 3 are host data no job reads; the range block is only
// passed back to the host's work-stealing service together with the worker index.
using JobEntry = void (*)(void* record, void* hostData0, void* hostData1, void* rangeBlock,
                          int32_t jobIndex);

// The host's answer to a service name: the address of that host function.
using EngineResolver = void* (*)(const char* name);
using InitializeFunction = void (*)(EngineResolver resolver);

// The host services, by their exact resolver names, with the signatures the library calls.
namespace host_service {
inline constexpr const char* kGetWorkStealingRange =
    "Unity.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange";
inline constexpr const char* kMalloc = "Unity.Collections.LowLevel.Unsafe.UnsafeUtility::Malloc";
inline constexpr const char* kFree = "Unity.Collections.LowLevel.Unsafe.UnsafeUtility::Free";
inline constexpr const char* kGetOrCreateSharedMemory =
    "Unity.Burst.LowLevel.BurstCompilerService::GetOrCreateSharedMemory";
inline constexpr const char* kPerlinNoise = "UnityEngine.Mathf::PerlinNoise";
inline constexpr const char* kTRS = "UnityEngine.Matrix4x4::TRS_Injected";
inline constexpr const char* kFromEulerRad =
    "UnityEngine.Quaternion::Internal_FromEulerRad_Injected";
inline constexpr const char* kToEulerRad = "UnityEngine.Quaternion::Internal_ToEulerRad_Injected";
inline constexpr const char* kLookRotation = "UnityEngine.Quaternion::LookRotation_Injected";
inline constexpr const char* kAbort = "burst_abort";

inline constexpr const char* kAll[10] = {
    kGetWorkStealingRange, kMalloc, kFree,         kGetOrCreateSharedMemory,
    kPerlinNoise,          kTRS,    kFromEulerRad, kToEulerRad,
    kLookRotation,         kAbort};

// Only the low byte of the result is tested.
using GetWorkStealingRange = uint8_t (*)(void* rangeBlock, int32_t jobIndex, int32_t* begin,
                                         int32_t* end);
using Malloc = void* (*)(int64_t size, int32_t alignment, int32_t label);
using Free = void (*)(void* pointer, int32_t label);
using GetOrCreateSharedMemory = void* (*)(const void* key16, uint32_t size, uint32_t alignment);
using PerlinNoise = float (*)(float x, float y);
// The caller zero-fills the result before the call.
using TRS = void (*)(const Float3* translation, const Quaternion* rotation, const Float3* scale,
                     Matrix4x4* result);
using FromEulerRad = void (*)(const Float3* euler, Quaternion* result);
using ToEulerRad = void (*)(const Quaternion* rotation, Float3* result);
using LookRotation = void (*)(const Float3* forward, const Float3* upwards, Quaternion* result);
using Abort = void (*)();
}  // namespace host_service

}  // namespace scatter
