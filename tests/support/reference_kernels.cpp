// The reference jobs' vector kernels, written on the library's SIMD layer and compiled into
// each of its builds (support/CMakeLists.txt), so that a yardstick stores and loads as wide
// as the library's jobs do on this processor. Declared in support/reference_jobs.h.
#include "runtime/streaming.h"

#include "runtime/simd.h"

namespace scatter::bench::SCATTER_NS {

void stream_copy(uint8_t* d, const uint8_t* s, size_t n) { scatter::SCATTER_NS::stream_copy(d, s, n); }

void stream_fill(uint8_t* d, uint32_t pattern, size_t n) {
    scatter::SCATTER_NS::stream_fill(d, pattern, n);
}

uint8_t read_bytes(const uint8_t* p, size_t n) {
    using namespace scatter::SCATTER_NS::simd;
    constexpr size_t kStep = 4 * sizeof(Bytes);
    Bytes a = splat_bytes(0), b = a, c = a, d = a;
    size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
        a |= load(p + i);
        b |= load(p + i + sizeof(Bytes));
        c |= load(p + i + 2 * sizeof(Bytes));
        d |= load(p + i + 3 * sizeof(Bytes));
    }
    uint8_t r = uint8_t(bits((a | b) | (c | d)));
    for (; i < n; ++i) r |= p[i];
    return r;
}

}  // namespace scatter::bench::SCATTER_NS
