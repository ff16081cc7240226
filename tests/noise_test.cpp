// The two noise functions and the unit remap: their fixed points (0 at lattice points and at
// the simplex origin, period 289), NaN and huge inputs, and every build's noise bit for bit,
// reached through NoiseScaleJob with minScale 0 and maxScale 1 (the factor is then the mapped
// noise itself). The scalar reference is the library's own header compiled into the test
// (with the baseline build's four-lane form, checked against it directly); an implementation
// written elsewhere (GLM) checks both functions over a million points.
#define SCATTER_NS noise_reference
#include "rules/noise_lanes.h"
#undef SCATTER_NS

#include <cmath>
#include <random>
#include <vector>

#if __has_include(<glm/gtc/noise.hpp>)
#include <glm/gtc/noise.hpp>
#define SCATTER_HAVE_GLM 1
#endif

#include "scatter/noise_rules.h"
#include "scatter_host/lists.h"
#include "support/compare.h"
#include "support/floats.h"

namespace scatter {
namespace {

namespace ref = scatter::noise_reference::noise;
namespace lanes = scatter::noise_reference::simd;

using test::bits;
using test::kInf;
using test::kNaN;

float classic(float x, float y) { return ref::classic_noise(x, y); }
float simplex(float x, float y) { return ref::simplex_noise(x, y); }

TEST(Noise, ClassicIsZeroAtEveryLatticePointAndSimplexAtTheOrigin) {
    const float lattice[][2] = {{3, -7},    {0, 0},   {-0.0f, 5},     {288, -289},
                                {289, 578}, {-1, -1}, {12345, -6789}, {1 << 20, -(1 << 21)}};
    for (const auto& p : lattice) {
        EXPECT_EQ(classic(p[0], p[1]), 0.0f) << p[0] << ", " << p[1];
        EXPECT_EQ(ref::unit_remap(classic(p[0], p[1])), 0.5f) << p[0] << ", " << p[1];
    }
    EXPECT_EQ(simplex(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(ref::unit_remap(simplex(0.0f, 0.0f)), 0.5f);
    EXPECT_NE(simplex(0.25f, 0.0f), 0.0f);  // and not everywhere
}

TEST(Noise, ClassicRepeatsEvery289InBothAxes) {
    // Inputs with few fraction bits, so P + 289 k is exact and the values agree bit for bit.
    std::mt19937 rng(11);
    for (int k = 0; k < 2000; ++k) {
        const float x = float(int(rng() % 4096) - 2048) / 64.0f;
        const float y = float(int(rng() % 4096) - 2048) / 64.0f;
        const float n = classic(x, y);
        for (const auto& shift : {std::pair{289.0f, 0.0f}, {0.0f, 289.0f}, {-867.0f, 578.0f}})
            ASSERT_EQ(bits(n), bits(classic(x + shift.first, y + shift.second)))
                << x << ", " << y << " shifted by " << shift.first << ", " << shift.second;
    }
}

TEST(Noise, TheBranchFreeFloorIsTheLibraryFloor) {
    std::mt19937 rng(9);
    std::vector<float> xs = {0.0f,          -0.0f,          0.5f,        -0.5f,      -1.0f,
                             1.0f,          8388607.5f,     -8388607.5f, 8388608.0f, -8388609.0f,
                             2147483648.0f, -2147483904.0f, 1e30f,       kInf,       -kInf,
                             kNaN,          -kNaN,          1.4e-45f,    -1.4e-45f,  -0.99999994f};
    for (int k = 0; k < 100000; ++k) xs.push_back(__builtin_bit_cast(float, uint32_t(rng())));
    for (float x : xs) {
        ASSERT_EQ(bits(lanes::floor(x)), bits(scatter::noise_reference::floor(x))) << x;
#if !defined(__AVX2__)
        ASSERT_EQ(bits(lanes::floor(lanes::splat(x))[0]), bits(lanes::floor(x))) << x;
#endif
    }
}

#if !defined(__AVX2__)
TEST(Noise, FourLanesGiveTheBitsOfOneEvaluation) {
    // Raw noise values, before the remap: a NaN matches any NaN (which of two NaN operands
    // survives is not fixed, and no rule lets a NaN out of the noise).
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> nearby(-30.0f, 30.0f);
    std::uniform_real_distribution<float> far(-1e6f, 1e6f);
    const float specials[] = {kNaN, kInf, -kInf, 0.0f, -0.0f, 1e30f, 8388607.5f, -8388609.0f};
    auto same = [](float a, float b) { return bits(a) == bits(b) || (a != a && b != b); };
    for (int k = 0; k < 200000; ++k) {
        alignas(16) float x[4], y[4];
        for (int l = 0; l < 4; ++l) {
            auto& d = k % 3 ? nearby : far;
            x[l] = d(rng);
            y[l] = d(rng);
            if (rng() % 16 == 0) x[l] = specials[rng() % 8];
            if (rng() % 16 == 0) y[l] = specials[rng() % 8];
        }
        const lanes::Floats px = lanes::load(x), py = lanes::load(y);
        alignas(16) float c[4], s[4], f[4];
        lanes::store(c, ref::classic_noise(px, py));
        lanes::store(s, ref::simplex_noise(px, py));
        lanes::store(f, lanes::floor(px));
        for (int l = 0; l < 4; ++l) {
            ASSERT_TRUE(same(c[l], classic(x[l], y[l]))) << x[l] << ", " << y[l];
            ASSERT_TRUE(same(s[l], simplex(x[l], y[l]))) << x[l] << ", " << y[l];
            ASSERT_EQ(bits(f[l]), bits(lanes::floor(x[l]))) << x[l];
        }
    }
}
#endif

TEST(Noise, UnitRemapClampsAndTakesNaNToOne) {
    const struct {
        float n, v;
    } cases[] = {{-1, 0},   {1, 1},     {0, 0.5f}, {0.5f, 0.75f}, {-3, 0},      {7, 1},
                 {kInf, 1}, {-kInf, 0}, {kNaN, 1}, {-kNaN, 1},    {-0.0f, 0.5f}};
    for (const auto& c : cases) EXPECT_EQ(bits(ref::unit_remap(c.n)), bits(c.v)) << c.n;
}

TEST(Noise, NaNAndHugeInputs) {
    // NaN in: NaN out, so the remap gives 1. Huge and infinite inputs give finite values, NaN
    // (the hash overflows) or 0; the remap keeps every one of them in [0, 1].
    for (float bad : {kNaN, -kNaN}) {
        EXPECT_TRUE(std::isnan(classic(bad, 1.5f)));
        EXPECT_TRUE(std::isnan(simplex(0.5f, bad)));
        EXPECT_EQ(ref::unit_remap(classic(bad, 1.5f)), 1.0f);
    }
    for (float huge : {8388608.0f, 16777217.0f, 1e20f, -3.4028235e38f, kInf, -kInf}) {
        for (float n : {classic(huge, 0.5f), classic(0.5f, huge), simplex(huge, huge),
                        simplex(-huge, 0.25f)}) {
            const float v = ref::unit_remap(n);
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << huge;
        }
    }
}

// ---- Every build through NoiseScaleJob --------------------------------------------------------

// The scales after NoiseScaleJob over `positions` with factors from 0 to 1, in every build and
// schedule (which must agree bit for bit): the x component is the mapped noise.
std::vector<Float3> mapped_noise(const std::vector<Float3>& positions, float noiseScale,
                                 Float2 offset) {
    const std::vector<uint8_t> alive(positions.size(), 0);
    const std::vector<Float3> ones(positions.size(), Float3{1, 1, 1});
    const auto bytes =
        test::same_everywhere("NoiseScaleJob", [&](JobEntry e, const host::Schedule& s) {
            host::List<uint8_t> rejected(test::host(), alive);
            host::List<Float3> p(test::host(), positions);
            host::List<Float3> scales(test::host(), ones);
            NoiseScaleRecord record{rejected.ref(), p.ref(), scales.ref(), noiseScale, 0,
                                    offset,         0.0f,    1.0f};
            test::host().run_parallel(e, record, int32_t(positions.size()), s);
            return test::bytes_of(scales.to_vector());
        });
    std::vector<Float3> out(positions.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

TEST(Noise, EveryBuildGivesTheReferenceBitsOverManyPoints) {
    // Points near the origin, at lattice lines, far out, and the special values; a
    // remainder after the last group of eight.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> nearby(-40.0f, 40.0f);
    std::uniform_real_distribution<float> far(-3e5f, 3e5f);
    std::vector<Float3> positions;
    for (int k = 0; k < 60000; ++k) positions.push_back({nearby(rng), 0.0f, nearby(rng)});
    for (int k = 0; k < 20000; ++k) positions.push_back({far(rng), 1.0f, far(rng)});
    for (int k = 0; k < 2000; ++k)
        positions.push_back(
            {float(int(rng() % 200) - 100) * 0.5f, 0.0f, float(int(rng() % 200) - 100)});
    const float specials[] = {kNaN,  -kNaN,  kInf,       -kInf,       0.0f,     -0.0f,
                              1e30f, -1e30f, 8388607.5f, 16777216.0f, 1.4e-45f, -3.4028235e38f};
    for (float a : specials)
        for (float b : specials) positions.push_back({a, 0.0f, b});
    positions.push_back({1.0f, 2.0f, 3.0f});
    for (float noiseScale : {1.0f, 7.5f, 0.03125f, -2.0f}) {
        const Float2 offset{-3.25f, 101.5f};
        const std::vector<Float3> out = mapped_noise(positions, noiseScale, offset);
        for (size_t i = 0; i < positions.size(); ++i) {
            const float px = (positions[i].x + offset.x) / noiseScale;
            const float py = (positions[i].z + offset.y) / noiseScale;
            const float expected = ref::unit_remap(classic(px, py));
            ASSERT_EQ(bits(expected), bits(out[i].x))
                << "at (" << positions[i].x << ", " << positions[i].z << "), scale " << noiseScale;
        }
    }
}

TEST(Noise, AScaleOfZeroGivesTheUpperEnd) {
    const std::vector<Float3> out = mapped_noise({{3, 0, 4}, {0, 0, 0}, {-1, 0, 0}}, 0.0f, {0, 0});
    EXPECT_EQ(out[0].x, 1.0f);  // infinite input
    EXPECT_EQ(out[1].x, 1.0f);  // 0 / 0
    EXPECT_EQ(out[2].x, 1.0f);
}

#if defined(SCATTER_HAVE_GLM)
// GLM ports the same formulation with a slightly different operation order (a division by
// 289 in the first mod, by 41 in the gradient, and its mix as x (1 - a) + y a). Over a million
// points near the origin and far out: classic noise agrees within 3e-6 (the worst measured
// is 2.5e-6), simplex noise bit for bit.
TEST(Noise, AgreesWithGlmOverAMillionPoints) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> nearby(-12.0f, 12.0f);
    std::uniform_real_distribution<float> far(-5000.0f, 5000.0f);
    double worstClassic = 0.0, worstSimplex = 0.0;
    for (int k = 0; k < 1000000; ++k) {
        auto& d = k % 2 ? nearby : far;
        const float x = d(rng), y = d(rng);
        const double c = std::fabs(double(classic(x, y)) - double(glm::perlin(glm::vec2(x, y))));
        const double s = std::fabs(double(simplex(x, y)) - double(glm::simplex(glm::vec2(x, y))));
        if (c > worstClassic) worstClassic = c;
        if (s > worstSimplex) worstSimplex = s;
    }
    EXPECT_LE(worstClassic, 3e-6);
    EXPECT_EQ(worstSimplex, 0.0);
}
#endif

}  // namespace
}  // namespace scatter
