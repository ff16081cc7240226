// Job records of the random draw and threshold jobs. Every draw is drawRandom with k = 0:
// the random table entry at the candidate's cursor (mod 10000), clamped to [0, 1].
#pragma once

#include "scatter/abi.h"
#include "scatter/candidates.h"

namespace scatter {

// The records are packed so that each is exactly as long as the bytes the host must provide,
// with no tail padding after the last field: to 4 bytes, and to 1 byte for a record that
// ends in a byte flag.
#pragma pack(push, 4)

// ProbabilityScaleJob (parallel): an alive candidate is kept when its probability is greater
// than its draw, and then has its scale multiplied by its factor; otherwise it is rejected.
// Cursors are read, not advanced.
struct ProbabilityScaleRecord {
    ListRef<uint8_t> rejected;      // read and written
    ListRef<float> probabilities;   // probability of keeping each candidate
    ListRef<float> scaleFactors;    // factor applied to a kept candidate's scale
    ListRef<Float3> scales;         // multiplied in place
    ListRef<int32_t> randomCursor;  // read only
    ArrayView<float> randomTable;   // only the data pointer is read
};
static_assert(offsetof(ProbabilityScaleRecord, rejected) == 0);
static_assert(offsetof(ProbabilityScaleRecord, probabilities) == 16);
static_assert(offsetof(ProbabilityScaleRecord, scaleFactors) == 32);
static_assert(offsetof(ProbabilityScaleRecord, scales) == 48);
static_assert(offsetof(ProbabilityScaleRecord, randomCursor) == 64);
static_assert(offsetof(ProbabilityScaleRecord, randomTable) == 80);
static_assert(sizeof(ProbabilityScaleRecord) == 96);

#pragma pack(push, 1)
// ThresholdRejectJob (parallel): rejects an alive candidate whose value lies strictly below
// (rejectBelow) or strictly above the threshold; equality and NaN never reject.
struct ThresholdRejectRecord {
    ListRef<uint8_t> rejected;  // read and written
    ListRef<float> values;      // per-candidate value tested
    float threshold;
    uint8_t rejectBelow;  // non-zero = true
};
static_assert(offsetof(ThresholdRejectRecord, rejected) == 0);
static_assert(offsetof(ThresholdRejectRecord, values) == 16);
static_assert(offsetof(ThresholdRejectRecord, threshold) == 32);
static_assert(offsetof(ThresholdRejectRecord, rejectBelow) == 36);
static_assert(sizeof(ThresholdRejectRecord) == 37);
#pragma pack(pop)

// RandomValueJob (parallel): for an alive candidate, output = its draw mapped onto
// [minimum, 1] and clamped (a NaN becomes 1); its cursor advances by 1.
struct RandomValueRecord {
    ListRef<int32_t> randomCursor;  // read and advanced (alive candidates only)
    ListRef<float> output;          // receives the value
    ListRef<uint8_t> rejected;      // read only
    ArrayView<float> randomTable;   // only the data pointer is read
    float minimum;                  // lower end of the output range (upper end 1)
};
static_assert(offsetof(RandomValueRecord, randomCursor) == 0);
static_assert(offsetof(RandomValueRecord, output) == 16);
static_assert(offsetof(RandomValueRecord, rejected) == 32);
static_assert(offsetof(RandomValueRecord, randomTable) == 48);
static_assert(offsetof(RandomValueRecord, minimum) == 64);
static_assert(sizeof(RandomValueRecord) == 68);

// PointProbabilityJob (parallel): every point whose weight x factor is not greater than its
// draw is dropped (weight -1.0); every point's cursor advances by 1.
struct PointProbabilityRecord {
    ArrayView<WeightedPoint> points;  // read and written in place
    ArrayView<float> randomTable;     // only the data pointer is read
    float factor;                     // multiplies each weight before the test
};
static_assert(offsetof(PointProbabilityRecord, points) == 0);
static_assert(offsetof(PointProbabilityRecord, randomTable) == 16);
static_assert(offsetof(PointProbabilityRecord, factor) == 32);
static_assert(sizeof(PointProbabilityRecord) == 36);

#pragma pack(pop)

}  // namespace scatter
