// The candidate buffer jobs: FillOnesJob, the record and float buffer jobs (clear, copy every
// period-th float), the mask jobs that start a pass and turn a keep mask or marks into
// rejections, and the state jobs over placed instances.
//
// ResetMasksJob starts a pass; ApplyKeepMaskJob and ApplyMarksJob scan `rejected` a block at
// a time and pass over blocks of rejected candidates without reading the other mask.
// RadiusStateJob sets the wanted state by distance to a sphere's centre, CommitStatesJob makes
// the wanted state the applied one and clears it.
#include "candidates/byte_blocks.h"
#include "runtime/containers.h"
#include "runtime/job.h"
#include "runtime/math.h"
#include "runtime/streaming.h"
#include "scatter/candidate_buffers.h"

namespace scatter::SCATTER_NS {

namespace {

constexpr uint32_t kOneBits = 0x3F800000u;  // 1.0f

// The output arrays' lengths choose only how they are written (streaming stores beyond
// kStreamingBytes, runtime/streaming.h), never what: any length gives the same bytes.
inline int64_t bytes_of_view(int32_t length, size_t elementSize) {
    return length > 0 ? int64_t(length) * int64_t(elementSize) : 0;
}

inline size_t span(int32_t begin, int32_t end) {
    return static_cast<size_t>(static_cast<uint32_t>(end) - static_cast<uint32_t>(begin));
}

}  // namespace

void FillOnesJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<FillOnesRecord>(record);
    const bool streamed = streams_output(bytes_of_view(job.values.length, sizeof(float)));
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        float* values = job.values.data;
        if (streamed) return stream_fill(values + begin, kOneBits, span(begin, end) * 4);
        for (int32_t i = begin; i < end; ++i) values[i] = 1.0f;
    });
}

void ClearPlacementRecordsJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<ClearPlacementRecordsRecord>(record);
    const bool streamed =
        streams_output(bytes_of_view(job.placements.length, sizeof(PlacementRecord)));
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        fill_output(job.placements.data + begin, 0, span(begin, end) * sizeof(PlacementRecord),
                    streamed);
    });
}

// target[i] = source[i] when i % period (truncated) == phase. Indices are never negative, so
// the remainder lies in [0, |period|): only the indices congruent to phase modulo |period|
// are visited, and a phase outside that interval copies nothing. Period 0 copies nothing.
void CopyInterleavedJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<CopyInterleavedRecord>(record);
    const int32_t period = job.period;
    const int32_t phase = job.phase;
    if (period == 0) return;
    // |period| as unsigned: INT32_MIN gives 2^31.
    const uint32_t stride =
        period < 0 ? 0u - static_cast<uint32_t>(period) : static_cast<uint32_t>(period);
    if (phase < 0 || static_cast<uint32_t>(phase) >= stride) return;
    const uint32_t offset = static_cast<uint32_t>(phase);
    // Only a plain copy (period 1) writes the whole target; only it may stream.
    const bool streamed =
        stride == 1 && streams_output(bytes_of_view(job.target.length, sizeof(float)));
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        // Whole 4-byte elements, copied as they are (NaN payloads included).
        auto* target = reinterpret_cast<uint32_t*>(job.target.data);
        const auto* source = reinterpret_cast<const uint32_t*>(job.source.data);
        const uint32_t b = static_cast<uint32_t>(begin);
        const uint32_t e = static_cast<uint32_t>(end);
        if (streamed) return stream_copy(target + b, source + b, size_t(e - b) * 4);
        if (stride == 1) {
            for (uint32_t i = b; i < e; ++i) target[i] = source[i];
            return;
        }
        // First index at or after begin with the wanted remainder (64-bit: no wrap).
        const uint32_t r = b % stride;
        uint64_t i = uint64_t(b) + (r <= offset ? offset - r : stride - r + offset);
        for (; i < e; i += stride) target[i] = source[i];
    });
}

void ResetMasksJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<ResetMasksRecord>(record);
    const bool streamed = streams_output(bytes_of_view(job.rejected.length, 1) +
                                         bytes_of_view(job.keepMask.length, 1));
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        fill_output(job.rejected.data + begin, 0, span(begin, end), streamed);
        fill_output(job.keepMask.data + begin, 0x01010101u, span(begin, end), streamed);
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
        int32_t i =
            blocks::for_each_live_block(rejected, begin, end, [&](int32_t j, Bytes r, Bytes) {
                store(rejected + j, select(load(keep + j) == zero, one, r));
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
    int32_t i =
        blocks::for_each_live_block(rejected, begin, end, [&](int32_t j, Bytes r, Bytes dead) {
            const Bytes m = load(marks + j);
            const Bytes marked = m == one;
            // A lane that is rejected already holds 1, so it may take 1 again; a mark survives
            // where the candidate is (or becomes) rejected.
            if (kKeepMarked) {
                store(rejected + j, select(marked, r, one));
                store(marks + j, ~(~dead & marked) & m);
            } else {
                store(rejected + j, select(marked, one, r));
                store(marks + j, m & (dead | marked));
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

// targetState = 1 when radius >= distance to center, else -1 (NaN distance or radius: -1).
void RadiusStateJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<RadiusStateRecord>(record);
    const ListHeader<PlacedInstance>& list = *job.instances.list;
    const uint32_t n = static_cast<uint32_t>(list.length);
    PlacedInstance* instances = list.data;
    const Float3 c = job.center;
    const float radius = job.radius;
    for (uint32_t k = 0; k < n; ++k) {
        const Float3 p = instances[k].position;
        const float dx = c.x - p.x;
        const float dy = c.y - p.y;
        const float dz = c.z - p.z;
        const float d = sqrt((dy * dy + dx * dx) + dz * dz);
        instances[k].targetState = radius >= d ? 1 : -1;
    }
}

void CommitStatesJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<CommitStatesRecord>(record);
    const ListHeader<PlacedInstance>& list = *job.instances.list;
    const uint32_t n = static_cast<uint32_t>(list.length);
    PlacedInstance* instances = list.data;
    for (uint32_t k = 0; k < n; ++k) {
        instances[k].appliedState = instances[k].targetState;
        instances[k].targetState = 0;
    }
}

}  // namespace scatter::SCATTER_NS
