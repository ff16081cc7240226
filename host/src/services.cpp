// Noise and rotation services. Rotations are worked out in double and rounded once, so the
// results do not depend on how a compiler orders float operations.
#include "scatter_host/services.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "service_calls.h"

namespace scatter::host::services {

namespace {

// ---- Perlin noise ---------------------------------------------------------------------

// A fixed shuffle of 0..255, repeated so that p[p[x] + y + 1] needs no wrap. Generated from
// a constant seed at compile time: the pattern is ours and never changes between builds.
constexpr std::array<uint8_t, 512> make_permutation() {
    std::array<uint8_t, 256> p{};
    for (int i = 0; i < 256; ++i) p[size_t(i)] = uint8_t(i);
    uint64_t s = 0x5CA77E12F00D5EEDull;
    for (int i = 255; i > 0; --i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const int j = int((s >> 33) % uint64_t(i + 1));
        const uint8_t t = p[size_t(i)];
        p[size_t(i)] = p[size_t(j)];
        p[size_t(j)] = t;
    }
    std::array<uint8_t, 512> doubled{};
    for (int i = 0; i < 512; ++i) doubled[size_t(i)] = p[size_t(i & 255)];
    return doubled;
}
constexpr std::array<uint8_t, 512> kPermutation = make_permutation();

inline float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
inline float lerp(float t, float a, float b) { return a + t * (b - a); }

// Dot product of one of eight lattice gradients with the offset (x, y): x + y, -x + y,
// x - y, -x - y, x, -x, y, -y for hash 0 to 7, written as selects so that the compiler needs
// no jump table (x - y is x + (-y) in IEEE arithmetic, bit for bit).
inline float gradient(uint8_t hash, float x, float y) {
    if ((hash & 4) != 0) {
        const float v = (hash & 2) != 0 ? y : x;
        return (hash & 1) != 0 ? -v : v;
    }
    return ((hash & 1) != 0 ? -x : x) + ((hash & 2) != 0 ? -y : y);
}

// The lattice cell of an integral float, mod 256. Within the int32 range the conversion is
// exact and the low byte is the residue (two's complement); beyond it fmod, which is exact
// too, so huge coordinates need no integer conversion that could overflow.
inline int cell(float integral) {
    if (std::fabs(integral) < 2147483648.0f) return int(int32_t(integral) & 255);
    float m = std::fmod(integral, 256.0f);
    if (m < 0.0f) m += 256.0f;
    return int(m);
}

// ---- Rotations ------------------------------------------------------------------------

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

struct D3 {
    double x, y, z;
};
D3 cross(const D3& a, const D3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 scaled(const D3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }

// An angle from atan2/asin (in [-π, π]) as a float in [0, 2π).
float wrapped(double a) {
    if (a < 0.0) a += kTwoPi;
    const float f = float(a);
    return f >= float(kTwoPi) ? 0.0f : f;
}

// The quaternion of the rotation whose matrix has the columns c0, c1, c2.
Quaternion from_columns(const D3& c0, const D3& c1, const D3& c2) {
    const double a0[3] = {c0.x, c0.y, c0.z}, a1[3] = {c1.x, c1.y, c1.z}, a2[3] = {c2.x, c2.y, c2.z};
    const QuaternionD q = quaternion_of_columns(a0, a1, a2);
    return {float(q.x), float(q.y), float(q.z), float(q.w)};
}

}  // namespace

QuaternionD quaternion_of_columns(const double c0[3], const double c1[3], const double c2[3]) {
    const double m00 = c0[0], m10 = c0[1], m20 = c0[2];
    const double m01 = c1[0], m11 = c1[1], m21 = c1[2];
    const double m02 = c2[0], m12 = c2[1], m22 = c2[2];
    const double trace = m00 + m11 + m22;
    double x, y, z, w;
    // Divide by the largest of the four components, for accuracy.
    if (trace > 0.0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        w = 0.25 * s;
        x = (m21 - m12) / s;
        y = (m02 - m20) / s;
        z = (m10 - m01) / s;
    } else if (m00 > m11 && m00 > m22) {
        const double s = 2.0 * std::sqrt(1.0 + m00 - m11 - m22);
        w = (m21 - m12) / s;
        x = 0.25 * s;
        y = (m01 + m10) / s;
        z = (m02 + m20) / s;
    } else if (m11 > m22) {
        const double s = 2.0 * std::sqrt(1.0 + m11 - m00 - m22);
        w = (m02 - m20) / s;
        x = (m01 + m10) / s;
        y = 0.25 * s;
        z = (m12 + m21) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + m22 - m00 - m11);
        w = (m10 - m01) / s;
        x = (m02 + m20) / s;
        y = (m12 + m21) / s;
        z = 0.25 * s;
    }
    return {x, y, z, w};
}

float perlin_noise(float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::numeric_limits<float>::quiet_NaN();
    const float xf = std::floor(x);
    const float yf = std::floor(y);
    const int X = cell(xf);
    const int Y = cell(yf);
    x -= xf;
    y -= yf;
    const float u = fade(x);
    const float v = fade(y);
    const auto& p = kPermutation;
    const int A = p[size_t(X)] + Y;
    const int B = p[size_t(X + 1)] + Y;
    const float n =
        lerp(v, lerp(u, gradient(p[size_t(A)], x, y), gradient(p[size_t(B)], x - 1.0f, y)),
             lerp(u, gradient(p[size_t(A + 1)], x, y - 1.0f),
                  gradient(p[size_t(B + 1)], x - 1.0f, y - 1.0f)));
    const float r = (n + 1.0f) * 0.5f;
    return r < 0.0f ? 0.0f : (r > 1.0f ? 1.0f : r);
}

Matrix4x4 trs(const Float3& t, const Quaternion& q, const Float3& s) {
    Matrix4x4 m;
    detail::trs_into(t, q, s, m);
    return m;
}

// The sine and cosine of half an angle. A zero angle (placed candidates get three; a yaw two)
// skips libm: its sine is the zero itself, sign and all, and its cosine 1, as libm gives.
inline void half_turn(float angle, double& sine, double& cosine) {
    const double half = 0.5 * double(angle);
    if (angle == 0.0f) {
        sine = half;
        cosine = 1.0;
    } else {
        sine = std::sin(half);
        cosine = std::cos(half);
    }
}

Quaternion from_euler_rad(const Float3& e) {
    double sx, cx, sy, cy, sz, cz;
    half_turn(e.x, sx, cx);
    half_turn(e.y, sy, cy);
    half_turn(e.z, sz, cz);
    // q = qy · qx · qz: z is applied first, y last.
    return {float(sx * cy * cz + sy * sz * cx), float(sy * cx * cz - sx * sz * cy),
            float(sz * cx * cy - sx * sy * cz), float(cx * cy * cz + sy * sz * sx)};
}

Float3 to_euler_rad(const Quaternion& q) {
    double x = q.x, y = q.y, z = q.z, w = q.w;
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(n > 0.0)) return {0.0f, 0.0f, 0.0f};
    x /= n;
    y /= n;
    z /= n;
    w /= n;
    // R = Ry·Rx·Rz; its entry (1,2) is −sin(angle x).
    double sinX = 2.0 * (w * x - y * z);
    sinX = sinX > 1.0 ? 1.0 : (sinX < -1.0 ? -1.0 : sinX);
    double ax, ay, az;
    if (std::fabs(sinX) < 0.9999999) {
        ax = std::asin(sinX);
        ay = std::atan2(2.0 * (x * z + y * w), 1.0 - 2.0 * (x * x + y * y));
        az = std::atan2(2.0 * (x * y + z * w), 1.0 - 2.0 * (x * x + z * z));
    } else {
        // Gimbal lock: the y and z turns share one axis; put all of it in y.
        ax = std::copysign(kPi / 2.0, sinX);
        ay = std::atan2(-2.0 * (x * z - y * w), 1.0 - 2.0 * (y * y + z * z));
        az = 0.0;
    }
    return {wrapped(ax), wrapped(ay), wrapped(az)};
}

Quaternion look_rotation(const Float3& forward, const Float3& up) {
    D3 f{forward.x, forward.y, forward.z};
    const double fl = std::sqrt(dot(f, f));
    if (!(fl > 1e-20) || !std::isfinite(fl)) return {0.0f, 0.0f, 0.0f, 1.0f};
    f = scaled(f, 1.0 / fl);
    const D3 u0{up.x, up.y, up.z};
    D3 r = cross(u0, f);
    double rl = std::sqrt(dot(r, r));
    // Up parallel to forward, or zero: any perpendicular up will do, as long as it is always
    // the same one. World y, or world x when forward is (nearly) vertical.
    if (!(rl > 1e-9 * std::sqrt(dot(u0, u0))) || !std::isfinite(rl)) {
        const D3 fallback = std::fabs(f.y) < 0.999 ? D3{0.0, 1.0, 0.0} : D3{1.0, 0.0, 0.0};
        r = cross(fallback, f);
        rl = std::sqrt(dot(r, r));
    }
    r = scaled(r, 1.0 / rl);
    const D3 u = cross(f, r);
    return from_columns(r, u, f);
}

}  // namespace scatter::host::services
