// Scenes for the geometry jobs' tests and benchmarks: height-field meshes and random triangle
// soups, rays over them, and a brute-force front-face reference that tests every triangle.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "scatter/ray_casts.h"
#include "scatter_host/triangle_hierarchy.h"

namespace scatter::test {

// A hierarchy node with its own index, its parent and its bounds, everything else zero.
inline HierarchyNode hierarchy_node(int32_t index, int32_t parent, Float3 lo, Float3 hi) {
    HierarchyNode n{};
    n.index = index;
    n.parent = parent;
    n.boundsMin = lo;
    n.boundsMax = hi;
    return n;
}

struct Mesh {
    std::vector<Float3> positions;
    std::vector<int32_t> indices;
    std::vector<uint8_t> tags;
    host::TriangleSoup soup() const { return {positions, indices, tags}; }
};

// cells x cells quads of side `spacing` from the origin along x and z, two triangles each,
// front side up; heights a few smooth waves plus noise of amplitude `roughness`.
inline Mesh height_field(int cells, float spacing, float roughness, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-roughness, roughness);
    Mesh m;
    const int n = cells + 1;
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            const float fx = float(x) * spacing, fz = float(z) * spacing;
            const float y = 3.0f * std::sin(fx * 0.05f) * std::cos(fz * 0.07f) + noise(rng);
            m.positions.push_back({fx, y, fz});
        }
    for (int z = 0; z < cells; ++z)
        for (int x = 0; x < cells; ++x) {
            const int32_t p00 = z * n + x, p10 = p00 + 1, p01 = p00 + n, p11 = p01 + 1;
            m.indices.insert(m.indices.end(), {p00, p01, p10, p10, p01, p11});
            m.tags.push_back(uint8_t(2 * (z * cells + x)));
            m.tags.push_back(uint8_t(2 * (z * cells + x) + 1));
        }
    return m;
}

// n triangles with corners in [0, size)^3, each within `extent` of its first corner, facing
// every way.
inline Mesh random_soup(int n, float size, float extent, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(0.0f, size), off(-extent, extent);
    Mesh m;
    for (int i = 0; i < n; ++i) {
        const Float3 a = {at(rng), at(rng), at(rng)};
        m.positions.push_back(a);
        m.positions.push_back({a.x + off(rng), a.y + off(rng), a.z + off(rng)});
        m.positions.push_back({a.x + off(rng), a.y + off(rng), a.z + off(rng)});
        m.tags.push_back(uint8_t(rng()));
    }
    return m;
}

inline RayRecord ray(Float3 origin, Float3 direction, int32_t enabled = 1) {
    return {origin, direction, enabled};
}

// Random rays from inside the scene's cube in random directions (not unit length).
inline std::vector<RayRecord> random_rays(int n, float size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(0.0f, size), dir(-1.0f, 1.0f);
    std::vector<RayRecord> rays;
    for (int i = 0; i < n; ++i)
        rays.push_back(ray({at(rng), at(rng), at(rng)}, {dir(rng), dir(rng), dir(rng)}));
    return rays;
}

// Straight down from y = top over [0, extent)^2.
inline std::vector<RayRecord> down_rays(int n, float extent, float top, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(0.0f, extent);
    std::vector<RayRecord> rays;
    for (int i = 0; i < n; ++i) rays.push_back(ray({at(rng), top, at(rng)}, {0.0f, -1.0f, 0.0f}));
    return rays;
}

// ---- Brute-force reference ----------------------------------------------------------------

