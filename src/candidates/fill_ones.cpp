// FillOnesJob: values[i] = 1.0 over every range handed out.
#include "runtime/job.h"
#include "scatter/candidate_buffers.h"

namespace scatter::SCATTER_NS {

void FillOnesJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<FillOnesRecord>(record);
    // The array's length is not checked here, so each range [begin, end) must lie inside values; a
    // range with begin equal to end writes nothing.
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        float* values = job.values.data;
        for (int32_t i = begin; i < end; ++i) values[i] = 1.0f;
    });
}

}  // namespace scatter::SCATTER_NS
