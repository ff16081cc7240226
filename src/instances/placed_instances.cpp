// The placed-instance jobs: decomposing instance matrices into PlacedInstances (all of them,
// or a random fraction), listing the records whose states differ, flagging and removing the
// records of retired owners; and two small list jobs that append placements and empty points.
#include "candidates/random_table.h"
#include "instances/instance_geometry.h"
#include "instances/list_append.h"
#include "instances/pass_mask.h"
#include "runtime/job.h"
#include "scatter/placed_instances.h"

namespace scatter::SCATTER_NS {

namespace {

// A fresh PlacedInstance: translation, host rotation and column lengths of the matrix, both
// states -1, not flagged.
PlacedInstance decomposed(const InstanceRecord& instance, int32_t sourceIndex, int32_t ownerId) {
    const Matrix4x4& m = instance.matrix;
    PlacedInstance p;
    p.ownerId = ownerId;
    p.sourceIndex = sourceIndex;
    p.position = {m.m[12], m.m[13], m.m[14]};
    p.rotation = look_rotation_of(m);
    p.scale = {column_length(m, 0), column_length(m, 1), column_length(m, 2)};
    p.targetState = -1;
    p.appliedState = -1;
    p.removeFlag = 0;
    return p;
}

}  // namespace

// Walks the input from last to first, so the output is in reverse input order.
void DecomposeInstancesJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<DecomposeInstancesRecord>(record);
    const ListHeader<InstanceRecord>& instances = *job.instances.list;
    const InstanceRecord* source = instances.data;
    const int32_t n = instances.length;
    if (n <= 0) return;
    ListAppender<PlacedInstance> placed(*job.placed.list);
    for (int32_t i = n - 1; i >= 0; --i)
        if (!placed.append(decomposed(source[i], i, job.ownerId))) break;
    placed.commit();
}

// One draw per instance read, kept or not: the cursor ends advanced by the instance count,
// so consecutive calls continue the random sequence (also when an append could not grow).
void DensityDecomposeInstancesJob(void* record, void*, void*, void*, int32_t) {
    auto& job = *static_cast<DensityDecomposeInstancesRecord*>(record);
    const ListHeader<InstanceRecord>& instances = *job.instances.list;
    const InstanceRecord* source = instances.data;
    const int32_t n = instances.length;
    if (n <= 0) return;
    const float* table = job.randomTable.data;
    const float density = job.density;
    const int32_t ownerId = job.ownerId;
    const int32_t start = job.randomCursor;
    int32_t cursor = start;
    ListAppender<PlacedInstance> placed(*job.placed.list);
    for (int32_t i = n - 1; i >= 0; --i) {
        if (density > draw_random(table, cursor, 0) &&
            !placed.append(decomposed(source[i], i, ownerId)))
            break;
        cursor = advance_cursor(cursor, 1);
    }
    placed.commit();
    job.randomCursor = advance_cursor(start, n);
}

// The predicate is evaluated 64 records at a time into a bit mask, and only the set bits are
// appended: no branch per record on data the processor cannot predict.
void ChangedStateIndicesJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<ChangedStateIndicesRecord>(record);
    const ListHeader<PlacedInstance>& placed = *job.placed.list;
    const PlacedInstance* p = placed.data;
    const int32_t n = placed.length;
    if (n <= 0) return;
    ListAppender<int32_t> indices(*job.indices.list);
    for (int32_t base = 0; base < n; base += 64) {
        const int32_t block = n - base < 64 ? n - base : 64;
        uint64_t changed = pass_mask(uint32_t(block), [&](uint32_t b) {
            return p[base + int32_t(b)].targetState != p[base + int32_t(b)].appliedState;
        });
        for (; changed != 0; changed &= changed - 1)
            if (!indices.append(base + lowest_bit(changed))) {
                indices.commit();
                return;
            }
    }
    indices.commit();
}

void MarkOwnersRemovedJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<MarkOwnersRemovedRecord>(record);
    const ListHeader<PlacedInstance>& placed = *job.placed.list;
    const ListHeader<int32_t>& owners = *job.ownerIds.list;
    const int32_t n = placed.length;
    const int32_t m = owners.length;
    if (n <= 0 || m <= 0) return;
    PlacedInstance* p = placed.data;
    const int32_t* ids = owners.data;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t owner = p[i].ownerId;
        for (int32_t k = 0; k < m; ++k) {
            if (ids[k] == owner) {
                p[i].removeFlag = 1;
                break;
            }
        }
    }
}

// Swap-back from the end: each removed slot takes the record that is last at that moment,
// which has already been examined and was kept.
void RemoveMarkedInstancesJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<RemoveMarkedInstancesRecord>(record);
    ListHeader<PlacedInstance>& placed = *job.placed.list;
    PlacedInstance* p = placed.data;
    int32_t n = placed.length;
    if (n <= 0) return;
    for (int32_t i = n - 1; i >= 0; --i) {
        if (p[i].removeFlag != 1) continue;
        if (i < n - 1) p[i] = p[n - 1];
        --n;
    }
    placed.length = n;
}

void AppendPlacementsJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<AppendPlacementsRecord>(record);
    const PlacementRecord* source = job.source.data;
    const int32_t n = job.source.length;
    if (n <= 0) return;
    ListAppender<PlacementRecord> target(*job.target.list);
    for (int32_t i = 0; i < n; ++i)
        if (source[i].removed != 1 && !target.append(source[i])) break;
    target.commit();
}

// Grows once to what `count` single appends would end at; when that growth fails, only the
// points that fit in the current block are appended.
void AppendEmptyPointsJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<AppendEmptyPointsRecord>(record);
    const int32_t count = job.count;
    if (count <= 0) return;
    ListAppender<WeightedPoint> points(*job.points.list);
    const int32_t k = points.make_room(count) ? count : points.room();
    if (k == 0) return;
    byte_fill(points.extend(k), 0, size_t(uint32_t(k)) * sizeof(WeightedPoint));
    points.commit();
}

}  // namespace scatter::SCATTER_NS
