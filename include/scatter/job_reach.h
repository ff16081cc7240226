// What a checked run must guarantee each job (job_reach.inc), as a table a host reads: for each
// row the job, the field's offset and shape in the job's record, and what it needs. Every row
// is checked against the record at compile time (the field exists, its shape fits the need),
// and every job has at least one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "scatter/abi.h"
#include "scatter/jobs.h"

namespace scatter {

enum class ReachNeed : uint8_t {
    per_index,
    count,
    present,
    table,
    per_unit,
    grid,
    distinct,
    indices_into
};
enum class FieldShape : uint8_t { view, list, int32 };

struct ReachRow {
    const char* job;
    const char* field;
    uint32_t offset;  // of the field in the job's record
    FieldShape shape;
    ReachNeed need;
    // The row holds only when the flag field (1 or 4 bytes) is not 0, or with flagEquals
    // when it equals flagValue; flagOffset -1 for always.
    int32_t flagOffset = -1;
    uint8_t flagBytes = 0;
    bool flagEquals = false;
    int32_t flagValue = 0;
    // The other fields the need names: a grid's int32 width and height; the list or array a
    // distinct or indices_into row is compared with (otherShape).
    int32_t otherOffsets[2] = {-1, -1};
    FieldShape otherShape = FieldShape::int32;
};

namespace detail {

template <class T>
struct shape_of {
    static constexpr bool known = std::is_same_v<T, int32_t>;
    static constexpr FieldShape value = FieldShape::int32;
};
template <class T>
struct shape_of<ArrayView<T>> {
    static constexpr bool known = true;
    static constexpr FieldShape value = FieldShape::view;
};
template <class T>
struct shape_of<ListRef<T>> {
    static constexpr bool known = true;
    static constexpr FieldShape value = FieldShape::list;
};

template <class Field>
constexpr ReachRow reach_row(const char* job, const char* field, size_t offset, ReachNeed need) {
    static_assert(shape_of<Field>::known, "a reach row names an ArrayView, a ListRef or an int32");
    ReachRow row{job, field, uint32_t(offset), shape_of<Field>::value, need};
    return row;
}
template <class Flag>
constexpr ReachRow when(ReachRow row, size_t flagOffset, bool equals = false, int32_t value = 0) {
    static_assert(sizeof(Flag) == 1 || sizeof(Flag) == 4, "a row's flag is a byte or an int32");
    row.flagOffset = int32_t(flagOffset);
    row.flagBytes = uint8_t(sizeof(Flag));
    row.flagEquals = equals;
    row.flagValue = value;
    return row;
}
template <class Width, class Height>
constexpr ReachRow sized_by(ReachRow row, size_t width, size_t height) {
    static_assert(std::is_same_v<Width, int32_t> && std::is_same_v<Height, int32_t>,
                  "a grid's width and height are int32 fields");
    row.otherOffsets[0] = int32_t(width);
    row.otherOffsets[1] = int32_t(height);
    return row;
}
template <class Other>
constexpr ReachRow against(ReachRow row, size_t other) {
    static_assert(shape_of<Other>::value != FieldShape::int32, "compared with a view or list");
    row.otherOffsets[0] = int32_t(other);
    row.otherShape = shape_of<Other>::value;
    return row;
}

}  // namespace detail

#define SCATTER_REACH_ROW(job, field, need)                \
    detail::reach_row<decltype(jobs::job::Record::field)>( \
        #job, #field, offsetof(jobs::job::Record, field), ReachNeed::need)
#define SCATTER_REACH(job, field, need) SCATTER_REACH_ROW(job, field, need),
#define SCATTER_REACH_IF(job, field, need, flag)                                         \
    detail::when<decltype(jobs::job::Record::flag)>(SCATTER_REACH_ROW(job, field, need), \
                                                    offsetof(jobs::job::Record, flag)),
#define SCATTER_REACH_GRID(job, field, width, height)                                          \
    detail::sized_by<decltype(jobs::job::Record::width), decltype(jobs::job::Record::height)>( \
        SCATTER_REACH_ROW(job, field, grid), offsetof(jobs::job::Record, width),               \
        offsetof(jobs::job::Record, height)),
#define SCATTER_REACH_WITH(job, field, need, other)                                          \
    detail::against<decltype(jobs::job::Record::other)>(SCATTER_REACH_ROW(job, field, need), \
                                                        offsetof(jobs::job::Record, other)),
#define SCATTER_REACH_WITH_WHEN(job, field, need, other, flag, value)                            \
    detail::when<decltype(jobs::job::Record::flag)>(                                             \
        detail::against<decltype(jobs::job::Record::other)>(SCATTER_REACH_ROW(job, field, need), \
                                                            offsetof(jobs::job::Record, other)), \
        offsetof(jobs::job::Record, flag), true, value),
inline constexpr ReachRow kJobReach[] = {
#include "scatter/job_reach.inc"
};
#undef SCATTER_REACH
#undef SCATTER_REACH_IF
#undef SCATTER_REACH_GRID
#undef SCATTER_REACH_WITH
#undef SCATTER_REACH_WITH_WHEN
#undef SCATTER_REACH_ROW

namespace detail {

constexpr int reach_errors() {
    int errors = 0;
    for (const ReachRow& row : kJobReach) {
        const ExportKind kind = kExports[first_export_named(row.job)].kind;
        const bool single = kind == ExportKind::single;
        // The count of a single-shot job is one of its fields; a counted job's is the run's.
        if (row.need == ReachNeed::count && !single) ++errors;
        if (row.shape == FieldShape::int32 && row.need != ReachNeed::count) ++errors;
        if (row.need == ReachNeed::present && row.shape != FieldShape::list) ++errors;
        if (row.need == ReachNeed::table && row.shape != FieldShape::view) ++errors;
        if (row.need == ReachNeed::grid && row.shape != FieldShape::view) ++errors;
        if (row.need == ReachNeed::per_unit && kind != ExportKind::unit) ++errors;
        if (row.need == ReachNeed::indices_into && row.shape != FieldShape::list) ++errors;
        if (row.need == ReachNeed::per_index && single) {
            bool counted = false;
            for (const ReachRow& other : kJobReach)
                counted |= same_text(other.job, row.job) && other.need == ReachNeed::count;
            if (!counted) ++errors;
        }
    }
    return errors;
}
static_assert(reach_errors() == 0,
              "job_reach.inc: a count row belongs to a single-shot job, per-unit rows to a "
              "range-unit job, present rows name lists, table and grid rows views, and a "
              "single-shot job with per-index rows has a count");

constexpr bool every_job_has_reach() {
    for (size_t i = 0; i < kExportCount; ++i) {
        if (!is_job_kind(kExports[i].kind)) continue;
        bool found = false;
        for (const ReachRow& row : kJobReach) found |= same_text(row.job, kExports[i].job);
        if (!found) return false;
    }
    return true;
}
static_assert(every_job_has_reach(), "job_reach.inc: every job says what its run needs");

}  // namespace detail

}  // namespace scatter
