// Blocks of per-candidate bytes for the mask loops: 32 candidates at a time in the wide
// build, 16 in the baseline build. The loops scan `rejected` a block at a time, so a block
// of rejected candidates costs one load and one compare, and work on alive blocks is done
// with byte compares and selects. Every operation is exact (integer compares and ordered
// float compares), so both builds give the same bytes.
#pragma once

#include <cstdint>

#include "runtime/build.h"
#include "runtime/simd.h"

namespace scatter::SCATTER_NS::blocks {

using simd::Bytes;
inline constexpr int32_t kWidth = simd::kByteLanes;
inline constexpr uint32_t kAllLanes = simd::kAllByteLanes;
static_assert(kWidth == 4 * simd::kLanes);  // a block's floats are four float vectors

// True when the kRunBlocks blocks at p hold only rejected candidates (every byte exactly 1):
// a compare and an and per block, one test for the run.
inline constexpr int32_t kRunBlocks = 8;
inline bool all_rejected_run(const uint8_t* p) {
    using namespace simd;
    const Bytes one = splat_bytes(1);
    const auto on = [&](int32_t k) { return load(p + k * kWidth) == one; };
    const Bytes x = ((on(0) & on(1)) & (on(2) & on(3))) & ((on(4) & on(5)) & (on(6) & on(7)));
    return bits(x) == kAllLanes;
}

// Calls work(i, r, dead) for every block [i, i + kWidth) of [begin, end) that holds an alive
// candidate, in increasing order, with r its rejected bytes and dead the lanes that hold 1.
// A block of rejected candidates costs one load and compare; a run of them is then passed
// over kRunBlocks blocks at a time. Returns where the whole blocks end: the caller finishes the
// range element by element from there.
template <class Work>
inline int32_t for_each_live_block(const uint8_t* rejected, int32_t begin, int32_t end,
                                   Work&& work) {
    using namespace simd;
    const Bytes one = splat_bytes(1);
    int32_t i = begin;
    while (end - i >= kWidth) {
        const Bytes r = load(rejected + i);
        const Bytes dead = r == one;
        if (bits(dead) == kAllLanes) {
            i += kWidth;
            while (end - i >= kRunBlocks * kWidth && all_rejected_run(rejected + i))
                i += kRunBlocks * kWidth;
            continue;
        }
        work(i, r, dead);
        i += kWidth;
    }
    return i;
}

// Calls alive(i) for every i in [begin, end) whose rejected byte is not 1, in increasing
// order, for jobs whose per-candidate work stays scalar.
template <class Alive>
inline void for_each_alive(const uint8_t* rejected, int32_t begin, int32_t end, Alive&& alive) {
    int32_t i = for_each_live_block(rejected, begin, end, [&](int32_t base, Bytes, Bytes dead) {
        uint32_t live = ~simd::bits(dead) & kAllLanes;
        while (live != 0) {
            alive(base + __builtin_ctz(live));
            live &= live - 1;
        }
    });
    for (; i < end; ++i)
        if (rejected[i] != 1) alive(i);
}

}  // namespace scatter::SCATTER_NS::blocks
