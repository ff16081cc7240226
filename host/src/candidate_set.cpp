// The candidate set's whole-set operations: the common length, the survivors, sizing to n
// unplaced candidates.
#include "scatter_host/candidate_set.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace scatter::host {

namespace detail {
void candidate_index_error(const char* list, int32_t index, int32_t length) {
    throw HostError(HostErrorCode::bad_argument, std::string("CandidateSet: index ") + std::to_string(index) + " is outside " +
                    list + ", which holds " + std::to_string(length));
}
}  // namespace detail

#define SCATTER_CANDIDATE_INIT(name, T, ...) name(host, allocator, #name),
// Each expansion ends in a comma, which is what lets host_ follow as the last initialiser. The set
// keeps the host's address, so the host must outlive it.
CandidateSet::CandidateSet(Host& host, uint16_t allocator)
    : SCATTER_CANDIDATE_LISTS(SCATTER_CANDIDATE_INIT) host_(&host) {}
#undef SCATTER_CANDIDATE_INIT

// The length of positions is the yardstick: the first list visited that differs throws, so a
// returned count is a valid bound for all the lists.
int32_t CandidateSet::count() const {
    const int32_t n = positions.size();
    for_each([n](const auto& list) {
        if (list.size() != n)
            throw HostError(HostErrorCode::bad_argument, std::string("CandidateSet: the lists are not parallel: positions holds ") +
                            std::to_string(n) + ", " + list.name() + " " +
                            std::to_string(list.size()));
    });
    return n;
}

namespace {

void over(const CandidateSet::RangeRunner& ranges, int32_t count,
          const std::function<void(int32_t, int32_t)>& f) {
    // A supplied runner gets the count as it is, even 0, and may split it across threads, so f
    // must cope with disjoint ranges running at once. Without a runner the whole range is one call
    // here.
    if (ranges)
        ranges(count, f);
    else if (count > 0)
        f(0, count);
}

}  // namespace

// Rejected bytes equal to exactly 1 are dead; a byte of 2 would still count as alive.
int64_t CandidateSet::alive(const RangeRunner& ranges) const {
    const uint8_t* data = rejected.header().data;
    const int32_t n = rejected.size();
    std::atomic<int64_t> dead{0};
    over(ranges, n, [&](int32_t begin, int32_t end) {
        // Sixteen bytes a step: a byte equal to 1 subtracts -1 from its lane's count, and the
        // lanes are summed before any can pass 255.
        const __m128i one = _mm_set1_epi8(1);
        int64_t d = 0;
        int32_t i = begin;
        while (end - i >= 16) {
            __m128i lanes = _mm_setzero_si128();
            // For 5000 bytes the first pass is capped at 255 steps and stops at 4080, the second
            // takes 57 steps to 4992, and the scalar loop counts the last 8.
            const int32_t stop = i + std::min<int32_t>((end - i) / 16, 255) * 16;
            for (; i < stop; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
                lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, one));
            }
            // The sum against zero leaves one total per eight lanes, at most 8 * 255 = 2040, so
            // the low 32 bits of each half are enough.
            const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
            d += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
        }
        for (; i < end; ++i) d += data[i] == 1;
        // Relaxed order is enough for a plain total, but the runner must finish all its ranges
        // before it returns, or the load below misses some.
        dead.fetch_add(d, std::memory_order_relaxed);
    });
    return int64_t(n) - dead.load();
}

void CandidateSet::size_to(int32_t n, const RangeRunner& ranges) {
    if (n < 0) throw HostError(HostErrorCode::bad_argument, "CandidateSet: size_to a negative count " + std::to_string(n));
    // Cleared first: the old contents are all overwritten, so growing copies nothing.
    for_each([n](auto& list) {
        list.clear();
        list.reserve(n);
        // The length is set by hand, so the elements hold no values until the fill below writes
        // them.
        list.header().length = n;
    });
    // A list added to the set needs its own line here, or its elements stay unfilled.
    over(ranges, n, [this](int32_t begin, int32_t end) {
        const auto put = [begin, end](auto& list, const auto& x) {
            std::fill(list.header().data + begin, list.header().data + end, x);
        };
        put(positions, Float3{});
        put(rotations, Quaternion{0, 0, 0, 1});
        put(scales, Float3{1, 1, 1});
        put(normals, Float3{0, 1, 0});
        put(distances, 0.0f);
        put(marks, uint8_t(0));
        put(randomCursor, int32_t(0));
        put(distanceFactors, 1.0f);
        put(weightsA, 0.0f);
        put(weightsB, 0.0f);
        put(layers, uint8_t(0));
        put(flagsA, uint8_t(0));
        // Starts at 1, the value alive() counts as dead: a freshly sized set has no survivors
        // until something clears the byte.
        put(rejected, uint8_t(1));
        put(placedFlags, uint8_t(0));
    });
}

void CandidateSet::clear() {
    for_each([](auto& list) { list.clear(); });
}

}  // namespace scatter::host
