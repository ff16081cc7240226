// Loading the job library by path and reaching its exports by name.
#pragma once

#include <string>
#include <string_view>

#include "scatter/abi.h"

namespace scatter::host {

// One loaded copy of the library. Unloaded when destroyed; movable, not copyable.
class Library {
public:
    // Throws HostError naming the path and the system loader's message.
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

    // Calls "burst.initialize" with the host's resolver. Throws HostError when no Host is
    // alive (the library asks for shared memory while initialising) or when the library
    // asked the resolver for a service the host does not know.
    void initialize() const;
    // The same with another resolver; nothing is checked beyond the export's presence.
    void initialize(EngineResolver resolver) const;

private:
    Library(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}
    void unload() noexcept;

    std::string path_;
    void* handle_ = nullptr;  // dlopen handle or HMODULE
};

}  // namespace scatter::host
