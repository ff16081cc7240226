// The ray casts through the host's triangle hierarchy: NearestRayHitJob keeps each ray's
// nearest hit, AllRayHitsJob appends every hit of every ray to one list.
//
// Both visit the nodes of the stackless walk by parent links, in its order: the near child
// first (child0 when the direction along the node's split axis is not negative or is NaN),
// then its sibling, then back up. Every box the ray's whole line crosses is entered, behind
// the origin and beyond the best hit alike: lastHits[i] receives every hit in walk order and
// keeps the last one, so no subtree may be skipped, even one that cannot hold a nearer hit.
// How the walk finds that order (children tested at the parent, a short stack in place of the
// climb) is described at the walk below.
//
// Decided here: a root flagged a leaf is the empty hierarchy (the walk would read the
// splitAxis and children a leaf does not have). AllRayHitsJob stops at the first list growth
// that fails, so the list holds a prefix of the complete one.
//
// A walk mostly waits for its next node, so each worker keeps several rays' walks in flight and
// interleaves their steps, each step starting the load of the node the next one reads. The
// walks are independent; AllRayHitsJob keeps them in ray order and appends only the oldest's
// hits, so its list and lastHits are those of one ray after another.
//
// NearestRayHitJob also walks runs of neighbouring rays that make the same order choices as
// one packet, sharing the slab tests (rays cast in grid order take nearly the same paths); see
// the packets below. Rays that do not come as neighbours it first sorts into an order where
// they do (each ray's outputs are its own, so the order changes no byte); see the order below.
//
// The slab and front-face tests are evaluated on four lanes (one lane per axis, one lane per
// triangle edge; the wide build tests a node's two children on eight): each lane performs the
// scalar operations in the written order, so the results are those of the scalar formulas, in
// both builds.
#include "instances/list_append.h"
#include "runtime/job.h"
#include "runtime/math.h"
#include "scatter/ray_casts.h"

