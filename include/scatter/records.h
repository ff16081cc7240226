// Every job record, and the size each job needs (for hosts that check what they pass). The
// sizes come from the export table's record column: a job is listed once, there.
#pragma once

#include <cstddef>
#include <type_traits>

#include "scatter/exports.h"

// One header per job family.
#include "scatter/billboards.h"
#include "scatter/box_fitting.h"
#include "scatter/candidate_buffers.h"
#include "scatter/candidates.h"
#include "scatter/distance_rules.h"
#include "scatter/grid_placement.h"
#include "scatter/height_rules.h"
#include "scatter/index_filters.h"
#include "scatter/instance_matrices.h"
#include "scatter/instance_records.h"
#include "scatter/lod_cull.h"
#include "scatter/map_rules.h"
#include "scatter/noise_rules.h"
#include "scatter/placed_instances.h"
#include "scatter/probe_rays.h"
#include "scatter/random_draw.h"
#include "scatter/ray_casts.h"
#include "scatter/terrain_analysis.h"
#include "scatter/terrain_stamps.h"
#include "scatter/texture_weights.h"
#include "scatter/transform_rule.h"

namespace scatter {

// The record column of an export that reads no record (a plain function, a pending or an
// engine-package export).
struct NoRecord {};

struct RecordSize {
    const char* job;
    size_t bytes;  // 0 for NoRecord
};

namespace detail {
constexpr bool is_job_kind(ExportKind kind) {
    return kind == ExportKind::parallel || kind == ExportKind::unit || kind == ExportKind::single;
}
template <class Record>
constexpr size_t record_bytes() {
    if constexpr (std::is_same_v<Record, NoRecord>)
        return 0;
    else
        return sizeof(Record);
}
}  // namespace detail

// A built job must name its record; an export that is no job must not.
#define SCATTER_EXPORT(symbol, job, kind, record)                                            \
    static_assert(detail::is_job_kind(ExportKind::kind) != std::is_same_v<record, NoRecord>, \
                  #job ": a job (parallel, unit, single) names its record, other kinds NoRecord");
#include "scatter/export_table.inc"
#undef SCATTER_EXPORT

// In table order, one entry per export.
inline constexpr RecordSize kRecordSizes[] = {
#define SCATTER_EXPORT(symbol, job, kind, record) {#job, detail::record_bytes<record>()},
#include "scatter/export_table.inc"
#undef SCATTER_EXPORT
};
static_assert(sizeof(kRecordSizes) / sizeof(kRecordSizes[0]) == kExportCount);

}  // namespace scatter
