// Coherent noise over the ground plane, computed inline without tables: classic (square
// lattice) and simplex (skewed triangular lattice) 2D gradient noise in the permutation-
// polynomial form. The lattice hash is permute(x) = mod289(x * (34x + 1)); a corner's
// gradient comes from 41 points on a line folded onto a diamond and is normalised by a
// first-order Taylor approximation of the inverse square root. Classic noise is scaled by
// 2.3, simplex noise by 130: both come out roughly in -1 .. 1, and the rules map them onto
// 0 .. 1 with unit_remap.
//
// The steps are written once, as templates over the lane type V: float for one evaluation,
// or simd::Floats for kLanes evaluations side by side. The operations are the SIMD layer's,
// which has both forms of each (+, -, *, /, floor, abs, greater, select, and constant<V> for
// a float constant spread over the lanes), so both run the same operations in the same order
// and give the same bits.
//
// Both operands of an operation can be NaN in here (a NaN x with a differently tagged NaN
// z), and which payload survives is up to the instruction order. That never shows: the
// unit remap turns every NaN into 1, and the reject rules only compare. The value of every
// number is fixed by the order written.
#pragma once

#include <cstdint>

#include "rules/toolkit.h"
#include "runtime/build.h"
#include "runtime/math.h"
#include "runtime/simd.h"

