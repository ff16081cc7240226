// The texture weight jobs through their exports. WeightBlendJob runs under every schedule of
// test::same_everywhere; the two normalisations are range-unit jobs (every range one pixel),
// so they run under the unit schedules below: all workers, one worker, the calling thread,
// and seeded chaos (shuffled pixels and empty ranges), in every build, all giving the same
// bytes.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "scatter/texture_weights.h"
#include "scatter_host/lists.h"
#include "support/compare.h"
#include "support/floats.h"

namespace scatter {
namespace {

using test::kInf;
using test::kNaN;

std::vector<test::NamedSchedule> unit_schedules(int32_t unit) {
    std::vector<test::NamedSchedule> s;
    host::Schedule all;
    all.units = true;
    all.batch = unit;
    s.push_back({"units, all workers", all});
    host::Schedule one = all;
    one.workers = 1;
    s.push_back({"units, one worker", one});
    host::Schedule caller = all;
    caller.on_caller = true;
    s.push_back({"units, the calling thread", caller});
    for (uint64_t seed : {1u, 2u}) {
        host::Schedule chaos = all;
        chaos.chaos = true;
        chaos.seed = seed;
        s.push_back({"units, chaos seed " + std::to_string(seed), chaos});
    }
    return s;
}

// Runs a normalisation in every build under every unit schedule over a map of `layers`
// weights a pixel; every run must give the bytes of the first. Returns the weights.
template <class Record>
std::vector<float> run_units(const char* job, const std::vector<float>& input, int32_t layers,
                             Record record) {
    std::vector<uint8_t> reference;
    bool first = true;
    for (test::Build build : test::builds()) {
        const JobEntry e = test::entry(build, job);
        for (const test::NamedSchedule& s : unit_schedules(layers)) {
            std::vector<float> weights = input;
            record.weights = host::view(weights);
            test::host().run_parallel(e, record, int32_t(weights.size()), s.schedule);
            std::vector<uint8_t> out = test::bytes_of(weights);
            if (first) {
                reference = std::move(out);
                first = false;
            } else {
                EXPECT_TRUE(test::same_bytes(reference, out))
                    << job << ": " << test::name_of(build) << " build, " << s.name;
            }
        }
    }
    std::vector<float> out(input.size());
    std::memcpy(out.data(), reference.data(), reference.size());
    return out;
}

std::vector<float> normalize(const std::vector<float>& weights, int32_t layers, int32_t fallback) {
    WeightNormalizeRecord r{};
    r.fallbackLayer = fallback;
    return run_units("WeightNormalizeJob", weights, layers, r);
}

struct LayerFlags {
    std::vector<int32_t> normalized, locked;
};

std::vector<float> locked_normalize(const std::vector<float>& weights, LayerFlags flags,
                                    int32_t fallback) {
    LockedWeightNormalizeRecord r{};
    r.fallbackLayer = fallback;
    r.normalizedLayers = host::view(flags.normalized);
    r.lockedLayers = host::view(flags.locked);
    return run_units("LockedWeightNormalizeJob", weights, int32_t(flags.locked.size()), r);
}

TEST(WeightNormalize, DividesBySumAboveTheThreshold) {
    struct Case {
        std::vector<float> in;
        int32_t fallback;
        std::vector<float> out;
    };
    const float justAbove = std::nextafter(1e-4f, 1.0f);
    const Case cases[] = {
        {{0.25f, 0.25f, 0.5f}, 0, {0.25f, 0.25f, 0.5f}},
        {{1, 1, 2}, 0, {0.25f, 0.25f, 0.5f}},
        {{2e-5f, 3e-5f, 0}, 1, {0, 1, 0}},  // sum below 1e-4: the fallback
        {{1e-4f, 0, 0}, 2, {0, 0, 1}},      // |sum| = 1e-4 is not above it
        {{justAbove, 0, 0}, 2, {1, 0, 0}},
        {{-2, 1, 0}, 0, {2, -1, -0.0f}},   // a negative sum divides too
        {{kNaN, 1, 1}, 1, {0, 1, 0}},      // NaN sum: the fallback
        {{kInf, 1, 1}, 1, {-kNaN, 0, 0}},  // inf / inf: the processor's default NaN
    };
    for (const Case& c : cases) {
        const std::vector<float> out = normalize(c.in, 3, c.fallback);
        EXPECT_EQ(test::bytes_of(out), test::bytes_of(c.out))
            << c.in[0] << " " << c.in[1] << " " << c.in[2];
    }
}

TEST(WeightNormalize, FallbackOutsideThePixelWritesNoOne) {
    // Three pixels; the middle one has no weight. A fallback of -1 or 3 would land in a
    // neighbour: its weights are zeroed and nothing else is written.
    for (int32_t fallback : {-1, 3, INT32_MIN}) {
        const std::vector<float> out = normalize({1, 1, 2, 0, 0, 0, 0.5f, 0.5f, 0}, 3, fallback);
        const std::vector<float> expected = {0.25f, 0.25f, 0.5f, 0, 0, 0, 0.5f, 0.5f, 0};
        EXPECT_EQ(out, expected) << fallback;
    }
}

TEST(LockedWeightNormalize, RescalesAroundLockedLayers) {
    struct Case {
        const char* name;
        std::vector<float> in;
        LayerFlags flags;
        std::vector<float> out;
        int32_t fallback = 1;
    };
    const Case cases[] = {
        {"locked 0.5, two rescaled",
         {0.5f, 0.1f, 0.1f},
         {{0, 1, 1}, {1, 0, 0}},
         {0.5f, 0.25f, 0.25f}},
        {"all zero: the fallback", {0, 0, 0}, {{0, 1, 1}, {1, 0, 0}}, {0, 1, 0}},
        {"locked at 1, rescaled at 0: the fallback", {1, 0, 0}, {{0, 1, 1}, {1, 0, 0}}, {0, 1, 0}},
        {"a layer in neither set keeps its weight",
         {0.5f, 0.1f, 0.3f},
         {{0, 1, 0}, {1, 0, 0}},
         {0.5f, 0.5f, 0.3f}},
        // Locked and rescaled: counted in both sums, then divided. lockedSum = 0.5 + 0.25,
        // freeSum = 0.25 + 0.25, scale = 0.5 / 0.25 = 2.
        {"a layer both locked and rescaled",
         {0.5f, 0.25f, 0.25f},
         {{0, 1, 1}, {1, 1, 0}},
         {0.5f, 0.125f, 0.125f}},
        // Only exactly 1 counts as a flag.
        {"flags other than 1", {0.5f, 0.1f, 0.1f}, {{0, 2, 1}, {-1, 0, 0}}, {0.5f, 0.1f, 1.0f}},
        // Locked 1 with free weight: scale infinite, the rescaled layers become 0.
        {"locked 1 and free weight", {1, 0.2f, 0.3f}, {{0, 1, 1}, {1, 0, 0}}, {1, 0, 0}},
        // Scale 0 (rescaled layers weigh 0 in all, locked 0.5): a 0 stays 0 (not 0 / 0), any
        // other weight divides as written.
        {"scale 0 keeps zeros", {0.5f, 0, -0.0f}, {{0, 1, 1}, {1, 0, 0}}, {0.5f, 0, -0.0f}},
        {"scale 0 divides the rest",
         {0.5f, 0.25f, -0.25f},
         {{0, 1, 1}, {1, 0, 0}},
         {0.5f, kInf, -kInf}},
        // The threshold is the smallest positive float: lockedSum + scale of 1.4e-45 resets.
        {"sum of 1.4e-45: the fallback", {1.4e-45f, 0, 0}, {{1, 0, 0}, {0, 0, 0}}, {0, 0, 1}, 2},
        {"sum of 2.8e-45 rescales", {2.8e-45f, 0, 0}, {{1, 0, 0}, {0, 0, 0}}, {1, 0, 0}},
        {"NaN: the fallback", {kNaN, 0.5f, 0.5f}, {{0, 1, 1}, {1, 0, 0}}, {0, 0, 1}, 2},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = locked_normalize(c.in, c.flags, c.fallback);
        EXPECT_EQ(test::bytes_of(out), test::bytes_of(c.out)) << c.name;
    }
}

TEST(LockedWeightNormalize, FallbackOutsideThePixelWritesNoOne) {
    for (int32_t fallback : {-1, 2, INT32_MAX}) {
        const std::vector<float> out =
            locked_normalize({0.2f, 0.2f, 0, 0, 1, 1}, {{1, 1}, {0, 0}}, fallback);
        const std::vector<float> expected = {0.5f, 0.5f, 0, 0, 0.5f, 0.5f};
        EXPECT_EQ(out, expected) << fallback;
    }
}

// Seeded maps of 8 layers with NaN, infinities, signed zeros and subnormals: the builds and
// unit schedules agree bit for bit.
TEST(WeightNormalizations, SameBitsEverywhere) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> weight(-0.2f, 1.0f);
    const float specials[] = {kNaN, -kNaN, kInf, -kInf, 0.0f, -0.0f, 1.4e-45f, 1.0f};
    std::vector<float> map(size_t(8 * 999));
    for (float& w : map)
        w = rng() % 6 == 0 ? specials[rng() % 8] : (rng() % 4 == 0 ? 0.0f : weight(rng));
    normalize(map, 8, 3);
    locked_normalize(map, {{1, 1, 0, 1, 1, 0, 1, 1}, {0, 1, 1, 0, 0, 0, 1, 0}}, 5);
}

// ---- The scalar reference ----------------------------------------------------------------

// The processor's addition with `a` as the first operand: a NaN operand passes on quieted, the
// first one when both are NaN. Written out so that the reference does not depend on the order
// in which the compiler issues the operands.
float add_in_order(float a, float b) {
    const auto quiet = [](float x) { return test::from_bits(test::bits(x) | 0x00400000u); };
    if (std::isnan(a)) return quiet(a);
    if (std::isnan(b)) return quiet(b);
    return a + b;
}

// The two normalisations of one pixel as written: the sums left to right, the divides x / s.
void normalize_pixel(float* p, int32_t layers, int32_t fallback) {
    float sum = 0.0f;
    for (int32_t k = 0; k < layers; ++k) sum = add_in_order(sum, p[k]);
    if (!(std::fabs(sum) > 1e-4f)) {
        for (int32_t k = 0; k < layers; ++k) p[k] = 0.0f;
        if (fallback >= 0 && fallback < layers) p[fallback] = 1.0f;
        return;
    }
    for (int32_t k = 0; k < layers; ++k) p[k] = p[k] / sum;
}

void locked_normalize_pixel(float* p, const LayerFlags& f, int32_t fallback) {
    const int32_t layers = int32_t(f.locked.size());
    float lockedSum = 0.0f, freeSum = 0.0f;
    for (int32_t k = 0; k < layers; ++k) {
        lockedSum = add_in_order(lockedSum, f.locked[size_t(k)] == 1 ? p[k] : -0.0f);
        freeSum = add_in_order(freeSum, f.normalized[size_t(k)] == 1 ? p[k] : -0.0f);
    }
    const float scale = freeSum / (1.0f - lockedSum);
    if (!(std::fabs(lockedSum + scale) > 1.4e-45f)) {
        for (int32_t k = 0; k < layers; ++k) p[k] = 0.0f;
        if (fallback >= 0 && fallback < layers) p[fallback] = 1.0f;
        return;
    }
    for (int32_t k = 0; k < layers; ++k)
        if (f.normalized[size_t(k)] == 1 && !(scale == 0.0f && p[k] == 0.0f)) p[k] = p[k] / scale;
}

// Seeded maps of every layer count from 1 to 19 (the pixel split into whole vectors of either
// width, a four-lane step and single layers in every combination), with NaN of two payloads,
// infinities, signed zeros and subnormals, and pixels summing to 0 or with a lone NaN: both
// builds under every unit schedule give the reference's bits.
TEST(WeightNormalizations, MatchTheScalarReferenceForEveryLayerCount) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> weight(-0.2f, 1.0f);
    const float specials[] = {
        kNaN, test::from_bits(0xFFC01234u), kInf, -kInf, 0.0f, -0.0f, 1.4e-45f, 1.0f, -1.0f, 0.5f};
    for (int32_t layers = 1; layers <= 19; ++layers) {
        std::vector<float> map(size_t(layers) * 97);
        for (float& w : map)
            w = rng() % 5 == 0 ? specials[rng() % 10] : (rng() % 4 == 0 ? 0.0f : weight(rng));
        for (size_t i = 0; i < size_t(layers) * 4; ++i) map[i] = 0.0f;  // pixels 0-3 empty
        LayerFlags flags;
        for (int32_t k = 0; k < layers; ++k) {
            flags.normalized.push_back(int32_t(rng() % 3 == 0 ? 0 : (rng() % 5 == 0 ? 2 : 1)));
            flags.locked.push_back(int32_t(rng() % 3 == 0 ? 1 : 0));
        }
        const int32_t fallback = int32_t(rng() % uint32_t(layers));

        std::vector<float> expected = map;
        for (size_t p = 0; p < map.size(); p += size_t(layers))
            normalize_pixel(expected.data() + p, layers, fallback);
        EXPECT_EQ(test::bytes_of(normalize(map, layers, fallback)), test::bytes_of(expected))
            << layers << " layers";

        expected = map;
        for (size_t p = 0; p < map.size(); p += size_t(layers))
            locked_normalize_pixel(expected.data() + p, flags, fallback);
        EXPECT_EQ(test::bytes_of(locked_normalize(map, flags, fallback)), test::bytes_of(expected))
            << layers << " layers";
    }
}

