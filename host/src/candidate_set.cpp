// The candidate set's whole-set operations: the common length, the survivors, sizing to n
// unplaced candidates.
#include "scatter_host/candidate_set.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace scatter::host {

namespace detail {
void candidate_index_error(const char* list, int32_t index, int32_t length) {
    throw HostError(HostErrorCode::bad_argument, std::string("CandidateSet: index ") + std::to_string(index) + " is outside " +
                    list + ", which holds " + std::to_string(length));
}
}  // namespace detail

#define SCATTER_CANDIDATE_INIT(name, T, ...) name(host, allocator, #name),
CandidateSet::CandidateSet(Host& host, uint16_t allocator)
    : SCATTER_CANDIDATE_LISTS(SCATTER_CANDIDATE_INIT) host_(&host) {}
#undef SCATTER_CANDIDATE_INIT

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

int64_t CandidateSet::alive() const {
    // Eight bytes at a time: a byte of v ^ 0x01.. is zero exactly where rejected is 1, and
    // the high bit of ((b & 0x7F) + 0x7F) | b is clear exactly where b is zero.
    const ListHeader<uint8_t>& h = rejected.header();
    constexpr uint64_t kOnes = 0x0101010101010101ull, kLow = 0x7F7F7F7F7F7F7F7Full;
    int64_t dead = 0;
    int32_t i = 0;
    for (; i + 8 <= h.length; i += 8) {
        uint64_t v;
        std::memcpy(&v, h.data + i, 8);
        v ^= kOnes;
        const uint64_t t = ((v & kLow) + kLow) | v;
        dead += 8 - std::popcount(t & ~kLow);
    }
    for (; i < h.length; ++i) dead += h.data[i] == 1;
    return int64_t(h.length) - dead;
}

void CandidateSet::size_to(int32_t n) {
    if (n < 0) throw HostError(HostErrorCode::bad_argument, "CandidateSet: size_to a negative count " + std::to_string(n));
    for_each([n](auto& list) {
        list.reserve(n);
        list.header().length = n;
        if (n > 0) std::memset(list.header().data, 0, size_t(n) * sizeof(*list.header().data));
    });
    std::ranges::fill(rotations.span(), Quaternion{0, 0, 0, 1});
    std::ranges::fill(scales.span(), Float3{1, 1, 1});
    std::ranges::fill(normals.span(), Float3{0, 1, 0});
    std::ranges::fill(distanceFactors.span(), 1.0f);
    std::ranges::fill(rejected.span(), uint8_t(1));
}

void CandidateSet::clear() {
    for_each([](auto& list) { list.clear(); });
}

}  // namespace scatter::host