namespace scatter::SCATTER_NS {
namespace {

// ---- Lane helpers ---------------------------------------------------------------------------

using simd::Float4;
using simd::Int4;

// x, y, z of a Float3 and then whatever the next 4 bytes hold (every Float3 read here is
// followed by more of its record).
inline Float4 load3x(const Float3& v) { return simd::load4(&v.x); }
// The largest and the smallest of lanes 0..2, in lane 0; lanes 0..2 must be free of NaN.
inline Float4 max3(Float4 v) {
    const Float4 r = simd::permute<1, 2, 0, 3>(v), s = simd::permute<2, 0, 1, 3>(v);
    const Float4 m = v > r ? v : r;
    return m > s ? m : s;
}
inline Float4 min3(Float4 v) {
    const Float4 r = simd::permute<1, 2, 0, 3>(v), s = simd::permute<2, 0, 1, 3>(v);
    const Float4 m = v < r ? v : r;
    return m < s ? m : s;
}

// Two boxes side by side: lanes 0..3 for one, 4..7 for the other, for the build with eight
// lanes (plain vector types; the four-lane build tests the boxes one by one).
typedef float Float8 __attribute__((vector_size(32)));
typedef int32_t Int8 __attribute__((vector_size(32)));
// The four-lane build passes these 32-byte values (and rays holding them) only between inline
// functions of this file, so the calling convention gcc warns about there never crosses a
// boundary.
#pragma GCC diagnostic ignored "-Wpsabi"
inline Float8 join(Float4 a, Float4 b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7); }
template <int k0, int k1, int k2>
inline Float8 permute8(Float8 v) {  // the same order within each half
    return __builtin_shufflevector(v, v, k0, k1, k2, 3, k0 + 4, k1 + 4, k2 + 4, 7);
}
template <int k0, int k1, int k2>
inline Int8 permute8(Int8 v) {
    return __builtin_shufflevector(v, v, k0, k1, k2, 3, k0 + 4, k1 + 4, k2 + 4, 7);
}

// Lanes that are 0 or of magnitude in [2^-40, 2^40]: products and quotients of such values
// (and of the few sums the edge test forms) neither overflow nor lose bits to underflow.
inline Float4 abs4(Float4 v) {
    return __builtin_bit_cast(Float4, __builtin_bit_cast(Int4, v) & 0x7FFFFFFF);
}
inline Int4 plain_magnitude(Float4 v) {
    const Float4 a = abs4(v);
    return ((a >= simd::splat4(0x1p-40f)) & (a <= simd::splat4(0x1p40f))) | (v == Float4{});
}

// ---- One ray ----------------------------------------------------------------------------------

struct Ray {
    Float4 origin;   // x, y, z, 0
    Float4 inverse;  // 1/D per axis; lane 3 NaN, so it drops out of every slab reduction
    Int4 exitIsMin;  // lanes where inv is not >= 0 (negative or NaN): enter at the max plane
    Float8 origin2, inverse2;  // the same, twice, for two boxes at once
    Int8 exitIsMin2;
    Float3 o;
    Float3 d;
    uint8_t negative[3];  // D[axis] < 0: child1 is the near child (a NaN component is not)
    bool plainDirection;  // every component 0 or of magnitude in [2^-40, 2^40]
};

inline Ray setup(const RayRecord& r) {
    Ray ray;
    ray.o = r.origin;
    ray.d = r.direction;
    const float ix = 1.0f / r.direction.x;
    const float iy = 1.0f / r.direction.y;
    const float iz = 1.0f / r.direction.z;
    ray.origin = Float4{r.origin.x, r.origin.y, r.origin.z, 0.0f};
    ray.inverse = Float4{ix, iy, iz, __builtin_nanf("")};
    ray.exitIsMin = ~(ray.inverse >= Float4{});
    ray.origin2 = join(ray.origin, ray.origin);
    ray.inverse2 = join(ray.inverse, ray.inverse);
    ray.exitIsMin2 = ~(ray.inverse2 >= Float8{});
    ray.negative[0] = r.direction.x < 0.0f;
    ray.negative[1] = r.direction.y < 0.0f;
    ray.negative[2] = r.direction.z < 0.0f;
    ray.plainDirection = (simd::bits(plain_magnitude(Float4{r.direction.x, r.direction.y,
                                                            r.direction.z, 0.0f})) & 7) == 7;
    return ray;
}

// The slab test. Per axis, tEnter = (entry plane - O) * inv and tExit = (exit plane - O) * inv;
// tEnter is the NaN-aware maximum and tExit the NaN-aware minimum of the three (NaN values are
// passed over, all three NaN give NaN), and the box is entered when tExit >= tEnter. Only that
// truth value is used, so the reduction may replace NaN lanes by -inf (enter) and +inf (exit)
// and ask separately that each side has a number.
inline bool enters(const Ray& ray, const HierarchyNode& node) {
    const Float4 lo = load3x(node.boundsMin);  // min.x, min.y, min.z, max.x
    const Float4 hi = load3x(node.boundsMax);  // max.x, max.y, max.z, index
    const Float4 entry = ray.exitIsMin ? hi : lo;
    const Float4 exit = ray.exitIsMin ? lo : hi;
    const Float4 tEnter = (entry - ray.origin) * ray.inverse;
    const Float4 tExit = (exit - ray.origin) * ray.inverse;
    const Int4 enterIsNumber = tEnter == tEnter;
    const Int4 exitIsNumber = tExit == tExit;
    const Float4 infinity = simd::splat4(__builtin_inff());
    const Float4 enter = max3(enterIsNumber ? tEnter : -infinity);
    const Float4 leave = min3(exitIsNumber ? tExit : infinity);
    const bool numbers = (simd::bits(enterIsNumber) != 0) && (simd::bits(exitIsNumber) != 0);
    return numbers & (leave[0] >= enter[0]);
}

// The slab test of two boxes at once: bit 0 for a, bit 1 for b (the eight-lane build's; the
// four-lane one tests the boxes one by one).
[[maybe_unused]] inline uint32_t enters_pair(const Ray& ray, const HierarchyNode& a,
                                            const HierarchyNode& b) {
    const Float8 lo = join(load3x(a.boundsMin), load3x(b.boundsMin));
    const Float8 hi = join(load3x(a.boundsMax), load3x(b.boundsMax));
    const Float8 entry = ray.exitIsMin2 ? hi : lo;
    const Float8 exit = ray.exitIsMin2 ? lo : hi;
    const Float8 tEnter = (entry - ray.origin2) * ray.inverse2;
    const Float8 tExit = (exit - ray.origin2) * ray.inverse2;
    const Int8 enterIsNumber = tEnter == tEnter;
    const Int8 exitIsNumber = tExit == tExit;
    const Float8 infinity = {__builtin_inff(), __builtin_inff(), __builtin_inff(), __builtin_inff(),
                             __builtin_inff(), __builtin_inff(), __builtin_inff(), __builtin_inff()};
    Float8 enter = enterIsNumber ? tEnter : -infinity;
    Float8 leave = exitIsNumber ? tExit : infinity;
    {
        const Float8 r = permute8<1, 2, 0>(enter), s = permute8<2, 0, 1>(enter);
        enter = enter > r ? enter : r;
        enter = enter > s ? enter : s;
    }
    {
        const Float8 r = permute8<1, 2, 0>(leave), s = permute8<2, 0, 1>(leave);
        leave = leave < r ? leave : r;
        leave = leave < s ? leave : s;
    }
    const Int8 numbers = (enterIsNumber | permute8<1, 2, 0>(enterIsNumber) |
                          permute8<2, 0, 1>(enterIsNumber)) &
                         (exitIsNumber | permute8<1, 2, 0>(exitIsNumber) |
                          permute8<2, 0, 1>(exitIsNumber));
    const Int8 in = numbers & (leave >= enter);
    return uint32_t(in[0] & 1) | uint32_t(in[4] & 2);
}

inline float dot3(const Float3& a, const Float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The hit of a triangle that passed the test.
inline bool finish_hit(const Ray& ray, const HierarchyTriangle& tri, float s, RayHit& hit) {
    const Float3& n = tri.normal;
    const float t = -s / dot3(n, ray.d);
    const float len = sqrt(dot3(n, n));
    hit.point = {ray.o.x + t * ray.d.x, ray.o.y + t * ray.d.y, ray.o.z + t * ray.d.z};
    hit.normal = {n.x / len, n.y / len, n.z / len};
    hit.distance = t;
    hit.tag = uint8_t(tri.tag & 0xFF);
    hit.zero[0] = hit.zero[1] = hit.zero[2] = 0;
    return true;
}

// The front-face test and the hit it gives. Each edge (a, b) of (corner2, corner0),
// (corner0, corner1), (corner1, corner2) gives e = cross(a - O, b - O) / |e|, which must have
// e . D < 0; then s = (O - corner0) . normal must be > 0. All four must hold, so their order
// of evaluation does not matter: the cheap plane test runs first.
inline bool front_face_hit(const Ray& ray, const HierarchyTriangle& tri, RayHit& hit) {
    const Float3& n = tri.normal;
    const Float3 oc = {ray.o.x - tri.corner0.x, ray.o.y - tri.corner0.y, ray.o.z - tri.corner0.z};
    const float s = dot3(oc, n);
    if (!(s > 0.0f)) return false;

    // Corners relative to the origin, transposed so that lane k holds edge k's end corner b;
    // its start corner a is the corner before it (lane rotation).
    Float4 bx, by, bz;  // x, y, z of (c0, c1, c2) - O
    simd::transpose3(load3x(tri.corner0) - ray.origin, load3x(tri.corner1) - ray.origin,
                     load3x(tri.corner2) - ray.origin, bx, by, bz);
    const Float4 ax = simd::permute<2, 0, 1, 3>(bx);  // c2, c0, c1
    const Float4 ay = simd::permute<2, 0, 1, 3>(by);
    const Float4 az = simd::permute<2, 0, 1, 3>(bz);
    const Float4 ex = ay * bz - az * by;
    const Float4 ey = az * bx - ax * bz;
    const Float4 ez = ax * by - ay * bx;
    // The sign of each edge's e . D is that of the unnormalised product u wherever an error
    // bound makes u decisive: with every factor plain (no overflow, no underflow), u is within
    // 3 eps * A of the exact sum, A the sum of the terms' magnitudes, and the normalised value
    // within 4 eps * A / |e| of the exact sum / |e|; |u| > 2^-20 * A (about 16 eps * A) leaves
    // both signs that of the exact sum. Other edges take the normalised value as written.
    if (ray.plainDirection) {
        const Float4 px = ex * simd::splat4(ray.d.x), py = ey * simd::splat4(ray.d.y),
                     pz = ez * simd::splat4(ray.d.z);
        const Float4 u = (px + py) + pz;
        const Float4 magnitude = (abs4(px) + abs4(py)) + abs4(pz);
        const Int4 decisive = plain_magnitude(ex) & plain_magnitude(ey) & plain_magnitude(ez) &
                              (abs4(u) > simd::splat4(0x1p-20f) * magnitude);
        if (simd::bits(decisive & (u > Float4{})) & 7) return false;
        if ((simd::bits(decisive) & 7) == 7) return finish_hit(ray, tri, s, hit);
    }
    const Float4 length = simd::sqrt((ex * ex + ey * ey) + ez * ez);
    const Float4 side =
        ((ex / length) * simd::splat4(ray.d.x) + (ey / length) * simd::splat4(ray.d.y)) +
        (ez / length) * simd::splat4(ray.d.z);
    if ((simd::bits(side < Float4{}) & 7) != 7) return false;
    return finish_hit(ray, tri, s, hit);
}

// ---- The walk ---------------------------------------------------------------------------------
//
// The order is the stackless walk's: near child first, then its sibling, then back up. Each
// child's slab test is a pure function of the ray and the child, so it may be computed at the
// parent, for both children at once: a child that is entered is visited, the far one after the
// near one's subtree (kept on a small stack), and one that is not entered is never read again.
// That visits the same leaves in the same order as climbing back up by parent links, without
// the climb. When the stack is full, the walk goes on as the stackless walk from the node it
// was about to visit (the stack only remembers what the parent links also tell), so no depth
// overflows anything.

enum class From { parent, sibling, child };

// The lines of *p, which may straddle two.
template <class T>
inline void prefetch_bytes(const T* p) {
    const char* b = reinterpret_cast<const char*>(p);
    simd::prefetch(b);
    simd::prefetch(b + sizeof(T) - 1);
}

constexpr int kStackDepth = 40;
constexpr int32_t kStop = -1;  // on the stack: a child that is the root, where the walk ends

// One ray's walk.
struct Walk {
    Ray ray;
    int32_t c;      // stacked walk: the entered node (or the root) to visit next
    int32_t depth;  // far children waiting on the stack; -1: the stackless walk goes on
    bool leaf;      // c is a leaf whose box was entered; its triangle is tested next step
    // The stackless walk: c is the current node, reached from `from`.
    From from;
    int32_t stack[kStackDepth];
};

inline int32_t near_child(const Ray& ray, const HierarchyNode& n) {
    return ray.negative[n.splitAxis] ? n.child1 : n.child0;
}
inline int32_t far_child(const Ray& ray, const HierarchyNode& n) {
    return ray.negative[n.splitAxis] ? n.child0 : n.child1;
}

// Starts the walk at the root; false for a root flagged a leaf, which is the empty hierarchy.
inline bool start(const HierarchyNode* nodes, const RayRecord& r, Walk& w) {
    const HierarchyNode& root = nodes[0];
    if (root.isLeaf == 1) return false;
    w.ray = setup(r);
    w.c = 0;
    w.depth = 0;
    w.leaf = false;
    simd::prefetch(nodes + root.child0);
    simd::prefetch(nodes + root.child1);
    return true;
}

// One step of the stackless walk, as written. False when the walk is over: the current node
// is the root (checked before each step, which is the same as after the one before), or
// on_hit asked to stop (a list that could not grow).
template <class OnHit>
inline bool stackless_step(const HierarchyNode* nodes, const HierarchyTriangle* triangles,
                           int32_t rootIndex, Walk& w, OnHit&& on_hit) {
    const HierarchyNode& node = nodes[w.c];
    if (node.index == rootIndex) return false;
    const Ray& ray = w.ray;
    if (w.leaf) {
        w.leaf = false;
        RayHit hit;
        if (front_face_hit(ray, triangles[node.triangle], hit) && !on_hit(hit)) return false;
        if (w.from == From::parent) {
            w.c = far_child(ray, nodes[node.parent]);
            w.from = From::sibling;
        } else {
            w.c = node.parent;
            w.from = From::child;
        }
    } else if (w.from == From::child) {
        const HierarchyNode& parent = nodes[node.parent];
        if (node.index == near_child(ray, parent)) {
            w.c = far_child(ray, parent);
            w.from = From::sibling;
        } else {
            w.c = node.parent;
        }
    } else if (enters(ray, node)) {
        if (node.isLeaf == 1) {
            prefetch_bytes(triangles + node.triangle);
            w.leaf = true;
            return true;
        } else {
            w.c = near_child(ray, node);
            w.from = From::parent;
        }
    } else if (w.from == From::parent) {
        const HierarchyNode& parent = nodes[node.parent];
        w.c = node.index == parent.child0 ? parent.child1 : parent.child0;
        w.from = From::sibling;
    } else {
        w.c = node.parent;
        w.from = From::child;
    }
    simd::prefetch(nodes + w.c);
    return true;
}

// The stacked walk moves to node i, entered: a leaf's triangle or an interior node's two
// children are read next, so their loads start now.
inline bool go_to(const HierarchyNode* nodes, const HierarchyTriangle* triangles, Walk& w,
                  int32_t i) {
    const HierarchyNode& n = nodes[i];
    w.c = i;
    w.leaf = n.isLeaf == 1;
    if (w.leaf) {
        prefetch_bytes(triangles + n.triangle);
    } else {
        simd::prefetch(nodes + n.child0);
        simd::prefetch(nodes + n.child1);
    }
    return true;
}

// The next far child waiting, or the end of the walk.
inline bool pop(const HierarchyNode* nodes, const HierarchyTriangle* triangles, Walk& w) {
    if (w.depth == 0) return false;
    const int32_t i = w.stack[--w.depth];
    return i != kStop && go_to(nodes, triangles, w, i);
}

// One step of the walk, on_hit(hit) for the hit of a leaf it tests; false when the walk is
// over. Interleaved walks wait for memory at once: each step starts the loads the next reads.
template <class OnHit>
inline bool step(const HierarchyNode* nodes, const HierarchyTriangle* triangles, int32_t rootIndex,
                 Walk& w, OnHit&& on_hit) {
    if (w.depth < 0) return stackless_step(nodes, triangles, rootIndex, w, on_hit);
    const HierarchyNode& node = nodes[w.c];
    const Ray& ray = w.ray;
    if (w.leaf) {
        RayHit hit;
        if (front_face_hit(ray, triangles[node.triangle], hit) && !on_hit(hit)) return false;
        return pop(nodes, triangles, w);
    }
    // The stackless walk would now move to the near child and stop there if it is the root;
    // a far child that is the root ends the walk after the near child's subtree.
    const int32_t nearIndex = near_child(ray, node), farIndex = far_child(ray, node);
    const HierarchyNode& nearNode = nodes[nearIndex];
    const HierarchyNode& farNode = nodes[farIndex];
    if (nearNode.index == rootIndex) return false;
    const bool farIsRoot = farNode.index == rootIndex;
    // Eight lanes where the build has them; two tests of four otherwise (cheaper there).
    uint32_t entered;
    if constexpr (simd::kLanes == 8) {
        entered = enters_pair(ray, nearNode, farNode);
    } else {
        entered = uint32_t(enters(ray, nearNode)) | uint32_t(enters(ray, farNode)) << 1;
    }
    const bool nearEntered = entered & 1;
    const bool farEntered = !farIsRoot && (entered & 2);
    if (nearEntered) {
        if (farEntered || farIsRoot) {
            if (w.depth == kStackDepth) {
                // Full: the stackless walk from the near child, which it is about to visit.
                w.depth = -1;
                w.c = nearIndex;
                w.from = From::parent;
                return true;
            }
            w.stack[w.depth++] = farIsRoot ? kStop : farIndex;
        }
        return go_to(nodes, triangles, w, nearIndex);
    }
    if (farIsRoot) return false;
    if (farEntered) return go_to(nodes, triangles, w, farIndex);
    return pop(nodes, triangles, w);
}

inline RayHit empty_hit() {
    RayHit hit{};
    hit.distance = -1.0f;
    return hit;
}

// Walks in flight at once per worker: a walk mostly waits for its next node, so the steps of
// several rays are interleaved. Each ray's walk is unchanged and writes only its own hits.
constexpr int kWalksInFlight = 16;

struct NearestWalk {
    Walk walk;
    int32_t ray;
    float best;
};

// ---- Packets of coherent rays -------------------------------------------------------------
//
// The walk's order at a node depends on the ray only through the sign of its direction along
// the split axis, and the slab test's choice of entry plane only through the sign of 1/D. Rays
// that agree in all six visit the nodes in one global depth-first order, each ray the part of
// it whose boxes it enters. So kLanes such rays can walk as one packet: it descends into a
// child when any of its rays enters it, each ray testing only the leaves it entered itself,
// in the same order as its own walk. Only the slab tests are shared, on one lane per ray.
//
// A packet that meets anything the stacked walk treats specially (a child that is the root, a
// full stack) gives up, and its rays are walked again one by one from the start: a nearest
// hit's writes are the same prefix again and then the rest, so the bytes at the end are the
// same. Packets pay off only where neighbouring rays take the same paths (rays cast in grid
// order); where they do not, the job switches back to the single walks for a while.

constexpr int kPacket = simd::kLanes;

struct Packet {
    simd::Floats origin[3], inverse[3];
    uint8_t negative[3];  // shared by every ray of the packet
    int entryIsMax[3];    // the same: 1/D is not >= 0 (negative, -0 or NaN)
    uint32_t rays;        // lanes that hold a ray
    Ray ray[kPacket];
    int32_t index[kPacket];
    float best[kPacket];
};

// The order and entry-plane choices a ray's walk makes: six sign bits.
inline uint32_t order_key(const Ray& ray) {
    return uint32_t(ray.negative[0]) | uint32_t(ray.negative[1]) << 1 |
           uint32_t(ray.negative[2]) << 2 | (simd::bits(ray.exitIsMin) & 7) << 3;
}

// The slab test of one box for every ray of the packet, lane by lane the test of `enters`.
inline uint32_t packet_enters(const Packet& p, const HierarchyNode& n) {
    const float* lo = &n.boundsMin.x;
    const float* hi = &n.boundsMax.x;
    simd::Floats enter = simd::splat(-__builtin_inff()), leave = simd::splat(__builtin_inff());
    simd::Ints enterIsNumber{}, exitIsNumber{};
    for (int a = 0; a < 3; ++a) {
        const float entry = p.entryIsMax[a] ? hi[a] : lo[a];
        const float exit = p.entryIsMax[a] ? lo[a] : hi[a];
        const simd::Floats tEnter = (simd::splat(entry) - p.origin[a]) * p.inverse[a];
        const simd::Floats tExit = (simd::splat(exit) - p.origin[a]) * p.inverse[a];
        enterIsNumber |= tEnter == tEnter;
        exitIsNumber |= tExit == tExit;
        enter = tEnter > enter ? tEnter : enter;  // NaN lanes pass over
        leave = tExit < leave ? tExit : leave;
    }
    return simd::bits(enterIsNumber & exitIsNumber & (leave >= enter));
}

struct PacketCost {
    uint32_t steps = 0;  // interior nodes the packet visited
    uint32_t lanes = 0;  // the same, summed over the rays that entered them
};

// After a packet whose rays shared less than this fraction of its steps (or of its first
// kProbeSteps, where it gives up), the next chunks of rays take the single walks:
// kSingleChunks of them, twice as many after each such packet in a row, up to
// kSingleChunks << kMaxBackoff. Eight-ray packets pay off sharing less (a quarter) than
// four-ray ones (three eighths): sorted random-order rays share about that much.
constexpr uint32_t kSharedEighths = kPacket == 8 ? 2 : 3;
constexpr uint32_t kProbeSteps = 32;
constexpr int kSingleChunks = 16;
constexpr int kMaxBackoff = 4;

inline bool shared(const PacketCost& cost, uint32_t rays) {
    return cost.lanes * 8 >= cost.steps * uint32_t(__builtin_popcount(rays)) * kSharedEighths;
}

// The packet's walk; on_hit(lane, hit) for each hit. False when it gave up.
template <class OnHit>
inline bool packet_walk(const HierarchyNode* nodes, const HierarchyTriangle* triangles,
                        int32_t rootIndex, const Packet& p, PacketCost& cost, OnHit&& on_hit) {
    struct Waiting {
        int32_t node;
        uint32_t rays;
    };
    Waiting stack[kStackDepth];
    int depth = 0;
    int32_t c = 0;
    uint32_t m = p.rays;
    for (;;) {
        const HierarchyNode& node = nodes[c];
        if (node.isLeaf == 1) {  // the root is not (checked before)
            const HierarchyTriangle& tri = triangles[node.triangle];
            for (uint32_t b = m; b != 0; b &= b - 1) {
                const int k = __builtin_ctz(b);
                RayHit hit;
                if (front_face_hit(p.ray[k], tri, hit)) on_hit(k, hit);
            }
        } else {
            ++cost.steps;
            cost.lanes += uint32_t(__builtin_popcount(m));
            // Rays that parted early are walked faster one by one: give up on them soon.
            if (cost.steps == kProbeSteps && !shared(cost, p.rays)) return false;
            const bool flip = p.negative[node.splitAxis];
            const int32_t nearIndex = flip ? node.child1 : node.child0;
            const int32_t farIndex = flip ? node.child0 : node.child1;
            const HierarchyNode& nearNode = nodes[nearIndex];
            const HierarchyNode& farNode = nodes[farIndex];
            if (nearNode.index == rootIndex || farNode.index == rootIndex) return false;
            const uint32_t nearRays = m & packet_enters(p, nearNode);
            const uint32_t farRays = m & packet_enters(p, farNode);
            if (nearRays != 0) {
                if (farRays != 0) {
                    if (depth == kStackDepth) return false;
                    stack[depth++] = {farIndex, farRays};
                    simd::prefetch(&farNode);
                }
                c = nearIndex;
                m = nearRays;
                continue;
            }
            if (farRays != 0) {
                c = farIndex;
                m = farRays;
                continue;
            }
        }
        if (depth == 0) return true;
        --depth;
        c = stack[depth].node;
        m = stack[depth].rays;
    }
}

// How far ahead of the rays set up the loads of their records and hits start.
constexpr int32_t kRaysAhead = 32;

// Rays waiting for a single walk, in the order they came.
constexpr int kQueue = 128;
constexpr int kQueueFill = kQueue - 2 * kPacket;  // room for a chunk and a failed packet

// ---- The order the rays are walked in ----------------------------------------------------------
//
// hits[i] and lastHits[i] depend only on ray i and the hierarchy (a packet's ray meets its own
// leaves in its own order, and a packet that gives up is walked again from the start), so the
// rays may be walked in any order without changing a byte. Each worker gathers the rays of the
// ranges it is handed, up to kGather of them, sorts them by a key (the six sign bits of the
// walk's order choices, then the Morton code of the origin within the gathered rays' bounds),
// and walks them in that order: rays cast in random order then come as neighbours, which share
// packets and find the nodes their neighbours just read still in the cache. Whatever a worker
// gathers it walks before the job returns, and which worker walks a ray, or when, changes none
// of its bytes, so every schedule gives the same. The first gather is a short probe that tells
// rays already cast as neighbours (walked as they come from then on) and how many steps a ray
// costs (later gathers hold about the same amount of walking). When the scratch block cannot
// be had, each range is walked in the order it comes.

constexpr int32_t kGather = 1 << 18;
constexpr int32_t kProbe = 1 << 12;   // the first gather's rays
constexpr uint64_t kGatherSteps = uint64_t(kGather) * 24;  // a ray over a height field: ~21
constexpr int32_t kScratchLabel = 4;  // an ordinary host allocator; freed before the job returns
constexpr int kMortonBits = 26;       // below the six sign bits of a 32-bit key

// The low 13 bits of v on the even bits.
inline uint32_t spread2(uint32_t v) {
    v &= 0x1FFFu;
    v = (v | v << 8) & 0x00FF00FFu;
    v = (v | v << 4) & 0x0F0F0F0Fu;
    v = (v | v << 2) & 0x33333333u;
    return (v | v << 1) & 0x55555555u;
}
// The low 8 bits of v on every third bit.
inline uint32_t spread3(uint32_t v) {
    v &= 0xFFu;
    v = (v | v << 8) & 0x0000F00Fu;
    v = (v | v << 4) & 0x000C30C3u;
    return (v | v << 2) & 0x00249249u;
}

// The Morton code of origins quantised within the gathered rays' bounds. Only axes along
// which the finite origins spread take bits (13 each for two, 8 each for three, all 26 for
// one), so rays that all start on one plane, as a grid of rays does, are ordered finely in
// it. NaN and infinite coordinates clamp to an edge: the key only orders the walks.
struct MortonFrame {
    float lo[3];
    float scale[3];
    int axis[3];
    int axes = 0;
    int bits = 0;

    MortonFrame(const float (&min)[3], const float (&max)[3]) {
        float extent[3];
        for (int a = 0; a < 3; ++a) {
            extent[a] = max[a] - min[a];  // -inf when no finite value was seen, +inf if huge
            if (extent[a] > 0.0f && extent[a] < __builtin_inff() &&
                float(1u << kMortonBits) / extent[a] < __builtin_inff())
                axis[axes++] = a;
        }
        bits = axes == 3 ? 8 : axes == 2 ? 13 : kMortonBits;
        for (int k = 0; k < axes; ++k) {
            lo[k] = min[axis[k]];
            scale[k] = float(1u << bits) / extent[axis[k]];
        }
    }

    uint32_t code(const Float3& o) const {
        const float* x = &o.x;
        uint32_t q[3] = {0, 0, 0};
        const int32_t top = int32_t((1u << bits) - 1u);
        for (int k = 0; k < axes; ++k) {
            const int32_t v = to_int32((x[axis[k]] - lo[k]) * scale[k]);  // NaN: INT32_MIN
            q[k] = uint32_t(v < 0 ? 0 : v > top ? top : v);
        }
        if (axes == 3) return spread3(q[0]) << 2 | spread3(q[1]) << 1 | spread3(q[2]);
        if (axes == 2) return spread2(q[0]) << 1 | spread2(q[1]);
        return q[0];
    }
};

// order_key of the ray's walk, from its direction alone.
inline uint32_t sign_key(const Float3& d) {
    return uint32_t(d.x < 0.0f) | uint32_t(d.y < 0.0f) << 1 | uint32_t(d.z < 0.0f) << 2 |
           uint32_t(!(1.0f / d.x >= 0.0f)) << 3 | uint32_t(!(1.0f / d.y >= 0.0f)) << 4 |
           uint32_t(!(1.0f / d.z >= 0.0f)) << 5;
}

// Sorts n items by their high 32 bits, stably (radix, a byte a pass, passes skipped where
// every key has the same byte); returns the buffer that holds them sorted, a or b.
inline uint64_t* sort_by_key(uint64_t* a, uint64_t* b, int32_t n) {
    uint32_t counts[4][256] = {};
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t k = uint32_t(a[i] >> 32);
        ++counts[0][k & 0xFF];
        ++counts[1][k >> 8 & 0xFF];
        ++counts[2][k >> 16 & 0xFF];
        ++counts[3][k >> 24];
    }
    for (int d = 0; d < 4; ++d) {
        const int shift = 32 + 8 * d;
        if (counts[d][a[0] >> shift & 0xFF] == uint32_t(n)) continue;
        uint32_t at = 0;
        for (int v = 0; v < 256; ++v) {
            const uint32_t c = counts[d][v];
            counts[d][v] = at;
            at += c;
        }
        for (int32_t i = 0; i < n; ++i) b[counts[d][a[i] >> shift & 0xFF]++] = a[i];
        uint64_t* t = a;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

void NearestRayHitJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<NearestRayHitRecord>(record);
    const RayRecord* rays = job.rays.data;
    RayHit* hits = job.hits.data;
    RayHit* lastHits = job.lastHits.data;
    const HierarchyNode* nodes = job.nodes.data;
    const HierarchyTriangle* triangles = job.triangles.data;
    int singleChunks = 0;  // carried across ranges: a worker's rays are alike
    int backoff = 0;
    uint64_t walkSteps = 0;  // interior steps of the single walks and the packets
    // Walks rays ray_at(0), ..., ray_at(count - 1), in that order.
    const auto walk_rays = [&](auto&& ray_at, int32_t count) {
        int32_t rootIndex = 0;  // read with the first enabled ray: switched-off ones read no node
        int32_t queue[kQueue];
        uint32_t queueHead = 0, queueTail = 0;
        const auto queue_ray = [&](int32_t i) { queue[queueTail++ % kQueue] = i; };
        // The next waiting ray's walk into `slot`; false when none waits.
        const auto take = [&](NearestWalk& slot) {
            if (queueHead == queueTail) return false;
            const int32_t i = queue[queueHead++ % kQueue];
            start(nodes, rays[i], slot.walk);
            slot.ray = i;
            slot.best = kFloatMax;
            return true;
        };
        NearestWalk walks[kWalksInFlight];
        int active = 0;
        // Steps the single walks; with `finish` until all are done, otherwise until the queue
        // runs dry (the walks in flight stay there for the next rays).
        const auto run_walks = [&](bool finish) {
            while (active < kWalksInFlight && take(walks[active])) ++active;
            while (active > 0) {
                for (int k = 0; k < active;) {
                    NearestWalk& w = walks[k];
                    ++walkSteps;
                    const bool more =
                        step(nodes, triangles, rootIndex, w.walk, [&](const RayHit& hit) {
                            lastHits[w.ray] = hit;
                            if (w.best > hit.distance) {
                                hits[w.ray] = hit;
                                w.best = hit.distance;
                            }
                            return true;
                        });
                    if (more || take(w)) {
                        ++k;
                    } else {
                        walks[k] = walks[--active];
                    }
                }
                if (!finish && queueHead == queueTail) return;
            }
        };
        Packet p;
        int32_t next = 0;
        while (next < count) {
            while (next < count && queueTail - queueHead <= uint32_t(kQueueFill)) {
                // The next chunk of kPacket rays: switched-off ones get the empty hit, those
                // that agree with the first in their order key form a packet, the others wait.
                const int32_t chunkEnd = count - next > kPacket ? next + kPacket : count;
                uint32_t key = 0;
                p.rays = 0;
                for (; next < chunkEnd; ++next) {
                    if (count - next > kRaysAhead) {
                        // Gathered rays come from anywhere in the arrays: start their loads,
                        // and those of their hits' lines, well before the walks reach them.
                        const int32_t j = ray_at(next + kRaysAhead);
                        prefetch_bytes(rays + j);
                        prefetch_bytes(hits + j);
                        prefetch_bytes(lastHits + j);
                    }
                    const int32_t i = ray_at(next);
                    const RayRecord& r = rays[i];
                    if (r.enabled == 0) {
                        hits[i] = empty_hit();
                        continue;
                    }
                    if (nodes[0].isLeaf == 1) continue;  // the empty hierarchy
                    rootIndex = nodes[0].index;
                    if (singleChunks > 0) {
                        queue_ray(i);
                        continue;
                    }
                    const int k = __builtin_popcount(p.rays);
                    p.ray[k] = setup(r);
                    const uint32_t own = order_key(p.ray[k]);
                    if (k == 0) key = own;
                    if (own != key) {
                        queue_ray(i);
                        continue;
                    }
                    p.index[k] = i;
                    p.best[k] = kFloatMax;
                    p.rays |= 1u << k;
                }
                if (singleChunks > 0) {
                    --singleChunks;
                    continue;
                }
                const int count = __builtin_popcount(p.rays);
                if (count < 2) {
                    if (count == 1) queue_ray(p.index[0]);
                    continue;
                }
                for (int a = 0; a < 3; ++a) {
                    p.negative[a] = p.ray[0].negative[a];
                    p.entryIsMax[a] = p.ray[0].exitIsMin[a] != 0;
                    for (int k = 0; k < kPacket; ++k) {  // empty lanes repeat the first ray
                        const Ray& ray = p.ray[k < count ? k : 0];
                        p.origin[a][k] = ray.origin[a];
                        p.inverse[a][k] = ray.inverse[a];
                    }
                }
                PacketCost cost;
                const bool walked = packet_walk(nodes, triangles, rootIndex, p, cost,
                                                [&](int k, const RayHit& hit) {
                                                    const int32_t i = p.index[k];
                                                    lastHits[i] = hit;
                                                    if (p.best[k] > hit.distance) {
                                                        hits[i] = hit;
                                                        p.best[k] = hit.distance;
                                                    }
                                                });
                walkSteps += cost.steps;
                if (!walked) {
                    for (int k = 0; k < count; ++k) queue_ray(p.index[k]);
                }
                if (!walked || !shared(cost, p.rays)) {
                    singleChunks = kSingleChunks << backoff;
                    backoff += backoff < kMaxBackoff;
                } else {
                    backoff = 0;
                }
            }
            run_walks(false);
        }
        run_walks(true);
    };

    // The rays gathered so far, each as its key << 32 | its index, and room to sort them.
    uint64_t* gathered = nullptr;
    const int32_t capacity =
        job.rays.length > 0 && job.rays.length < kGather ? job.rays.length : kGather;
    int32_t gather = capacity < kProbe ? capacity : kProbe;  // rays in the next gather
    int32_t held = 0;
    bool probed = false;
    int32_t lastEnd = 0;
    bool asRanges = false;
    bool asked = false;
    float lo[3], hi[3];
    const auto reset_bounds = [&] {
        for (int a = 0; a < 3; ++a) lo[a] = __builtin_inff(), hi[a] = -__builtin_inff();
    };
    reset_bounds();
    const auto walk_gathered = [&] {
        const MortonFrame frame(lo, hi);
        // Rays that already come as neighbours (cast in grid order) are walked as they come:
        // most consecutive pairs then share their key's cell of about 64 gathered rays.
        const int cellBits = kMortonBits + 6 - (31 - __builtin_clz(uint32_t(held)));
        const uint32_t cell = cellBits <= 0 ? 0u : ~0u << (cellBits < 31 ? cellBits : 31);
        int32_t neighbours = 0;
        uint32_t before = 0;
        for (int32_t k = 0; k < held; ++k) {
            const RayRecord& r = rays[uint32_t(gathered[k])];
            const uint32_t key = sign_key(r.direction) << kMortonBits | frame.code(r.origin);
            neighbours += ((key ^ before) & cell) == 0;
            before = key;
            gathered[k] |= uint64_t(key) << 32;
        }
        const bool coherent = neighbours >= held / 4 * 3;
        const uint64_t* sorted =
            coherent ? gathered : sort_by_key(gathered, gathered + capacity, held);
        // The first gather is a short probe: a worker's rays are alike, so rays that came as
        // neighbours are walked range by range from then on, the others gathered and sorted.
        if (coherent) asRanges = true;
        walk_rays([&](int32_t k) { return int32_t(uint32_t(sorted[k])); }, held);
        if (!probed) {
            // Later gathers hold about kGatherSteps of walking: rays that cost hundreds of
            // steps each (lines that cross a soup) are gathered fewer at a time, so that a
            // worker that runs late holds back less.
            probed = true;
            const uint64_t fit = kGatherSteps / (walkSteps / uint64_t(held) + 1);
            gather = fit < uint64_t(gather) ? gather
                     : fit < uint64_t(capacity) ? int32_t(fit) : capacity;
        }
        held = 0;
        reset_bounds();
    };
    // A range that does not continue the one before means the worker is taking (or losing)
    // rays to another: the end of the job is near, and rays held back would hold up the
    // workers that wait for it. From then on each range is walked as it comes.
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        if (asked && begin != lastEnd) asRanges = true;
        lastEnd = end;
        if (asRanges && held > 0) walk_gathered();
        if (!asked) {
            asked = true;
            gathered = static_cast<uint64_t*>(rt::engine_calls.malloc(
                int64_t(capacity) * 2 * int64_t(sizeof(uint64_t)), 64, kScratchLabel));
        }
        if (gathered == nullptr || asRanges) {
            walk_rays([&](int32_t k) { return begin + k; }, end - begin);
            return;
        }
        for (int32_t i = begin; i < end; ++i) {
            const RayRecord& r = rays[i];
            if (r.enabled == 0) {
                hits[i] = empty_hit();
                continue;
            }
            const float* o = &r.origin.x;
            for (int a = 0; a < 3; ++a) {
                if (!(o[a] - o[a] == 0.0f)) continue;  // NaN or infinite
                lo[a] = o[a] < lo[a] ? o[a] : lo[a];
                hi[a] = o[a] > hi[a] ? o[a] : hi[a];
            }
            gathered[held++] = uint32_t(i);
            if (held == gather) walk_gathered();
        }
    });
    if (held > 0) walk_gathered();
    if (gathered != nullptr) rt::engine_calls.free(gathered, kScratchLabel);
}

