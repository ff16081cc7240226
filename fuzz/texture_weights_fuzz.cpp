// Weight blending and the two normalisations (range-unit jobs: one unit is one pixel's
// layers) over fuzzed weight maps, masks, layer flags and fallback layers.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

// One flag in eight is an arbitrary integer, which tests how a job treats values other than 0 and
// 1.
int32_t layer_flag(FuzzedDataProvider& in) {
    return in.ConsumeIntegralInRange<int>(0, 7) == 0 ? any_int(in) : int32_t(in.ConsumeBool());
}

void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    const int job = in.ConsumeIntegralInRange<int>(0, 2);
    if (job == 0) {
        WeightBlendRecord r{};
        const int32_t pixels = run.grid(r.mapColumns, r.mapRows, 10);
        r.layerCount = in.ConsumeIntegralInRange<int>(0, 9) == 0
                           ? -in.ConsumeIntegralInRange<int32_t>(0, 2)
                           : in.ConsumeIntegralInRange<int32_t>(1, 5);
        // A layer count of 0 or below still gives one weight per pixel, so the size stays valid.
        const int32_t n = pixels * (r.layerCount > 0 ? r.layerCount : 1);
        r.weights = run.floats(n, -0.5f, 1.5f);
        r.newWeights = run.floats(n, -0.5f, 1.5f);
        // The mask: one per pixel, or shorter (an index past it leaves the weight).
        r.mask = run.floats(any_count(in, pixels), -0.5f, 1.5f);
        const int32_t count = any_count(in, n);
        run.parallel("WeightBlendJob", r, count);
        return;
    }
    // At least one layer, since the count doubles as the unit size, which must be above 0, and
    // layers - 1 must not fall below 0 in the fallback range.
    const int32_t layers = in.ConsumeIntegralInRange<int32_t>(1, 8);
    const int32_t pixels = any_length(in, 24);
    // About one time in six the fallback may lie outside the layers.
    const int32_t fallback = in.ConsumeIntegralInRange<int>(0, 5) == 0
                                 ? any_int(in, -3, 10)
                                 : in.ConsumeIntegralInRange<int32_t>(0, layers - 1);
    const ArrayView<float> weights = run.floats(layers * pixels, -0.5f, 1.5f);
    if (job == 1) {
        WeightNormalizeRecord r{weights, fallback};
        // The count is always a whole number of units: 3 layers over 5 pixels run 15 weights in
        // units of 3, one per pixel.
        run.parallel("WeightNormalizeJob", r, layers * pixels, layers);
    } else {
        LockedWeightNormalizeRecord r{};
        r.weights = weights;
        r.fallbackLayer = fallback;
        // Both flag arrays hold one entry per layer, shared by all pixels.
        r.normalizedLayers = run.array<int32_t>(layers, layer_flag);
        r.lockedLayers = run.array<int32_t>(layers, layer_flag);
        run.parallel("LockedWeightNormalizeJob", r, layers * pixels, layers);
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
