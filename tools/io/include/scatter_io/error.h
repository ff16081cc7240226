// The one error type of the readers and writers: every refusal names the file, where it
// applies the place in it (a JSON path, a chunk, a face), and what was expected there.
#pragma once

#include <stdexcept>
#include <string>

namespace scatter::io {

class InputError : public std::runtime_error {
public:
    // `file` is the path (or, for bytes read from memory, the name the caller gave them).
    InputError(const std::string& file, const std::string& what)
        : std::runtime_error(file + ": " + what), file_(file) {}

    const std::string& file() const noexcept { return file_; }

private:
    std::string file_;
};

}  // namespace scatter::io
