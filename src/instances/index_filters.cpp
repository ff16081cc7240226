// The index filter jobs: build (append mode) or narrow (filter mode) a list of indices into
// CullSpheres, by a predicate on each record's level and visibility against the values the
// host applied.
//
// Both modes evaluate the predicate 64 records at a time into a bit mask and then store the
// set bits in order, so no branch depends on the records' data.
#include "instances/list_append.h"
#include "instances/pass_mask.h"
#include "runtime/job.h"
#include "scatter/index_filters.h"

namespace scatter::SCATTER_NS {

namespace {

struct LodChanged {
    static bool holds(const CullSphere& s) { return s.lodIndex != s.appliedLodIndex; }
};
struct VisibleLod {
    static bool holds(const CullSphere& s) { return (s.visibility == 1) & (s.lodIndex != -1); }
};
struct VisibilityChanged {
    static bool holds(const CullSphere& s) { return s.appliedVisibility != s.visibility; }
};

// Tests records 0 .. count - 1 and stores the passing indices from data[length] on. With
// Bounded, the stores stop when `capacity` is reached; otherwise the caller made room for
// every record. Returns the new length.
template <class Predicate, bool Bounded>
int32_t store_passing(int32_t* data, int32_t length, int32_t capacity, const CullSphere* spheres,
                      int32_t count) {
    for (int32_t base = 0; base < count; base += 64) {
        const int32_t block = count - base < 64 ? count - base : 64;
        uint64_t passing = pass_mask(uint32_t(block), [&](uint32_t b) {
            return Predicate::holds(spheres[base + int32_t(b)]);
        });
        for (; passing != 0; passing &= passing - 1) {
            if (Bounded && length >= capacity) return length;
            data[length++] = base + lowest_bit(passing);
        }
    }
    return length;
}

// Records 0 .. appendCount - 1, the passing indices appended in ascending order. Room for all
// of them is reserved first: capacity ceilPow2(max(length + appendCount, capacity, 16)), a
// reallocation whenever that differs from the capacity (also for appendCount 0). When the
// reservation fails, the indices that fit in the current block are stored and the rest are
// dropped.
template <class Predicate>
void append_mode(ListHeader<int32_t>& list, const CullSphere* spheres, int32_t appendCount) {
    const int64_t wanted = int64_t(list.length) + appendCount;
    const int64_t reserve = wanted > list.capacity ? wanted : list.capacity;
    if (reserve <= kLargestListCapacity) list_set_capacity(list, int32_t(reserve));

    const int32_t capacity = list.capacity;
    if (int64_t(capacity) - list.length >= appendCount)
        list.length =
            store_passing<Predicate, false>(list.data, list.length, capacity, spheres, appendCount);
    else
        list.length =
            store_passing<Predicate, true>(list.data, list.length, capacity, spheres, appendCount);
}

// The listed indices that pass, compacted to the front in their order. A slot is only
// overwritten after the index it held has been read.
template <class Predicate>
void filter_mode(ListHeader<int32_t>& list, const CullSphere* spheres) {
    int32_t* data = list.data;
    const uint32_t n = uint32_t(list.length);
    uint32_t out = 0;
    for (uint32_t base = 0; base < n; base += 64) {
        const uint32_t block = n - base < 64 ? n - base : 64;
        uint64_t passing =
            pass_mask(block, [&](uint32_t b) { return Predicate::holds(spheres[data[base + b]]); });
        for (; passing != 0; passing &= passing - 1)
            data[out++] = data[base + uint32_t(lowest_bit(passing))];
    }
    list.length = int32_t(out);
}

template <class Predicate>
void index_filter(void* record) {
    const auto& job = record_of<IndexFilterRecord>(record);
    ListHeader<int32_t>& list = *job.indices.list;
    if (job.appendCount >= 0)
        append_mode<Predicate>(list, job.spheres.data, job.appendCount);
    else if (job.appendCount == kIndexFilterMode)
        filter_mode<Predicate>(list, job.spheres.data);
    // Any other appendCount is not a mode: nothing is done.
}

}  // namespace

void LodChangedFilterJob(void* record, void*, void*, void*, int32_t) {
    index_filter<LodChanged>(record);
}
void VisibleLodFilterJob(void* record, void*, void*, void*, int32_t) {
    index_filter<VisibleLod>(record);
}
void VisibilityChangedFilterJob(void* record, void*, void*, void*, int32_t) {
    index_filter<VisibilityChanged>(record);
}

}  // namespace scatter::SCATTER_NS
