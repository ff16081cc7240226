// The checked runs: before a job is called, what the library cannot check itself. It indexes
// its arrays and lists by the indices the host hands out and trusts them to be that long, so
// a run whose count passes one, or whose list is null, is refused here, naming the job, the
// field, its length and the count.
#include <cstring>
#include <string>
#include <vector>

#include "scatter/candidates.h"
#include "scatter/job_reach.h"
#include "scatter_host/error.h"
#include "scatter_host/host.h"

namespace scatter::host {

namespace {

// The reach rows of each export slot (a job name exported twice shares its rows).
const std::vector<std::vector<const ReachRow*>>& rows_by_slot() {
    // Built on the first call, and the language makes that initialisation thread-safe. The string
    // comparison of each slot with each row is thus paid once per process, not once per run.
    static const std::vector<std::vector<const ReachRow*>> rows = [] {
        std::vector<std::vector<const ReachRow*>> r(kExportCount);
        for (size_t slot = 0; slot < kExportCount; ++slot)
            for (const ReachRow& row : kJobReach)
                if (std::strcmp(row.job, kExports[slot].job) == 0) r[slot].push_back(&row);
        return r;
    }();
    return rows;
}

// The record is raw bytes here, so the field is copied out rather than read through a cast
// pointer. T must be trivially copyable, and the offset must come from the table that describes
// this record.
template <class T>
T field_at(const void* record, uint32_t offset) {
    T value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof(T));
    return value;
}

bool switched_on(const ReachRow& row, const void* record) {
    // A negative offset means the row has no switch and applies to each run.
    if (row.flagOffset < 0) return true;
    const int32_t flag = row.flagBytes == 1
                             ? int32_t(field_at<uint8_t>(record, uint32_t(row.flagOffset)))
                             : field_at<int32_t>(record, uint32_t(row.flagOffset));
    // The two modes differ for a flag of 2: with flagEquals and a flagValue of 1 the row is off,
    // without flagEquals it is on.
    return row.flagEquals ? flag == row.flagValue : flag != 0;
}

// A view's or list's data and length (a null list has neither).
struct Reached {
    // A view is present even when its data is null; that case is left to the data test in need.
    bool present;
    const void* data;
    int32_t length;
};

// Brings the three field shapes to one form, so the checks need not know them apart. The uint8_t
// element type stands in for whatever the field holds, since just the pointer and the stored
// length are used, never the elements through that type.
Reached reached(FieldShape shape, uint32_t offset, const void* record) {
    switch (shape) {
        case FieldShape::view: {
            const auto view = field_at<ArrayView<uint8_t>>(record, offset);
            return {true, view.data, view.length};
        }
        case FieldShape::list: {
            const auto ref = field_at<ListRef<uint8_t>>(record, offset);
            // Must come before the next line, which reads through the pointer.
            if (ref.list == nullptr) return {false, nullptr, 0};
            return {true, ref.list->data, ref.list->length};
        }
        // The field's value travels as the length, so a count row can take its number from an
        // int32 or from a list in the same way.
        case FieldShape::int32: return {true, nullptr, field_at<int32_t>(record, offset)};
    }
    return {false, nullptr, 0};
}
Reached reached(const ReachRow& row, const void* record) {
    return reached(row.shape, row.offset, record);
}

// The field a distinct or indices_into row compares with, by name (for messages).
const char* other_name(const ReachRow& row) {
    // The row stores just the other field's offset, so its name is found through a row of the same
    // job at that offset. A field with no row of its own gets the general wording.
    for (const ReachRow& other : kJobReach)
        if (std::strcmp(other.job, row.job) == 0 && other.offset == uint32_t(row.otherOffsets[0]))
            return other.field;
    return "another field";
}

const char* shape_name(FieldShape shape) { return shape == FieldShape::list ? "list" : "array"; }

[[noreturn]] void refuse(HostErrorCode code, const char* job, const std::string& what) {
    throw HostError(code, std::string(job) + ": " + what);
}

// Works in two passes: the first settles how many elements the run indexes, the second holds each
// switched-on row against that. The split lets a count row stand anywhere in the table. It throws
// at the first row that fails.
void check_reach(const JobRef& job, const void* record, bool counted, int32_t runCount,
                 int32_t unitSize) {
    const std::vector<const ReachRow*>& rows = rows_by_slot()[job.slot()];
    const char* name = job.name();
    auto missing = [&](const ReachRow& row) {
        refuse(HostErrorCode::missing_list, name,
               std::string("the ") + shape_name(row.shape) + " '" + row.field +
                   "' is null; the job reads it");
    };
    // A field the job reads `needed` elements of: refused when shorter (what: the field's
    // kind, tail(): what needs that many) or, needing any, when null.
    auto need = [&](const ReachRow& row, const Reached& r, int64_t needed, const std::string& what,
                    const auto& tail) {
        // Length is tested before data: a null view of length 0 that needs 5 elements is reported
        // as count_past_field, and missing_list is left for a null whose length claims enough. A
        // need of 0 accepts null data. The tail is a callable so that its text is built just for a
        // refusal.
        if (r.length < needed)
            refuse(HostErrorCode::count_past_field, name,
                   what + " '" + row.field + "' has length " + std::to_string(r.length) + "; " +
                       tail());
        if (needed > 0 && r.data == nullptr) missing(row);
    };
    // A single-shot job's count is one of its fields; a negative one indexes nothing.
    int64_t count = counted ? runCount : 0;
    std::string countIs = "the run's count is " + std::to_string(runCount);
    // A switched-on count row replaces the run's count, in counted runs too, and with several the
    // last one wins. countIs changes along with it, so a later message names the field the number
    // came from.
    for (const ReachRow* row : rows) {
        if (row->need != ReachNeed::count || !switched_on(*row, record)) continue;
        const Reached r = reached(*row, record);
        if (!r.present) missing(*row);
        // A field of -3 becomes a count of 0, so the per_index rows then ask for no elements.
        count = r.length > 0 ? r.length : 0;
        countIs = std::string("the job's count (") + row->field + ") is " + std::to_string(count);
    }
    for (const ReachRow* row : rows) {
        if (!switched_on(*row, record)) continue;
        const Reached r = reached(*row, record);
        switch (row->need) {
            // Already used by the first pass.
            case ReachNeed::count: break;
            // Asks just for a non-null list; its length may be 0, and a view passes as it is.
            case ReachNeed::present:
                if (!r.present) missing(*row);
                break;
            case ReachNeed::per_index:
                // A null list is refused even at count 0, while its length matters just from count
                // 1 up.
                if (!r.present) missing(*row);
                if (count > 0)
                    need(*row, r, count, std::string("the ") + shape_name(row->shape),
                         [&] { return countIs; });
                break;
            // Measured against the schedule's batch, not the count: a run of 10000 indices in
            // units of 64 needs 64 elements here.
            case ReachNeed::per_unit:
                need(*row, r, unitSize, "the array", [&] {
                    return "the unit size (the schedule's batch) is " + std::to_string(unitSize);
                });
                break;
            case ReachNeed::grid: {
                const int32_t width = field_at<int32_t>(record, uint32_t(row->otherOffsets[0]));
                const int32_t height = field_at<int32_t>(record, uint32_t(row->otherOffsets[1]));
                if (width < 1 || height < 1) break;  // the job reads nothing through it
                // Widened before multiplying: 50000 x 50000 is 2500000000, past what an int32 can
                // hold.
                const int64_t cells = int64_t(width) * height;
                need(*row, r, cells, "the array", [&] {
                    return "its size fields make " + std::to_string(width) + " x " +
                           std::to_string(height) + " = " + std::to_string(cells);
                });
                break;
            }
            case ReachNeed::distinct: {
                const Reached other =
                    reached(row->otherShape, uint32_t(row->otherOffsets[0]), record);
                // The list pointers are compared as well as the data, because two fields may name
                // one list that has no block yet, where both data pointers are null. The present
                // test keeps two null lists from counting as the same one.
                const bool sameList =
                    row->shape == FieldShape::list && row->otherShape == FieldShape::list &&
                    field_at<const void*>(record, row->offset) ==
                        field_at<const void*>(record, uint32_t(row->otherOffsets[0])) &&
                    r.present;
                // Catches a shared block reached through different fields, such as a view onto a
                // list's data. Null data matches nothing.
                const bool sameData = r.data != nullptr && r.data == other.data;
                if (sameList || sameData)
                    refuse(HostErrorCode::same_list, name,
                           std::string("'") + row->field + "' and '" + other_name(*row) +
                               "' are the same storage; the job reads one while it grows the "
                               "other");
                break;
            }
            case ReachNeed::indices_into: {
                if (!r.present) missing(*row);
                const Reached other =
                    reached(row->otherShape, uint32_t(row->otherOffsets[0]), record);
                const auto* indices = static_cast<const int32_t*>(r.data);
                // Walks the whole list, not just the first count elements, so the cost grows with
                // its length on each run. With a length of 4 on the other side, index 3 passes and
                // 4 is refused; with a length of 0 any index is refused.
                for (int32_t k = 0; k < r.length && indices != nullptr; ++k)
                    if (indices[k] < 0 || indices[k] >= other.length)
                        refuse(HostErrorCode::count_past_field, name,
                               std::string("element ") + std::to_string(k) + " of '" + row->field +
                                   "' is " + std::to_string(indices[k]) + "; '" + other_name(*row) +
                                   "' has length " + std::to_string(other.length));
                break;
            }
            // The need is fixed by the table's size and does not shrink for a small count.
            case ReachNeed::table:
                need(*row, r, kRandomTableSize, "the random table", [] {
                    return "the job reads " + std::to_string(kRandomTableSize) + " entries";
                });
                break;
        }
    }
}

}  // namespace

