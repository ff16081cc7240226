// The shared scalar helpers (runtime/math.h) and sin/cos (runtime/trig.h).
//
// The helpers are inline and are tested from this file. sin and cos are out of line in the
// library's objects: both builds are linked in, so each argument is checked against the C
// library and the wide build must give the same bits as the baseline build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#define SCATTER_NS baseline
#include "runtime/math.h"
#undef SCATTER_NS

#include "support/floats.h"
#include "support/trig.h"

namespace {

namespace base = scatter::baseline;
namespace test = scatter::test;
using test::bits;
using test::from_bits;
using test::kInf;
using test::kNaN;

// The wide build's sin and cos, reached through the linked copy.
const test::Trig& wide() { return test::trig(test::Build::wide); }

// Same bits, or both NaN.
::testing::AssertionResult same_float(float expected, float actual) {
    if (bits(expected) == bits(actual) || (expected != expected && actual != actual))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected " << expected << " (0x" << std::hex << bits(expected) << "), got " << actual
           << " (0x" << bits(actual) << ")";
}

// ---------------------------------------------------------------------------------------
// Rounding

struct RoundingCase {
    float x, roundEven, floor, ceil;
};

TEST(Rounding, EdgeCases) {
    const float big = 8388608.0f;  // 2^23
    const RoundingCase cases[] = {
        {0.5f, 0.0f, 0.0f, 1.0f},
        {1.5f, 2.0f, 1.0f, 2.0f},
        {2.5f, 2.0f, 2.0f, 3.0f},
        {-0.5f, -0.0f, -1.0f, -0.0f},
        {-0.4f, -0.0f, -1.0f, -0.0f},
        {-2.5f, -2.0f, -3.0f, -2.0f},
        {-1.5f, -2.0f, -2.0f, -1.0f},
        {-1.0f, -1.0f, -1.0f, -1.0f},
        {0.3f, 0.0f, 0.0f, 1.0f},
        {0.0f, 0.0f, 0.0f, 0.0f},
        {-0.0f, -0.0f, -0.0f, -0.0f},
        {0.49999997f, 0.0f, 0.0f, 1.0f},  // x + 0.5 would round up to 1
        {from_bits(1), 0.0f, 0.0f, 1.0f},
        {-from_bits(1), -0.0f, -1.0f, -0.0f},
        {4194304.5f, 4194304.0f, 4194304.0f, 4194305.0f},
        {8388607.5f, big, 8388607.0f, big},
        {-8388607.5f, -big, -big, -8388607.0f},
        {big, big, big, big},
        {-big, -big, -big, -big},
        {3.0e38f, 3.0e38f, 3.0e38f, 3.0e38f},
        {kInf, kInf, kInf, kInf},
        {-kInf, -kInf, -kInf, -kInf},
        {kNaN, kNaN, kNaN, kNaN},
    };
    for (const RoundingCase& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_TRUE(same_float(c.roundEven, base::round_even(c.x)));
        EXPECT_TRUE(same_float(c.floor, base::floor(c.x)));
        EXPECT_TRUE(same_float(c.ceil, base::ceil(c.x)));
    }
    // A negative zero result compares equal to zero, never below it.
    EXPECT_FALSE(base::round_even(-0.4f) < 0.0f);
}

TEST(Rounding, MatchesTheCLibraryBelowTwoTo24) {
    std::mt19937 rng(7);
    int failures = 0;
    for (int i = 0; i < 1000000 && failures < 5; ++i) {
        // Any sign and mantissa, exponents from subnormal up to 2^24.
        const uint32_t r = rng();
        const float x = from_bits((r & 0x807FFFFFu) | ((r >> 8) % 152u) << 23);
        const bool ok = same_float(std::nearbyint(x), base::round_even(x)) &&
                        same_float(std::floor(x), base::floor(x)) &&
                        same_float(std::ceil(x), base::ceil(x));
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "x = " << x << " (0x" << std::hex << bits(x) << ")";
        }
    }
}

// ---------------------------------------------------------------------------------------
// min, max, clamp

