// Host-side jobs that move the same bytes as a library job, run on the same pool and schedule:
// the bandwidth yardsticks the library's streaming jobs are measured against. Each writes
// bytes like the job it is held against (a job that writes ones is measured against a fill of
// non-zero bytes: this machine's memory fills zero lines faster than any other bytes).
//   copy_job, fill_job                  memcpy and memset of each range
//   stream_copy_job, stream_fill_job    the same bytes with streaming stores: whole cache
//                                       lines go to memory without being read first, the
//                                       limit for an output far beyond the last-level cache
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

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

namespace streaming {

// Bytes up to the next 64-byte line, at most n.
inline size_t to_line(const uint8_t* p, size_t n) {
    const size_t gap = (64 - (reinterpret_cast<uintptr_t>(p) & 63)) & 63;
    return gap < n ? gap : n;
}

// Whole lines of d streamed, from a four-byte pattern or from s; the partial lines at the
// ends are written by the caller. 32-byte stores where the processor has them.
__attribute__((target("avx2"))) inline void lines_avx2(uint8_t* d, const uint8_t* s,
                                                       uint32_t pattern, size_t lines) {
    const __m256i v = _mm256_set1_epi32(int32_t(pattern));
    for (size_t i = 0; i < lines * 64; i += 64) {
        auto* at = reinterpret_cast<__m256i*>(d + i);
        if (s) {
            _mm256_stream_si256(at, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
            _mm256_stream_si256(at + 1,
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32)));
        } else {
            _mm256_stream_si256(at, v);
            _mm256_stream_si256(at + 1, v);
        }
    }
}
inline void lines_sse2(uint8_t* d, const uint8_t* s, uint32_t pattern, size_t lines) {
    const __m128i v = _mm_set1_epi32(int32_t(pattern));
    for (size_t i = 0; i < lines * 64; i += 64)
        for (size_t k = 0; k < 64; k += 16) {
            auto* at = reinterpret_cast<__m128i*>(d + i + k);
            _mm_stream_si128(at,
                             s ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k)) : v);
        }
}

// n bytes at d: copied from s, or (s null) the pattern repeated from d on.
inline void write(uint8_t* d, const uint8_t* s, uint32_t pattern, size_t n) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const auto small = [&](uint8_t* at, size_t from, size_t count) {
        if (s) {
            std::memcpy(at, s + from, count);
            return;
        }
        for (size_t i = 0; i < count; ++i) at[i] = uint8_t(pattern >> (8 * ((from + i) & 3)));
    };
    const size_t head = to_line(d, n);
    small(d, 0, head);
    const size_t lines = (n - head) / 64;
    (avx2 ? lines_avx2 : lines_sse2)(d + head, s ? s + head : nullptr, pattern, lines);
    const size_t done = head + lines * 64;
    small(d + done, done, n - done);
    _mm_sfence();
}

}  // namespace streaming

// FillRecord's bytes with streaming stores; `value` is a four-byte pattern here (for example
// the bits of 1.0f), repeated from the start of the array.
inline void stream_fill_job(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& r = *static_cast<const FillRecord*>(record);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        streaming::write(r.target + begin * r.bytesPerIndex, nullptr, uint32_t(r.value),
                         size_t(end - begin) * size_t(r.bytesPerIndex));
    });
}

// CopyRecord's bytes with streaming stores.
inline void stream_copy_job(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& r = *static_cast<const CopyRecord*>(record);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        streaming::write(r.target + begin * r.bytesPerIndex, r.source + begin * r.bytesPerIndex, 0,
                         size_t(end - begin) * size_t(r.bytesPerIndex));
    });
}

}  // namespace scatter::bench
