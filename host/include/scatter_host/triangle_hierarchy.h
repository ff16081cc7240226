// The triangle hierarchy the ray casts and the column query walk: built here from a triangle
// soup by binned surface-area splits, on several threads.
//
// What the library relies on, and every build gives: one triangle per leaf; `index` equal to
// the node's position; each child's `parent` naming the node that lists it; `splitAxis` 0, 1
// or 2 on every interior node, with the child on the lower side of the split in `child0`;
// every box enclosing its children's boxes exactly (the minimum and maximum of theirs) and a
// leaf's box its triangle's corners. Nodes are stored depth first (a node, its child0 subtree,
// its child1 subtree) and triangles in leaf order, so a walk reads memory mostly forwards.
// No triangles give the empty hierarchy (a root whose children are itself); one triangle a
// root whose two children are the same leaf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "scatter/abi.h"
#include "scatter/ray_casts.h"
#include "scatter_host/error.h"

namespace scatter::host {

struct TriangleSoup {
    // With indices: the shared vertices. Without: three corners per triangle, in order.
    std::span<const Float3> positions;
    // Three vertex indices per triangle, or empty.
    std::span<const int32_t> indices;
    // One tag byte per triangle (copied into its hits), or empty for tag 0 everywhere.
    std::span<const uint8_t> tags;
};

// Whole cache lines for the node array: a 64-byte node then costs the walk one line, not two.
template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T* p, size_t) noexcept { ::operator delete(p, kAlignment); }
    template <class U>
    bool operator==(const CacheLineAllocator<U>&) const noexcept { return true; }
};

// The front side of a triangle (corner0, corner1, corner2) is the side towards which
// cross(corner1 - corner0, corner2 - corner0) points; that cross product is its `normal`.
class TriangleHierarchy {
public:
    struct Options {
        int threads = 0;  // 0: one per hardware thread
    };

    // Throws HostError on a bad mesh: a corner that is NaN or infinite, an index out of
    // range, an index or corner count that is not a multiple of three, a tag count that is
    // not the triangle count, or more than 2^30 triangles.
    static TriangleHierarchy build(const TriangleSoup& soup, const Options& options);
    static TriangleHierarchy build(const TriangleSoup& soup) { return build(soup, Options{}); }

    // The node array starts on a cache line.
    std::span<HierarchyNode> nodes() { return nodes_; }
    std::span<const HierarchyNode> nodes() const { return nodes_; }
    std::span<HierarchyTriangle> triangles() { return triangles_; }
    std::span<const HierarchyTriangle> triangles() const { return triangles_; }
    // For each entry of triangles(), the position of that triangle in the soup.
    const std::vector<int32_t>& source_triangles() const { return source_; }

    ArrayView<HierarchyNode> node_view() { return {nodes_.data(), int32_t(nodes_.size()), 0}; }
    ArrayView<HierarchyTriangle> triangle_view() {
        return {triangles_.data(), int32_t(triangles_.size()), 0};
    }

private:
    std::vector<HierarchyNode, CacheLineAllocator<HierarchyNode>> nodes_;
    std::vector<HierarchyTriangle> triangles_;
    std::vector<int32_t> source_;
};

}  // namespace scatter::host
