// The candidates of one chain: the fourteen per-candidate lists, owned together and handed to
// job records in one call, as ArrayViews of their length or as ListRefs.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>

#include "scatter/candidates.h"
#include "scatter_host/lists.h"

namespace scatter::host {

namespace detail {
[[noreturn]] void candidate_index_error(const char* list, int32_t index, int32_t length);
}  // namespace detail

// One of the candidate lists: a List that knows its name and also hands itself out as an
// ArrayView or a span over its length.
template <class T>
class CandidateList : public List<T> {
public:
    using value_type = T;

    CandidateList(Host& host, uint16_t allocator, const char* name)
        : List<T>(host, allocator), name_(name) {}

    const char* name() const { return name_; }
    // Label 0, as host::view gives: no job reads an ArrayView's label.
    ArrayView<T> view() { return {this->header().data, this->size(), 0}; }
    std::span<T> span() { return {this->header().data, size_t(this->size())}; }
    std::span<const T> span() const { return {this->header().data, size_t(this->size())}; }
    // Candidate i; HostError naming the list when i is not below its length.
    T& operator[](int32_t i) { return this->header().data[checked(i)]; }
    const T& operator[](int32_t i) const { return this->header().data[checked(i)]; }

private:
    int32_t checked(int32_t i) const {
        if (i < 0 || i >= this->size()) detail::candidate_index_error(name_, i, this->size());
        return i;
    }
    const char* name_;
};

namespace detail {
template <class T>
ArrayView<T> hand_out(CandidateList<T>& list, const ArrayView<T>&) {
    return list.view();
}
template <class T>
ListRef<T> hand_out(CandidateList<T>& list, const ListRef<T>&) {
    return list.ref();
}
}  // namespace detail

// Whether a record has a field named as one of the candidate lists.
template <class Record>
constexpr bool holds_candidate_lists() {
#define SCATTER_HOLDS(name, T, ...) || requires(Record r) { r.name; }
    return false SCATTER_CANDIDATE_LISTS(SCATTER_HOLDS);
#undef SCATTER_HOLDS
}

// Calls f(name, field) for each field of the record that is named as a candidate list, in slot
// order: for records whose lists are not a CandidateSet's (a test's or a fuzzer's own).
template <class Record, class F>
void for_each_candidate_field(Record& r, F&& f) {
    static_assert(holds_candidate_lists<Record>(), "the record holds no candidate list");
#define SCATTER_VISIT(name, T, ...) \
    if constexpr (requires { r.name; }) f(#name, r.name);
    SCATTER_CANDIDATE_LISTS(SCATTER_VISIT)
#undef SCATTER_VISIT
}

// The fourteen lists, as members named like the record fields (set.rejected, set.positions).
// Every list takes its blocks from the one allocator given (see List). Non-movable: records
// hold the addresses of the lists' headers.
class CandidateSet {
public:
    explicit CandidateSet(Host& host, uint16_t allocator = kDefaultListLabel);
    CandidateSet(const CandidateSet&) = delete;
    CandidateSet& operator=(const CandidateSet&) = delete;

#define SCATTER_CANDIDATE_MEMBER(name, T, ...) CandidateList<T> name;
    SCATTER_CANDIDATE_LISTS(SCATTER_CANDIDATE_MEMBER)
#undef SCATTER_CANDIDATE_MEMBER

    // Fills every field of the record named as a candidate list: an ArrayView field gets a view
    // of the list's length, a ListRef field the list itself. Works for the records that hold all
    // fourteen (TerrainPlacementRecord, the hit builders) and for the rules that read a few.
    template <class Record>
    Record& bind(Record& record) {
        static_assert(holds_candidate_lists<Record>(), "the record holds no candidate list");
#define SCATTER_BIND(name, T, ...) \
    if constexpr (requires { record.name; }) record.name = detail::hand_out(name, record.name);
        SCATTER_CANDIDATE_LISTS(SCATTER_BIND)
#undef SCATTER_BIND
        return record;
    }

    // The number of candidates: the lists' common length. HostError naming the first list
    // whose length differs from positions' (the lists are no longer parallel).
    int32_t count() const;
    // Runs f(begin, end) over disjoint ranges that cover [0, count), on whatever threads it
    // likes (a host's workers, say); empty: all of [0, count) at once, on the calling thread.
    using RangeRunner =
        std::function<void(int32_t count, const std::function<void(int32_t, int32_t)>& f)>;

    // Candidates whose rejected byte is not 1, counted over `ranges`.
    int64_t alive(const RangeRunner& ranges = {}) const;
    // n candidates, every one (those there before too) unplaced: rejected 1, identity rotation,
    // unit scale and distance factor, normal straight up, everything else 0; the placement job
    // then writes those it places. The lists are filled over `ranges`.
    void size_to(int32_t n, const RangeRunner& ranges = {});
    // No candidates; every list keeps its block.
    void clear();
    // The host whose memory the lists take their blocks from.
    Host& host() const { return *host_; }

    // Calls f(list) for each of the fourteen, in slot order.
    template <class F>
    void for_each(F&& f) {
#define SCATTER_EACH(name, T, ...) f(name);
        SCATTER_CANDIDATE_LISTS(SCATTER_EACH)
#undef SCATTER_EACH
    }
    template <class F>
    void for_each(F&& f) const {
#define SCATTER_EACH(name, T, ...) f(name);
        SCATTER_CANDIDATE_LISTS(SCATTER_EACH)
#undef SCATTER_EACH
    }

private:
    Host* host_;  // after the lists: the constructor's initialiser list ends with it
};

namespace detail {
template <class T>
struct ElementOf;
template <class T>
struct ElementOf<ArrayView<T>> {
    using type = T;
};
template <class T>
struct ElementOf<ListRef<T>> {
    using type = T;
};
}  // namespace detail
// The element type of a record field (an ArrayView or a ListRef).
template <class Field>
using element_of = typename detail::ElementOf<std::remove_cvref_t<Field>>::type;

}  // namespace scatter::host
