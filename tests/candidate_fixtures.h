// What the candidate buffer and random draw tests share: mask fixtures, and a comparison that
// also runs long ranges.
#pragma once

#include <cstdint>
#include <cstddef>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

#include "scatter_host/candidate_set.h"
#include "support/compare.h"

namespace scatter::test {

// A rejected mask of runs: runs of 1 up to 400 long (whole blocks and runs of blocks of
// rejected candidates, aligned or not) between runs mixing 0, 1, 2 and 255, so that both the
// passed-over and the worked blocks occur.
inline std::vector<uint8_t> rejected_runs(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    const uint8_t values[] = {0, 1, 2, 255};
    std::vector<uint8_t> r;
    while (r.size() < n) {
        const bool allRejected = g() % 2 == 0;
        const size_t run = 1 + g() % (allRejected ? 400 : 90);
        for (size_t k = 0; k < run && r.size() < n; ++k)
            r.push_back(allRejected ? 1 : values[g() % 4]);
    }
    return r;
}

// The values repeated up to n elements: short cases then reach the block loops of both builds
// as well as the element-by-element tail (in a range long enough to hold blocks).
template <class T>
std::vector<T> repeated(const std::vector<T>& v, size_t n) {
    std::vector<T> r(n);
    for (size_t i = 0; i < n; ++i) r[i] = v[i % v.size()];
    return r;
}
inline constexpr size_t kRepeated = 3 * 32 + 5;

// same_everywhere, and also one range over everything on the calling thread and ranges of
// 1000 on all workers, in every build: most shared schedules hand out short ranges, shorter
// than the runs of rejected blocks that the mask loops pass over at once.
template <class Run>
auto same_in_long_ranges_too(std::string_view job, Run&& run) {
    auto reference = same_everywhere(job, run);
    host::Schedule whole;
    whole.on_caller = true;
    whole.batch = std::numeric_limits<int32_t>::max();
    host::Schedule thousand;
    thousand.batch = 1000;
    for (Build build : builds()) {
        for (const host::Schedule& s : {whole, thousand}) {
            EXPECT_TRUE(same_value(reference, run(entry(build, job), s)))
                << job << ": " << name_of(build) << " build, ranges of " << s.batch;
        }
    }
    return reference;
}

// The fourteen lists' bytes, list by list in slot order, each cut to its first `count` elements.
inline std::vector<uint8_t> candidate_bytes(const host::CandidateSet& set, size_t count = SIZE_MAX) {
    std::vector<uint8_t> b;
    set.for_each([&](const auto& list) {
        auto v = list.to_vector();
        if (v.size() > count) v.resize(count);
        const auto x = bytes_of(v);
        b.insert(b.end(), x.begin(), x.end());
    });
    return b;
}

}  // namespace scatter::test
