// The steps of the demo pass, one per file.
#pragma once

#include <chrono>

#include "scatter_host/host.h"

namespace scatter::demo {

// Seconds taken by the fastest of `repeats` runs of f.
template <class F>
double best_seconds(int repeats, F&& f) {
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    return best;
}

// FillOnesJob over 64M floats on every worker, against memset of the same bytes.
void fill_step(host::Host& host, const host::Library& library);

}  // namespace scatter::demo
