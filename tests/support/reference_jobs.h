// Host-side jobs that move the same bytes as a library job, run on the same pool and schedule:
// the bandwidth yardsticks the library's streaming jobs are measured against. Each writes
// bytes like the job it is held against (a job that writes ones is measured against a fill of
// non-zero bytes: this machine's memory fills zero lines faster than any other bytes).
//   copy_job, fill_job                  memcpy and memset of each range
//   stream_copy_job, stream_fill_job    the same bytes with streaming stores: whole cache
//                                       lines go to memory without being read first, the
//                                       limit for an output far beyond the last-level cache
//   read_job                            a read of every byte
// The streaming stores and the read use the vectors of the build the library runs here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/entry.h"
#include "scatter/abi.h"
#include "scatter_host/host.h"

namespace scatter::bench {

// A host-side job entry, as run_parallel takes it.
using ReferenceJob = void (*)(void*, void*, void*, void*, int32_t);

inline host_service::GetWorkStealingRange next_range_service() {
    static const auto service = reinterpret_cast<host_service::GetWorkStealingRange>(
        host::Host::resolver()(host_service::kGetWorkStealingRange));
    return service;
}

// Calls per_range(begin, end) for every non-empty range this worker is handed.
template <class PerRange>
void for_each_range(void* rangeBlock, int32_t jobIndex, PerRange&& per_range) {
    const auto next = next_range_service();
    int32_t begin = 0, end = 0;
    while (next(rangeBlock, jobIndex, &begin, &end) & 0xFF)
        if (begin < end) per_range(begin, end);
}

// target[i] = source[i] for each index, bytesPerIndex bytes per index.
struct CopyRecord {
    const uint8_t* source;
    uint8_t* target;
    int64_t bytesPerIndex;
};

inline void copy_job(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& r = *static_cast<const CopyRecord*>(record);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        std::memcpy(r.target + begin * r.bytesPerIndex, r.source + begin * r.bytesPerIndex,
                    size_t(end - begin) * size_t(r.bytesPerIndex));
    });
}

// target bytes of each index set to value.
struct FillRecord {
    uint8_t* target;
    int64_t bytesPerIndex;
    int value;
};

inline void fill_job(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& r = *static_cast<const FillRecord*>(record);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        std::memset(r.target + begin * r.bytesPerIndex, r.value,
                    size_t(end - begin) * size_t(r.bytesPerIndex));
    });
}

// The vector kernels, one copy in each of the library's builds (support/reference_kernels.cpp):
// streaming stores of whole cache lines (the partial lines at the ends with regular ones), and
// a read of every byte or-ed together so that the loads cannot be dropped.
#define SCATTER_REFERENCE_KERNELS                                     \
    void stream_copy(uint8_t* d, const uint8_t* s, size_t n);         \
    void stream_fill(uint8_t* d, uint32_t pattern, size_t n);         \
    uint8_t read_bytes(const uint8_t* p, size_t n);
namespace baseline {
SCATTER_REFERENCE_KERNELS
}
namespace wide {
SCATTER_REFERENCE_KERNELS
}
#undef SCATTER_REFERENCE_KERNELS

// The build initialisation chooses on this processor: the yardsticks use the same vectors as
// the library's jobs.
struct ReferenceKernels {
    void (*stream_copy)(uint8_t*, const uint8_t*, size_t);
    void (*stream_fill)(uint8_t*, uint32_t, size_t);
    uint8_t (*read_bytes)(const uint8_t*, size_t);
};
inline const ReferenceKernels& kernels() {
    static const ReferenceKernels chosen =
        rt::runnable_builds() == 2
            ? ReferenceKernels{&wide::stream_copy, &wide::stream_fill, &wide::read_bytes}
            : ReferenceKernels{&baseline::stream_copy, &baseline::stream_fill,
                               &baseline::read_bytes};
    return chosen;
}

// FillRecord's bytes with streaming stores; `value` is a four-byte pattern here (for example
// the bits of 1.0f), repeated from the start of the array.
inline void stream_fill_job(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& r = *static_cast<const FillRecord*>(record);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        kernels().stream_fill(r.target + begin * r.bytesPerIndex, uint32_t(r.value),
                              size_t(end - begin) * size_t(r.bytesPerIndex));
    });
}

// CopyRecord's bytes with streaming stores.
inline void stream_copy_job(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& r = *static_cast<const CopyRecord*>(record);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        kernels().stream_copy(r.target + begin * r.bytesPerIndex, r.source + begin * r.bytesPerIndex,
                              size_t(end - begin) * size_t(r.bytesPerIndex));
    });
}

// Every byte of each range read (ReadRecord); one byte per worker written, so that the reads
// cannot be dropped: the yardstick of a job that reads a set and writes nothing.
struct ReadRecord {
    const uint8_t* bytes;
    uint8_t* sink;  // one byte per job index
};

inline void read_job(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& r = *static_cast<const ReadRecord*>(record);
    uint8_t acc = 0;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        acc |= kernels().read_bytes(r.bytes + begin, size_t(end - begin));
    });
    r.sink[jobIndex] = acc;
}

}  // namespace scatter::bench
