// Fills and copies of large outputs, with streaming stores when the output is far beyond the
// last-level cache and regular stores otherwise (then the next job finds the output in cache).
// A job decides once, by the length of the array it writes, not per range, so every range of
// a run is written the same way; the bytes written are the same either way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/build.h"
#include "runtime/containers.h"
#include "runtime/simd.h"

namespace scatter::SCATTER_NS {

// Outputs of at least this many bytes are streamed: several times any last-level cache the
// library runs on, so that a cached copy would be evicted before the next job reads it.
inline constexpr size_t kStreamingBytes = size_t(32) << 20;

inline bool streams_output(int64_t bytes) { return bytes >= int64_t(kStreamingBytes); }

namespace streaming {

inline constexpr size_t kLine = 64;

// Bytes from p to the next cache-line boundary (0 when aligned), at most n.
inline size_t to_line(const uint8_t* p, size_t n) {
    const size_t gap = (kLine - (reinterpret_cast<uintptr_t>(p) & (kLine - 1))) & (kLine - 1);
    return gap < n ? gap : n;
}

}  // namespace streaming

// n bytes at d set to the four-byte pattern repeated (its lowest byte first): whole cache lines
// with streaming stores, the partial lines at both ends with regular ones. d must be 4-byte
// aligned unless the pattern's four bytes are equal.
inline void stream_fill(void* destination, uint32_t pattern, size_t n) {
    using namespace simd;
    uint8_t* d = static_cast<uint8_t*>(destination);
    const size_t head = streaming::to_line(d, n);
    for (size_t i = 0; i < head; ++i) d[i] = static_cast<uint8_t>(pattern >> (8 * (i & 3)));
    d += head;
    n -= head;
    const Bytes v = splat_word(pattern);
    constexpr size_t kVectors = streaming::kLine / sizeof(Bytes);
    size_t i = 0;
    for (; n - i >= streaming::kLine; i += streaming::kLine)
        for (size_t k = 0; k < kVectors; ++k) stream(d + i + k * sizeof(Bytes), v);
    for (; i < n; ++i) d[i] = static_cast<uint8_t>(pattern >> (8 * (i & 3)));
    store_fence();
}

// n bytes from s to d: whole destination cache lines with streaming stores, the partial lines
// at both ends with regular ones. The ranges must not overlap.
inline void stream_copy(void* destination, const void* source, size_t n) {
    using namespace simd;
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    const size_t head = streaming::to_line(d, n);
    byte_copy(d, s, head);
    d += head;
    s += head;
    n -= head;
    constexpr size_t kVectors = streaming::kLine / sizeof(Bytes);
    size_t i = 0;
    for (; n - i >= streaming::kLine; i += streaming::kLine)
        for (size_t k = 0; k < kVectors; ++k) {
            const size_t at = i + k * sizeof(Bytes);
            stream(d + at, load(s + at));
        }
    byte_copy(d + i, s + i, n - i);
    store_fence();
}

// A byte fill of a job's range: streamed when the job's whole output is, else regular.
// pattern is one byte repeated four times.
inline void fill_output(void* destination, uint32_t pattern, size_t n, bool streamed) {
    if (streamed) return stream_fill(destination, pattern, n);
    byte_fill(destination, static_cast<uint8_t>(pattern), n);
}

}  // namespace scatter::SCATTER_NS
