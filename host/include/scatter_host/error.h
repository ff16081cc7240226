// The one error type of the reference host. Misuse is reported by naming what is wrong: the
// path that did not load, the export or job that is missing, the record that does not fit.
// The code says what kind of misuse it was, for a tool that reacts to it; the message is for
// the person reading it.
#pragma once

#include <stdexcept>
#include <string>

namespace scatter::host {

enum class HostErrorCode {
    other,             // raised outside the host with the one-argument form
    load_failure,      // the library did not load, lacks an export, or failed to initialise
    no_such_job,       // a job or export name the export table does not have
    wrong_kind,        // the export is not that kind of job (or no job at all), or the call
                       // does not fit its kind (a count for a single-shot job, none for a
                       // parallel one)
    wrong_record,      // the record is not the type the export table names for the job
    not_initialized,   // the library was not initialised with the living Host
    count_past_field,  // a run's count passes an array or list the job indexes by it
    missing_list,      // a list (or array) the job reads or appends to is null
    same_list,         // two fields a job must not share (it grows one while reading the other)
    bad_schedule,      // an invalid schedule or count, or a run from inside a running job
    bad_argument,      // an argument out of its range (a negative length, a null entry, ...)
    no_host,           // no Host is alive, or another one is when constructing one
    bad_mesh,          // a mesh or triangle soup a hierarchy or ray scene cannot be built from
    out_of_memory,     // an allocator refused a block the host asked for
    memory_problem,    // check_memory found leaks, double frees or label mismatches
};

// The code's name as written above ("count_past_field"), for messages and logs.
const char* name_of(HostErrorCode code);

class HostError : public std::runtime_error {
public:
    HostError(HostErrorCode code, const std::string& what)
        : std::runtime_error("scatter host: " + what), code_(code) {}
    // For errors raised by code built on the host (tools, tests) that have no better code.
    explicit HostError(const std::string& what) : HostError(HostErrorCode::other, what) {}

    HostErrorCode code() const noexcept { return code_; }

private:
    HostErrorCode code_;
};

}  // namespace scatter::host
