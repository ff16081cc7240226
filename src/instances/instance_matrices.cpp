// The matrix jobs: InstanceRecords built by the host's TRS from transforms, candidates and
// placements; InstanceRecord lists concatenated; records widened to 80 bytes.
//
// An appending job stops at the first growth that fails: the list keeps what it held and
// what was appended before, and the rest of the input is not stored (so the output is a
// prefix of the complete one, never a list with holes).
//
// A record is built where it is stored: room is made first, then the host's TRS writes the
// matrix into the list's storage. Assembling it on the stack and copying it over would cost
// a reload of 64 bytes just written by the host in smaller stores, which the processor
// cannot forward.
#include "runtime/containers.h"
#include "runtime/job.h"
#include "runtime/simd.h"
#include "scatter/instance_matrices.h"

namespace scatter::SCATTER_NS {

namespace {

// distanceFactor moves as its four bytes: NaN payloads and signed zeros arrive unchanged.
inline void copy_bits(float& target, const float& source) {
    __builtin_memcpy(&target, &source, sizeof(float));
}

// One InstanceRecord: the host's TRS (the result zero-filled before the call) and the
// source's distance factor.
inline void build_instance(InstanceRecord& out, const Float3& position, const Quaternion& rotation,
                           const Float3& scale, const float& distanceFactor,
                           host_service::TRS trs) {
    out.matrix = Matrix4x4{};
    trs(&position, &rotation, &scale, &out.matrix);
    copy_bits(out.distanceFactor, distanceFactor);
}

// position + offset with the position's NaN where both are NaN, in every build.
inline Float3 offset_position(const Float3& p, const Float3& offset) {
    return {simd::add(p.x, offset.x), simd::add(p.y, offset.y), simd::add(p.z, offset.z)};
}

// The slot the next appended record goes to, the list grown first when full; null (nothing
// changed) when it cannot grow. The caller fills the slot, then adds 1 to the length.
inline InstanceRecord* next_slot(ListHeader<InstanceRecord>& list) {
    return list_make_room(list, 1) ? list.data + list.length : nullptr;
}

// Eight mask bytes read as one word (little-endian: byte k is mask[i + k]): the top bit of
// each byte that is not 1 (a kept candidate), nothing else. No carry crosses a byte:
// (b & 0x7F) + 0x7F is at most 0xFE.
inline uint64_t kept_bytes(uint64_t mask8) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t t = mask8 ^ kOnes;  // zero exactly where the byte is 1
    return (((t & kLow7) + kLow7) | t) & ~kLow7;
}

// How many of the n mask bytes are not 1, eight at a time: each kept byte's top bit moved to
// its low bit, the eight summed into the top byte by one multiplication.
inline int32_t count_kept(const uint8_t* mask, int32_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    int32_t kept = 0, i = 0;
    for (; n - i >= 8; i += 8) {
        uint64_t word;
        __builtin_memcpy(&word, mask + i, sizeof word);
        kept += int32_t(((kept_bytes(word) >> 7) * kOnes) >> 56);
    }
    for (; i < n; ++i) kept += mask[i] != 1;
    return kept;
}

}  // namespace

void AppendInstanceTransformsJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<AppendInstanceTransformsRecord>(record);
    const int32_t count = job.transforms.length;
    if (count <= 0) return;
    const TransformRecord* transforms = job.transforms.data;
    ListHeader<InstanceRecord>& instances = *job.instances.list;
    const Float3 offset = job.positionOffset;
    const auto trs = rt::engine_calls.trs;
    for (int32_t i = 0; i < count; ++i) {
        const TransformRecord& t = transforms[i];
        const Float3 position = offset_position(t.position, offset);
        InstanceRecord* slot = next_slot(instances);
        if (slot == nullptr) return;
        build_instance(*slot, position, t.rotation, t.scale, t.distanceFactor, trs);
        instances.length += 1;
    }
}

void WriteInstanceTransformsJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<WriteInstanceTransformsRecord>(record);
    const auto trs = rt::engine_calls.trs;
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        const TransformRecord* transforms = job.transforms.data;
        InstanceRecord* instances = job.instances.list->data;
        const Float3 offset = job.positionOffset;
        for (int32_t i = begin; i < end; ++i) {
            const TransformRecord& t = transforms[i];
            const Float3 position = offset_position(t.position, offset);
            build_instance(instances[i], position, t.rotation, t.scale, t.distanceFactor, trs);
        }
    });
}

void AppendCandidateMatricesJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<AppendCandidateMatricesRecord>(record);
    const ListHeader<uint8_t>& rejected = *job.rejected.list;
    if (rejected.length == 0) return;
    // The value lists do not grow while the job runs: their storage is read once.
    const Float3* positions = job.positions.list->data;
    const Quaternion* rotations = job.rotations.list->data;
    const Float3* scales = job.scales.list->data;
    const float* distanceFactors = job.distanceFactors.list->data;
    const uint8_t* mask = rejected.data;
    ListHeader<InstanceRecord>& instances = *job.instances.list;
    const auto trs = rt::engine_calls.trs;
    auto append = [&](int32_t i) {
        InstanceRecord* slot = next_slot(instances);
        if (slot == nullptr) return false;
        build_instance(*slot, positions[i], rotations[i], scales[i], distanceFactors[i], trs);
        instances.length += 1;
        return true;
    };
    // Room for every kept candidate in one growth, to the capacity appending them one at a
    // time would end at: one block instead of log2 n blocks and copies. When that growth
    // fails, the appends below grow one at a time as before and keep the longest prefix that
    // fits.
    list_make_room(instances, count_kept(mask, rejected.length));
    // Rejected candidates are passed over eight at a time (a pass rejects most of them), the
    // kept ones appended in index order. The mask's length is read again before every step.
    int32_t i = 0;
    while (i < rejected.length) {
        if (rejected.length - i < 8) {
            if (mask[i] != 1 && !append(i)) return;
            ++i;
            continue;
        }
        uint64_t word;
        __builtin_memcpy(&word, mask + i, sizeof word);
        for (uint64_t kept = kept_bytes(word); kept != 0; kept &= kept - 1)
            if (!append(i + int32_t(__builtin_ctzll(kept) >> 3))) return;
        i += 8;
    }
}

void AppendPlacementMatricesJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<AppendPlacementMatricesRecord>(record);
    const ListHeader<PlacementRecord>& placements = *job.placements.list;
    if (placements.length == 0) return;
    ListHeader<InstanceRecord>& instances = *job.instances.list;
    const auto trs = rt::engine_calls.trs;
    for (int32_t i = 0; i < placements.length; ++i) {
        const PlacementRecord& p = placements.data[i];
        if (p.removed == 1) continue;
        InstanceRecord* slot = next_slot(instances);
        if (slot == nullptr) return;
        build_instance(*slot, p.position, p.rotation, p.scale, p.distanceFactor, trs);
        instances.length += 1;
    }
}

// Element by element as far as growth goes: the target grows exactly when appending one
// record at a time would make it grow, and the records that fit in between are copied in
// one block.
void AppendInstanceRecordsJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<AppendInstanceRecordsRecord>(record);
    ListHeader<InstanceRecord>& target = *job.target.list;
    const ListHeader<InstanceRecord>& source = *job.source.list;
    if (source.length == 0) return;
    for (int32_t i = 0; i < source.length;) {
        if (!list_make_room(target, 1)) return;
        const int32_t room = target.capacity - target.length;
        const int32_t left = source.length - i;
        const int32_t k = room < left ? room : left;
        if (k <= 0) return;  // a header that breaks length <= capacity: nothing sound to do
        byte_copy(target.data + target.length, source.data + i,
                  size_t(uint32_t(k)) * sizeof(InstanceRecord));
        target.length += k;
        i += k;
    }
}

void WidenInstanceRecordsJob(void* record, void*, void*, void* rangeBlock, int32_t jobIndex) {
    const auto& job = record_of<WidenInstanceRecordsRecord>(record);
    for_each_range(rangeBlock, jobIndex, [&](int32_t begin, int32_t end) {
        const InstanceRecord* source = job.source.data;
        WideInstanceRecord* target = job.target.data;
        for (int32_t i = begin; i < end; ++i) {
            WideInstanceRecord& t = target[i];
            __builtin_memcpy(&t.instance, &source[i], sizeof(InstanceRecord));
            __builtin_memset(t.zero, 0, sizeof(t.zero));
        }
    });
}

}  // namespace scatter::SCATTER_NS