TEST(MinMaxClamp, NaNAndSignedZeroRules) {
    struct Case {
        const char* what;
        float got, expected;
    };
    const Case cases[] = {
        {"max(NaN, 3)", base::max(kNaN, 3.0f), 3.0f},
        {"max(3, NaN)", base::max(3.0f, kNaN), 3.0f},
        {"max(NaN, NaN)", base::max(kNaN, kNaN), kNaN},
        {"min(NaN, 3)", base::min(kNaN, 3.0f), 3.0f},
        {"min(3, NaN)", base::min(3.0f, kNaN), 3.0f},
        {"min(NaN, NaN)", base::min(kNaN, kNaN), kNaN},
        {"max(2, 3)", base::max(2.0f, 3.0f), 3.0f},
        {"min(2, 3)", base::min(2.0f, 3.0f), 2.0f},
        // Equal operands give the second.
        {"max(-0, +0)", base::max(-0.0f, 0.0f), 0.0f},
        {"max(+0, -0)", base::max(0.0f, -0.0f), -0.0f},
        {"min(-0, +0)", base::min(-0.0f, 0.0f), 0.0f},
        {"min(+0, -0)", base::min(0.0f, -0.0f), -0.0f},
        {"max(-inf, NaN)", base::max(-kInf, kNaN), -kInf},
        {"clamp(NaN, 0, 1)", base::clamp(kNaN, 0.0f, 1.0f), 1.0f},
        {"clamp(-0, 0, 1)", base::clamp(-0.0f, 0.0f, 1.0f), -0.0f},
        {"clamp(5, 0, 1)", base::clamp(5.0f, 0.0f, 1.0f), 1.0f},
        {"clamp(-5, 0, 1)", base::clamp(-5.0f, 0.0f, 1.0f), 0.0f},
        {"clamp(0.25, 0, 1)", base::clamp(0.25f, 0.0f, 1.0f), 0.25f},
        {"clamp(-inf, -2, 2)", base::clamp(-kInf, -2.0f, 2.0f), -2.0f},
        {"clamp01(NaN)", base::clamp01(kNaN), kNaN},
        {"clamp01(-0)", base::clamp01(-0.0f), -0.0f},
        {"clamp01(-1)", base::clamp01(-1.0f), 0.0f},
        {"clamp01(2)", base::clamp01(2.0f), 1.0f},
        {"clamp01(0.75)", base::clamp01(0.75f), 0.75f},
        {"clamp01(inf)", base::clamp01(kInf), 1.0f},
        {"clamp01(-inf)", base::clamp01(-kInf), 0.0f},
    };
    for (const Case& c : cases) EXPECT_TRUE(same_float(c.expected, c.got)) << c.what;
}

// ---------------------------------------------------------------------------------------
// Conversion and the shared constants

