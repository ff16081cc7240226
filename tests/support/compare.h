// Comparing a job's output across builds and schedules.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/library.h"

namespace scatter::test {

// Schedules that every parallel job must give the same answer under: all workers, one
// worker, single-index batches and seeded chaos.
struct NamedSchedule {
    std::string name;
    host::Schedule schedule;
};
const std::vector<NamedSchedule>& schedules();

template <class T>
std::vector<uint8_t> bytes_of(const std::vector<T>& values) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Fails with the first differing byte, instead of printing both buffers.
::testing::AssertionResult same_bytes(const std::vector<uint8_t>& expected,
                                      const std::vector<uint8_t>& actual);

// Runs a parallel job in every build under every schedule; every run must produce the bytes
// of the first one, which are returned. `run(entry, schedule)` sets up fresh inputs, runs
// the job and returns the output bytes.
template <class Run>
std::vector<uint8_t> same_everywhere(std::string_view job, Run&& run) {
    std::vector<uint8_t> reference;
    bool first = true;
    for (Build build : builds()) {
        const JobEntry e = entry(build, job);
        for (const NamedSchedule& s : schedules()) {
            std::vector<uint8_t> out = run(e, s.schedule);
            if (first) {
                reference = std::move(out);
                first = false;
            } else {
                EXPECT_TRUE(same_bytes(reference, out))
                    << job << ": " << name_of(build) << " build, " << s.name;
            }
        }
    }
    return reference;
}

// The same for a single-shot job: every build gives the bytes of the exported one.
template <class Run>
std::vector<uint8_t> same_in_all_builds(std::string_view job, Run&& run) {
    std::vector<uint8_t> reference = run(entry(Build::exported, job));
    for (Build build : builds()) {
        if (build == Build::exported) continue;
        EXPECT_TRUE(same_bytes(reference, run(entry(build, job))))
            << job << ": " << name_of(build) << " build";
    }
    return reference;
}

}  // namespace scatter::test
