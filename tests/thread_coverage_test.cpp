// Parallel jobs whose family tests run them over a handful of indices only (their cases are
// picked value by value): here each runs over a few thousand random elements, so that all
// workers and the chaos schedules really split the range between threads, in every build.
// Under the ThreadSanitizer preset this is what shows those jobs write only their own
// indices. Every other parallel and range-unit job's family test already runs it over
// thousands of indices with all workers and chaos.
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "scatter/box_fitting.h"
#include "scatter/random_draw.h"
#include "scatter_host/lists.h"
#include "support/compare.h"

namespace scatter {
namespace {

constexpr int32_t kCount = 4099;  // not a multiple of any batch size the schedules use

std::vector<float> random_table(std::mt19937& g) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> table(10000);
    for (float& v : table) v = u(g);
    return table;
}

// One job export and a run over kCount random elements that returns the bytes it wrote.
struct ThreadCase {
    const char* job;  // a job name, or an export's symbol where two exports share a job
    std::function<std::vector<uint8_t>(JobEntry, const host::Schedule&)> run;
};

std::vector<uint8_t> merge_height_range(JobEntry e, const host::Schedule& s) {
    std::mt19937 g(3);
    std::uniform_real_distribution<float> at(-20.0f, 20.0f), size(0.0f, 5.0f);
    std::vector<BoundsBox> boxes(size_t(kCount), BoundsBox{});
    for (BoundsBox& b : boxes) b = {{at(g), at(g), at(g)}, {size(g), size(g) * 4.0f, size(g)}};
    MergeHeightRangeRecord r{host::view(boxes), {-15.0f, -15.0f, 30.0f, 30.0f}, -2.0f, 6.0f};
    test::host().run_parallel(e, r, kCount, s);
    return test::bytes_of(boxes);
}

const ThreadCase kCases[] = {
    {"cc6752b0f88d641a41226cc6796fc52b", merge_height_range},  // MergeHeightRangeJob
    {"ea8f6f5790de4b9af322275878ae38ce", merge_height_range},  // MergeHeightRangeJob
    {"PointProbabilityJob",
     [](JobEntry e, const host::Schedule& s) {
         std::mt19937 g(5);
         std::vector<float> table = random_table(g);
         std::uniform_real_distribution<float> weight(-0.2f, 1.2f);
         std::vector<WeightedPoint> points;
         for (int32_t i = 0; i < kCount; ++i)
             points.push_back({{float(i), 0.0f, 1.0f}, weight(g), int32_t(g() % 20000), 0.5f});
         PointProbabilityRecord r{host::view(points), host::view(table), 1.5f};
         test::host().run_parallel(e, r, kCount, s);
         return test::bytes_of(points);
     }},
    {"RandomValueJob",
     [](JobEntry e, const host::Schedule& s) {
         std::mt19937 g(7);
         std::vector<float> table = random_table(g);
         std::vector<int32_t> cursors0;
         std::vector<uint8_t> rejected0;
         for (int32_t i = 0; i < kCount; ++i) {
             cursors0.push_back(int32_t(g() % 20000));
             rejected0.push_back(uint8_t(g() % 4 == 0 ? 1 : g() % 3));
         }
         auto& h = test::host();
         host::List<int32_t> cursors(h, cursors0);
         host::List<float> output(h, std::vector<float>(size_t(kCount), -7.0f));
         host::List<uint8_t> rejected(h, rejected0);
         RandomValueRecord r{cursors.ref(), output.ref(), rejected.ref(), host::view(table), 0.25f};
         h.run_parallel(e, r, kCount, s);
         std::vector<uint8_t> out = test::bytes_of(output.to_vector());
         const std::vector<uint8_t> c = test::bytes_of(cursors.to_vector());
         out.insert(out.end(), c.begin(), c.end());
         return out;
     }},
};

// Every build under every schedule (all workers, one worker, batch 1 and two chaos seeds)
// gives the bytes of the first run.
TEST(ThreadCoverage, JobsTestedOnFewIndicesAlsoRunSplitAcrossAllWorkers) {
    for (const ThreadCase& c : kCases) {
        SCOPED_TRACE(c.job);
        const std::vector<uint8_t> out = test::same_everywhere(c.job, c.run);
        EXPECT_FALSE(out.empty());
    }
}

}  // namespace
}  // namespace scatter