TEST(ToInt32, TruncatesAndGivesInt32MinOutsideTheRange) {
    struct Case {
        float x;
        int32_t expected;
    };
    const Case cases[] = {
        {2.9f, 2},
        {-2.9f, -2},
        {-0.5f, 0},
        {-0.0f, 0},
        {16777217.0f, 16777216},      // the float is 2^24
        {2147483520.0f, 2147483520},  // largest float below 2^31
        {-2147483648.0f, INT32_MIN},  // exactly representable
        {2147483648.0f, INT32_MIN},
        {1.0e10f, INT32_MIN},
        {-1.0e10f, INT32_MIN},
        {kInf, INT32_MIN},
        {-kInf, INT32_MIN},
        {kNaN, INT32_MIN},
        {-kNaN, INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, base::to_int32(c.x)) << c.x;
}

TEST(Sentinels, BitPatternsAndTheSubnormalTest) {
    EXPECT_EQ(0x7F7FFFFFu, bits(base::kFloatMax));
    EXPECT_EQ(0x00000001u, bits(base::kSmallestSubnormal));
    const float tiny = base::kSmallestSubnormal;
    EXPECT_FALSE(tiny > tiny);
    EXPECT_FALSE(0.0f > tiny);
    EXPECT_FALSE(-0.0f > tiny);
    EXPECT_FALSE(-1.0f > tiny);
    EXPECT_FALSE(kNaN > tiny);
    EXPECT_TRUE(from_bits(2) > tiny);
    EXPECT_TRUE(1.0f > tiny);
}

// ---------------------------------------------------------------------------------------
// sin and cos

bool have_wide_build() {
    const auto& b = test::builds();
    return std::find(b.begin(), b.end(), test::Build::wide) != b.end();
}

// |got - ref| in units of the last place of a float near ref (2^-149 below the normal range).
double ulp_error(float got, double ref) {
    int exponent;
    std::frexp(ref, &exponent);
    const double ulp = std::max(std::ldexp(1.0, exponent - 24), 0x1p-149);
    return std::fabs(static_cast<double>(got) - ref) / ulp;
}

// The C library is the reference where it reduces arguments exactly. The Windows one does
// not for large arguments, so there only moderate ones are compared; SameBitsOnEveryPlatform
// pins the large ones to the bits measured against the exact reference.
#ifdef _WIN32
constexpr float kTrustedReferenceLimit = 0x1p+16f;
#else
constexpr float kTrustedReferenceLimit = INFINITY;
#endif

struct Worst {
    double ulps = 0.0;
    float at = 0.0f;
    void add(double e, float x) {
        if (e > ulps) {
            ulps = e;
            at = x;
        }
    }
};

// Every argument: the baseline build against the C library's double sin and cos (within
// 1 ulp; NaN for infinities and NaN), and the same bits from sin, cos, sin_cos and the wide
// build, and from the negated argument up to the sign of sin.
void check_against_c_library(const char* what, const std::vector<float>& args) {
    const bool wideToo = have_wide_build();
    Worst sinWorst, cosWorst;
    long notRounded = 0;  // results other than the reference rounded to float
    int mismatches = 0;   // bit differences between the entry points or the builds
    for (const float x : args) {
        const float s = base::sin(x);
        const float c = base::cos(x);
        const base::SinCos sc = base::sin_cos(x);
        const base::SinCos neg = base::sin_cos(-x);
        bool same = bits(s) == bits(sc.sin) && bits(c) == bits(sc.cos);
        if (x == x)
            same = same && bits(neg.sin) == (bits(s) ^ 0x80000000u) && bits(neg.cos) == bits(c);
        if (wideToo) {
            const test::SinCos w = wide().sin_cos(x);
            same = same && bits(wide().sin(x)) == bits(s) && bits(wide().cos(x)) == bits(c) &&
                   bits(w.sin) == bits(s) && bits(w.cos) == bits(c);
        }
        if (!std::isfinite(x)) {
            same = same && std::isnan(s) && std::isnan(c);
        } else if (std::fabs(x) < kTrustedReferenceLimit) {
            const double refSin = std::sin(static_cast<double>(x));
            const double refCos = std::cos(static_cast<double>(x));
            sinWorst.add(ulp_error(s, refSin), x);
            cosWorst.add(ulp_error(c, refCos), x);
            notRounded += (bits(s) != bits(static_cast<float>(refSin))) +
                          (bits(c) != bits(static_cast<float>(refCos)));
        }
        if (!same && ++mismatches <= 5)
            ADD_FAILURE() << what << ": entry points or builds disagree at x = " << x << " ("
                          << std::hexfloat << x << ")";
    }
    std::printf(
        "[ trig     ] %s: %zu arguments, worst sin %.7f ulp (x = %a), cos %.7f ulp "
        "(x = %a), %ld results not the rounded reference%s\n",
        what, args.size(), sinWorst.ulps, static_cast<double>(sinWorst.at), cosWorst.ulps,
        static_cast<double>(cosWorst.at), notRounded,
        wideToo ? "" : " (no wide build on this processor)");
    EXPECT_LE(sinWorst.ulps, 1.0) << what << ", sin at " << std::hexfloat << sinWorst.at;
    EXPECT_LE(cosWorst.ulps, 1.0) << what << ", cos at " << std::hexfloat << cosWorst.at;
}

// x and the floats whose bit patterns are up to `before` below and `after` above it.
void add_neighbours(std::vector<float>& args, float x, int before, int after) {
    const uint32_t b = bits(x);
    for (int d = -before; d <= after; ++d) args.push_back(from_bits(b + static_cast<uint32_t>(d)));
}

TEST(Trig, DenseSweepOverTwoTurns) {
    const int n = 1 << 20;
    std::vector<float> args;
    args.reserve(n + 1);
    const double twoPi = 6.283185307179586;
    for (int i = 0; i <= n; ++i) args.push_back(static_cast<float>(-twoPi + 2.0 * twoPi * i / n));
    check_against_c_library("[-2pi, 2pi]", args);
}

TEST(Trig, RandomBitPatterns) {
    std::mt19937 rng(20240611);
    std::vector<float> args(1 << 20);
    for (float& x : args) x = from_bits(rng());
    check_against_c_library("random bit patterns", args);
}

TEST(Trig, HugeArguments) {
    std::mt19937 rng(99);
    std::vector<float> args;
    // Magnitudes from 2^20 (where the exact reduction takes over) up to the largest float.
    for (int i = 0; i < 500000; ++i) {
        const uint32_t r = rng();
        args.push_back(from_bits((r & 0x807FFFFFu) | (147u + (r >> 8) % 108u) << 23));
    }
    add_neighbours(args, 1048576.0f, 2000, 2000);
    add_neighbours(args, -1048576.0f, 2000, 2000);
    add_neighbours(args, FLT_MAX, 2000, 0);
    add_neighbours(args, -FLT_MAX, 2000, 0);
    check_against_c_library("huge arguments", args);
}

TEST(Trig, NearMultiplesOfHalfPi) {
    // The floats closest to a multiple of pi/2 relative to their size (found by an exhaustive
    // search over all floats), from 5.1 up to 4e33, and their neighbours.
    const float hardest[] = {
        0x1.f37c8ap+95f, 0x1.47d0fep+34f,  0x1.f9cbe2p+7f,   0x1.32ede2p+85f, 0x1.628d4cp+40f,
        0x1.13093p+76f,  0x1.b08c4ap+111f, 0x1.4665d2p+25f,  0x1.2d97c8p+2f,  0x1.abb4bp+89f,
        0x1.0f79ap+57f,  0x1.9a48dep+15f,  0x1.7f4134p+101f, 0x1.4ac55cp+21f,
    };
    std::vector<float> args;
    for (const float x : hardest) {
        add_neighbours(args, x, 3, 3);
        add_neighbours(args, -x, 3, 3);
    }
    // The floats nearest k * pi/2 for k up to 2^21 (long double places them exactly enough),
    // with two neighbours on each side.
    const long double halfPi = 1.5707963267948966192313216916397514L;
    for (int k = 1; k <= (1 << 21); k += (k < 4096 ? 1 : 37))
        add_neighbours(args, static_cast<float>(k * halfPi), 2, 2);
    check_against_c_library("near multiples of pi/2", args);
}

TEST(Trig, SmallArgumentsAndSubnormals) {
    std::mt19937 rng(5);
    std::vector<float> args;
    for (int i = 0; i < 200000; ++i) {
        const uint32_t r = rng();
        args.push_back(from_bits(r & 0x807FFFFFu));                                   // subnormal
        args.push_back(from_bits((r & 0x807FFFFFu) | (1u + (r >> 8) % 125u) << 23));  // below 1/2
    }
    check_against_c_library("small and subnormal", args);
}

// A digest of sin and cos over a fixed set of bit patterns, every magnitude included: the
// same bits on every platform and in both builds.
TEST(Trig, SameBitsOnEveryPlatform) {
    uint64_t state = 0x243F6A8885A308D3ull;
    uint64_t digest = 0xCBF29CE484222325ull;  // FNV-1a over the result bits
    const auto mix = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            digest ^= (v >> (8 * i)) & 0xFF;
            digest *= 0x100000001B3ull;
        }
    };
    for (int i = 0; i < (1 << 18); ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const float x = from_bits(static_cast<uint32_t>(state >> 32));
        if (!std::isfinite(x)) continue;
        mix(bits(base::sin(x)));
        mix(bits(base::cos(x)));
        if (have_wide_build()) {
            ASSERT_EQ(bits(wide().sin(x)), bits(base::sin(x))) << std::hexfloat << x;
            ASSERT_EQ(bits(wide().cos(x)), bits(base::cos(x))) << std::hexfloat << x;
        }
    }
    EXPECT_EQ(digest, 0x0171506aeb50d25full) << std::hex << digest;
}

