// ThresholdRejectJob: rejects alive candidates whose value lies strictly on the rejected side
// of the threshold. Equality and NaN on either side never reject (ordered compares).
#include "candidates/byte_blocks.h"
#include "runtime/job.h"
#include "scatter/random_draw.h"

namespace scatter::SCATTER_NS {

namespace {

// rejected[i] = 1 where test(values[i]) holds, for alive candidates of [begin, end). A block
// of rejected candidates is passed over without reading its values; in an alive block,
// writing 1 over a rejected lane's 1 changes nothing, so the block becomes
// test ? 1 : rejected.
template <bool kBelow>
inline void reject_range(uint8_t* rejected, const float* values, float threshold, int32_t begin,
                         int32_t end) {
    using namespace simd;
    const Bytes one = splat_bytes(1);
    const Floats t = splat(threshold);
    // threshold > value, or value > threshold, as written.
    const auto test = [&](const float* v) {
        return kBelow ? greater(t, load(v)) : greater(load(v), t);
    };
    int32_t i = blocks::for_each_live_block(rejected, begin, end, [&](int32_t j, Bytes r, Bytes) {
        const float* v = values + j;
        const Bytes hit = narrow(test(v), test(v + kLanes), test(v + 2 * kLanes), test(v + 3 * kLanes));
        store(rejected + j, select(hit, one, r));
    });
    for (; i < end; ++i) {
        if (rejected[i] == 1) continue;
        if (kBelow ? threshold > values[i] : values[i] > threshold) rejected[i] = 1;
    }
}

}  // namespace

void ThresholdRejectJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<ThresholdRejectRecord>(record);
    const float threshold = job.threshold;
    const bool rejectBelow = job.rejectBelow != 0;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        uint8_t* rejected = job.rejected.list->data;
        const float* values = job.values.list->data;
        if (rejectBelow)
            reject_range<true>(rejected, values, threshold, begin, end);
        else
            reject_range<false>(rejected, values, threshold, begin, end);
    });
}

}  // namespace scatter::SCATTER_NS
