// A job of a loaded library, looked up and checked once: its export exists, it is a built job
// (not pending, not a plain function) and its record is the size the export table lists.
// Host::run then only checks that the call fits its kind.
#pragma once

#include "scatter/abi.h"
#include "scatter/exports.h"

namespace scatter::host {

class Library;

template <class Record>
class Job {
public:
    JobEntry entry() const { return entry_; }
    const char* name() const { return export_->job; }
    const char* symbol() const { return export_->symbol; }
    ExportKind kind() const { return export_->kind; }

private:
    friend class Library;
    Job(JobEntry entry, const ExportName& e) : entry_(entry), export_(&e) {}

    JobEntry entry_;
    const ExportName* export_;
};

}  // namespace scatter::host
