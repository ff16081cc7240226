// Builders for what job records refer to: ArrayViews over host arrays and growable lists
// whose blocks come from the allocator the list names, as a job would grow them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "scatter/abi.h"
#include "scatter_host/error.h"
#include "scatter_host/host.h"

namespace scatter::host {

namespace detail {
int32_t checked_length(size_t size);
// The block of a list: from host Malloc (index below 64, the index being the label) or from
// the allocator table entry of a custom index. Throws HostError when the allocator refuses.
void* list_allocate(Host& host, AllocatorRef allocator, int32_t items, int32_t bytesPerItem);
void list_release(Host& host, AllocatorRef allocator, void* data, int32_t items,
                  int32_t bytesPerItem, uint8_t log2Alignment);
// Index below 64, or a custom index with a registered table entry; else HostError.
void check_list_allocator(Host& host, uint16_t index);
}  // namespace detail

// The host label a List takes its blocks from unless told otherwise: an ordinary label,
// freed by the library when it grows the list (unlike label 1, whose blocks it never frees).
inline constexpr uint16_t kDefaultListLabel = 4;

template <class T>
ArrayView<T> view(T* data, int32_t length, int32_t label = 0) {
    if (length < 0)
        throw HostError(HostErrorCode::bad_argument,
                        "view: negative length " + std::to_string(length));
    return {data, length, label};
}
template <class T, class Allocator>
ArrayView<T> view(std::vector<T, Allocator>& values, int32_t label = 0) {
    return {values.data(), detail::checked_length(values.size()), label};
}

// A host-owned list. Non-movable: job records hold the address of its header.
template <class T>
class List {
    static_assert(std::is_trivially_copyable_v<T>, "list elements are plain data");

public:
    // allocator: below 64 a host label for Malloc/Free (kDefaultListLabel unless given;
    // label-1 blocks are never freed by the library, and the host keeps them out of its leak
    // reports), 64 or more a custom allocator registered in the allocator table.
    explicit List(Host& host, uint16_t allocator = kDefaultListLabel)
        : host_(&host), hostId_(host.id()) {
        detail::check_list_allocator(host, allocator);
        header_.allocator = {allocator, 0};
    }
    List(Host& host, const std::vector<T>& values, uint16_t allocator = kDefaultListLabel)
        : List(host, allocator) {
        assign(values);
    }
    // Releases the current block through the list's allocator (the library released every
    // block it replaced), so the host's leak check comes out clean.
    ~List() {
        if (header_.data == nullptr || Host::current_or_null() != host_ || host_->id() != hostId_)
            return;
        detail::list_release(*host_, header_.allocator, header_.data, header_.capacity,
                             int32_t(sizeof(T)), kLog2Alignment);
    }
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    ListRef<T> ref() { return {&header_, 0}; }
    ListHeader<T>& header() { return header_; }
    const ListHeader<T>& header() const { return header_; }
    int32_t size() const { return header_.length; }
    int32_t capacity() const { return header_.capacity; }

    std::vector<T> to_vector() const {
        if (header_.length < 0 || header_.length > header_.capacity ||
            (header_.length > 0 && header_.data == nullptr))
            throw HostError(HostErrorCode::bad_argument,
                            "List: broken header, length " + std::to_string(header_.length) +
                                ", capacity " + std::to_string(header_.capacity));
        return std::vector<T>(header_.data, header_.data + header_.length);
    }

    // Replaces the contents, growing the block to exactly values.size() when it is smaller.
    void assign(const std::vector<T>& values) {
        const int32_t n = detail::checked_length(values.size());
        if (n > header_.capacity) reserve(n);
        if (n > 0) std::memcpy(header_.data, values.data(), size_t(n) * sizeof(T));
        header_.length = n;
    }
    // A block of exactly `capacity` elements when that is more than now (the contents kept),
    // to set up a list of a given capacity before a job grows it.
    void reserve(int32_t capacity) {
        if (capacity <= header_.capacity) return;
        T* data = static_cast<T*>(
            detail::list_allocate(*host_, header_.allocator, capacity, int32_t(sizeof(T))));
        if (header_.length > 0) std::memcpy(data, header_.data, size_t(header_.length) * sizeof(T));
        if (header_.data != nullptr)
            detail::list_release(*host_, header_.allocator, header_.data, header_.capacity,
                                 int32_t(sizeof(T)), kLog2Alignment);
        header_.data = data;
        header_.capacity = capacity;
    }
    // Length 0; the block stays.
    void clear() { header_.length = 0; }

private:
    static constexpr uint8_t kLog2Alignment = uint8_t(std::countr_zero(alignof(T)));

    Host* host_;
    uint64_t hostId_;
    ListHeader<T> header_{};
};

}  // namespace scatter::host
