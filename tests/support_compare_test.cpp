// The comparison every job test rests on: test::same_value compares bits, so a NaN payload or
// a zero's sign that differs fails, and the failure says where (part, element, byte).
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/compare.h"
#include "support/floats.h"

namespace scatter {
namespace {

struct Outputs {
    std::vector<uint8_t> rejected;
    std::vector<float> weights;
    auto fields() const { return std::tie(rejected, weights); }
};

std::string failure_of(const ::testing::AssertionResult& r) {
    return r ? std::string("(passed)") : std::string(r.message());
}

TEST(SupportCompare, SameValueComparesBitsAndSaysWhereTheyDiffer) {
    const float tagged = test::from_bits(0x7FC0A001u);
    const Outputs a{{0, 1, 2}, {1.0f, test::kNaN, 0.0f}};
    struct Case {
        const char* what;
        Outputs b;
        std::string says;  // empty: the same value
    } cases[] = {
        {"the same bits", a, ""},
        {"another NaN", {{0, 1, 2}, {1.0f, tagged, 0.0f}}, "part 1, element 1, byte 0: 0 and 1"},
        {"a zero's sign", {{0, 1, 2}, {1.0f, test::kNaN, -0.0f}}, "part 1, element 2, byte 3"},
        {"a byte", {{0, 7, 2}, a.weights}, "part 0, byte 1: 1 and 7"},
        {"a length", {{0, 1}, a.weights}, "part 0, sizes 3 and 2"},
    };
    for (const Case& c : cases) {
        const auto r = test::same_value(a, c.b);
        if (c.says.empty())
            EXPECT_TRUE(r) << c.what << ": " << failure_of(r);
        else
            EXPECT_NE(failure_of(r).find(c.says), std::string::npos)
                << c.what << ": " << failure_of(r);
    }
    // Tuples and nested vectors name their parts and elements the same way.
    const auto t = std::tuple(std::vector<std::vector<int32_t>>{{1}, {2, 3}}, int32_t(4));
    auto u = t;
    std::get<0>(u)[1][1] = 5;
    EXPECT_NE(failure_of(test::same_value(t, u)).find("part 0, element 1, element 1, byte 0"),
              std::string::npos)
        << failure_of(test::same_value(t, u));
}

}  // namespace
}  // namespace scatter
