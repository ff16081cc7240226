// The layer rules: LayerExcludeJob rejects candidates whose terrain layer (0..7) is flagged,
// LayerIncludeJob those whose layer is not flagged or lies above 7. Only bit 0 of a flag
// counts, so a flag byte of 2 is clear.
#include "rules/toolkit.h"
#include "runtime/job.h"
#include "scatter/map_rules.h"

namespace scatter::SCATTER_NS {
namespace {

// The flagged layers as one bit each: bit k set when bit 0 of layerFlags[k] is.
inline uint32_t flagged_layers(const uint8_t* layerFlags) {
    uint32_t set = 0;
    for (uint32_t k = 0; k < 8; ++k) set |= uint32_t(layerFlags[k] & 1u) << k;
    return set;
}

// Whether a layer is one of the flagged layers (layers above 7 never are), as 0xFF or 0:
// eight compares against per-range masks, spelled out so that the compiler turns them into
// byte vectors.
struct LayerSet {
    uint8_t m0, m1, m2, m3, m4, m5, m6, m7;  // 0xFF where layer k is flagged
};

inline LayerSet layer_set(uint32_t flagged) {
    auto m = [flagged](uint32_t k) { return uint8_t((flagged >> k) & 1u ? 0xFF : 0); };
    return {m(0), m(1), m(2), m(3), m(4), m(5), m(6), m(7)};
}

inline uint8_t in_set(const LayerSet& s, uint8_t layer) {
    auto is = [layer](uint8_t k, uint8_t mask) { return layer == k ? mask : uint8_t{0}; };
    return uint8_t(is(0, s.m0) | is(1, s.m1) | is(2, s.m2) | is(3, s.m3) | is(4, s.m4) |
                   is(5, s.m5) | is(6, s.m6) | is(7, s.m7));
}

// rejected = 1 where the candidate is alive and (its layer is in the set) == kRejectInSet.
template <bool kRejectInSet>
inline void layer_rule(const LayerRuleRecord& job, void* rangeBlock, int32_t jobIndex) {
    const uint8_t* __restrict layers = job.layers.list->data;
    uint8_t* __restrict rejected = job.rejected.list->data;
    const LayerSet set = layer_set(flagged_layers(job.layerFlags));
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            const uint8_t inSet = in_set(set, layers[i]);
            const uint8_t hit = kRejectInSet ? inSet : uint8_t(~inSet);
            // A rejected candidate is 1 already; an alive one becomes 1 on a hit.
            rejected[i] = reject_if(rejected[i], hit != 0);
        }
    });
}

}  // namespace

void LayerExcludeJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    layer_rule<true>(record_of<LayerRuleRecord>(record), rangeBlock, jobIndex);
}

void LayerIncludeJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    layer_rule<false>(record_of<LayerRuleRecord>(record), rangeBlock, jobIndex);
}

}  // namespace scatter::SCATTER_NS