inline Float3 sub3(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float dot3(Float3 a, Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Float3 cross3(Float3 u, Float3 v) {
    return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

// The front-face test as the walk defines it, one operation at a time.
inline bool reference_hit(const RayRecord& r, const HierarchyTriangle& t, RayHit& hit) {
    const Float3 O = r.origin, D = r.direction;
    const Float3 edges[3][2] = {
        {t.corner2, t.corner0}, {t.corner0, t.corner1}, {t.corner1, t.corner2}};
    for (const auto& edge : edges) {
        const Float3 e = cross3(sub3(edge[0], O), sub3(edge[1], O));
        const float len = std::sqrt(dot3(e, e));
        const Float3 u = {e.x / len, e.y / len, e.z / len};
        if (!(dot3(u, D) < 0.0f)) return false;
    }
    const float s = dot3(sub3(O, t.corner0), t.normal);
    if (!(s > 0.0f)) return false;
    const float dist = -s / dot3(t.normal, D);
    const float nl = std::sqrt(dot3(t.normal, t.normal));
    hit = {};
    hit.point = {O.x + dist * D.x, O.y + dist * D.y, O.z + dist * D.z};
    hit.normal = {t.normal.x / nl, t.normal.y / nl, t.normal.z / nl};
    hit.distance = dist;
    hit.tag = uint8_t(t.tag & 0xFF);
    return true;
}

// Every hit of the ray on every triangle, with the triangle's position.
struct ReferenceHit {
    RayHit hit;
    int32_t triangle;
};
inline std::vector<ReferenceHit> reference_hits(const RayRecord& r,
                                                const std::vector<HierarchyTriangle>& tris) {
    std::vector<ReferenceHit> out;
    RayHit h;
    for (size_t k = 0; k < tris.size(); ++k)
        if (reference_hit(r, tris[k], h)) out.push_back({h, int32_t(k)});
    return out;
}

// ---- The literal walk -------------------------------------------------------------------
// The stackless walk by parent links exactly as it is defined, one node per step, scalar: the
// reference the library's walk is held to byte for byte (hits, lastHits and the list order).

// NaN-aware: a NaN operand is passed over.
inline float nan_aware_max(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b > a ? b : a); }
inline float nan_aware_min(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b < a ? b : a); }

inline bool literal_enters(const RayRecord& r, const float inv[3], const HierarchyNode& n) {
    const float o[3] = {r.origin.x, r.origin.y, r.origin.z};
    const float lo[3] = {n.boundsMin.x, n.boundsMin.y, n.boundsMin.z};
    const float hi[3] = {n.boundsMax.x, n.boundsMax.y, n.boundsMax.z};
    float tEnter = 0, tExit = 0;
    for (int k = 0; k < 3; ++k) {
        const bool positive = inv[k] >= 0.0f;
        const float enter = ((positive ? lo[k] : hi[k]) - o[k]) * inv[k];
        const float exit = ((positive ? hi[k] : lo[k]) - o[k]) * inv[k];
        tEnter = k == 0 ? enter : nan_aware_max(tEnter, enter);
        tExit = k == 0 ? exit : nan_aware_min(tExit, exit);
    }
    return tExit >= tEnter;
}

// Calls on_hit(hit) for every hit of ray r, in walk order. A root flagged a leaf is the empty
// hierarchy.
template <class OnHit>
void literal_walk(const HierarchyNode* nodes, const HierarchyTriangle* triangles,
                  const RayRecord& r, OnHit&& on_hit) {
    const HierarchyNode& root = nodes[0];
    if (root.isLeaf == 1) return;
    const float d[3] = {r.direction.x, r.direction.y, r.direction.z};
    const float inv[3] = {1.0f / d[0], 1.0f / d[1], 1.0f / d[2]};
    const auto near = [&](const HierarchyNode& n) {
        const float a = d[n.splitAxis];
        return a >= 0.0f || std::isnan(a) ? n.child0 : n.child1;
    };
    const auto far = [&](const HierarchyNode& n) {
        return near(n) == n.child0 ? n.child1 : n.child0;
    };
    enum { fromParent, fromSibling, fromChild } s = fromParent;
    int32_t c = near(root);
    const auto visit_leaf = [&](const HierarchyNode& n) {
        RayHit hit;
        if (reference_hit(r, triangles[n.triangle], hit)) on_hit(hit);
    };
    while (nodes[c].index != root.index) {
        const HierarchyNode& n = nodes[c];
        const HierarchyNode& p = nodes[n.parent];
        if (s == fromChild) {
            if (n.index == near(p)) {
                c = far(p);
                s = fromSibling;
            } else {
                c = n.parent;
            }
        } else if (literal_enters(r, inv, n)) {
            if (n.isLeaf == 1) {
                visit_leaf(n);
                if (s == fromParent) {
                    c = far(p);
                    s = fromSibling;
                } else {
                    c = n.parent;
                    s = fromChild;
                }
            } else {
                c = near(n);
                s = fromParent;
            }
        } else if (s == fromParent) {
            c = n.index == p.child0 ? p.child1 : p.child0;
            s = fromSibling;
        } else {
            c = n.parent;
            s = fromChild;
        }
    }
}

// NearestRayHitJob and AllRayHitsJob by the literal walk. hits and lastHits come filled as
// the host filled them.
inline void literal_nearest(const std::vector<HierarchyNode>& nodes,
                            const std::vector<HierarchyTriangle>& triangles,
                            const std::vector<RayRecord>& rays, std::vector<RayHit>& hits,
                            std::vector<RayHit>& lastHits) {
    for (size_t i = 0; i < rays.size(); ++i) {
        if (rays[i].enabled == 0) {
            hits[i] = {};
            hits[i].distance = -1.0f;
            continue;
        }
        float best = 3.4028235e38f;
        literal_walk(nodes.data(), triangles.data(), rays[i], [&](const RayHit& h) {
            lastHits[i] = h;
            if (best > h.distance) {
                hits[i] = h;
                best = h.distance;
            }
        });
    }
}
inline void literal_all_hits(const std::vector<HierarchyNode>& nodes,
                             const std::vector<HierarchyTriangle>& triangles,
                             const std::vector<RayRecord>& rays, std::vector<RayHit>& list,
                             std::vector<RayHit>& lastHits) {
    for (size_t i = 0; i < rays.size(); ++i) {
        if (rays[i].enabled == 0) continue;
        literal_walk(nodes.data(), triangles.data(), rays[i], [&](const RayHit& h) {
            lastHits[i] = h;
            list.push_back(h);
        });
    }
}

}  // namespace scatter::test
