// Loading the job library by path and reaching its exports by name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "scatter/abi.h"
#include "scatter/exports.h"
#include "scatter/jobs.h"
#include "scatter/records.h"
#include "scatter_host/job.h"

namespace scatter::host {

class Host;

// One loaded copy of the library. Unloaded when destroyed; movable, not copyable.
class Library {
public:
    // Throws HostError (load_failure) naming the path and the system loader's message.
    static Library load(const std::string& path);

    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();

    const std::string& path() const { return path_; }

    // The export of that exact name; throws HostError naming it when it is missing.
    void* symbol(const char* name) const;
    // The same, but null when missing.
    void* find_symbol(const char* name) const;

    // A job by its 32-hex-digit export name or by its job name in the export table (the
    // first entry of that name). Throws HostError naming it when unknown or not exported.
    JobEntry job(std::string_view jobNameOrSymbol) const;

    // The same job, checked once for what every run relies on: it is a built job (parallel,
    // unit or single; not pending, not a plain function) and Record is exactly the type the
    // export table's record column names for it (its RecordType, not only its size). Throws
    // HostError naming the job (codes no_such_job, wrong_kind, wrong_record).
    template <class Record>
        requires(!is_job_tag<Record>)
    Job<Record> job(std::string_view jobNameOrSymbol) const {
        static_assert(std::is_object_v<Record> && !std::is_pointer_v<Record>,
                      "job<Record>: the record struct itself, not a pointer to it");
        const ExportName& e = checked_job(jobNameOrSymbol, record_type_of<Record>, sizeof(Record));
        return Job<Record>(job(e.symbol), e, state_.get());
    }

    // The job a tag names (scatter::jobs::HeightRuleJob): library.job(jobs::HeightRuleJob{})
    // or library.job<jobs::HeightRuleJob>(). The handle's record type and kind are the tag's,
    // so Host::run takes only that record, and a count exactly when the job runs over one.
    template <class Tag>
        requires is_job_tag<Tag>
    auto job(Tag = {}) const {
        using Handle = Job<typename Tag::Record, Tag::counted ? JobShape::counted : JobShape::once>;
        return Handle(job(Tag::symbol()), kExports[Tag::slot], state_.get());
    }

    // For a host handed records without their C++ type (pass files, language bindings): the
    // job, checked as job<Record> is, against the record identity the caller says it holds
    // (scatter::record_type_of<R>, or record_type_named("HeightRuleRecord")). Its runs take
    // a void* record.
    Job<void> job(std::string_view jobNameOrSymbol, RecordType type) const;

    // Whether initialize(Host&) succeeded with that host (the living one, by its id).
    bool initialized_with(const Host& host) const;

    // A plain-function export (kind `call`) by name, as a pointer to F: F is the function
    // type (`int32_t()`) or the pointer type. Throws HostError when it is no such export.
    template <class F>
    auto function(std::string_view name) const {
        static_assert(std::is_function_v<F> || std::is_function_v<std::remove_pointer_t<F>>,
                      "function<F>: F is a function type or a function pointer type");
        using Pointer = std::conditional_t<std::is_function_v<F>, F*, F>;
        return reinterpret_cast<Pointer>(symbol(checked_function(name).symbol));
    }

    // Calls "burst.initialize" with the host's resolver. The host must be the living one
    // (the library asks it for shared memory while initialising). Throws HostError when it
    // is not, or when the library asked the resolver for a service the host does not know.
    // Only after this succeeds do checked runs (Host::run) accept the library's jobs.
    void initialize(Host& host) const;
    // The same with another resolver; nothing is checked beyond the export's presence.
    void initialize(EngineResolver resolver) const;

private:
    const ExportName& checked_job(std::string_view job, RecordType type, size_t recordBytes) const;
    const ExportName& checked_function(std::string_view name) const;

    Library(std::string path, void* handle);
    void unload() noexcept;

    std::string path_;
    void* handle_ = nullptr;  // dlopen handle or HMODULE
    std::unique_ptr<detail::LibraryState> state_;
};

}  // namespace scatter::host
