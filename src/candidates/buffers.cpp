// Record and float buffer jobs: ClearPlacementRecordsJob zeroes placement records,
// CopyInterleavedJob copies every period-th float.
#include "runtime/containers.h"
#include "runtime/job.h"
#include "scatter/candidate_buffers.h"

namespace scatter::SCATTER_NS {

void ClearPlacementRecordsJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<ClearPlacementRecordsRecord>(record);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        const size_t count = static_cast<uint32_t>(end) - static_cast<uint32_t>(begin);
        byte_fill(job.placements.data + begin, 0, count * sizeof(PlacementRecord));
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
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        // Whole 4-byte elements, copied as they are (NaN payloads included).
        auto* target = reinterpret_cast<uint32_t*>(job.target.data);
        const auto* source = reinterpret_cast<const uint32_t*>(job.source.data);
        const uint32_t b = static_cast<uint32_t>(begin);
        const uint32_t e = static_cast<uint32_t>(end);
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

}  // namespace scatter::SCATTER_NS
