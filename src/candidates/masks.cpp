// The mask jobs: ResetMasksJob starts a pass, ApplyKeepMaskJob and ApplyMarksJob turn a
// byte mask or the marks of the marking rules into rejections. The apply jobs scan
// `rejected` a block at a time and pass over blocks of rejected candidates without reading
// the other mask.
#include "candidates/byte_blocks.h"
#include "runtime/containers.h"
#include "runtime/job.h"
#include "scatter/candidate_buffers.h"

namespace scatter::SCATTER_NS {

namespace {

inline size_t span(int32_t begin, int32_t end) {
    return static_cast<size_t>(static_cast<uint32_t>(end) - static_cast<uint32_t>(begin));
}

}  // namespace

void ResetMasksJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<ResetMasksRecord>(record);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        byte_fill(job.rejected.data + begin, 0, span(begin, end));
        byte_fill(job.keepMask.data + begin, 1, span(begin, end));
    });
}

// if rejected[i] != 1 and keepMask[i] == 0: rejected[i] = 1. Writing 1 over a 1 changes
// nothing, so a block becomes: keepMask == 0 ? 1 : rejected.
void ApplyKeepMaskJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<ApplyKeepMaskRecord>(record);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        uint8_t* rejected = job.rejected.list->data;
        const uint8_t* keep = job.keepMask.list->data;
        using namespace simd;
        const Bytes one = splat_bytes(1);
        const Bytes zero = splat_bytes(0);
        int32_t i = blocks::for_each_live_block(rejected, begin, end, [&](int32_t j, Bytes r, Bytes) {
            store(rejected + j, select(equal(load(keep + j), zero), one, r));
        });
        for (; i < end; ++i)
            if (rejected[i] != 1 && keep[i] == 0) rejected[i] = 1;
    });
}

namespace {

// Alive candidates only (rejected[i] != 1), with marked meaning marks[i] == 1:
//   kKeepMarked:  marked -> marks[i] = 0;  unmarked -> rejected[i] = 1.
//   otherwise:    marked -> rejected[i] = 1;  unmarked -> marks[i] = 0.
// Survivors leave with marks 0; rejected candidates keep their marks.
template <bool kKeepMarked>
inline void apply_marks(uint8_t* rejected, uint8_t* marks, int32_t begin, int32_t end) {
    using namespace simd;
    const Bytes one = splat_bytes(1);
    int32_t i = blocks::for_each_live_block(rejected, begin, end, [&](int32_t j, Bytes r, Bytes dead) {
        const Bytes m = load(marks + j);
        const Bytes marked = equal(m, one);
        // A lane that is rejected already holds 1, so it may take 1 again; a mark survives
        // where the candidate is (or becomes) rejected.
        if (kKeepMarked) {
            store(rejected + j, select(marked, r, one));
            store(marks + j, and_not(and_not(dead, marked), m));
        } else {
            store(rejected + j, select(marked, one, r));
            store(marks + j, both(m, either(dead, marked)));
        }
    });
    for (; i < end; ++i) {
        if (rejected[i] == 1) continue;
        if ((marks[i] == 1) == kKeepMarked)
            marks[i] = 0;
        else
            rejected[i] = 1;
    }
}

}  // namespace

void ApplyMarksJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<ApplyMarksRecord>(record);
    const bool keepMarked = job.keepMarked != 0;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        uint8_t* rejected = job.rejected.list->data;
        uint8_t* marks = job.marks.list->data;
        if (keepMarked)
            apply_marks<true>(rejected, marks, begin, end);
        else
            apply_marks<false>(rejected, marks, begin, end);
    });
}

}  // namespace scatter::SCATTER_NS
