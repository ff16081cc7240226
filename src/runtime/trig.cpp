// sin and cos of float32: reduction modulo pi/2, then double polynomials on [-pi/4, pi/4].
#include "runtime/trig.h"

#include <cstdint>

namespace scatter::SCATTER_NS {

namespace {

using u128 = unsigned __int128;

// Remainder r = |x| - q*pi/2 with |r| <= pi/4 (a hair more), and the quadrant q mod 4.
struct Reduced {
    double r;
    uint32_t quadrant;
};

// Below this every k = nearest(|x| * 2/pi) has at most 20 bits, so k times a 33-bit part of
// pi/2 is exact in double.
constexpr float kMediumLimit = 1048576.0f;  // 2^20

constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kPiOver2 = 0x1.921fb54442d18p+0;
// pi/2 = kPiOver2Part1 + kPiOver2Part2 + kPiOver2Part3 to about 119 bits; the first two
// parts have 33 significant bits each.
constexpr double kPiOver2Part1 = 0x1.921fb544p+0;
constexpr double kPiOver2Part2 = 0x1.0b4611a6p-34;
constexpr double kPiOver2Part3 = 0x1.3198a2e037073p-69;
constexpr double kRoundMagic = 0x1.8p52;  // t + this - this rounds t to an integer (|t| < 2^51)

// 2/pi = 0.b1 b2 b3 ... in binary, most significant bit first, after 8 zero bits that stand
// for b(-7) .. b0 (a window may start before the binary point): b(i) is table bit i + 7.
// 256 bits cover the last bit any float needs, b230.
constexpr uint64_t kTwoOverPiBits[4] = {0x00A2F9836E4E4415, 0x29FC2757D1F534DD, 0xC0DB6295993C4390,
                                        0x41FE5163ABDEBBC5};
constexpr int kTableBitOfB0 = 7;

// |x| < 2^20, not NaN: Cody-Waite with pi/2 in three parts. ax - k*Part1 is exact (both are
// multiples of 2^-32 and the difference is below 1), so the only roundings are the two last
// subtractions, relative to the remainder: about 2^-52 of r however close ax is to k*pi/2.
inline Reduced reduce_medium(float ax) {
    const double x = ax;
    const double k = (x * kTwoOverPi + kRoundMagic) - kRoundMagic;
    const double r1 = x - k * kPiOver2Part1;
    const double r2 = r1 - k * kPiOver2Part2;
    const double r = r2 - k * kPiOver2Part3;
    return {r, static_cast<uint32_t>(static_cast<int32_t>(k)) & 3u};
}

// |x| >= 2^20, finite: |x| = m * 2^e with m a 24-bit integer. Of x*2/pi only the integer part
// mod 4 and the fraction matter, so take the 128 bits of 2/pi starting at b(e-1): the bits
// before contribute multiples of 4, the bits after less than 2^-102. m times that window has
// 126 fraction bits; its low 128 bits hold the quadrant and the fraction.
inline Reduced reduce_huge(float ax) {
    const uint32_t bits = __builtin_bit_cast(uint32_t, ax);
    const uint64_t m = (bits & 0x007FFFFFu) | 0x00800000u;
    const int e = static_cast<int>(bits >> 23) - 150;  // >= -3 here
    const int start = e - 1 + kTableBitOfB0;           // table bit of b(e-1): 3 .. 110
    const int word = start >> 6;
    const int shift = start & 63;
    const uint64_t* t = kTwoOverPiBits + word;
    // (v >> 1) >> (63 - shift) is v >> (64 - shift), and 0 for shift 0.
    const uint64_t windowHigh = (t[0] << shift) | ((t[1] >> 1) >> (63 - shift));
    const uint64_t windowLow = (t[1] << shift) | ((t[2] >> 1) >> (63 - shift));
    const u128 low = (static_cast<u128>(m * windowHigh) << 64) + static_cast<u128>(m) * windowLow;

    uint32_t quadrant = static_cast<uint32_t>(low >> 126);
    u128 fraction = low << 2;  // in units of 2^-128
    // Round to the nearest quadrant: a fraction of a half or more is a negative remainder.
    const bool negative = (fraction >> 127) != 0;
    if (negative) {
        quadrant += 1;
        fraction = -fraction;
    }
    if (fraction == 0) return {0.0, quadrant & 3u};  // no float is a multiple of pi/2

    const uint64_t high64 = static_cast<uint64_t>(fraction >> 64);
    const int lead = high64 != 0 ? __builtin_clzll(high64)
                                 : 64 + __builtin_clzll(static_cast<uint64_t>(fraction));
    // The 63 leading bits (a positive int64, so the conversion is the plain signed one).
    const int64_t top = static_cast<int64_t>((fraction << lead) >> 65);
    // fraction * 2^-128 = top * 2^(-63 - lead); lead < 128, so the scale is a normal double.
    const double scale = __builtin_bit_cast(double, static_cast<uint64_t>(1023 - 63 - lead) << 52);
    const double r = static_cast<double>(top) * kPiOver2 * scale;
    return {negative ? -r : r, quadrant & 3u};
}

// Taylor series to degree 17 and 16: on |r| <= pi/4 the first omitted terms are below 2^-62
// and 2^-58 of the result, far under double rounding.
inline double sin_poly(double r) {
    const double z = r * r;
    const double p =
        -0x1.5555555555555p-3 +
        z * (0x1.1111111111111p-7 +
             z * (-0x1.a01a01a01a01ap-13 +
                  z * (0x1.71de3a556c734p-19 +
                       z * (-0x1.ae64567f544e4p-26 +
                            z * (0x1.6124613a86d09p-33 +
                                 z * (-0x1.ae7f3e733b81fp-41 + z * 0x1.952c77030ad4ap-49))))));
    return r + r * z * p;  // keeps the sign of a zero r
}

inline double cos_poly(double r) {
    const double z = r * r;
    const double p =
        0x1.5555555555555p-5 +
        z * (-0x1.6c16c16c16c17p-10 +
             z * (0x1.a01a01a01a01ap-16 +
                  z * (-0x1.27e4fb7789f5cp-22 +
                       z * (0x1.1eed8eff8d898p-29 +
                            z * (-0x1.93974a8c07c9dp-37 + z * 0x1.ae7f3e733b81fp-45)))));
    return (1.0 - 0.5 * z) + z * z * p;
}

inline bool not_finite(float x) {
    return (__builtin_bit_cast(uint32_t, x) & 0x7F800000u) == 0x7F800000u;
}

inline Reduced reduce(float ax) { return ax < kMediumLimit ? reduce_medium(ax) : reduce_huge(ax); }

inline float abs_of(float x) {
    return __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, x) & 0x7FFFFFFFu);
}
inline bool sign_of(float x) { return (__builtin_bit_cast(uint32_t, x) >> 31) != 0; }

