// A fixture for jobs that allocate: the library is loaded, earlier memory problems are
// forgotten, and the test fails on any leak, double free or label mismatch it leaves behind.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/library.h"

namespace scatter::test {

class MemoryChecked : public ::testing::Test {
protected:
    void SetUp() override {
        library();
        host().clear_memory_problems();
    }
    void TearDown() override {
        host().clear_allocation_failure();
        EXPECT_EQ(host().memory_problems(), std::vector<std::string>{});
    }
};

}  // namespace scatter::test
