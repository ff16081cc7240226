// Loading the library with the platform's loader and finding its exports by name.
#include "scatter_host/library.h"

#include <utility>

#include "scatter/exports.h"
#include "scatter/records.h"
#include "scatter_host/error.h"
#include "scatter_host/exports.h"
#include "scatter_host/host.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace scatter::host {

namespace {

#ifdef _WIN32
std::string last_error() {
    // Read before anything else, since later system calls may overwrite the code.
    const DWORD code = GetLastError();
    char* text = nullptr;
    // With the allocate flag the system makes the buffer and stores its address in text, hence the
    // cast of a pointer to a pointer. It is copied into a string before LocalFree gives it back.
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n != 0 && text != nullptr ? std::string(text, n) : std::string();
    if (text != nullptr) LocalFree(text);
    // System messages end in a line break, which would split the error text.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}
#endif

// Exactly 32 lowercase hex digits; one uppercase letter makes it a job name instead.
bool is_symbol_name(std::string_view name) {
    if (name.size() != 32) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// Takes a job name or a symbol and returns the first match, so a job name exported twice gives its
// earlier slot; the symbol reaches the later one. The pointer is into kExports itself, and callers
// subtract the table's start to get the slot.
const ExportName* find_export(std::string_view jobNameOrSymbol) {
    for (const ExportName& e : kExports)
        if (jobNameOrSymbol == e.job || jobNameOrSymbol == e.symbol) return &e;
    return nullptr;
}

size_t export_index(std::string_view jobNameOrSymbol) {
    const ExportName* e = find_export(jobNameOrSymbol);
    if (e == nullptr)
        throw HostError(HostErrorCode::no_such_job, "no export named '" + std::string(jobNameOrSymbol) +
                        "' in the export table");
    return size_t(e - kExports);
}

Library Library::load(const std::string& path) {
#ifdef _WIN32
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr)
        throw HostError(HostErrorCode::load_failure,
                        "cannot load the library '" + path + "': " + last_error());
    return Library(path, reinterpret_cast<void*>(handle));
#else
    // RTLD_NOW resolves the library's references here, so a missing dependency fails at load and
    // not in the middle of a job. RTLD_LOCAL keeps its names out of the lookups of libraries
    // loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Reading the message also clears it, so it is fetched once and kept.
        const char* message = dlerror();
        throw HostError(HostErrorCode::load_failure,
                        "cannot load the library '" + path +
                            "': " + (message != nullptr ? message : "unknown loader error"));
    }
    return Library(path, handle);
#endif
}

// Takes over the handle, which unload closes. The state sits on the heap because each Job holds
// its address: moving the Library leaves that address valid, destroying it does not.
Library::Library(std::string path, void* handle)
    : path_(std::move(path)), handle_(handle), state_(std::make_unique<detail::LibraryState>()) {}

// The source's handle becomes null, so its destructor closes nothing.
Library::Library(Library&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      state_(std::move(other.state_)) {}

Library& Library::operator=(Library&& other) noexcept {
    // Without this test a self-move would unload the very library it is meant to keep.
    if (this != &other) {
        // The library held until now is closed first, so entries and Jobs taken from it must no
        // longer be used.
        unload();
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, nullptr);
        state_ = std::move(other.state_);
    }
    return *this;
}

Library::~Library() { unload(); }

// A null handle means nothing to close, which makes repeated calls and moved-from objects
// harmless.
void Library::unload() noexcept {
    if (handle_ == nullptr) return;
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
}

// The quiet lookup: a moved-from library, a null name and an absent export all give null. symbol
// turns those into errors.
void* Library::find_symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

void* Library::symbol(const char* name) const {
    if (handle_ == nullptr)
        throw HostError(HostErrorCode::bad_argument, "symbol: the library was moved from");
    void* p = find_symbol(name);
    if (p == nullptr)
        throw HostError(HostErrorCode::load_failure, "the library '" + path_ + "' has no export '" +
                                                         (name != nullptr ? name : "(null)") + "'");
    return p;
}

JobEntry Library::job(std::string_view jobNameOrSymbol) const {
    std::string symbolName;
    // A symbol skips the table and goes straight to the library, so one the table does not list
    // can still be found. A job name has to pass through the table to get its symbol.
    if (is_symbol_name(jobNameOrSymbol)) {
        symbolName = std::string(jobNameOrSymbol);
    } else {
        // Not a symbol, so only a job name can match.
        if (const ExportName* e = find_export(jobNameOrSymbol)) symbolName = e->symbol;
        if (symbolName.empty())
            throw HostError(
                HostErrorCode::no_such_job,
                "no job named '" + std::string(jobNameOrSymbol) + "' in the export table");
    }
    return reinterpret_cast<JobEntry>(symbol(symbolName.c_str()));
}

// Settles whether a record may be used with a job from the export table alone, without touching
// the loaded library: the name must exist, the kind must be runnable and the record type must
// match. recordBytes serves just the message, and 0 leaves it out.
const ExportName& Library::checked_job(std::string_view job, RecordType type,
                                       size_t recordBytes) const {
    const ExportName* e = find_export(job);
    if (e == nullptr)
        throw HostError(HostErrorCode::no_such_job,
                        "no job named '" + std::string(job) + "' in the export table");
    const std::string what = std::string(e->job) + ": ";
    switch (e->kind) {
        case ExportKind::parallel:
        case ExportKind::unit:
        case ExportKind::single: break;
        case ExportKind::pending:
            throw HostError(HostErrorCode::wrong_kind, what + "not built yet, its export is inert");
        case ExportKind::call:
            throw HostError(HostErrorCode::wrong_kind,
                            what + "a plain function, not a job; reach it with function<F>");
        case ExportKind::package:
            throw HostError(HostErrorCode::wrong_kind, what + "not a job of this library");
    }
    // The record identities and sizes are in table order, one per export.
    const size_t slot = size_t(e - kExports);
    const RecordType expected = kExportRecordTypes[slot];
    // An entry takes its record as an untyped pointer, so this is where a wrong struct is caught
    // before a job reads its bytes as another.
    if (type != expected) {
        std::string given = type == RecordType::none ? std::string("a type no job reads")
                                                     : std::string(record_name(type));
        if (recordBytes != 0) given += " (" + std::to_string(recordBytes) + " bytes)";
        throw HostError(HostErrorCode::wrong_record,
                        what + "the record is " + given + "; the job's record is " +
                            kExportRecordNames[slot] + " (" +
                            std::to_string(kRecordSizes[slot].bytes) + " bytes)");
    }
    return *e;
}

Job<void> Library::job(std::string_view jobNameOrSymbol, RecordType type) const {
    // The record's size is unknown when just its type is given, hence the 0.
    const ExportName& e = checked_job(jobNameOrSymbol, type, 0);
    // Looks up by the symbol of the matched entry, so the address and the metadata describe the
    // same export. The state pointer lets check_run see whether this library was initialised.
    return Job<void>(job(e.symbol), e, state_.get());
}

bool Library::initialized_with(const Host& host) const {
    // A moved-from library has no state and counts as not initialised.
    return state_ != nullptr && state_->initializedHost == host.id();
}

const ExportName& Library::checked_function(std::string_view name) const {
    const ExportName* e = find_export(name);
    if (e == nullptr)
        throw HostError(HostErrorCode::no_such_job,
                        "no export named '" + std::string(name) + "' in the export table");
    // The counterpart of checked_job: just the kind it turns away as a plain function passes here.
    if (e->kind != ExportKind::call)
        throw HostError(
            HostErrorCode::wrong_kind,
            std::string(e->job) + ": a job, not a plain function; look it up with job<Record>");
    return *e;
}

void Library::initialize(Host& host) const {
    // The resolver carries no host argument and its services go to the current Host, so
    // initialising with another one would bind the library to the wrong object.
    if (Host::current_or_null() != &host)
        throw HostError(HostErrorCode::load_failure,
                        "initialising '" + path_ +
                            "': the host given is not the living one "
                            "(the library's services reach the process's Host)");
    initialize(Host::resolver());
}

void Library::initialize(EngineResolver resolver) const {
    // The lookup comes before the state is touched: it throws for a moved-from library, whose
    // state is null, and a missing export leaves an earlier initialisation as it was.
    const auto entry = reinterpret_cast<InitializeFunction>(symbol(kInitializeSymbol));
    // Until it succeeds with the host's resolver, checked runs refuse the library's jobs.
    state_->initializedHost = 0;
    // Another resolver is passed on, but the state stays 0, so this library's jobs can then be run
    // just through the unchecked calls.
    if (resolver != Host::resolver()) {
        entry(resolver);
        return;
    }
    Host* host = Host::current_or_null();
    if (host == nullptr)
        throw HostError(HostErrorCode::load_failure,
                        "initialising '" + path_ +
                            "': no Host is alive; construct a "
                            "scatter::host::Host first (the library asks it for shared memory)");
    // The host's list may already hold names from earlier, so just those added during this call
    // are blamed: with 2 before and 3 after, the message names the entry at index 2.
    const size_t before = host->unknown_services().size();
    entry(resolver);
    const std::vector<std::string> unknown = host->unknown_services();
    if (unknown.size() > before) {
        std::string names;
        for (size_t i = before; i < unknown.size(); ++i)
            names += (names.empty() ? "'" : ", '") + unknown[i] + "'";
        throw HostError(HostErrorCode::load_failure,
                        "initialising '" + path_ +
                            "': the library asked for services the host "
                            "does not have: " +
                            names);
    }
    // Reached just when the entry returned and no new unknown service turned up; any throw above
    // leaves 0, which matches no host.
    state_->initializedHost = host->id();
}

}  // namespace scatter::host
