// Quaternion arithmetic of the rotation rules: the Euler quaternion, the product and the
// rotation of a vector, each in exactly the order written below, so both builds give the
// same bits. Quaternions are (x, y, z, w), w the scalar part; none is renormalised.
//
// Every product or sum of two values that may both be NaN goes through mul/add (toolkit.h),
// which issue the instruction with the left operand first: when two NaNs meet, the left
// one's payload comes out, on every path of both builds. Products with a constant are plain.
#pragma once

#include "rules/toolkit.h"
#include "runtime/build.h"
#include "runtime/math.h"
#include "scatter/abi.h"

namespace scatter::SCATTER_NS {

// The rotation about z, then about x, then about y, all about world axes (the host's Euler
// convention), given the sines and cosines of half of each angle.
inline Quaternion euler_quaternion(float sx, float sy, float sz, float cx, float cy, float cz) {
    return {add(mul(mul(sx, cy), cz), mul(mul(sy, sz), cx)),
            mul(mul(sy, cx), cz) - mul(mul(sx, sz), cy),
            mul(mul(sz, cx), cy) - mul(mul(sx, sy), cz),
            add(mul(mul(cx, cy), cz), mul(mul(sy, sz), sx))};
}

// The Euler quaternion of angles in radians: the three half angles' sines and cosines come
// from one call.
inline Quaternion euler_quaternion(Float3 radians) {
    const float half[3] = {radians.x * 0.5f, radians.y * 0.5f, radians.z * 0.5f};
    float s[3], c[3];
    sin_cos3(half, s, c);
    return euler_quaternion(s[0], s[1], s[2], c[0], c[1], c[2]);
}

// a·b: apply b, then a.
inline Quaternion product(const Quaternion& a, const Quaternion& b) {
    return {add(add(mul(a.w, b.x), mul(a.x, b.w)), mul(a.y, b.z)) - mul(a.z, b.y),
            add(add(mul(a.w, b.y), mul(a.y, b.w)), mul(a.z, b.x)) - mul(a.x, b.z),
            add(add(mul(a.w, b.z), mul(a.z, b.w)), mul(a.x, b.y)) - mul(a.y, b.x),
            ((mul(a.w, b.w) - mul(a.x, b.x)) - mul(a.y, b.y)) - mul(a.z, b.z)};
}

inline Float3 cross(const Float3& a, const Float3& b) {
    return {mul(a.y, b.z) - mul(a.z, b.y), mul(a.z, b.x) - mul(a.x, b.z),
            mul(a.x, b.y) - mul(a.y, b.x)};
}

// v rotated by q: with u = (q.x, q.y, q.z) and t = 2·(u × v), v + q.w·t + u × t. For a unit q
// this is the rotation; q is used as it is.
inline Float3 rotate(const Float3& v, const Quaternion& q) {
    const Float3 u{q.x, q.y, q.z};
    const Float3 uv = cross(u, v);
    const Float3 t{2.0f * uv.x, 2.0f * uv.y, 2.0f * uv.z};
    const Float3 ut = cross(u, t);
    return {add(add(v.x, mul(q.w, t.x)), ut.x), add(add(v.y, mul(q.w, t.y)), ut.y),
            add(add(v.z, mul(q.w, t.z)), ut.z)};
}

}  // namespace scatter::SCATTER_NS
