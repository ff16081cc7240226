// A median-split bounding-volume hierarchy over a triangle soup, a stack walk near child
// first with boxes beyond the best hit skipped, and a double-precision Moller-Trumbore test.
#include "scatter_host/ray_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "scatter_host/error.h"

namespace scatter::host {

namespace {

// A build_node range of at most this many triangles becomes a leaf, so the walk tests them one by
// one instead of testing more boxes.
constexpr uint32_t kLeafSize = 4;
// Bounds the depth of the tree and with it the size of the stack in cast(). Median halving ends
// far sooner: 2^31 - 1 triangles are down to 4 per node after 29 levels.
constexpr int kMaxDepth = 60;

bool finite(const Float3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float axis(const Float3& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

Float3 min3(const Float3& a, const Float3& b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
Float3 max3(const Float3& a, const Float3& b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

// Computed in float by this one function for both the centroid bounds and the split comparison in
// build_node, so a zero extent there means that no centroid orders before another on that axis.
float centroid(const SceneTriangle& t, int k) {
    return (axis(t.a, k) + axis(t.b, k) + axis(t.c, k)) * (1.0f / 3.0f);
}

// A query prepared for the walk: `d` has unit length, so ray parameters are distances, and `inv`
// holds its reciprocals, infinite where a component is zero.
struct Ray {
    double o[3], d[3], inv[3];
    double maxT;
    uint32_t mask;
    bool frontOnly;
};

// Entry distance of the box, or +infinity when the ray's segment misses it.
double box_entry(const Ray& r, const Float3& lo, const Float3& hi, double best) {
    // The segment starts as [0, best] and each axis narrows it. With best = 5, a ray from x = 0
    // along +x and a box from x = 6 to 8 give t0 = 6 > t1 = 5, a miss; an origin inside the box
    // gives 0.
    double t0 = 0.0, t1 = best;
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int k = 0; k < 3; ++k) {
        // A ray parallel to this slab either lies within it for its whole length or misses. Going
        // on to the products would risk 0 times infinity, a NaN, for an origin on the box face.
        if (r.d[k] == 0.0) {
            if (r.o[k] < l[k] || r.o[k] > h[k]) return std::numeric_limits<double>::infinity();
            continue;
        }
        double a = (l[k] - r.o[k]) * r.inv[k], b = (h[k] - r.o[k]) * r.inv[k];
        // A negative direction component meets the high face first.
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) return std::numeric_limits<double>::infinity();
    }
    return t0;
}

// Distance of the hit, or a negative value; `front` tells which face was hit.
double triangle_hit(const Ray& r, const SceneTriangle& t, bool& front) {
    const double a[3] = {t.a.x, t.a.y, t.a.z}, b[3] = {t.b.x, t.b.y, t.b.z},
                 c[3] = {t.c.x, t.c.y, t.c.z};
    double e1[3], e2[3], s[3], p[3], q[3];
    for (int k = 0; k < 3; ++k) {
        e1[k] = b[k] - a[k];
        e2[k] = c[k] - a[k];
        s[k] = r.o[k] - a[k];
    }
    // p = cross(d, e2). For a = (0,0,0), b = (1,0,0), c = (0,1,0) and a ray from (0.25, 0.25, 2)
    // along -z: p = (1,0,0), det = 1 (front), u = 0.25, q = (0, 2, -0.25), v = 0.25, and the
    // result is 2.
    p[0] = r.d[1] * e2[2] - r.d[2] * e2[1];
    p[1] = r.d[2] * e2[0] - r.d[0] * e2[2];
    p[2] = r.d[0] * e2[1] - r.d[1] * e2[0];
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    // The ray runs parallel to the plane, or the triangle has no area; dividing by det would be
    // meaningless.
    if (det == 0.0) return -1.0;
    // det = -(d . cross(e1, e2)): positive when the ray arrives from the front.
    front = det > 0.0;
    if (r.frontOnly && !front) return -1.0;
    const double inv = 1.0 / det;
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
    // u and v are the weights of corners b and c. The comparisons let the borders count as inside,
    // so a point exactly on an edge or corner is a hit.
    if (u < 0.0 || u > 1.0) return -1.0;
    q[0] = s[1] * e1[2] - s[2] * e1[1];
    q[1] = s[2] * e1[0] - s[0] * e1[2];
    q[2] = s[0] * e1[1] - s[1] * e1[0];
    const double v = (r.d[0] * q[0] + r.d[1] * q[1] + r.d[2] * q[2]) * inv;
    if (v < 0.0 || u + v > 1.0) return -1.0;
    // Negative as well when the plane lies behind the origin, so the caller needs just one test, h
    // > 0.
    return (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
}

// A miss is marked by -1 in the first four bytes of host24, where cast() stores the triangle index
// of a hit.
HostHit no_hit() {
    HostHit h{};
    const int32_t none = -1;
    std::memcpy(h.host24, &none, sizeof none);
    return h;
}

}  // namespace

RayScene::RayScene(std::vector<SceneTriangle> triangles) : triangles_(std::move(triangles)) {
    // Must come before build(): a NaN centroid would break the strict ordering that
    // std::nth_element requires.
    for (size_t i = 0; i < triangles_.size(); ++i) {
        const SceneTriangle& t = triangles_[i];
        if (!finite(t.a) || !finite(t.b) || !finite(t.c))
            throw HostError(HostErrorCode::bad_mesh, "RayScene: triangle " + std::to_string(i) +
                                                         " has a NaN or infinite corner");
    }
    // Hits report the triangle index as an int32_t, and nodes hold ranges as uint32_t.
    if (triangles_.size() > size_t(std::numeric_limits<int32_t>::max()))
        throw HostError(HostErrorCode::bad_mesh, "RayScene: more than 2^31 - 1 triangles");
    build();
}

RayScene RayScene::from_mesh(const std::vector<Float3>& vertices,
                             const std::vector<uint32_t>& indices,
                             const std::vector<int32_t>& tags) {
    if (indices.size() % 3 != 0)
        throw HostError(HostErrorCode::bad_mesh, "RayScene: " + std::to_string(indices.size()) +
                                                     " indices is not a whole number of triangles");
    const size_t n = indices.size() / 3;
    if (!tags.empty() && tags.size() != n)
        throw HostError(HostErrorCode::bad_mesh, "RayScene: " + std::to_string(tags.size()) +
                                                     " tags for " + std::to_string(n) +
                                                     " triangles");
    std::vector<SceneTriangle> triangles(n);
    // Every index is checked before the loop below uses it to read a vertex.
    for (size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] >= vertices.size())
            throw HostError(HostErrorCode::bad_mesh,
                            "RayScene: index " + std::to_string(indices[i]) + " (triangle " +
                                std::to_string(i / 3) + ") is past the " +
                                std::to_string(vertices.size()) + " vertices");
    }
    // Without tags each triangle gets tag 0, which bit 0 of a query's mask selects.
    for (size_t t = 0; t < n; ++t)
        triangles[t] = {vertices[indices[3 * t]], vertices[indices[3 * t + 1]],
                        vertices[indices[3 * t + 2]], tags.empty() ? 0 : tags[t]};
    return RayScene(std::move(triangles));
}

void RayScene::build() {
    nodes_.clear();
    // An estimate, not a bound: 20 triangles reserve 12 nodes but split down to leaves of 2 and 3,
    // which makes 15 nodes. The vector may therefore still grow during the build.
    nodes_.reserve(2 * (triangles_.size() / kLeafSize + 1));
    nodes_.push_back({});
    if (triangles_.empty()) {
        nodes_[0] = {{1, 1, 1}, {-1, -1, -1}, 0, 0};  // an inverted box: nothing is entered
        return;
    }
    build_node(0, 0, uint32_t(triangles_.size()), 0);
}

// Fills node `self` for triangles [first, first + count). The children of an interior node
// are pushed as a pair, so the right child sits right after the left one.
void RayScene::build_node(uint32_t self, uint32_t first, uint32_t count, int depth) {
    // Needs count >= 1. Two bounds are gathered: lo/hi around the corners becomes the node's box,
    // while clo/chi around the centroids only chooses the split axis.
    Float3 lo = triangles_[first].a, hi = lo;
    Float3 clo{centroid(triangles_[first], 0), centroid(triangles_[first], 1),
               centroid(triangles_[first], 2)};
    Float3 chi = clo;
    for (uint32_t i = first; i < first + count; ++i) {
        const SceneTriangle& t = triangles_[i];
        lo = min3(lo, min3(t.a, min3(t.b, t.c)));
        hi = max3(hi, max3(t.a, max3(t.b, t.c)));
        const Float3 c{centroid(t, 0), centroid(t, 1), centroid(t, 2)};
        clo = min3(clo, c);
        chi = max3(chi, c);
    }
    nodes_[self].lo = lo;
    nodes_[self].hi = hi;
    const float extent[3] = {chi.x - clo.x, chi.y - clo.y, chi.z - clo.z};
    const int k =
        extent[0] >= extent[1] && extent[0] >= extent[2] ? 0 : (extent[1] >= extent[2] ? 1 : 2);
    // When all centroids coincide no split could separate them, so such a leaf may hold more than
    // kLeafSize triangles.
    if (count <= kLeafSize || depth >= kMaxDepth || extent[k] == 0.0f) {
        nodes_[self].first = first;
        nodes_[self].count = count;
        return;
    }
    const uint32_t half = count / 2;
    // Reorders triangles_ in place, so that each child owns a contiguous range and a leaf needs
    // only `first` and `count`. Nine triangles split into 4 and 5.
    std::nth_element(triangles_.begin() + first, triangles_.begin() + first + half,
                     triangles_.begin() + first + count,
                     [k](const SceneTriangle& x, const SceneTriangle& y) {
                         return centroid(x, k) < centroid(y, k);
                     });
    const uint32_t left = uint32_t(nodes_.size());
    // These may reallocate nodes_, so nodes are addressed by index here and no reference is held
    // across the pushes or the recursion.
    nodes_.push_back({});
    nodes_.push_back({});
    // In an interior node `first` is the index of the left child; count 0 is what tells cast() to
    // read it that way.
    nodes_[self].first = left;
    nodes_[self].count = 0;
    build_node(left, first, half, depth + 1);
    build_node(left + 1, first + half, count - half, depth + 1);
}

HostHit RayScene::cast(const HostRayQuery& query) const {
    const double d[3] = {query.direction.x, query.direction.y, query.direction.z};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Written as negated comparisons so that a NaN length or distance is rejected too, along with
    // a zero direction.
    if (!(length > 0.0) || !std::isfinite(length) || !finite(query.origin) ||
        !(query.maxDistance > 0.0f))
        return no_hit();
    Ray r;
    r.o[0] = query.origin.x;
    r.o[1] = query.origin.y;
    r.o[2] = query.origin.z;
    for (int k = 0; k < 3; ++k) {
        // Makes the ray parameter a distance in scene units whatever length the query's direction
        // had: (0, 0, 2) becomes (0, 0, 1).
        r.d[k] = d[k] / length;
        r.inv[k] = 1.0 / r.d[k];
    }
    r.maxT = query.maxDistance;  // infinity allowed
    r.mask = uint32_t(query.hostParamA);
    r.frontOnly = query.hostParamB != 0;

    double best = r.maxT;
    int64_t bestTriangle = -1;
    bool bestFront = true;
    // Popping an interior node pushes at most two children, so the stack grows by at most one
    // entry per level: 61 entries at depth 60, within the 128 here.
    std::array<uint32_t, 2 * kMaxDepth + 8> stack;
    size_t top = 0;
    if (box_entry(r, nodes_[0].lo, nodes_[0].hi, best) <= best) stack[top++] = 0;
    while (top > 0) {
        const Node& n = nodes_[stack[--top]];
        // `best` may have shrunk since this node was pushed, so its box is tested again.
        if (box_entry(r, n.lo, n.hi, best) > best) continue;
        if (n.count > 0) {
            for (uint32_t i = n.first; i < n.first + n.count; ++i) {
                const SceneTriangle& t = triangles_[i];
                // Only the low five bits of the tag choose the mask bit: tag 33 is tested against
                // bit 1.
                if (((r.mask >> (uint32_t(t.tag) & 31u)) & 1u) == 0) continue;
                bool front = true;
                const double h = triangle_hit(r, t, front);
                // A first hit exactly at the maximum distance counts; after that only a strictly
                // nearer one replaces it, so of equal distances the first found stays. A surface
                // at distance 0 is not hit.
                if (h > 0.0 && h <= best && (bestTriangle < 0 || h < best)) {
                    best = h;
                    bestTriangle = int64_t(i);
                    bestFront = front;
                }
            }
            continue;
        }
        // Push the far child first, so the near one is walked first.
        const Node& a = nodes_[n.first];
        const Node& b = nodes_[n.first + 1];
        const double ea = box_entry(r, a.lo, a.hi, best), eb = box_entry(r, b.lo, b.hi, best);
        const uint32_t near = ea <= eb ? n.first : n.first + 1;
        const uint32_t far = near == n.first ? n.first + 1 : n.first;
        const double eNear = std::min(ea, eb), eFar = std::max(ea, eb);
        if (eFar <= best) stack[top++] = far;
        if (eNear <= best) stack[top++] = near;
    }
    if (bestTriangle < 0) return no_hit();

    const SceneTriangle& t = triangles_[size_t(bestTriangle)];
    const double e1[3] = {double(t.b.x) - t.a.x, double(t.b.y) - t.a.y, double(t.b.z) - t.a.z};
    const double e2[3] = {double(t.c.x) - t.a.x, double(t.c.y) - t.a.y, double(t.c.z) - t.a.z};
    // cross(e1, e2), the normal of the front side; for a back hit `sign` turns it round.
    double nrm[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                     e1[0] * e2[1] - e1[1] * e2[0]};
    const double nl = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    const double sign = bestFront ? 1.0 : -1.0;  // towards the origin
    HostHit hit{};
    hit.point = {float(r.o[0] + best * r.d[0]), float(r.o[1] + best * r.d[1]),
                 float(r.o[2] + best * r.d[2])};
    hit.normal = {float(sign * nrm[0] / nl), float(sign * nrm[1] / nl), float(sign * nrm[2] / nl)};
    // The position in triangles_ as build() left it, after the reordering.
    const int32_t index = int32_t(bestTriangle);
    std::memcpy(hit.host24, &index, sizeof index);
    hit.distance = float(best);
    // A tiny positive distance can round to zero in float, 1e-50 for instance; a hit still reports
    // a distance above zero.
    if (!(hit.distance > 0.0f)) hit.distance = std::numeric_limits<float>::denorm_min();
    return hit;
}

void RayScene::cast(const HostRayQuery* queries, size_t count, HostHit* hits, int threads) const {
    // Small batches run on the calling thread, without the cost of starting threads.
    if (threads <= 1 || count < 1024) {
        for (size_t i = 0; i < count; ++i) hits[i] = cast(queries[i]);
        return;
    }
    std::vector<std::thread> pool;
    // Rounded up so the shares cover every query. Workers write disjoint ranges of `hits` and only
    // read the scene, so no lock is needed.
    const size_t share = (count + size_t(threads) - 1) / size_t(threads);
    for (int w = 0; w < threads; ++w) {
        const size_t begin = size_t(w) * share, end = std::min(count, begin + share);
        // Rounding up can use up the queries early: 1024 queries on 1000 threads give shares of 2,
        // and 512 workers are enough.
        if (begin >= end) break;
        pool.emplace_back([=, this] {
            for (size_t i = begin; i < end; ++i) hits[i] = cast(queries[i]);
        });
    }
    for (std::thread& t : pool) t.join();
}

std::vector<HostHit> RayScene::cast(const std::vector<HostRayQuery>& queries, int threads) const {
    // Sized in full beforehand, because the workers store results by index.
    std::vector<HostHit> hits(queries.size());
    cast(queries.data(), queries.size(), hits.data(), threads);
    return hits;
}

}  // namespace scatter::host
