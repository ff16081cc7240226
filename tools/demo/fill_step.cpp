/*
 * Times a job that writes ones into 64M floats and sets its rate against plain byte fills of the
 * same memory, on all workers and on one thread. The measurements share one array: the job fills
 * it and is checked, then the byte fills overwrite it, so the check has to stay ahead of them.
 */
#include <cstdio>
#include <cstring>
#include <vector>

#include "demo.h"
#include "support/reference_jobs.h"
#include "scatter/candidate_buffers.h"

namespace scatter::demo {

void fill_step(host::Host& host, const host::Library& library) {
    constexpr int32_t kCount = 64 << 20;  // 64M floats, 256 MiB
    constexpr double kBytes = double(kCount) * sizeof(float);
    std::vector<float> values(size_t(kCount), 0.0f);
    host::Schedule schedule;
    schedule.batch = 1 << 16;

    FillOnesRecord record{{values.data(), kCount, 0}};
    const auto fill = library.job<FillOnesRecord>("FillOnesJob");
    host.run(fill, record, kCount, schedule);  // first touch
    const double job = best_seconds(5, [&] { host.run(fill, record, kCount, schedule); });
    // Checks about 16,000 values. The odd step shares no factor with the batch of 65536, so the
    // samples fall at varying places within the batches.
    for (int32_t i = 0; i < kCount; i += 4099)
        if (values[size_t(i)] != 1.0f) throw host::HostError("FillOnesJob left a value unfilled");

    bench::FillRecord memsetRecord{reinterpret_cast<uint8_t*>(values.data()), sizeof(float), 0};
    const double pooled = best_seconds(
        5, [&] { host.run_parallel(&bench::fill_job, memsetRecord, kCount, schedule); });
    const double single = best_seconds(3, [&] { std::memset(values.data(), 0, size_t(kBytes)); });

    std::printf("FillOnesJob, 64M floats on %d workers\n", host.workers());
    std::printf("  FillOnesJob          %7.2f GB/s  (%.2f ms)\n", kBytes / job * 1e-9, job * 1e3);
    // The bytes cancel out, so the ratio of the two rates is pooled / job: 18 ms against 20 ms
    // prints 90%.
    std::printf("  memset, same workers %7.2f GB/s  (job at %.0f%% of it)\n",
                kBytes / pooled * 1e-9, 100.0 * pooled / job);
    std::printf("  memset, one thread   %7.2f GB/s\n\n", kBytes / single * 1e-9);
}

}  // namespace scatter::demo
