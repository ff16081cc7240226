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

namespace detail {
// Blocks for the arrays a walk reads at random, on whole cache lines: a 64-byte node is then
// one line, not two.
void* hierarchy_allocate(size_t bytes);
void hierarchy_release(void* block, size_t bytes) noexcept;
}  // namespace detail

template <class T>
struct HierarchyAllocator {
    using value_type = T;
    HierarchyAllocator() = default;
    template <class U>
    HierarchyAllocator(const HierarchyAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(detail::hierarchy_allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { detail::hierarchy_release(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const HierarchyAllocator<U>&) const noexcept {
        return true;
    }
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

    // Both arrays start on a cache line.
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
    std::vector<HierarchyNode, HierarchyAllocator<HierarchyNode>> nodes_;
    std::vector<HierarchyTriangle, HierarchyAllocator<HierarchyTriangle>> triangles_;
    std::vector<int32_t> source_;
};

}  // namespace scatter::host
