// The steps of the demo pass, one per file.
#pragma once

#include <chrono>

#include <vector>

#include "scatter/abi.h"
#include "scatter/candidates.h"
#include "scatter_host/host.h"
#include "scatter_host/lists.h"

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

// The candidates of one pass, as the host keeps them: parallel lists of equal length.
struct CandidatePass {
    CandidatePass(host::Host& host, int32_t count);
    int32_t survivors() const;

    int32_t count;
    host::List<Float3> positions;
    host::List<uint8_t> rejected, keepMask, marks;
    host::List<float> weightsA, weightsB, distances;
    host::List<Float3> scales;
    host::List<Quaternion> rotations;
    host::List<float> scaleFactors, distanceFactors;
    host::List<int32_t> randomCursor;
    std::vector<float> randomTable;
};

// Masks, distance and area rules, random draws and marks over the candidates.
void candidate_pass(host::Host& host, const host::Library& library, CandidatePass& candidates);

// The survivors as instance matrices, then one camera's level-of-detail, fade and shadow lists.
void instance_pass(host::Host& host, const host::Library& library, CandidatePass& candidates);

}  // namespace scatter::demo
