// The matrix jobs: InstanceRecords from transforms, candidates and placements through the
// host's TRS, concatenation, widening, and how the appending jobs grow their output lists.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "scatter/instance_matrices.h"
#include "scatter_host/counting_allocator.h"
#include "scatter_host/lists.h"
#include "scatter_host/services.h"
#include "support/compare.h"
#include "support/floats.h"
#include "support/memory_checked.h"

namespace scatter {
namespace {

using test::from_bits;

using Records = std::vector<InstanceRecord>;

// Distance factors that must arrive as their bits: a quiet NaN with a payload, a signalling
// NaN, negative zero, a subnormal.
const uint32_t kOddFactors[] = {0x7FC01234u, 0x7F800001u, 0x80000000u, 0x00000003u};

// A small generator whose whole state is one 32-bit word that wraps on overflow, so a seed fixes
// every value drawn and the same inputs come back on each run.
struct Rng {
    uint32_t state;
    uint32_t bits() {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    // The top 24 bits convert to float without rounding and are divided by 2^24, which gives a
    // fraction from 0 up to just below 1. Bits 0x80000000 become 8388608 / 16777216 = 0.5, so
    // uniform(-100, 100) returns 0.
    float uniform(float lo, float hi) { return lo + (hi - lo) * float(bits() >> 8) / 16777216.0f; }
    Float3 float3(float lo, float hi) {
        // Braces evaluate left to right, so x, y and z take their draws in that order.
        return {uniform(lo, hi), uniform(lo, hi), uniform(lo, hi)};
    }
    // Scales four draws to unit length, so that the quaternion is a pure rotation up to rounding.
    Quaternion rotation() {
        Quaternion q{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
        const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        return {q.x / n, q.y / n, q.z / n, q.w / n};
    }
    // Indices 3, 10, 17 and 24 take the four odd bit patterns in turn and 31 starts over. Those
    // indices draw nothing from the generator, so a change to this rule shifts every later value.
    float factor(int i) {
        return i % 7 == 3 ? from_bits(kOddFactors[(i / 7) % 4]) : uniform(0.5f, 2);
    }
};

// Builds the record a job should produce. The matrix comes from the host's own TRS, so the
// comparisons check which inputs a job passes and that the result arrives bit for bit; they are no
// independent check of the matrix maths.
InstanceRecord expected_record(const Float3& p, const Quaternion& q, const Float3& s,
                               float distanceFactor) {
    InstanceRecord r;
    r.matrix = host::services::trs(p, q, s);
    // Copied as bytes because a float assignment may turn a signalling NaN into a quiet one on
    // some targets, and the comparison is by bits.
    std::memcpy(&r.distanceFactor, &distanceFactor, 4);
    return r;
}

// The inputs of every appending job, n of each, from one seed.
struct Inputs {
    std::vector<TransformRecord> transforms;
    // Only the transforms job adds this; the other three use their positions as they are.
    Float3 positionOffset{0.25f, -3.5f, 1000.0f};
    std::vector<uint8_t> rejected;  // 1 skips; 0, 2 and 255 keep
    // These lists and the rotations and distance factors run parallel to rejected: index i in all
    // of them describes one candidate.
    std::vector<Float3> positions, scales;
    std::vector<Quaternion> rotations;
    std::vector<float> distanceFactors;
    std::vector<PlacementRecord> placements;  // removed 1 skips; other values keep
    Records records;

    // Everything for index i is drawn in one pass, so equal n and seed give equal data, and a
    // larger n only adds elements behind those of a smaller one.
    explicit Inputs(int n, uint32_t seed = 1) {
        Rng rng{seed};
        // Two marks in seven are 1. With n = 50 that skips 14 candidates and 14 placements and
        // leaves 36 of each.
        const uint8_t marks[] = {0, 1, 2, 0, 255, 1, 0};
        for (int i = 0; i < n; ++i) {
            TransformRecord t{};
            t.position = rng.float3(-100, 100);
            t.scale = rng.float3(0.5f, 2);
            t.rotation = rng.rotation();
            // Expected records hold nothing of these bytes, so a job that let them reach its
            // output would fail the byte comparison.
            std::memset(t.unused40, 0xA5, 4);
            t.distanceFactor = rng.factor(i);
            transforms.push_back(t);

            rejected.push_back(marks[i % 7]);
            positions.push_back(rng.float3(-100, 100));
            rotations.push_back(rng.rotation());
            scales.push_back(rng.float3(0.5f, 2));
            // The shift by one puts the odd factors at i % 7 == 2, where the mark is 2. They
            // therefore sit on candidates that are kept and do reach the output.
            distanceFactors.push_back(rng.factor(i + 1));

            PlacementRecord p{};
            p.position = rng.float3(-100, 100);
            p.rotation = rng.rotation();
            p.scale = rng.float3(0.5f, 2);
            std::memset(p.carried40, 0x5A, sizeof p.carried40);
            std::memset(p.carried68, 0x3C, sizeof p.carried68);
            // The shift by two puts the odd factors at i % 7 == 1, where the removed mark below is
            // marks[4] = 255, so these placements are kept as well.
            p.distanceFactor = rng.factor(i + 2);
            p.removed = marks[(i + 3) % 7];
            // This is the value that means skip in removed, so a job that tested this byte instead
            // would drop every placement.
            p.carried79 = 1;
            placements.push_back(p);

            // These are already finished records, so the concatenation job's expected output is
            // this vector unchanged.
            records.push_back(expected_record(rng.float3(-9, 9), rng.rotation(), rng.float3(1, 2),
                                              rng.factor(i + 4)));
        }
    }
};

// One appending job: what it appends for given inputs, and a run of it onto a list. `arm`
// runs after the inputs are set up and right before the job, so that an injected failure
// hits the job's own allocations.
struct AppendingJob {
    const char* name;
    // Makes room for everything it appends in one growth (it knows the count before it
    // appends), where the others grow as each append finds the list full.
    bool growsOnce;
    std::function<Records(const Inputs&)> expected;
    std::function<void(JobEntry, const Inputs&, host::List<InstanceRecord>&,
                       const std::function<void()>& arm)>
        run;
};

const std::vector<AppendingJob>& appending_jobs() {
    static const std::vector<AppendingJob> jobs = {
        {"AppendInstanceTransformsJob", false,
         [](const Inputs& in) {
             Records out;
             for (const TransformRecord& t : in.transforms) {
                 const Float3 p{t.position.x + in.positionOffset.x,
                                t.position.y + in.positionOffset.y,
                                t.position.z + in.positionOffset.z};
                 out.push_back(expected_record(p, t.rotation, t.scale, t.distanceFactor));
             }
             return out;
         },
         [](JobEntry e, const Inputs& in, host::List<InstanceRecord>& out,
            const std::function<void()>& arm) {
             std::vector<TransformRecord> transforms = in.transforms;
             InstanceTransformsRecord record{host::view(transforms), out.ref(), in.positionOffset};
             arm();
             test::host().run_single(e, record);
         }},
        {"AppendCandidateMatricesJob", true,
         [](const Inputs& in) {
             Records out;
             for (size_t i = 0; i < in.rejected.size(); ++i)
                 if (in.rejected[i] != 1)
                     out.push_back(expected_record(in.positions[i], in.rotations[i], in.scales[i],
                                                   in.distanceFactors[i]));
             return out;
         },
         [](JobEntry e, const Inputs& in, host::List<InstanceRecord>& out,
            const std::function<void()>& arm) {
             host::List<uint8_t> rejected(test::host(), in.rejected);
             host::List<Float3> positions(test::host(), in.positions);
             host::List<Quaternion> rotations(test::host(), in.rotations);
             host::List<Float3> scales(test::host(), in.scales);
             host::List<float> factors(test::host(), in.distanceFactors);
             AppendCandidateMatricesRecord record{rejected.ref(), positions.ref(), rotations.ref(),
                                                  scales.ref(),   factors.ref(),   out.ref()};
             arm();
             test::host().run_single(e, record);
         }},
        {"AppendPlacementMatricesJob", false,
         [](const Inputs& in) {
             Records out;
             for (const PlacementRecord& p : in.placements)
                 if (p.removed != 1)
                     out.push_back(
                         expected_record(p.position, p.rotation, p.scale, p.distanceFactor));
             return out;
         },
         [](JobEntry e, const Inputs& in, host::List<InstanceRecord>& out,
            const std::function<void()>& arm) {
             host::List<PlacementRecord> placements(test::host(), in.placements);
             AppendPlacementMatricesRecord record{placements.ref(), out.ref()};
             arm();
             test::host().run_single(e, record);
         }},
        {"AppendInstanceRecordsJob", false, [](const Inputs& in) { return in.records; },
         [](JobEntry e, const Inputs& in, host::List<InstanceRecord>& out,
            const std::function<void()>& arm) {
             host::List<InstanceRecord> source(test::host(), in.records);
             AppendInstanceRecordsRecord record{out.ref(), source.ref()};
             arm();
             test::host().run_single(e, record);
         }},
    };
    return jobs;
}

// The run functions call arm unconditionally, and calling an empty std::function throws, so a test
// with nothing to inject passes this no-op.
const std::function<void()> kNoArm = [] {};

// Puts the list's records and then its length and capacity into one byte string, so a single
// comparison covers all three. The data pointer is left out because it can differ from run to run.
std::vector<uint8_t> header_and_contents(const host::List<InstanceRecord>& list) {
    std::vector<uint8_t> out = test::bytes_of(list.to_vector());
    const int32_t fields[2] = {list.size(), list.capacity()};
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(fields),
               reinterpret_cast<const uint8_t*>(fields) + sizeof fields);
    return out;
}

class AppendingJobs : public test::MemoryChecked {};

// Each job appends its records in input order behind what the list held, growing a full
// list (length = capacity = 3, not a power of two) by the list rule. The candidate and
// placement marks include 2 and 255, which keep their records.
TEST_F(AppendingJobs, AppendInInputOrderBehindTheExistingRecords) {
    // A different seed from the inputs below, so records already in the list can't be mistaken for
    // appended ones.
    const Inputs existing(3, 99);
    const Inputs in(50);
    for (const AppendingJob& job : appending_jobs()) {
        const Records added = job.expected(in);
        // Guards against a test that passes because almost nothing was appended.
        ASSERT_GT(added.size(), 20u) << job.name;
        const auto out = test::same_in_all_builds(job.name, [&](JobEntry e) {
            host::List<InstanceRecord> list(test::host(), existing.records);
            // The list must start exactly full, so that the first append already has to grow it.
            EXPECT_EQ(list.capacity(), 3);
            job.run(e, in, list, kNoArm);
            return header_and_contents(list);
        });
        Records expected = existing.records;
        expected.insert(expected.end(), added.begin(), added.end());
        std::vector<uint8_t> want = test::bytes_of(expected);
        const int32_t n = int32_t(expected.size());
        // Growth rounds the needed length up to a power of two. With 36 kept records the length is
        // 3 + 36 = 39, and the capacity goes 4, 8, 16, 32, 64, which is bit_ceil(39).
        const int32_t fields[2] = {n, int32_t(std::bit_ceil(uint32_t(n)))};
        want.insert(want.end(), reinterpret_cast<const uint8_t*>(fields),
                    reinterpret_cast<const uint8_t*>(fields) + sizeof fields);
        EXPECT_TRUE(test::same_bytes(want, out)) << job.name;
    }
}

TEST_F(AppendingJobs, EmptyInputLeavesTheListExactlyAsItWas) {
    const Inputs none(0);
    const Inputs existing(3, 5);
    for (const AppendingJob& job : appending_jobs()) {
        test::for_each_build(job.name, [&](JobEntry e) {
            // Covers a list that has never held anything and one with records and reserved room.
            for (bool filled : {false, true}) {
                host::List<InstanceRecord> list(test::host());
                if (filled) {
                    list.reserve(5);
                    list.assign(existing.records);
                }
                // A copy, not a reference, so the pointer comparison after the run can show a
                // reallocation.
                const ListHeader<InstanceRecord> before = list.header();
                const Records contents = list.to_vector();
                const int64_t mallocs = test::host().memory_stats().mallocs;
                job.run(e, none, list, kNoArm);
                EXPECT_EQ(list.header().data, before.data) << job.name;
                EXPECT_EQ(list.size(), before.length) << job.name;
                EXPECT_EQ(list.capacity(), before.capacity) << job.name;
                EXPECT_TRUE(
                    test::same_bytes(test::bytes_of(contents), test::bytes_of(list.to_vector())));
                // Only the job's own inputs were allocated (the empty ones allocate nothing).
                EXPECT_EQ(test::host().memory_stats().mallocs, mallocs) << job.name;
            }
        });
    }
}

TEST_F(AppendingJobs, ListOnACustomAllocatorGrowsThroughItsTableEntryOnly) {
    const Inputs in(100);
    for (const AppendingJob& job : appending_jobs()) {
        const Records expected = job.expected(in);
        // One at a time: capacities 1, 2, 4, ..; grown once: straight to the last of them.
        const int growths =
            job.growsOnce ? 1 : std::bit_width(uint32_t(expected.size() - 1)) + 1;
        test::for_each_build(job.name, [&](JobEntry e, test::Build build) {
            host::CountingAllocator custom;
            custom.register_with(test::host(), 70);
            {
                host::List<InstanceRecord> list(test::host(), 70);
                const int64_t mallocs = test::host().memory_stats().mallocs;
                const int64_t frees = test::host().memory_stats().frees;
                // The inputs are allocated before the mark, released after.
                int64_t inputMallocs = 0;
                job.run(e, in, list,
                        [&] { inputMallocs = test::host().memory_stats().mallocs - mallocs; });
                EXPECT_EQ(test::host().memory_stats().mallocs - mallocs, inputMallocs) << job.name;
                EXPECT_EQ(test::host().memory_stats().frees - frees, inputMallocs) << job.name;
                EXPECT_EQ(custom.allocations(), growths) << job.name;
                EXPECT_EQ(custom.releases(), growths - 1) << job.name;
                EXPECT_TRUE(
                    test::same_bytes(test::bytes_of(expected), test::bytes_of(list.to_vector())))
                    << job.name << ", " << test::name_of(build);
            }
            EXPECT_EQ(custom.problems(true), std::vector<std::string>{}) << job.name;
        });
    }
}

// What appending records one at a time leaves in a list that starts with `start` records
// at capacity `capacity` when its k-th allocation fails: growth stops there. `growsOnce`:
// the first allocation is one growth to the capacity all of them need; when that one fails,
// the appends grow one at a time from there (and only the k-th allocation fails).
std::vector<uint8_t> expected_after_failure(const Records& start, int32_t capacity,
                                            const Records& added, int k, bool growsOnce) {
    Records list = start;
    int allocations = 0;
    const int32_t need = int32_t(start.size() + added.size());
    if (growsOnce && need > capacity && ++allocations != k)
        capacity = int32_t(std::bit_ceil(uint32_t(need)));
    for (const InstanceRecord& r : added) {
        if (int32_t(list.size()) + 1 > capacity) {
            if (++allocations == k) break;
            capacity = int32_t(std::bit_ceil(uint32_t(list.size() + 1)));
        }
        list.push_back(r);
    }
    std::vector<uint8_t> out = test::bytes_of(list);
    const int32_t fields[2] = {int32_t(list.size()), capacity};
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(fields),
               reinterpret_cast<const uint8_t*>(fields) + sizeof fields);
    return out;
}

// The k-th allocation fails, on the host's Malloc or on the custom allocator: the job keeps
// everything stored so far, stores nothing more, and writes nothing through null.
TEST_F(AppendingJobs, FailedGrowthKeepsWhatWasStoredAndStoresNothingMore) {
    const Inputs existing(3, 7);
    const Inputs in(40);
    for (const AppendingJob& job : appending_jobs()) {
        const Records added = job.expected(in);
        for (bool custom : {false, true}) {
            for (bool startEmpty : {true, false}) {
                for (int k = 1; k <= 6; ++k) {
                    const auto out = test::same_in_all_builds(job.name, [&](JobEntry e) {
                        host::CountingAllocator allocator;
                        allocator.register_with(test::host(), 70);
                        host::List<InstanceRecord> list(test::host(), custom ? 70 : 4);
                        if (!startEmpty) list.assign(existing.records);
                        job.run(e, in, list, [&] {
                            if (custom)
                                allocator.fail_allocation(k);
                            else
                                test::host().fail_allocation(k);
                        });
                        test::host().clear_allocation_failure();
                        return header_and_contents(list);
                    });
                    const Records start = startEmpty ? Records{} : existing.records;
                    EXPECT_TRUE(test::same_bytes(
                        expected_after_failure(start, int32_t(start.size()), added, k,
                                               job.growsOnce),
                        out))
                        << job.name << (custom ? ", custom allocator" : ", host Malloc") << ", k "
                        << k << (startEmpty ? ", from empty" : ", from 3 records");
                }
            }
        }
    }
}

// Element i of the list's storage receives record i; length, capacity and the storage
// beyond the range stay as they were.
// Two differently tagged NaNs meet in position + positionOffset: the position's NaN wins
// (the first operand), and a number plus the offset's NaN gives the offset's. The host's TRS
// copies the translation into m[12..14] as it is.
TEST(WriteInstanceTransforms, TwoNaNOperandsGiveThePositionsNaN) {
    const float positionNaN = from_bits(0x7FC0A001u), offsetNaN = from_bits(0x7FC0B002u);
    // 101 is odd, so code that works in groups of 2, 4, 8, 16 or 32 also has leftover elements to
    // handle.
    constexpr int32_t kCount = 3 * 32 + 5;
    std::vector<TransformRecord> transforms(static_cast<size_t>(kCount));
    for (TransformRecord& t : transforms) {
        // The three axes cover three cases against the offset: NaN plus NaN, number plus NaN, and
        // NaN plus number. Negation flips only the sign bit, turning 0x7FC0A001 into 0xFFC0A001.
        t.position = {positionNaN, 1.0f, -positionNaN};
        t.scale = {1, 1, 1};
        t.rotation = {0, 0, 0, 1};
        t.distanceFactor = 1.0f;
    }
    const auto out = test::same_everywhere("WriteInstanceTransformsJob", [&](JobEntry e,
                                                                             const host::Schedule&
                                                                                 s) {
        host::List<InstanceRecord> list(test::host(), std::vector<InstanceRecord>(size_t(kCount)));
        std::vector<TransformRecord> in = transforms;
        InstanceTransformsRecord record{host::view(in), list.ref(), {offsetNaN, offsetNaN, 2.0f}};
        test::host().run_parallel(e, record, kCount, s);
        return list.to_vector();
    });
    ASSERT_EQ(out.size(), size_t(kCount));
    for (const InstanceRecord& r : out) {
        EXPECT_EQ(test::bits(r.matrix.m[12]), 0x7FC0A001u);
        EXPECT_EQ(test::bits(r.matrix.m[13]), 0x7FC0B002u);
        EXPECT_EQ(test::bits(r.matrix.m[14]), 0xFFC0A001u);
    }
}

TEST(WriteInstanceTransforms, WritesElementIOfTheStorageInPlace) {
    for (int32_t count : {0, 1, 37, 1000}) {
        const Inputs in(count, 3);
        const auto out = test::same_everywhere("WriteInstanceTransformsJob", [&](JobEntry e,
                                                                                 const host::
                                                                                     Schedule& s) {
            host::List<InstanceRecord> list(test::host());
            list.reserve(count + 5);
            std::memset(list.header().data, 0xEE, size_t(count + 5) * sizeof(InstanceRecord));
            // The length is set apart from the count on purpose: the job must write by index into
            // the storage, whether count is below 2 or far above it, and must leave the length
            // alone.
            list.header().length = 2;
            std::vector<TransformRecord> transforms = in.transforms;
            InstanceTransformsRecord record{host::view(transforms), list.ref(), in.positionOffset};
            test::host().run_parallel(e, record, count, s);
            EXPECT_EQ(list.size(), 2);
            EXPECT_EQ(list.capacity(), count + 5);
            // Reads the raw storage, since to_vector would stop at the length of 2 and hide both
            // the written elements and the untouched ones.
            const auto* bytes = reinterpret_cast<const uint8_t*>(list.header().data);
            return std::vector<uint8_t>(bytes, bytes + size_t(count + 5) * sizeof(InstanceRecord));
        });
        // The appending transforms job applies the same offset and TRS to each element and skips
        // none, so its expected output serves here in index order.
        std::vector<uint8_t> want = test::bytes_of(appending_jobs()[0].expected(in));
        // The five spare elements must still hold the fill pattern.
        want.resize(size_t(count + 5) * sizeof(InstanceRecord), 0xEE);
        EXPECT_TRUE(test::same_bytes(want, out)) << count;
    }
}

// Bytes 0-67 copied unchanged, 68-79 zero whatever they held.
TEST(WidenInstanceRecords, CopiesTheRecordAndZeroesTheTail) {
    for (int32_t count : {0, 1, 5, 3001}) {
        const Inputs in(count, 11);
        const auto out = test::same_everywhere(
            "WidenInstanceRecordsJob", [&](JobEntry e, const host::Schedule& s) {
                Records source = in.records;
                // Two records more than the job is given, to catch writes past the range.
                std::vector<WideInstanceRecord> target(size_t(count) + 2);
                // Filled with ones so that the zero tail has to be written by the job and can't be
                // left over.
                std::memset(target.data(), 0xFF, target.size() * sizeof(WideInstanceRecord));
                WidenInstanceRecordsRecord record{host::view(source), host::view(target)};
                test::host().run_parallel(e, record, count, s);
                return test::bytes_of(target);
            });
        std::vector<uint8_t> want;
        for (const InstanceRecord& r : in.records) {
            const auto* b = reinterpret_cast<const uint8_t*>(&r);
            want.insert(want.end(), b, b + 68);
            // 68 copied bytes and 12 zero bytes make 80 for each widened record.
            want.insert(want.end(), 12, 0);
        }
        want.insert(want.end(), 2 * sizeof(WideInstanceRecord), 0xFF);
        EXPECT_TRUE(test::same_bytes(want, out)) << count;
    }
}

}  // namespace
}  // namespace scatter