// sin of |x| in quadrant q: S, C, -S, -C; cos: C, -S, -C, S.
inline float sin_of(const Reduced& a) {
    const double v = (a.quadrant & 1u) ? cos_poly(a.r) : sin_poly(a.r);
    return static_cast<float>((a.quadrant & 2u) ? -v : v);
}
inline float cos_of(const Reduced& a) {
    const double v = (a.quadrant & 1u) ? sin_poly(a.r) : cos_poly(a.r);
    return static_cast<float>(((a.quadrant + 1u) & 2u) ? -v : v);
}

inline SinCos sin_cos_inline(float x) {
    if (not_finite(x)) return {x - x, x - x};
    const Reduced a = reduce(abs_of(x));
    const double s = sin_poly(a.r);
    const double c = cos_poly(a.r);
    const double sv = (a.quadrant & 1u) ? c : s;
    const double cv = (a.quadrant & 1u) ? s : c;
    const float sinAbs = static_cast<float>((a.quadrant & 2u) ? -sv : sv);
    const float cosAbs = static_cast<float>(((a.quadrant + 1u) & 2u) ? -cv : cv);
    return {sign_of(x) ? -sinAbs : sinAbs, cosAbs};
}

}  // namespace

float sin(float x) {
    if (not_finite(x)) return x - x;
    const float v = sin_of(reduce(abs_of(x)));
    return sign_of(x) ? -v : v;
}

float cos(float x) {
    if (not_finite(x)) return x - x;
    return cos_of(reduce(abs_of(x)));
}

SinCos sin_cos(float x) { return sin_cos_inline(x); }

void sin_cos3(const float in[3], float sinOut[3], float cosOut[3]) {
    for (int i = 0; i < 3; ++i) {
        const SinCos v = sin_cos_inline(in[i]);
        sinOut[i] = v.sin;
        cosOut[i] = v.cos;
    }
}

}  // namespace scatter::SCATTER_NS