const char* name_of(HostErrorCode code) {
    // With no default case a compiler can warn when a new code lacks a name; a value outside the
    // enum falls through to "unknown".
    switch (code) {
        case HostErrorCode::other: return "other";
        case HostErrorCode::load_failure: return "load_failure";
        case HostErrorCode::no_such_job: return "no_such_job";
        case HostErrorCode::wrong_kind: return "wrong_kind";
        case HostErrorCode::wrong_record: return "wrong_record";
        case HostErrorCode::not_initialized: return "not_initialized";
        case HostErrorCode::count_past_field: return "count_past_field";
        case HostErrorCode::missing_list: return "missing_list";
        case HostErrorCode::same_list: return "same_list";
        case HostErrorCode::bad_schedule: return "bad_schedule";
        case HostErrorCode::bad_argument: return "bad_argument";
        case HostErrorCode::no_host: return "no_host";
        case HostErrorCode::bad_mesh: return "bad_mesh";
        case HostErrorCode::out_of_memory: return "out_of_memory";
        case HostErrorCode::memory_problem: return "memory_problem";
    }
    return "unknown";
}

// The order matters: the library's state and the job's kind come first, then the record and count,
// and the fields last. It throws at the first failure and changes nothing, so a refused run leaves
// the record as it was.
void Host::check_run(const JobRef& job, const void* record, bool counted, int32_t count,
                     const Schedule& schedule) const {
    const char* name = job.name();
    // Compares ids rather than addresses, so a new Host built where an old one stood does not pass
    // for it. A job with no library behind it is refused too.
    if (job.library_ == nullptr || job.library_->initializedHost != id_)
        refuse(HostErrorCode::not_initialized, name,
               "the library was not initialised with this host; call "
               "library.initialize(host) first");
    const ExportKind kind = job.kind();
    if (counted && kind == ExportKind::single)
        refuse(HostErrorCode::wrong_kind, name, "a single-shot job; run it once, without a count");
    if (!counted && kind != ExportKind::single)
        refuse(HostErrorCode::wrong_kind, name,
               kind == ExportKind::unit ? "a range-unit job; run it over a count of indices"
                                        : "a parallel job; run it over a count of indices");
    // A unit job is accepted just with a schedule that keeps units whole, since per_unit rows
    // measure its arrays by the batch.
    if (kind == ExportKind::unit && !schedule.units)
        refuse(HostErrorCode::wrong_kind, name,
               "a range-unit job; its schedule needs units = true and batch = the unit size");
    // Has to stay ahead of check_reach, which reads fields at offsets from this pointer.
    if (record == nullptr) refuse(HostErrorCode::bad_argument, name, "the record is null");
    // Zero is allowed; it needs no elements.
    if (counted && count < 0)
        refuse(HostErrorCode::bad_schedule, name,
               "count " + std::to_string(count) + " is negative");
    check_reach(job, record, counted, count, schedule.batch);
}

// The check finishes on the calling thread before the scheduler sees the job, so a refusal means
// no part of it ran. run_parallel by itself makes none of these checks.
void Host::run_checked(const JobRef& job, void* record, int32_t count, const Schedule& schedule) {
    check_run(job, record, true, count, schedule);
    run_parallel(job.entry(), record, count, schedule);
}

void Host::run_checked_once(const JobRef& job, void* record) {
    // The count of 0 is a placeholder: check_reach takes the real one from the record if the job
    // has a count row.
    check_run(job, record, false, 0, {});
    run_single(job.entry(), record);
}

void Host::run(const Job<void>& job, void* record, int32_t count, const Schedule& schedule) {
    run_checked(job, record, count, schedule);
}

void Host::run(const Job<void>& job, void* record) { run_checked_once(job, record); }

void Host::run(const Library& library, std::string_view job, RecordType type, void* record,
               int32_t count, const Schedule& schedule) {
    // Looks the name up and checks the record type on each call, by a scan of the export table and
    // a symbol search. Code that runs a job often can hold the Job and skip that.
    run(library.job(job, type), record, count, schedule);
}

void Host::run(const Library& library, std::string_view job, RecordType type, void* record) {
    run(library.job(job, type), record);
}

}  // namespace scatter::host
