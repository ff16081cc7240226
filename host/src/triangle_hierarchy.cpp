// The triangle hierarchy builder: binned surface-area splits over triangle centroids, one
// triangle per leaf, nodes written depth first into slots known in advance (a subtree of k
// triangles takes 2k - 1 nodes), so subtrees are built on several threads at once without
// moving anything afterwards.
#include "scatter_host/triangle_hierarchy.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scatter::host {

namespace detail {
// Builds a bounding volume tree over a triangle soup. TriangleHierarchy::build checks the soup and
// copies it into flat triangles and PrimRefs, then a Builder turns ranges of PrimRefs into nodes.
// Each Task pairs a range with the slot of its root node. Splitting a task reorders only its own
// range and fixes the slots of both children, so a parent must be split before its children, while
// sibling tasks share no data and need no lock. Large ranges go through a locked queue and small
// ones are finished by the thread that takes them.
void* hierarchy_allocate(size_t bytes) { return ::operator new(bytes, std::align_val_t(64)); }
void hierarchy_release(void* block, size_t) noexcept {
    ::operator delete(block, std::align_val_t(64));
}
}  // namespace detail

namespace {

constexpr int kBins = 32;
constexpr int64_t kMaxTriangles = int64_t(1) << 30;  // 2n - 1 nodes stay inside int32
constexpr int64_t kParallelGrain = 8192;  // smaller subtrees are built by one thread at once

// Starts inverted (lo at +infinity, hi at -infinity), so the first grow sets both ends and growing
// by an empty box changes nothing.
struct Box {
    float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    float hi[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity()};
    void grow(const float* l, const float* h) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], l[a]);
            hi[a] = std::max(hi[a], h[a]);
        }
    }
    void grow(const Box& b) { grow(b.lo, b.hi); }
    double half_area() const {
        // Growing by real boxes moves all three axes together, so axis 0 alone tells whether the
        // box is empty. Without this test an empty box would have infinite area, because its
        // extents are all -infinity.
        if (lo[0] > hi[0]) return 0.0;
        // The subtraction is done in double so that large float extents do not overflow.
        const double x = double(hi[0]) - lo[0], y = double(hi[1]) - lo[1],
                     z = double(hi[2]) - lo[2];
        return x * y + y * z + z * x;
    }
};

// One triangle while building: its box and its position in the soup. Twice the centroid is
// lo + hi.
struct PrimRef {
    // Triangles move as PrimRefs during the build; id is what leads back to the full triangle once
    // a leaf is written.
    float lo[3];
    float hi[3];
    int32_t id;
    float centroid2(int a) const { return lo[a] + hi[a]; }
};

struct Task {
    int64_t begin, end;  // PrimRef range
    int32_t node;        // slot of the subtree's root
    int32_t parent;
};