// ---- WeightBlendJob -------------------------------------------------------------------------

struct Blend {
    std::vector<float> weights, newWeights, mask;
    int32_t rows = 0, columns = 0, layers = 0;
};

std::vector<float> run_blend(Blend& b) {
    const auto bytes =
        test::same_everywhere("WeightBlendJob", [&](JobEntry e, const host::Schedule& s) {
            std::vector<float> weights = b.weights;
            WeightBlendRecord r{host::view(weights), host::view(b.newWeights),
                                host::view(b.mask),  b.rows,
                                b.columns,           b.layers};
            test::host().run_parallel(e, r, int32_t(weights.size()), s);
            return test::bytes_of(weights);
        });
    std::vector<float> out(b.weights.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

TEST(WeightBlend, BlendsByTheMaskOfThePixel) {
    Blend b;
    b.rows = b.columns = 2;
    b.layers = 4;
    b.weights.assign(16, 0.8f);
    b.newWeights.assign(16, 0.0f);
    b.mask = {0.0f, 1.0f, 0.5f, 0.25f};
    const std::vector<float> out = run_blend(b);
    // Indices 12..15 are pixel 3: mask entry 3, 0.25 * 0 + 0.75 * 0.8 = 0.6.
    for (int i = 0; i < 16; ++i) {
        const float m = b.mask[size_t(i / 4)];
        EXPECT_EQ(out[size_t(i)], m * 0.0f + (1 - m) * 0.8f) << i;
    }
    EXPECT_EQ(out[12], 0.6f);
}

TEST(WeightBlend, MaskRowStrideIsMapRows) {
    // 2 rows of 3 columns, one layer: pixel f is at col f mod 3, row f div 3, and reads mask
    // entry col + 2 * row.
    Blend b;
    b.rows = 2;
    b.columns = 3;
    b.layers = 1;
    b.weights.assign(6, 0.0f);
    b.newWeights.assign(6, 1.0f);
    b.mask = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    EXPECT_EQ(run_blend(b), (std::vector<float>{0.0f, 0.1f, 0.2f, 0.2f, 0.3f, 0.4f}));
    // 3 rows of 2 columns over a mask of 6: pixel 5 (col 1, row 2) would read entry 7, past
    // the mask; it keeps its weight.
    b.rows = 3;
    b.columns = 2;
    EXPECT_EQ(run_blend(b), (std::vector<float>{0.0f, 0.1f, 0.3f, 0.4f, 0.0f, 0.0f}));
}

TEST(WeightBlend, DivisorsBelowOneWriteNothing) {
    for (int32_t k = 0; k < 3; ++k) {
        for (int32_t bad : {0, -1, INT32_MIN}) {
            Blend b;
            b.rows = b.columns = 2;
            b.layers = 2;
            (k == 0 ? b.rows : k == 1 ? b.columns : b.layers) = bad;
            b.weights.assign(8, 0.5f);
            b.newWeights.assign(8, 1.0f);
            b.mask.assign(4, 1.0f);
            EXPECT_EQ(run_blend(b), std::vector<float>(8, 0.5f)) << k << " " << bad;
        }
    }
}

TEST(WeightBlend, SameBitsEverywhere) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> value(-0.5f, 1.5f);
    const float specials[] = {kNaN, -kNaN, kInf, -kInf, 0.0f, -0.0f};
    auto fill = [&](std::vector<float>& v, size_t n) {
        v.resize(n);
        for (float& x : v) x = rng() % 6 == 0 ? specials[rng() % 6] : value(rng);
    };
    Blend b;
    b.rows = 17;
    b.columns = 23;
    b.layers = 5;
    fill(b.weights, 17 * 23 * 5);
    fill(b.newWeights, b.weights.size());
    fill(b.mask, 17 * 23);
    const std::vector<float> out = run_blend(b);
    // Spot check one pixel against the formula, issued in its written order.
    const size_t i = 5 * 40 + 3;
    const float m = b.mask[size_t(40 % 23 + (40 / 23) * 17)];
    if (!std::isnan(out[i])) {
        EXPECT_EQ(out[i], m * b.newWeights[i] + (1 - m) * b.weights[i]);
    }
}

}  // namespace
}  // namespace scatter
