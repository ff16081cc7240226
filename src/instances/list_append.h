// Appending to a host list from a single-shot job: the append step of list growth (grow when
// the new length exceeds the capacity, to ceilPow2(max(length + 1, minimum items))), with the
// list's data, length and capacity held in locals while the job runs and the length written
// back once. The lists a job appends to must be distinct lists.
//
// Growth that fails leaves the list as it was; the job then stops appending to it, so the list
// holds a prefix of what a successful run appends and nothing is written past its block.
#pragma once

#include <cstdint>

#include "runtime/build.h"
#include "runtime/containers.h"
#include "scatter/abi.h"

namespace scatter::SCATTER_NS {

template <class T>
class ListAppender {
public:
    explicit ListAppender(ListHeader<T>& list)
        : list_(list), data_(list.data), length_(list.length), capacity_(list.capacity) {}

    int32_t length() const { return length_; }
    // Elements that fit without growth.
    int32_t room() const { return capacity_ > length_ ? capacity_ - length_ : 0; }

    // Appends one element; false (nothing stored) when the list was full and could not grow.
    bool append(const T& element) {
        if (length_ >= capacity_ && !grow_to(int64_t(length_) + 1)) return false;
        data_[length_++] = element;
        return true;
    }

    // Room for k more elements, growing as k single appends would end up: the same final
    // capacity, with at most one reallocation. False when the growth failed.
    bool make_room(int32_t k) {
        if (k <= room()) return true;
        return grow_to(int64_t(length_) + k);
    }
    // Stores one element where make_room made room for it.
    void store(const T& element) { data_[length_++] = element; }
    // The next k elements' storage, after make_room(k); the caller fills them.
    T* extend(int32_t k) {
        T* first = data_ + length_;
        length_ += k;
        return first;
    }

    // Publishes the length. The list's data and capacity are already the header's.
    void commit() { list_.length = length_; }

private:
    bool grow_to(int64_t wanted) {
        if (wanted > kLargestListCapacity) return false;  // also keeps the narrowing exact
        list_.length = length_;
        if (!list_set_capacity(list_, int32_t(wanted))) return false;
        data_ = list_.data;
        capacity_ = list_.capacity;
        return true;
    }

    ListHeader<T>& list_;
    T* data_;
    int32_t length_;
    int32_t capacity_;
};

}  // namespace scatter::SCATTER_NS