TEST(Trig, ZerosInfinitiesAndNaN) {
    struct Case {
        float x, sin, cos;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 1.0f},
        {-0.0f, -0.0f, 1.0f},
        {from_bits(1), from_bits(1), 1.0f},
        {from_bits(0x80000001u), from_bits(0x80000001u), 1.0f},
        {kInf, kNaN, kNaN},
        {-kInf, kNaN, kNaN},
        {kNaN, kNaN, kNaN},
        {-kNaN, kNaN, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_TRUE(same_float(c.sin, base::sin(c.x)));
        EXPECT_TRUE(same_float(c.cos, base::cos(c.x)));
        EXPECT_TRUE(same_float(c.sin, base::sin_cos(c.x).sin));
        EXPECT_TRUE(same_float(c.cos, base::sin_cos(c.x).cos));
        if (have_wide_build()) {
            EXPECT_TRUE(same_float(c.sin, wide().sin(c.x)));
            EXPECT_TRUE(same_float(c.cos, wide().sin_cos(c.x).cos));
        }
    }
}

TEST(Trig, ThreeLanesMatchScalarCalls) {
    const float lanes[][3] = {
        {0.0f, -0.0f, 1.0f},
        {0.7853982f, -2.3561945f, 3.1415927f},
        {1.0e6f, 0x1.f37c8ap+95f, -FLT_MAX},
        {kNaN, kInf, -1.5e-40f},
    };
    for (const auto& in : lanes) {
        float s[3], c[3], ws[3], wc[3];
        base::sin_cos3(in, s, c);
        if (have_wide_build()) wide().sin_cos3(in, ws, wc);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(in[i]);
            EXPECT_TRUE(same_float(base::sin(in[i]), s[i]));
            EXPECT_TRUE(same_float(base::cos(in[i]), c[i]));
            if (have_wide_build()) {
                EXPECT_TRUE(same_float(s[i], ws[i]));
                EXPECT_TRUE(same_float(c[i], wc[i]));
            }
        }
    }
}

}  // namespace
