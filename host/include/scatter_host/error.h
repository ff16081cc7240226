// The one error type of the reference host. Misuse is reported by naming what is wrong: the
// path that did not load, the export or job that is missing, the record that is too short.
#pragma once

#include <stdexcept>
#include <string>

namespace scatter::host {

class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string& what) : std::runtime_error("scatter host: " + what) {}
};

}  // namespace scatter::host
