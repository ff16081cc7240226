// Every job record, and the size each job needs (for hosts that check what they pass).
#pragma once

#include <cstddef>

#include "scatter/billboards.h"
#include "scatter/candidate_buffers.h"
#include "scatter/candidates.h"
#include "scatter/index_filters.h"
#include "scatter/distance_rules.h"
#include "scatter/instance_records.h"
#include "scatter/placed_instances.h"
#include "scatter/random_draw.h"
#include "scatter/instance_matrices.h"
#include "scatter/lod_cull.h"

namespace scatter {

struct RecordSize {
    const char* job;
    size_t bytes;
};

inline constexpr RecordSize kRecordSizes[] = {
#define SCATTER_RECORD(job, type) {#job, sizeof(type)},
#include "scatter/record_sizes.inc"
#undef SCATTER_RECORD
};

}  // namespace scatter
