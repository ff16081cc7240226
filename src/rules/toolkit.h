// The rule toolkit: what every spawn rule and terrain stamp shares. The skip of rejected
// candidates, the max-combine, the two sampled-curve lookups, and the ground-plane geometry
// (half-open rectangle, ground distance, segment nearest point, edge distance, polygon
// crossing test). Ground pairs are (x, z): a Float2's second component holds z.
//
// Every comparison is written in the sense the rules use it; a comparison with NaN is false.
// The functions are small and branch-free where a rule calls them per candidate, so the loops
// that call them vectorise.
#pragma once

#include <cstdint>

#include "runtime/build.h"
#include "runtime/math.h"
#include "scatter/candidates.h"
#include "scatter/rules.h"

namespace scatter::SCATTER_NS {

// ---- The candidate loop -------------------------------------------------------------------

// c ? a : b, chosen on the bits. Both sides are computed for every candidate; a plain
// conditional lets the compiler move the arithmetic of one side under a branch, which it
// then cannot turn back into a vector select (the arithmetic might trap), so the loop stays
// scalar. The rules use this to keep their per-candidate loops vectorisable.
inline float pick(bool c, float a, float b) {
    const uint32_t mask = 0u - static_cast<uint32_t>(c);
    return __builtin_bit_cast(float, (__builtin_bit_cast(uint32_t, a) & mask) |
                                         (__builtin_bit_cast(uint32_t, b) & ~mask));
}

// A candidate is rejected exactly when its byte is 1; 0, 2, 255 ... are alive.
inline bool is_alive(uint8_t rejected) { return rejected != 1; }

// The rejected byte after a rule's test: 1 when the test hit, else unchanged. A rejected
// candidate stays 1 either way, so writing the result back is the same as skipping it.
inline uint8_t reject_if(uint8_t rejected, bool hit) { return hit ? uint8_t{1} : rejected; }

// Commutative arithmetic whose result is stored, with a NaN outcome that does not depend on
// the compiler. With a NaN in one operand the result is that NaN, quieted; with NaN in both,
// the processor returns its first operand's. The compiler is free to swap the operands of a
// commutative operation, and does so differently in the two builds and in vector and scalar
// code, so these issue the instruction themselves with `a` as its first operand: a * b and
// a + b give quiet(a) whenever a is NaN, in both builds and on every path. The instruction is
// opaque to the vectoriser, so the rules use these only on paths that are scalar anyway or
// only where two NaN operands can meet.
inline float mul(float a, float b) {
#if defined(__AVX__)
    float r;
    __asm__("vmulss %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
#else
    __asm__("mulss %1, %0" : "+x"(a) : "x"(b));
    return a;
#endif
}
inline float add(float a, float b) {
#if defined(__AVX__)
    float r;
    __asm__("vaddss %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
#else
    __asm__("addss %1, %0" : "+x"(a) : "x"(b));
    return a;
#endif
}

// The max-combine of a new value into a stored one: the new value when the stored one is NaN
// or the new one is greater, else the stored one. A NaN new value never replaces a number;
// +0 does not replace -0 (nor -0 +0), since neither is greater.
inline float max_combine(float stored, float value) { return max(value, stored); }

// ---- Sampled curves -----------------------------------------------------------------------

// The nearest sample index of t on a curve of n >= 1 samples: k = roundEven(t * n) truncated
// to int32, where NaN and values outside int32 give INT32_MIN; then k < 0 gives 0 and k >= n
// gives n - 1. So a NaN or an enormous t * n selects sample 0, not the last one.
//
// Written without branches or the scalar conversion instruction, so that a loop over
// candidates vectorises: roundEven as its two float additions (from 2^23 on every float is
// already an integer and stays as it is; the sign of a zero does not matter to the index),
// and every value the conversion would turn into INT32_MIN (NaN, negative, 2^31 and above)
// taken as 0 before an ordinary, well-defined conversion.
inline int32_t curve_index(int32_t n, float t) {
    const float x = t * static_cast<float>(n);
    const float rounded = pick(x < 0.0f, (x - kTwo23) + kTwo23, (kTwo23 + x) - kTwo23);
    const float r = pick(abs(x) < kTwo23, rounded, x);
    const float inRange = pick((r >= 0.0f) & (r < 2147483648.0f), r, 0.0f);
    const int32_t k = static_cast<int32_t>(inRange);
    return k >= n ? n - 1 : k;
}

// The nearest sample at t; an empty curve reads as 0. A negative length (which no host array
// has) is taken as empty rather than read outside the samples.
inline float curve_nearest(const float* samples, int32_t n, float t) {
    if (n <= 0) return 0.0f;
    return samples[curve_index(n, t)];
}
inline float curve_nearest(const SampledCurve& curve, float t) {
    return curve_nearest(curve.data, curve.length, t);
}

// The interpolated value at t. The base sample comes from rounding n * t; the blend fraction
// from (n - 1) * clamp(t, 0, 1), a NaN t clamping to 1. The two roundings differ on purpose:
// with n = 4 and t = 0.5 the result is the midpoint of samples 2 and 3.
inline float curve_interpolated(const float* samples, int32_t n, float t) {
    if (n <= 0) return 0.0f;
    const int32_t k = curve_index(n, t);
    if (k == n - 1) return samples[n - 1];
    const float c = clamp(t, 0.0f, 1.0f);
    const float p = static_cast<float>(n - 1) * c;
    return samples[k] + (samples[k + 1] - samples[k]) * (p - floor(p));
}
inline float curve_interpolated(const SampledCurve& curve, float t) {
    return curve_interpolated(curve.data, curve.length, t);
}

// ---- Ground geometry ----------------------------------------------------------------------

// minX <= x < minX + width and minZ <= z < minZ + depth; a NaN coordinate is outside.
inline bool in_ground_rect(const GroundRect& r, float x, float z) {
    return (r.minX <= x) & (x < r.minX + r.width) & (r.minZ <= z) & (z < r.minZ + r.depth);
}

// sqrt((a.x - b.x)^2 + (a.z - b.z)^2); y takes no part.
inline float ground_distance(float ax, float az, float bx, float bz) {
    const float dx = ax - bx;
    const float dz = az - bz;
    return sqrt(dx * dx + dz * dz);
}
inline float ground_distance(Float2 a, Float2 b) { return ground_distance(a.x, a.y, b.x, b.y); }

// The point of segment s nearest to ground point p, from p's projection t along the
// direction: inside the open interval (-halfLength, halfLength) the projected point, beyond
// +halfLength (t = halfLength included) `end`, otherwise (t NaN included) `start`.
inline Float2 segment_nearest_point(Float2 p, const EdgeSegment& s) {
    const float t = (p.x - s.center.x) * s.direction.x + (p.y - s.center.y) * s.direction.y;
    const bool afterStart = t > -s.halfLength;
    const bool beforeEnd = s.halfLength > t;
    const float onX = s.center.x + s.direction.x * t;
    const float onZ = s.center.y + s.direction.y * t;
    const float endX = pick(afterStart, s.end.x, s.start.x);
    const float endZ = pick(afterStart, s.end.y, s.start.y);
    return {pick(afterStart & beforeEnd, onX, endX), pick(afterStart & beforeEnd, onZ, endZ)};
}

// The edge distance of p over `count` segments in array order: starts at the largest finite
// float and takes each new distance that is smaller, or any new distance while the running
// one is NaN. Segments whose `excluded` is nonzero take no part. No usable segment: 3.4028235e38.
inline float edge_distance(Float2 p, const EdgeSegment* segments, int32_t count) {
    float d = kFloatMax;
    for (int32_t k = 0; k < count; ++k) {
        const EdgeSegment& s = segments[k];
        if (s.excluded != 0) continue;
        d = min(ground_distance(p, segment_nearest_point(p, s)), d);
    }
    return d;
}

// The same over every segment: `excluded` is not tested, and only the first 36 bytes of each
// entry are read.
inline float edge_distance_all(Float2 p, const EdgeSegment* segments, int32_t count) {
    float d = kFloatMax;
    for (int32_t k = 0; k < count; ++k)
        d = min(ground_distance(p, segment_nearest_point(p, segments[k])), d);
    return d;
}

// One polygon edge from vertex `prev` to vertex `cur`, prepared for the crossing test: lo is
// the end with the smaller x (cur when the x are equal), hi the other one.
struct CrossingEdge {
    float curX, prevX;  // the counting test compares the point with both ends' x
    float loX, loZ;
    float spanX, spanZ;  // hi - lo
};

inline CrossingEdge crossing_edge(Float2 prev, Float2 cur) {
    const bool rising = cur.x > prev.x;
    const Float2 lo = rising ? prev : cur;
    const Float2 hi = rising ? cur : prev;
    return {cur.x, prev.x, lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
}

// Whether the edge flips the even-odd state of point (px, pz): it counts only when
// (px <= cur.x) differs from (px <= prev.x), so an edge whose ends have equal x never
// counts; it flips when (px - lo.x) * (hi.z - lo.z) > (hi.x - lo.x) * (pz - lo.z).
inline bool crossing_flips(const CrossingEdge& e, float px, float pz) {
    const bool counts = (px <= e.curX) != (px <= e.prevX);
    return counts & ((px - e.loX) * e.spanZ > e.spanX * (pz - e.loZ));
}

// The crossing test (even-odd rule) of (px, pz) against `count` vertices. Fewer than three
// vertices contain nothing.
inline bool polygon_contains(const Float2* vertices, uint32_t count, float px, float pz) {
    if (count < 3) return false;
    bool inside = false;
    Float2 prev = vertices[count - 1];
    for (uint32_t k = 0; k < count; ++k) {
        const Float2 cur = vertices[k];
        inside = inside != crossing_flips(crossing_edge(prev, cur), px, pz);
        prev = cur;
    }
    return inside;
}

// The vertex count of a polygon view: its length, with a negative length (which no host
// array has) taken as no vertices rather than as a count of four billion.
inline uint32_t polygon_vertex_count(const GroundPolygon& polygon) {
    return polygon.length < 0 ? 0u : static_cast<uint32_t>(polygon.length);
}

#if defined(__AVX2__)
// ---- Eight candidates at once (wide build) --------------------------------------------------
//
// Where the compiler's vectorisation of a list of Float3 costs more in shuffles than the rule
// itself, a rule processes eight candidates with these. The eight Float3 are taken as two
// groups of four, one per 128-bit lane (floats 0..11 and 12..23), so that every shuffle stays
// inside a lane. In lane terms, with candidates c0..c3 of a group:
//   part0 = c0.x c0.y c0.z c1.x,  part1 = c1.y c1.z c2.x c2.y,  part2 = c2.z c3.x c3.y c3.z.
struct Float3x8 {
    __m256 part0, part1, part2;
};

inline Float3x8 load_float3x8(const Float3* p) {
    const float* f = &p->x;
    auto lanes = [f](int lo, int hi) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(f + lo)),
                                    _mm_loadu_ps(f + hi), 1);
    };
    return {lanes(0, 12), lanes(4, 16), lanes(8, 20)};
}

inline void store_float3x8(Float3* p, const Float3x8& v) {
    float* f = &p->x;
    _mm_storeu_ps(f + 0, _mm256_castps256_ps128(v.part0));
    _mm_storeu_ps(f + 12, _mm256_extractf128_ps(v.part0, 1));
    _mm_storeu_ps(f + 4, _mm256_castps256_ps128(v.part1));
    _mm_storeu_ps(f + 16, _mm256_extractf128_ps(v.part1, 1));
    _mm_storeu_ps(f + 8, _mm256_castps256_ps128(v.part2));
    _mm_storeu_ps(f + 20, _mm256_extractf128_ps(v.part2, 1));
}

// x of the eight candidates, in candidate order.
inline __m256 x_of(const Float3x8& v) {
    const __m256 u = _mm256_shuffle_ps(v.part1, v.part2, _MM_SHUFFLE(0, 1, 0, 2));  // c2.x . c3.x .
    return _mm256_shuffle_ps(v.part0, u, _MM_SHUFFLE(2, 0, 3, 0));
}
// z of the eight candidates, in candidate order.
inline __m256 z_of(const Float3x8& v) {
    const __m256 w = _mm256_shuffle_ps(v.part0, v.part1, _MM_SHUFFLE(0, 1, 0, 2));  // c0.z . c1.z .
    return _mm256_shuffle_ps(w, v.part2, _MM_SHUFFLE(3, 0, 2, 0));
}

// A per-candidate lane value spread over the three components of each candidate, laid out
// as the parts of a Float3x8.
inline Float3x8 spread3(__m256 v) {
    return {_mm256_permute_ps(v, _MM_SHUFFLE(1, 0, 0, 0)),
            _mm256_permute_ps(v, _MM_SHUFFLE(2, 2, 1, 1)),
            _mm256_permute_ps(v, _MM_SHUFFLE(3, 3, 3, 2))};
}

// mul and add of eight lanes, with the same first-operand NaN outcome.
inline __m256 mul8(__m256 a, __m256 b) {
    __m256 r;
    __asm__("vmulps %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}
inline __m256 add8(__m256 a, __m256 b) {
    __m256 r;
    __asm__("vaddps %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}

// All bits set in the lane of each alive candidate (rejected byte not 1), from eight bytes.
inline __m256 alive_mask8(const uint8_t* rejected) {
    const __m256i bytes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rejected)));
    const __m256i isRejected = _mm256_cmpeq_epi32(bytes, _mm256_set1_epi32(1));
    return _mm256_castsi256_ps(_mm256_xor_si256(isRejected, _mm256_set1_epi32(-1)));
}

// reject_if on eight bytes: 1 where the lane mask is set, the byte as it was elsewhere.
inline void reject_if8(uint8_t* rejected, __m256 hit) {
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(_mm256_castps_si256(hit)),
                                          _mm256_extractf128_si256(_mm256_castps_si256(hit), 1));
    const __m128i mask = _mm_packs_epi16(words, words);  // low 8 bytes: 0xFF or 0
    __m128i* at = reinterpret_cast<__m128i*>(rejected);
    const __m128i old = _mm_loadl_epi64(at);
    _mm_storel_epi64(at, _mm_blendv_epi8(old, _mm_set1_epi8(1), mask));
}
#endif

}  // namespace scatter::SCATTER_NS
