// A job of a loaded library, looked up and checked once: its export exists, it is a built job
// (not pending, not a plain function) and its record is the type the export table names.
// Host::run then checks what the run itself must get right: the library was initialised
// with this host, the call fits the job's kind, and the record's arrays and lists reach as
// far as the job's count (scatter/job_reach.inc).
#pragma once

#include <cstddef>
#include <cstdint>

#include "scatter/abi.h"
#include "scatter/exports.h"
#include "scatter/records.h"

namespace scatter::host {

class Library;
class Host;

namespace detail {
// What a Library knows about itself that its jobs' runs check; it outlives moves of the
// Library, so handles stay valid while the library is loaded.
struct LibraryState {
    uint64_t initializedHost = 0;  // the Host::id() it was initialised with; 0 for none
};
}  // namespace detail

// What a run can tell at compile time: a handle from a tag knows whether its job runs over
// a count (parallel, range-unit) or once (single-shot); one looked up by name does not.
enum class JobShape { any, counted, once };

// The untyped part of every handle.
class JobRef {
public:
    JobEntry entry() const { return entry_; }
    const char* name() const { return export_->job; }
    const char* symbol() const { return export_->symbol; }
    ExportKind kind() const { return export_->kind; }
    // The job's slot in the export table.
    size_t slot() const { return size_t(export_ - kExports); }
    RecordType record_type() const { return kExportRecordTypes[slot()]; }

protected:
    JobRef(JobEntry entry, const ExportName& e, const detail::LibraryState* library)
        : entry_(entry), export_(&e), library_(library) {}

private:
    friend class Host;
    JobEntry entry_;
    const ExportName* export_;
    const detail::LibraryState* library_;
};

// Record is the job's record type, or void for a handle looked up with a RecordType (run
// with a void* record).
template <class Record, JobShape Shape = JobShape::any>
class Job : public JobRef {
public:
    static constexpr JobShape shape = Shape;

private:
    friend class Library;
    using JobRef::JobRef;
};

}  // namespace scatter::host
