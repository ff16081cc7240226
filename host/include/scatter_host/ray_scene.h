// The host's own ray cast: a triangle scene that answers the HostRayQuery records of the
// probe jobs with HostHit records, one per query, in query order. It shares nothing with the
// library's triangle hierarchy; it is what a host that casts its own rays looks like.
//
// What the query's host parameters select here:
//   hostParamA  a mask of triangle tags: a triangle takes part when bit (tag & 31) is set;
//               -1 lets every triangle take part.
//   hostParamB  0: both faces are hit; non-zero: only front faces (the side towards which
//               cross(b - a, c - a) points).
// A hit is the nearest one with 0 < distance <= maxDistance, distance measured in world units
// along the ray (the direction is normalised first). Its normal is the face normal at unit
// length, turned towards the ray's origin. Bytes 24..27 of a HostHit hold the triangle index
// as int32 (-1 for no hit), bytes 32..43 are zero. No hit is the all-zero record apart from
// that index: distance 0, which the hit builders skip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scatter/abi.h"
#include "scatter/probe_rays.h"

namespace scatter::host {

struct SceneTriangle {
    Float3 a, b, c;
    int32_t tag = 0;
};

class RayScene {
public:
    // Throws HostError naming the first triangle with a NaN or infinite corner.
    explicit RayScene(std::vector<SceneTriangle> triangles);
    // Indexed form: three indices per triangle into vertices; tags empty (all 0) or one per
    // triangle. Throws HostError on an index out of range, an index count that is not a
    // multiple of 3, a tag count that does not match, or a non-finite vertex.
    static RayScene from_mesh(const std::vector<Float3>& vertices,
                              const std::vector<uint32_t>& indices,
                              const std::vector<int32_t>& tags = {});

    size_t triangle_count() const { return triangles_.size(); }

    HostHit cast(const HostRayQuery& query) const;
    // hits[i] answers queries[i]; `threads` > 1 splits the queries over that many threads.
    void cast(const HostRayQuery* queries, size_t count, HostHit* hits, int threads = 1) const;
    std::vector<HostHit> cast(const std::vector<HostRayQuery>& queries, int threads = 1) const;

private:
    struct Node {
        Float3 lo, hi;
        uint32_t first;  // leaf: first triangle; interior: left child (right = left + 1)
        uint32_t count;  // leaf: triangle count; 0 for an interior node
    };
    void build();
    void build_node(uint32_t self, uint32_t first, uint32_t count, int depth);

    std::vector<SceneTriangle> triangles_;
    std::vector<Node> nodes_;
};

}  // namespace scatter::host
