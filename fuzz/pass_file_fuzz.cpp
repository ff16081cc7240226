// The pass-file reader on arbitrary bytes: parse and check only, no bake. Every input is
// either a pass or a PassError naming the file; anything else (another exception, a crash, a
// hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pass_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const scatter::bake::Pass pass = scatter::bake::parse_pass(text, "fuzz.json");
        if (pass.kinds.empty()) std::abort();  // a pass always has a kind
    } catch (const scatter::bake::PassError& e) {
        if (std::strncmp(e.what(), "fuzz.json: ", 11) != 0) std::abort();
    }
    return 0;
}
