// A work-range service that hands out a scripted list of ranges (the range block is the
// script), for running a job over ranges the reference host's schedules never hand out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scatter/abi.h"
#include "scatter_host/host.h"

namespace scatter::test {

struct ScriptedRanges {
    std::vector<std::pair<int32_t, int32_t>> ranges;
    size_t next = 0;
    int calls = 0;

    // Answers with garbage above the low byte, which the library must ignore.
    static uint32_t next_range(void* block, int32_t, int32_t* begin, int32_t* end) {
        auto& script = *static_cast<ScriptedRanges*>(block);
        ++script.calls;
        if (script.next == script.ranges.size()) return 0xFFFFFF00u;
        *begin = script.ranges[script.next].first;
        *end = script.ranges[script.next].second;
        ++script.next;
        return 0xFFFFFF01u;
    }
    // The host's services, with this one in place of the work-stealing range.
    static void* resolve(const char* name) {
        if (std::string(name) == host_service::kGetWorkStealingRange)
            return reinterpret_cast<void*>(&next_range);
        return host::Host::resolver()(name);
    }
};

}  // namespace scatter::test
