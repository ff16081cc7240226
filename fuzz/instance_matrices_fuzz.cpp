// The matrix jobs: instance records from transforms, candidates and placements (through the
// host's TRS service), concatenation and widening, over fuzzed values and list states.
#include "support/harness.h"

using namespace scatter;
using namespace scatter::fuzz;

namespace {

// Used both for records already in a list and for source records.
InstanceRecord instance(FuzzedDataProvider& in) { return {any_matrix(in), any_float(in)}; }

// Overwrites the position, scale, rotation and distance factor, and leaves any other field as raw
// bytes. Scales run from -3 to 3, so mirrored and nearly flat transforms are covered.
TransformRecord transform(FuzzedDataProvider& in) {
    TransformRecord t = any_bytes<TransformRecord>(in);
    t.position = any_float3(in);
    t.scale = any_float3(in, -3, 3);
    t.rotation = any_quaternion(in);
    t.distanceFactor = any_float(in);
    return t;
}

PlacementRecord placement(FuzzedDataProvider& in) {
    PlacementRecord p = any_bytes<PlacementRecord>(in);
    p.position = any_float3(in);
    p.rotation = any_quaternion(in);
    p.scale = any_float3(in, -3, 3);
    p.distanceFactor = any_float(in);
    // The first bool decides whether to replace the raw value, the second supplies the new one.
    // About half the placements thus hold a plain 0 or 1 and the rest keep the raw bits.
    if (in.ConsumeBool()) p.removed = in.ConsumeBool();
    return p;
}

// The append jobs start from a list that already holds some records, the writing and widening jobs
// from targets as long as their source. With n = 10 and existing = 4, an append job begins with 4
// records in its list and 10 candidates for it.
void target(Run& run) {
    FuzzedDataProvider& in = run.in;
    const int job = in.ConsumeIntegralInRange<int>(0, 5);
    const int32_t n = any_length(in, 64);
    // Drawn even for the jobs that do not use it, so that all cases begin at the same point in the
    // input.
    const int32_t existing = any_length(in, 6);
    switch (job) {
        case 0:
        // Two jobs share this record. Only the instance list and the way of running differ.
        case 1: {
            InstanceTransformsRecord r{};
            r.transforms = run.array<TransformRecord>(n, transform);
            r.positionOffset = any_float3(in);
            if (job == 0) {
                r.instances = run.list_of(existing, instance);
                run.single("AppendInstanceTransformsJob", r);
            } else {
                // The parallel job writes by index, so the list needs the full length n up front
                // instead of the short existing length.
                r.instances = run.list_of(n, instance);
                const int32_t count = any_count(in, n);
                run.parallel("WriteInstanceTransformsJob", r, count);
            }
            break;
        }
        case 2: {
            AppendCandidateMatricesRecord r{};
            // The five candidate lists share the length n, so one index serves them all.
            r.rejected = run.flag_list(n);
            r.positions = run.float3_list(n);
            r.rotations = run.list_of(n, any_quaternion);
            r.scales = run.float3_list(n, -3, 3);
            r.distanceFactors = run.float_list(n);
            r.instances = run.list_of(existing, instance);
            run.single("AppendCandidateMatricesJob", r);
            break;
        }
        case 3: {
            AppendPlacementMatricesRecord r{};
            r.placements = run.list_of(n, placement);
            r.instances = run.list_of(existing, instance);
            run.single("AppendPlacementMatricesJob", r);
            break;
        }
        case 4: {
            AppendInstanceRecordsRecord r{};
            // Target and source are separate lists with lengths of their own, so the source may be
            // longer or shorter than what the target already holds.
            r.target = run.list_of(existing, instance);
            r.source = run.list_of(n, instance);
            run.single("AppendInstanceRecordsJob", r);
            break;
        }
        default: {
            WidenInstanceRecordsRecord r{};
            r.source = run.array<InstanceRecord>(n, instance);
            // The target starts as raw bytes rather than zeros, and has as many records as the
            // source because both are indexed alike.
            r.target = run.array<WideInstanceRecord>(n, any_bytes<WideInstanceRecord>);
            // Drawn inside the case, unlike in the fuzz targets that draw it before their switch,
            // since only the two parallel jobs need a count.
            const int32_t count = any_count(in, n);
            run.parallel("WidenInstanceRecordsJob", r, count);
            break;
        }
    }
}

}  // namespace

SCATTER_FUZZ_TARGET(target)
