// The buffer jobs write outputs of 32 MiB and more with streaming stores (whole cache lines,
// regular stores for the partial lines at the ends of each range). These runs reach that path
// in every build and schedule, from a start that is not line-aligned, and demand exactly the
// bytes the regular stores give: the same values over the range, nothing beyond it.
#include <cmath>
#include <cstring>
#include <vector>

#include "scatter/candidate_buffers.h"
#include "support/compare.h"

namespace scatter {
namespace {

constexpr int32_t kStreamedFloats = (32 << 20) / 4 + 5;  // just past the streaming threshold
constexpr int32_t kGuard = 19;                           // elements after the range
constexpr int32_t kMisalign = 1;                         // elements before the first one

template <class T>
std::vector<T> read_back(const std::vector<uint8_t>& bytes) {
    std::vector<T> v(bytes.size() / sizeof(T));
    std::memcpy(v.data(), bytes.data(), bytes.size());
    return v;
}

TEST(StreamingStores, FillOnesFillsALargeArrayExactly) {
    const int32_t count = kStreamedFloats;
    const auto out = test::same_everywhere("FillOnesJob", [&](JobEntry e, const host::Schedule& s) {
        std::vector<float> values(size_t(kMisalign + count + kGuard), NAN);
        FillOnesRecord record{{values.data() + kMisalign, count, 0}};
        test::host().run_parallel(e, record, count, s);
        return test::bytes_of(values);
    });
    const auto values = read_back<float>(out);
    for (int32_t i = 0; i < kMisalign; ++i) ASSERT_TRUE(std::isnan(values[size_t(i)])) << i;
    for (int32_t i = 0; i < count; ++i) ASSERT_EQ(values[size_t(kMisalign + i)], 1.0f) << i;
    for (size_t i = size_t(kMisalign + count); i < values.size(); ++i)
        ASSERT_TRUE(std::isnan(values[i])) << i;
}

TEST(StreamingStores, ResetMasksAndClearRecordsWriteTheirBytesOnlyInRange) {
    const int32_t masks = 4 * kStreamedFloats / 2;  // two masks of 16 MiB: 32 MiB of output
    const auto reset =
        test::same_everywhere("ResetMasksJob", [&](JobEntry e, const host::Schedule& s) {
            std::vector<uint8_t> rejected(size_t(masks + 3 + kGuard), 7), keep(rejected.size(), 7);
            ResetMasksRecord record{{rejected.data() + 3, masks, 0}, {keep.data() + 3, masks, 0}};
            test::host().run_parallel(e, record, masks, s);
            rejected.insert(rejected.end(), keep.begin(), keep.end());
            return rejected;
        });
    const size_t half = reset.size() / 2;
    for (size_t i = 0; i < half; ++i) {
        const bool inRange = i >= 3 && i < size_t(masks) + 3;
        ASSERT_EQ(reset[i], inRange ? 0 : 7) << i;
        ASSERT_EQ(reset[half + i], inRange ? 1 : 7) << i;
    }

    const int32_t records = (32 << 20) / int32_t(sizeof(PlacementRecord)) + 1;
    const auto cleared =
        test::same_everywhere("ClearPlacementRecordsJob", [&](JobEntry e, const host::Schedule& s) {
            std::vector<uint8_t> bytes((size_t(records) + 2) * sizeof(PlacementRecord), 0xA5);
            auto* placements = reinterpret_cast<PlacementRecord*>(bytes.data()) + 1;
            ClearPlacementRecordsRecord record{{placements, records, 0}};
            test::host().run_parallel(e, record, records, s);
            return bytes;
        });
    const size_t first = sizeof(PlacementRecord);
    const size_t last = first + size_t(records) * sizeof(PlacementRecord);
    for (size_t i = 0; i < cleared.size(); ++i)
        ASSERT_EQ(cleared[i], i >= first && i < last ? 0 : 0xA5) << i;
}

TEST(StreamingStores, CopyInterleavedCopiesALargeArrayBitForBit) {
    const int32_t count = kStreamedFloats;
    std::vector<uint32_t> source(size_t(count + kMisalign));
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint32_t(i * 2654435761u);  // NaNs too
    const auto out =
        test::same_everywhere("CopyInterleavedJob", [&](JobEntry e, const host::Schedule& s) {
            std::vector<uint32_t> target(size_t(count + 2 * kMisalign + kGuard), 0xDEADBEEFu);
            CopyInterleavedRecord record{
                {reinterpret_cast<float*>(target.data()) + 2 * kMisalign, count, 0},
                {reinterpret_cast<float*>(source.data()) + kMisalign, count, 0},
                {},
                1,
                0};
            test::host().run_parallel(e, record, count, s);
            return test::bytes_of(target);
        });
    const auto target = read_back<uint32_t>(out);
    for (size_t i = 0; i < target.size(); ++i) {
        const bool inRange = i >= 2 * kMisalign && i < size_t(2 * kMisalign + count);
        ASSERT_EQ(target[i], inRange ? source[i - kMisalign] : 0xDEADBEEFu) << i;
    }
}

}  // namespace
}  // namespace scatter