namespace scatter::SCATTER_NS {
namespace noise {

inline constexpr float k289 = 0.0034602077f;    // float nearest to 1/289
inline constexpr float k41 = 0.024390243f;      // float nearest to 1/41
inline constexpr float kSkew = 0.36602542f;     // (sqrt 3 - 1) / 2
inline constexpr float kUnskew = 0.21132487f;   // (3 - sqrt 3) / 6
inline constexpr float kCorner = -0.57735026f;  // -1 + 2 * unskew: the far simplex corner
inline constexpr float kInvSqrtA = 1.7928429f;  // 1 / |g| ~ a - b * (g . g)
inline constexpr float kInvSqrtB = 0.85373473f;
inline constexpr float kClassicScale = 2.3f;
inline constexpr float kSimplexScale = 130.0f;

// The floor is the SIMD layer's branch-free one, on lanes and on one float alike: a noise
// evaluation takes some twenty floors of values whose signs and fractions a branch predictor
// cannot guess.
using simd::abs;
using simd::constant;
using simd::floor;
using simd::greater;
using simd::select;

// ---- The steps ------------------------------------------------------------------------------

// x - floor(x / 289) * 289, the division as a product with the float nearest to 1/289.
template <class V>
inline V mod289(V x) {
    return x - floor(x * constant<V>(k289)) * constant<V>(289.0f);
}

template <class V>
inline V permute(V x) {
    return mod289(x * (constant<V>(34.0f) * x + constant<V>(1.0f)));
}

template <class V>
inline V frac(V x) {
    return x - floor(x);
}

// t^3 (t (6t - 15) + 10): zero slope and curvature at both lattice lines.
template <class V>
inline V fade(V t) {
    return t * t * t * (t * (t * constant<V>(6.0f) - constant<V>(15.0f)) + constant<V>(10.0f));
}

template <class V>
inline V lerp(V a, V b, V s) {
    return a + s * (b - a);
}

// One corner of classic noise: the gradient picked by hash i, normalised, dotted with the
// offset (fx, fy) from that corner.
template <class V>
inline V classic_corner(V i, V fx, V fy) {
    V gx = frac(i * constant<V>(k41)) * constant<V>(2.0f) - constant<V>(1.0f);
    const V gy = abs(gx) - constant<V>(0.5f);
    gx = gx - floor(gx + constant<V>(0.5f));
    const V r = constant<V>(kInvSqrtA) - constant<V>(kInvSqrtB) * (gx * gx + gy * gy);
    return gx * r * fx + gy * r * fy;
}

// Classic noise at (px, py); exactly 0 at every lattice point, period 289 in both axes.
template <class V>
inline V classic_noise(V px, V py) {
    const V floorX = floor(px);
    const V floorY = floor(py);
    // The four lattice corners: (x0, y0) (x1, y0) (x0, y1) (x1, y1), and the offsets from them.
    const V x0 = mod289(floorX);
    const V y0 = mod289(floorY);
    const V x1 = mod289(floorX + constant<V>(1.0f));
    const V y1 = mod289(floorY + constant<V>(1.0f));
    const V fx0 = px - floorX;
    const V fy0 = py - floorY;
    const V fx1 = fx0 - constant<V>(1.0f);
    const V fy1 = fy0 - constant<V>(1.0f);
    const V hx0 = permute(x0);
    const V hx1 = permute(x1);
    const V q00 = classic_corner(permute(hx0 + y0), fx0, fy0);
    const V q10 = classic_corner(permute(hx1 + y0), fx1, fy0);
    const V q01 = classic_corner(permute(hx0 + y1), fx0, fy1);
    const V q11 = classic_corner(permute(hx1 + y1), fx1, fy1);
    const V fadeX = fade(fx0);
    const V fadeY = fade(fy0);
    const V a = lerp(q00, q10, fadeX);
    const V b = lerp(q01, q11, fadeX);
    return constant<V>(kClassicScale) * lerp(a, b, fadeY);
}

// One corner of simplex noise: its radial falloff m (from 0.5 - |offset|^2, raised to the
// fourth power) times the normalised gradient picked by hash p, dotted with the offset.
template <class V>
inline V simplex_corner(V p, V ox, V oy) {
    V m = constant<V>(0.5f) - (ox * ox + oy * oy);
    m = select(greater(m, constant<V>(0.0f)), m, constant<V>(0.0f));  // NaN too becomes 0
    m = m * m;
    m = m * m;
    const V x = frac(p * constant<V>(k41)) * constant<V>(2.0f) - constant<V>(1.0f);
    const V h = abs(x) - constant<V>(0.5f);
    const V a0 = x - floor(x + constant<V>(0.5f));
    m = m * (constant<V>(kInvSqrtA) - constant<V>(kInvSqrtB) * (a0 * a0 + h * h));
    return m * (a0 * ox + h * oy);
}

// Simplex noise at (px, py); 0 at the origin.
template <class V>
inline V simplex_noise(V px, V py) {
    const V s = px * constant<V>(kSkew) + py * constant<V>(kSkew);
    V i0 = floor(px + s);
    V i1 = floor(py + s);
    const V u = i0 * constant<V>(kUnskew) + i1 * constant<V>(kUnskew);
    const V x00 = px - i0 + u;
    const V x01 = py - i1 + u;
    // The middle corner: one step along x when x0 lies below the diagonal, else along y.
    const auto alongX = greater(x00, x01);
    const V stepX = select(alongX, constant<V>(1.0f), constant<V>(0.0f));
    const V stepY = select(alongX, constant<V>(0.0f), constant<V>(1.0f));
    const V x10 = x00 + constant<V>(kUnskew) - stepX;
    const V x11 = x01 + constant<V>(kUnskew) - stepY;
    const V x20 = x00 + constant<V>(kCorner);
    const V x21 = x01 + constant<V>(kCorner);
    i0 = mod289(i0);
    i1 = mod289(i1);
    const V p0 = permute(permute(i1 + constant<V>(0.0f)) + i0 + constant<V>(0.0f));
    const V p1 = permute(permute(i1 + stepY) + i0 + stepX);
    const V p2 = permute(permute(i1 + constant<V>(1.0f)) + i0 + constant<V>(1.0f));
    const V g0 = simplex_corner(p0, x00, x01);
    const V g1 = simplex_corner(p1, x10, x11);
    const V g2 = simplex_corner(p2, x20, x21);
    return constant<V>(kSimplexScale) * (g0 + g1 + g2);
}

// clamp((n + 1) * 0.5, 0, 1): v if v < 1 else 1, then v if v > 0 else 0, so NaN gives 1.
template <class V>
inline V unit_remap(V n) {
    V v = (n + constant<V>(1.0f)) * constant<V>(0.5f);
    v = select(greater(constant<V>(1.0f), v), v, constant<V>(1.0f));
    return select(greater(v, constant<V>(0.0f)), v, constant<V>(0.0f));
}

}  // namespace noise
}  // namespace scatter::SCATTER_NS
