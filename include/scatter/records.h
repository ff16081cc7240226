// Every job record, the size each job needs and the identity of each record type (for hosts
// that check what they pass). Both come from the export table's record column: a job is
// listed once, there.
#pragma once

#include <cstddef>
#include <cstdint>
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
constexpr bool same_text(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}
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

// A record struct's identity, for hosts that are handed a record without its C++ type (pass
// files, language bindings): the slot of the first job export whose record column names that
// struct. Sizes do not tell records apart (many share one); this does. Names that alias one
// struct (LayerIncludeRecord and LayerExcludeRecord) are one identity. Stable as long as the
// export order is, which never changes.
enum class RecordType : uint16_t { none = 0xffff };

namespace detail {
template <class Record>
constexpr RecordType first_export_reading() {
    uint16_t slot = 0;
#define SCATTER_EXPORT(symbol, job, kind, record)                                                 \
    if (is_job_kind(ExportKind::kind) && std::is_same_v<Record, record>) return RecordType(slot); \
    ++slot;
#include "scatter/export_table.inc"
#undef SCATTER_EXPORT
    return RecordType::none;
}
}  // namespace detail

// The identity of Record; RecordType::none for a struct no job reads.
template <class Record>
inline constexpr RecordType record_type_of =
    detail::first_export_reading<std::remove_cv_t<Record>>();

// In table order, one entry per export: the identity and the spelling of its record column
// (RecordType::none and "NoRecord" for an export that is no job).
inline constexpr RecordType kExportRecordTypes[] = {
#define SCATTER_EXPORT(symbol, job, kind, record) record_type_of<record>,
#include "scatter/export_table.inc"
#undef SCATTER_EXPORT
};
inline constexpr const char* kExportRecordNames[] = {
#define SCATTER_EXPORT(symbol, job, kind, record) #record,
#include "scatter/export_table.inc"
#undef SCATTER_EXPORT
};
static_assert(sizeof(kExportRecordTypes) / sizeof(kExportRecordTypes[0]) == kExportCount);

// The record column's spelling at the identity's slot ("NoRecord" for none).
constexpr const char* record_name(RecordType type) {
    const size_t slot = size_t(type);
    return slot < kExportCount ? kExportRecordNames[slot] : "NoRecord";
}

// The identity of a record by any spelling the record column uses; none when it has none.
constexpr RecordType record_type_named(const char* name) {
    for (size_t i = 0; i < kExportCount; ++i)
        if (detail::same_text(kExportRecordNames[i], name)) return kExportRecordTypes[i];
    return RecordType::none;
}
static_assert(record_type_named("LayerIncludeRecord") == record_type_of<LayerExcludeRecord>);

}  // namespace scatter
