// One tag type per job export, generated from the export table: scatter::jobs::HeightRuleJob
// carries its export slot, its record type and its kind, so a host can refuse at compile time
// a record of the wrong type or a run that does not fit the kind.
//
// A tag names the first export of its job name, as a lookup by that name does. One job name
// is exported twice (MergeHeightRangeJob: same entry, same record); its second export is
// jobs::MergeHeightRangeJobSecondExport. Package, plain-function and pending exports get no
// tag: they are no jobs.
#pragma once

#include <cstddef>

#include "scatter/records.h"

namespace scatter {

namespace detail {

constexpr size_t first_export_named(const char* job) {
    for (size_t i = 0; i < kExportCount; ++i)
        if (same_text(kExports[i].job, job)) return i;
    return kExportCount;
}
constexpr size_t export_with_symbol(const char* symbol) {
    for (size_t i = 0; i < kExportCount; ++i)
        if (same_text(kExports[i].symbol, symbol)) return i;
    return kExportCount;
}

// The record column of each export slot, as a type.
template <size_t Slot>
struct ExportRecord;
#define SCATTER_EXPORT(symbol, job, kind, record)     \
    template <>                                       \
    struct ExportRecord<export_with_symbol(symbol)> { \
        using type = record;                          \
    };
#include "scatter/export_table.inc"
#undef SCATTER_EXPORT

}  // namespace detail

template <size_t Slot>
struct JobTag {
    static_assert(Slot < kExportCount);
    static constexpr size_t slot = Slot;
    using Record = typename detail::ExportRecord<Slot>::type;
    static constexpr ExportKind kind = kExports[Slot].kind;
    static_assert(detail::is_job_kind(kind), "a tag names a job export");
    // Parallel and range-unit jobs run over a count of indices; single-shot jobs run once.
    static constexpr bool counted = kind != ExportKind::single;
    static constexpr const char* name() { return kExports[Slot].job; }
    static constexpr const char* symbol() { return kExports[Slot].symbol; }
};

namespace jobs {
// A repeated name expands to the same alias again (the first export of that name), which
// C++ allows.
#define SCATTER_JOB_TAG_parallel(job) using job = JobTag<detail::first_export_named(#job)>;
#define SCATTER_JOB_TAG_unit(job) using job = JobTag<detail::first_export_named(#job)>;
#define SCATTER_JOB_TAG_single(job) using job = JobTag<detail::first_export_named(#job)>;
#define SCATTER_JOB_TAG_call(job)
#define SCATTER_JOB_TAG_pending(job)
#define SCATTER_JOB_TAG_package(job)
#define SCATTER_EXPORT(symbol, job, kind, record) SCATTER_JOB_TAG_##kind(job)
#include "scatter/export_table.inc"
#undef SCATTER_EXPORT
#undef SCATTER_JOB_TAG_parallel
#undef SCATTER_JOB_TAG_unit
#undef SCATTER_JOB_TAG_single
#undef SCATTER_JOB_TAG_call
#undef SCATTER_JOB_TAG_pending
#undef SCATTER_JOB_TAG_package

using MergeHeightRangeJobSecondExport =
    JobTag<detail::export_with_symbol("ea8f6f5790de4b9af322275878ae38ce")>;
}  // namespace jobs

namespace detail {
// Every job name but one is exported once; a new repeat needs a tag of its own above.
constexpr int repeated_job_names() {
    int repeats = 0;
    for (size_t i = 0; i < kExportCount; ++i)
        if (is_job_kind(kExports[i].kind) && first_export_named(kExports[i].job) != i) ++repeats;
    return repeats;
}
static_assert(repeated_job_names() == 1, "a job name is exported again: give that export a tag");
static_assert(jobs::MergeHeightRangeJobSecondExport::slot != jobs::MergeHeightRangeJob::slot);
}  // namespace detail

template <class T>
inline constexpr bool is_job_tag = false;
template <size_t Slot>
inline constexpr bool is_job_tag<JobTag<Slot>> = true;

}  // namespace scatter