namespace {

// AllRayHitsJob's walks in flight, in ray order. Only the oldest (the head) appends to the list
// and writes lastHits; the others hold their hits until their ray's turn and pause when they
// hold kHeldHits, so the list, lastHits and the point where a failed growth stops are those of
// casting the rays one after another.
constexpr int kHeldHits = 16;

struct OrderedWalk {
    Walk walk;
    int32_t ray;
    int32_t held;
    bool done;
    RayHit hits[kHeldHits];
};

}  // namespace

void AllRayHitsJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<AllRayHitsRecord>(record);
    const RayRecord* rays = job.rays.data;
    RayHit* lastHits = job.lastHits.data;
    const HierarchyNode* nodes = job.nodes.data;
    const HierarchyTriangle* triangles = job.triangles.data;
    ListAppender<RayHit> hits(*job.hits.list);
    const int32_t count = job.rays.length;
    int32_t rootIndex = 0;  // read with the first enabled ray: switched-off ones read no node

    bool grown = true;
    const auto publish = [&](int32_t ray, const RayHit& hit) {
        lastHits[ray] = hit;
        grown = hits.append(hit);
        return grown;
    };
    OrderedWalk ring[kWalksInFlight];
    int head = 0, active = 0;
    int32_t next = 0;
    const auto refill = [&] {
        while (active < kWalksInFlight && next < count) {
            const int32_t i = next++;
            OrderedWalk& w = ring[(head + active) % kWalksInFlight];
            if (rays[i].enabled == 0 || !start(nodes, rays[i], w.walk)) continue;
            rootIndex = nodes[0].index;
            w.ray = i;
            w.held = 0;
            w.done = false;
            ++active;
        }
    };
    refill();
    while (active > 0 && grown) {
        for (int k = 0; k < active && grown; ++k) {
            OrderedWalk& w = ring[(head + k) % kWalksInFlight];
            if (w.done || (k != 0 && w.held == kHeldHits)) continue;
            const bool isHead = k == 0;
            const bool more = step(nodes, triangles, rootIndex, w.walk, [&](const RayHit& hit) {
                if (isHead) return publish(w.ray, hit);
                w.hits[w.held++] = hit;
                return true;
            });
            if (!more) w.done = true;
        }
        // Retire finished walks from the head; the next one publishes what it holds.
        while (grown && active > 0 && ring[head].done) {
            head = (head + 1) % kWalksInFlight;
            --active;
            if (active > 0) {
                OrderedWalk& w = ring[head];
                for (int32_t h = 0; h < w.held && publish(w.ray, w.hits[h]); ++h) {}
                w.held = 0;
            }
        }
        refill();
    }
    hits.commit();
}

}  // namespace scatter::SCATTER_NS
