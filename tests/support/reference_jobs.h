// Host-side jobs that move the same bytes as a library job with plain memcpy/memset, run on
// the same pool and schedule: the bandwidth yardstick the library's streaming jobs are
// measured against.
#pragma once

#include <cstdint>
#include <cstring>

#include "scatter/abi.h"
#include "scatter_host/host.h"

namespace scatter::bench {

inline host_service::GetWorkStealingRange next_range_service() {
    static const auto service = reinterpret_cast<host_service::GetWorkStealingRange>(
        host::Host::resolver()(host_service::kGetWorkStealingRange));
    return service;
}

// target[i] = source[i] for each index, bytesPerIndex bytes per index.
struct CopyRecord {
    const uint8_t* source;
    uint8_t* target;
    int64_t bytesPerIndex;
};

inline void copy_job(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& r = *static_cast<const CopyRecord*>(record);
    const auto next = next_range_service();
    int32_t begin = 0, end = 0;
    while (next(rangeBlock, jobIndex, &begin, &end) & 0xFF) {
        if (begin >= end) continue;
        std::memcpy(r.target + begin * r.bytesPerIndex, r.source + begin * r.bytesPerIndex,
                    size_t(end - begin) * size_t(r.bytesPerIndex));
    }
}

// target bytes of each index set to value.
struct FillRecord {
    uint8_t* target;
    int64_t bytesPerIndex;
    int value;
};

inline void fill_job(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& r = *static_cast<const FillRecord*>(record);
    const auto next = next_range_service();
    int32_t begin = 0, end = 0;
    while (next(rangeBlock, jobIndex, &begin, &end) & 0xFF) {
        if (begin >= end) continue;
        std::memset(r.target + begin * r.bytesPerIndex, r.value,
                    size_t(end - begin) * size_t(r.bytesPerIndex));
    }
}

}  // namespace scatter::bench