Float3 sub(const Float3& a, const Float3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Float3 cross(const Float3& u, const Float3& v) {
    return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

class Builder {
public:
    Builder(std::vector<PrimRef>& refs, std::span<HierarchyNode> nodes,
            std::span<HierarchyTriangle> triangles, std::vector<int32_t>& source,
            const std::vector<HierarchyTriangle>& soup)
        : refs_(refs), nodes_(nodes), triangles_(triangles), source_(source), soup_(soup) {}

    // Writes the node of task t; for an interior node, returns its two children's tasks.
    bool split(const Task& t, Task& left, Task& right) {
        // This reference stays valid because the node array has its final size before the Builder
        // exists.
        HierarchyNode& n = nodes_[size_t(t.node)];
        // Fields the branches below leave alone, such as splitAxis in a leaf, end up as zero.
        std::memset(&n, 0, sizeof n);
        n.index = t.node;
        n.parent = t.parent;
        if (t.end - t.begin == 1) {
            const PrimRef& r = refs_[size_t(t.begin)];
            n.boundsMin = {r.lo[0], r.lo[1], r.lo[2]};
            n.boundsMax = {r.hi[0], r.hi[1], r.hi[2]};
            // A leaf names the triangle's position in leaf order, not its place in the soup.
            // Ranges are final once they hold one triangle, so begin is that position, and source_
            // maps it back to the soup.
            n.triangle = int32_t(t.begin);
            n.child0 = n.child1 = -1;
            n.isLeaf = 1;
            triangles_[size_t(t.begin)] = soup_[size_t(r.id)];
            source_[size_t(t.begin)] = r.id;
            return false;
        }
        Box bounds, centroids;
        for (int64_t i = t.begin; i < t.end; ++i) {
            const PrimRef& r = refs_[size_t(i)];
            bounds.grow(r.lo, r.hi);
            const float c[3] = {r.centroid2(0), r.centroid2(1), r.centroid2(2)};
            centroids.grow(c, c);
        }
        int axis = 0;
        // Reorders the PrimRefs of the range, so children may only be queued after this returns.
        // Both parts are non-empty, so every split makes progress.
        const int64_t mid = partition(t, centroids, axis);
        n.boundsMin = {bounds.lo[0], bounds.lo[1], bounds.lo[2]};
        n.boundsMax = {bounds.hi[0], bounds.hi[1], bounds.hi[2]};
        n.triangle = -1;
        n.isLeaf = 0;
        n.splitAxis = axis;
        n.child0 = t.node + 1;
        // The left subtree of k triangles fills 2k - 1 slots from node + 1, so the right one
        // starts at node + 2k. With 5 triangles at slot 0 and 2 going left, the left subtree takes
        // slots 1 to 3 and the right one slots 4 to 8, which makes 9 = 2 * 5 - 1.
        n.child1 = t.node + int32_t(2 * (mid - t.begin));
        left = {t.begin, mid, n.child0, t.node};
        right = {mid, t.end, n.child1, t.node};
        return true;
    }

    // A whole subtree on this thread, depth first with an explicit stack (a lopsided mesh
    // may make the tree deep).
    void build_subtree(const Task& root) {
        std::vector<Task> stack{root};
        while (!stack.empty()) {
            const Task t = stack.back();
            stack.pop_back();
            Task l, r;
            if (split(t, l, r)) {
                // The left task is pushed last and so handled first, which visits slots in rising
                // order. The result does not depend on this order, since each task carries its own
                // range and slot.
                stack.push_back(r);
                stack.push_back(l);
            }
        }
    }

private:
    // Splits [begin, end) into a lower and an upper part along `axis`, both non-empty, and
    // returns where the upper part starts.
    int64_t partition(const Task& t, const Box& centroids, int& axis) {
        const int64_t count = t.end - t.begin;
        float extent[3];
        for (int a = 0; a < 3; ++a) extent[a] = centroids.hi[a] - centroids.lo[a];
        // The widest axis is only the default; the binned search below may choose another one.
        axis = int(std::max_element(extent, extent + 3) - extent);
        auto* first = refs_.data() + t.begin;
        auto* last = refs_.data() + t.end;
        // Written as a negated comparison so that a NaN extent also lands here. A range has at
        // least 2 triangles at this point, so count / 2 leaves both halves non-empty: 3 triangles
        // become 1 and 2.
        if (!(extent[axis] > 0.0f)) {
            // Every centroid in one place: any halving will do.
            return t.begin + count / 2;
        }
        if (count > 4) {
            // Surface-area cost of every bin boundary on every axis with an extent.
            int bestAxis = -1, bestBin = -1;
            double bestCost = std::numeric_limits<double>::infinity();
            float scale[3];
            // The factor just under 1 keeps the largest centroid in the last bin: at full extent
            // the product is about 31.99997, which truncates to 31. An axis with no extent gets
            // scale 0 and is skipped in the cost search.
            for (int a = 0; a < 3; ++a)
                scale[a] = extent[a] > 0.0f ? float(kBins) * (1.0f - 1e-6f) / extent[a] : 0.0f;
            Box boxes[3][kBins];
            int64_t counts[3][kBins] = {};
            for (auto* r = first; r != last; ++r)
                for (int a = 0; a < 3; ++a) {
                    const int b = bin_of(*r, a, centroids.lo[a], scale[a]);
                    counts[a][b] += 1;
                    boxes[a][b].grow(r->lo, r->hi);
                }
            for (int a = 0; a < 3; ++a) {
                if (!(extent[a] > 0.0f)) continue;
                double rightArea[kBins];
                int64_t rightCount[kBins];
                Box acc;
                int64_t n = 0;
                // Sweeps from the top so that rightArea[b] and rightCount[b] describe bins b to 31
                // together. Entry 0 is never filled, because a split there would have nothing
                // below it.
                for (int b = kBins - 1; b > 0; --b) {
                    acc.grow(boxes[a][b]);
                    n += counts[a][b];
                    rightArea[b] = acc.half_area();
                    rightCount[b] = n;
                }
                acc = Box{};
                n = 0;
                for (int b = 0; b < kBins - 1; ++b) {
                    acc.grow(boxes[a][b]);
                    n += counts[a][b];
                    // A boundary with no triangles on one side is not a split. Skipping it is what
                    // guarantees that the chosen one leaves both parts non-empty.
                    if (n == 0 || rightCount[b + 1] == 0) continue;
                    // Area times triangle count for each side; factors equal for all boundaries
                    // are left out, as only the order of costs matters. With 3 triangles in half
                    // area 2 below and 5 in half area 4 above, the cost is 6 + 20 = 26.
                    const double cost =
                        acc.half_area() * double(n) + rightArea[b + 1] * double(rightCount[b + 1]);
                    // The strict comparison keeps the first of equal costs, meaning the lower axis
                    // and then the lower bin.
                    if (cost < bestCost) {
                        bestCost = cost;
                        bestAxis = a;
                        bestBin = b;
                    }
                }
            }
            if (bestAxis >= 0) {
                axis = bestAxis;
                const float lo = centroids.lo[axis], s = scale[axis];
                // Must use the same bin_of, origin and scale as the counting pass. A triangle that
                // fell into another bin here could leave one part empty, contrary to the counts.
                auto* m = std::partition(first, last, [&](const PrimRef& r) {
                    return bin_of(r, axis, lo, s) <= bestBin;
                });
                return t.begin + (m - first);
            }
        }
        // Few triangles, or no bin boundary separates them: the median centroid.
        auto* m = first + count / 2;
        // Only the middle element has to be in sorted position: nothing before it has a larger
        // centroid and nothing after it a smaller one. Equal centroids may fall on either side,
        // and both parts stay non-empty because the cut is by count.
        std::nth_element(first, m, last, [&](const PrimRef& x, const PrimRef& y) {
            return x.centroid2(axis) < y.centroid2(axis);
        });
        return t.begin + count / 2;
    }

    static int bin_of(const PrimRef& r, int a, float lo, float scale) {
        const int b = int((r.centroid2(a) - lo) * scale);
        // Guards the array index against rounding at the ends of the range.
        return std::clamp(b, 0, kBins - 1);
    }

    // Shared by all building threads without a lock; each task reads and reorders only its own
    // [begin, end).
    std::vector<PrimRef>& refs_;
    // The spans here and below point into storage owned by the caller, which must not be resized
    // while the Builder is in use.
    std::span<HierarchyNode> nodes_;
    std::span<HierarchyTriangle> triangles_;
    std::vector<int32_t>& source_;
    const std::vector<HierarchyTriangle>& soup_;
};

// Runs f(begin, end) over [0, count) in one chunk per thread.
template <class F>
void parallel_chunks(int64_t count, int threads, F&& f) {
    // A chunk has at least 4096 items unless there is only one. 10000 items on 8 threads make 2
    // chunks of 5000, and fewer than 8192 items run entirely on the calling thread.
    const int64_t chunks = std::max<int64_t>(1, std::min<int64_t>(threads, count / 4096));
    std::vector<std::thread> pool;
    // One slot per chunk, sized before any thread starts, so threads can store their errors
    // without a lock.
    std::vector<std::exception_ptr> errors(static_cast<size_t>(chunks));
    for (int64_t c = 0; c < chunks; ++c) {
        // The end of one chunk is computed exactly like the beginning of the next, so the chunks
        // cover the range without gaps or overlap.
        const int64_t b = count * c / chunks, e = count * (c + 1) / chunks;
        // b, e and c are captured by value because they go out of scope while the thread may still
        // be running.
        auto run = [&, b, e, c] {
            try {
                f(b, e);
            } catch (...) {
                // An exception leaving a thread function would terminate the process, so it is
                // kept and rethrown by the caller.
                errors[size_t(c)] = std::current_exception();
            }
        };
        if (c + 1 == chunks)
            run();
        else
            pool.emplace_back(run);
    }
    // Every thread must be finished before errors is read, and before the locals they refer to
    // disappear.
    for (auto& t : pool) t.join();
    // Chunks are in index order and each stops at its first failure, so with several bad triangles
    // the lowest one is reported, whatever the thread count.
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
}

// Interior nodes above kParallelGrain triangles are split by whichever thread takes them;
// smaller subtrees are built whole.
void build_parallel(Builder& builder, const Task& root, int threads) {
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<Task> queue{root};
    // An empty queue does not mean the work is done, as a running task may still add children.
    // Only pending == 0 ends the build. Like queue and error, it is touched by the workers only
    // under the mutex.
    int64_t pending = 1;  // tasks queued or running
    std::exception_ptr error;
    auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            ready.wait(lock, [&] { return !queue.empty() || pending == 0 || error; });
            if (pending == 0 || error) return;
            const Task t = queue.back();
            queue.pop_back();
            // The split runs unlocked; the task's range and slots belong to this thread alone
            // until its children are queued.
            lock.unlock();
            Task l, r;
            bool pushed = false;
            try {
                if (t.end - t.begin < kParallelGrain) {
                    builder.build_subtree(t);
                } else {
                    pushed = builder.split(t, l, r);
                }
            } catch (...) {
                lock.lock();
                // pending is left as it is: a set error wakes the waiting workers and makes each
                // one leave, after finishing any task it already holds.
                error = std::current_exception();
                ready.notify_all();
                return;
            }
            lock.lock();
            if (pushed) {
                queue.push_back(r);
                queue.push_back(l);
                // The children are counted before their parent is taken off below, all under one
                // lock, so pending cannot touch 0 while work remains. After the root is split it
                // goes 1, 3, 2.
                pending += 2;
                ready.notify_all();
            }
            if (--pending == 0) ready.notify_all();
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too; with threads == 1 no thread is created.
    for (int i = 1; i < threads; ++i) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    if (error) std::rethrow_exception(error);
}

std::string corner_name(int64_t triangle, int corner) {
    return "triangle " + std::to_string(triangle) + " corner " + std::to_string(corner);
}

}  // namespace

// Without indices, every three consecutive positions form a triangle. Sizes are checked first,
// then each corner while copying; bad input throws HostError before any node is built.
TriangleHierarchy TriangleHierarchy::build(const TriangleSoup& soup, const Options& options) {
    const bool indexed = !soup.indices.empty();
    const size_t corners = indexed ? soup.indices.size() : soup.positions.size();
    if (corners % 3 != 0)
        throw HostError(HostErrorCode::bad_mesh,
                        "TriangleHierarchy::build: " + std::to_string(corners) +
                            (indexed ? " indices" : " corners") + " is not a multiple of 3");
    const int64_t n = int64_t(corners / 3);
    // Checked before any triangle number is narrowed to int32.
    if (n > kMaxTriangles)
        throw HostError(HostErrorCode::bad_mesh, "TriangleHierarchy::build: " + std::to_string(n) +
                                                     " triangles, more than 2^30");
    if (!soup.tags.empty() && int64_t(soup.tags.size()) != n)
        throw HostError(HostErrorCode::bad_mesh,
                        "TriangleHierarchy::build: " + std::to_string(soup.tags.size()) +
                            " tags for " + std::to_string(n) + " triangles");
    // A thread count of 0 or less means the hardware's, which may itself be reported as 0 and then
    // counts as 1.
    const int threads =
        std::max(1, options.threads > 0 ? options.threads
                                        : int(std::max(1u, std::thread::hardware_concurrency())));

    TriangleHierarchy h;
    if (n == 0) {
        HierarchyNode root{};
        root.index = 0;  // both children are the root itself: nothing to walk
        h.nodes_.push_back(root);
        return h;
    }

    // The soup's triangles and their boxes, checked: every index in range, every corner finite.
    std::vector<HierarchyTriangle> flat(static_cast<size_t>(n));
    std::vector<PrimRef> refs(static_cast<size_t>(n));
    const int64_t vertexCount = int64_t(soup.positions.size());
    parallel_chunks(n, threads, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
            Float3 c[3];
            for (int k = 0; k < 3; ++k) {
                int64_t v = 3 * t + k;
                if (indexed) {
                    v = soup.indices[size_t(v)];
                    // Has to come before the position is read, since the index comes straight from
                    // the soup.
                    if (v < 0 || v >= vertexCount)
                        throw HostError(HostErrorCode::bad_mesh,
                                        "TriangleHierarchy::build: " + corner_name(t, k) +
                                            ": vertex index " + std::to_string(v) +
                                            " is outside 0.." + std::to_string(vertexCount - 1));
                }
                c[k] = soup.positions[size_t(v)];
                if (!std::isfinite(c[k].x) || !std::isfinite(c[k].y) || !std::isfinite(c[k].z))
                    throw HostError(
                        HostErrorCode::bad_mesh,
                        "TriangleHierarchy::build: " + corner_name(t, k) + " is NaN or infinite");
            }
            HierarchyTriangle& tri = flat[size_t(t)];
            tri.corner0 = c[0];
            tri.corner1 = c[1];
            tri.corner2 = c[2];
            // Not normalized: its length is twice the triangle's area, its direction follows the
            // corner order, and a degenerate triangle gives zero.
            tri.normal = cross(sub(c[1], c[0]), sub(c[2], c[0]));
            tri.tag = soup.tags.empty() ? 0 : int32_t(soup.tags[size_t(t)]);
            PrimRef& r = refs[size_t(t)];
            r.lo[0] = std::min({c[0].x, c[1].x, c[2].x});
            r.lo[1] = std::min({c[0].y, c[1].y, c[2].y});
            r.lo[2] = std::min({c[0].z, c[1].z, c[2].z});
            r.hi[0] = std::max({c[0].x, c[1].x, c[2].x});
            r.hi[1] = std::max({c[0].y, c[1].y, c[2].y});
            r.hi[2] = std::max({c[0].z, c[1].z, c[2].z});
            r.id = int32_t(t);
        }
    });

    h.triangles_.resize(size_t(n));
    h.source_.resize(size_t(n));
    // A single triangle takes 2 slots instead of 1, so that the root is an interior node even
    // then.
    h.nodes_.resize(n == 1 ? 2 : size_t(2 * n - 1));
    Builder builder(refs, h.nodes_, h.triangles_, h.source_, flat);
    if (n == 1) {
        // A root whose two children are the same leaf.
        Task leaf{0, 1, 1, 0}, unused0, unused1;
        builder.split(leaf, unused0, unused1);
        HierarchyNode& root = h.nodes_[0];
        root = HierarchyNode{};
        // Copied from the leaf, so split has to have run first.
        root.boundsMin = h.nodes_[1].boundsMin;
        root.boundsMax = h.nodes_[1].boundsMax;
        root.triangle = -1;
        root.child0 = root.child1 = 1;
        return h;
    }
    // The root is given its own slot, 0, as parent, so the parent field alone does not tell it
    // from its children.
    build_parallel(builder, Task{0, n, 0, 0}, threads);
    return h;
}

}  // namespace scatter::host
