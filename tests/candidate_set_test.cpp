// The host's candidate set: n unplaced candidates, the survivors, clearing that keeps the
// blocks, records bound by field name (views of the set's size or the lists themselves), and
// misuse reported as a HostError.
#include <vector>

#include "scatter/grid_placement.h"
#include "scatter/height_rules.h"
#include "scatter/probe_rays.h"
#include "scatter_host/candidate_set.h"
#include "support/memory_checked.h"

namespace scatter {
namespace {

class CandidateSetTest : public test::MemoryChecked {};

TEST_F(CandidateSetTest, SizeToMakesUnplacedCandidatesAndClearKeepsTheBlocks) {
    host::CandidateSet set(test::host());
    set.positions.assign({{5, 5, 5}});  // earlier contents are overwritten too
    set.rejected.assign({0});
    set.size_to(9);
    EXPECT_EQ(set.count(), 9);
    EXPECT_EQ(set.alive(), 0);
    EXPECT_EQ(set.positions[0].x, 0.0f);
    EXPECT_EQ(set.rotations[8].w, 1.0f);
    EXPECT_EQ(set.scales[4].y, 1.0f);
    EXPECT_EQ(set.normals[4].y, 1.0f);
    EXPECT_EQ(set.distanceFactors[3], 1.0f);
    EXPECT_EQ(set.placedFlags[3], 0);
    set.rejected[2] = 0;
    set.rejected[7] = 2;  // only 1 is rejected
    EXPECT_EQ(set.alive(), 2);

    set.clear();
    EXPECT_EQ(set.count(), 0);
    EXPECT_EQ(set.alive(), 0);
    set.for_each([](const auto& list) { EXPECT_GE(list.capacity(), 9) << list.name(); });
}

TEST_F(CandidateSetTest, BindFillsTheFieldsNamedAfterCandidateLists) {
    host::CandidateSet set(test::host());
    set.size_to(6);
    TerrainPlacementRecord place{};
    place.heightResolutionX = 3;
    set.bind(place);
    EXPECT_EQ(place.positions.data, set.positions.header().data);
    EXPECT_EQ(place.placedFlags.data, set.placedFlags.header().data);
    EXPECT_EQ(place.randomCursor.length, 6);
    EXPECT_EQ(place.heights.data, nullptr);  // not a candidate list
    EXPECT_EQ(place.heightResolutionX, 3);

    HitListCandidatesRecord build{};
    set.bind(build);
    EXPECT_EQ(build.positions.list, &set.positions.header());
    EXPECT_EQ(build.placedFlags.list, &set.placedFlags.header());

    HeightRuleRecord rule{};  // three of the fourteen
    rule.minHeight = 2.0f;
    set.bind(rule).maxHeight = 4.0f;
    EXPECT_EQ(rule.rejected.list, &set.rejected.header());
    EXPECT_EQ(rule.randomCursor.list, &set.randomCursor.header());
    EXPECT_EQ(rule.minHeight, 2.0f);
    EXPECT_EQ(rule.maxHeight, 4.0f);
}

TEST_F(CandidateSetTest, MisuseIsAHostError) {
    host::CandidateSet set(test::host());
    set.size_to(4);
    EXPECT_THROW(set.rejected[4], host::HostError);
    EXPECT_THROW(set.rejected[-1], host::HostError);
    EXPECT_THROW(set.size_to(-1), host::HostError);
    set.weightsB.assign({1.0f});  // one list no longer parallel to the others
    EXPECT_THROW(set.count(), host::HostError);
}

}  // namespace
}  // namespace scatter
