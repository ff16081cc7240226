// The differential fuzz harness: a target builds valid job records around fuzzed scalars and
// arrays and runs the job; the harness runs the target once per build (baseline, and wide
// where the processor has it) from the same input bytes, every host array fenced by guard
// bytes, and stops the process on the first difference between the builds, on a write outside
// the outputs or on a host memory problem. The sanitizers report everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "scatter/abi.h"
#include "scatter/records.h"
#include "scatter_host/candidate_set.h"
#include "scatter_host/host.h"
#include "scatter_host/lists.h"

namespace scatter::fuzz {

// ---- Fuzzed values ---------------------------------------------------------------------
// Mostly ordinary values in [lo, hi], often one of the hard ones: NaN (quiet, signalling,
// negative, with payloads), infinities, signed zeros, subnormals, the largest floats, huge
// and negative values, and now and then raw bits.
float any_float(FuzzedDataProvider& in, float lo = -100.0f, float hi = 100.0f);
// Ordinary values in [lo, hi] or one of the hard ones (0, ±1, the int32 extremes, ...).
int32_t any_int(FuzzedDataProvider& in, int32_t lo = -4, int32_t hi = 64);
Float2 any_float2(FuzzedDataProvider& in, float lo = -100.0f, float hi = 100.0f);
Float3 any_float3(FuzzedDataProvider& in, float lo = -100.0f, float hi = 100.0f);
Quaternion any_quaternion(FuzzedDataProvider& in);
Matrix4x4 any_matrix(FuzzedDataProvider& in);
// A length in [0, max], small ones (and 0) most often.
int32_t any_length(FuzzedDataProvider& in, int32_t max = 64);
// How many of n elements a job runs over: all of them, or any count from 0 to n.
inline int32_t any_count(FuzzedDataProvider& in, int32_t n) {
    return in.ConsumeBool() ? n : in.ConsumeIntegralInRange<int32_t>(0, n);
}
// A random-table cursor: a few below 0 and past the table's 10000 entries (they wrap), the
// rest in the table.
inline int32_t any_cursor(FuzzedDataProvider& in) { return any_int(in, -20, 10020); }
// A negative view length (-1, -2, -7 or the most negative int32).
int32_t negative_length(FuzzedDataProvider& in);
// An edge segment: half the time with its derived fields (centre, direction, half length) as
// a host fills them, otherwise every field fuzzed.
EdgeSegment any_segment(FuzzedDataProvider& in);
// Raw bytes for plain data.
template <class T>
T any_bytes(FuzzedDataProvider& in) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof(T));
    if (!bytes.empty()) std::memcpy(&value, bytes.data(), bytes.size());
    return value;
}

// A value of a candidate list's element type (positions, rotations, cursors, ...).
template <class T>
T any_value(FuzzedDataProvider& in) {
    if constexpr (std::is_same_v<T, Float3>)
        return any_float3(in);
    else if constexpr (std::is_same_v<T, Quaternion>)
        return any_quaternion(in);
    else if constexpr (std::is_same_v<T, float>)
        return any_float(in);
    else if constexpr (std::is_same_v<T, int32_t>)
        return any_cursor(in);
    else
        return any_bytes<T>(in);
}

// ---- One run in one build ----------------------------------------------------------------
class Run {
public:
    Run(FuzzedDataProvider& in, int buildIndex);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    FuzzedDataProvider& in;

    // A host array of n elements, zeroed (or filled by fill(in) per element), with guard
    // bytes before and after that must be unchanged (and that ASan forbids) after the run.
    template <class T>
    ArrayView<T> array(int32_t n) {
        return {static_cast<T*>(guarded(size_t(n) * sizeof(T), alignof(T) > 16 ? alignof(T) : 16)),
                n, 0};
    }
    template <class T, class Fill>
    ArrayView<T> array(int32_t n, Fill&& fill) {
        ArrayView<T> v = array<T>(n);
        for (int32_t i = 0; i < n; ++i) v.data[i] = fill(in);
        return v;
    }
    ArrayView<float> floats(int32_t n, float lo = -100.0f, float hi = 100.0f) {
        return array<float>(n, [&](FuzzedDataProvider& p) { return any_float(p, lo, hi); });
    }
    // A fuzzed mask or flag array: each byte 0 or 1, sometimes any byte.
    ArrayView<uint8_t> flags(int32_t n);
    // The random table (10000 entries): the first ones fuzzed, the rest a fixed spread over
    // [0, 1] with NaN, negative and above-one entries among them.
    ArrayView<float> random_table();
    // A map or grid size: both sides small and positive (then `cells` = w * h), or a side
    // below 1 (0, negative, the most negative int32) with the other any value and no cells.
    int32_t grid(int32_t& w, int32_t& h, int32_t max = 12);

    // Adds a value the job wrote into its record (a flag, a cursor) to the compared outputs.
    template <class T>
    void keep(const T& value) {
        std::memcpy(guarded(sizeof(T), 16), &value, sizeof(T));
    }

    // One guarded object (a header, a single struct a job writes through a pointer).
    template <class T>
    T* object() {
        return static_cast<T*>(guarded(sizeof(T), alignof(T) > 16 ? alignof(T) : 16));
    }

    // A host list (host label 4, or label 1) with the given elements and, sometimes, spare
    // capacity; its contents, length and capacity are part of the output.
    template <class T>
    ListRef<T> list(const std::vector<T>& values = {}) {
        const bool label1 = in.ConsumeIntegralInRange<int>(0, 7) == 0;
        labelOne_ = labelOne_ || label1;
        auto l = std::make_unique<host::List<T>>(host(), uint16_t(label1 ? 1 : 4));
        l->assign(values);
        const int32_t spare = in.ConsumeIntegralInRange<int32_t>(0, 3) == 0
                                  ? in.ConsumeIntegralInRange<int32_t>(1, 9)
                                  : 0;
        if (spare > 0) l->reserve(int32_t(values.size()) + spare);
        ListRef<T> ref = l->ref();
        lists_.push_back({&l->header(), sizeof(T), std::shared_ptr<void>(l.release(), [](void* p) {
                              delete static_cast<host::List<T>*>(p);
                          })});
        return ref;
    }
    template <class Fill>
    auto list_of(int32_t n, Fill&& fill) {
        using T = std::decay_t<decltype(fill(in))>;
        std::vector<T> values(static_cast<size_t>(n));
        for (T& v : values) v = fill(in);
        return list(values);
    }
    ListRef<float> float_list(int32_t n, float lo = -100.0f, float hi = 100.0f) {
        return list_of(n, [&](FuzzedDataProvider& p) { return any_float(p, lo, hi); });
    }
    ListRef<Float3> float3_list(int32_t n, float lo = -100.0f, float hi = 100.0f) {
        return list_of(n, [&](FuzzedDataProvider& p) { return any_float3(p, lo, hi); });
    }
    // Rejected bytes and flags: 0 or 1 mostly, any byte sometimes.
    ListRef<uint8_t> flag_list(int32_t n) {
        const bool anyByte = in.ConsumeIntegralInRange<int>(0, 7) == 0;
        return list_of(n, [&](FuzzedDataProvider& p) {
            return anyByte ? p.ConsumeIntegral<uint8_t>() : uint8_t(p.ConsumeBool());
        });
    }

    // Every candidate list the record holds: n fuzzed candidates in each (byte lists as
    // flags), guarded arrays for ArrayView fields, lists for ListRef fields.
    template <class R>
    void candidate_lists(R& record, int32_t n) {
        host::for_each_candidate_field(record, [&](const char*, auto& field) {
            using T = host::element_of<decltype(field)>;
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, ListRef<T>>) {
                if constexpr (std::is_same_v<T, uint8_t>)
                    field = flag_list(n);
                else
                    field = list_of(n, any_value<T>);
            } else if constexpr (std::is_same_v<T, uint8_t>) {
                field = flags(n);
            } else {
                field = array<T>(n, any_value<T>);
            }
        });
    }

    // Runs a parallel (or range-unit: unit > 0) job over [0, count) under a fuzzed schedule:
    // on the calling thread in fuzzed batches, a chaos partition, or the two-worker pool.
    template <class R>
    void parallel(std::string_view job, R& record, int32_t count, int32_t unit = 0) {
        run_parallel(job, &record, count, unit);
    }
    template <class R>
    void single(std::string_view job, R& record) {
        run_single(job, &record);
    }

    static host::Host& host();

    // Internal: the guards checked and the outputs gathered; whether a list took label-1
    // blocks (which the library never frees when it grows the list, so they stay live).
    bool used_label_one() const { return labelOne_; }
    void check_guards() const;
    std::vector<uint8_t> outputs(std::vector<std::string>* names) const;

private:
    void* guarded(size_t bytes, size_t alignment);
    void run_parallel(std::string_view job, void* record, int32_t count, int32_t unit);
    void run_single(std::string_view job, void* record);

    struct Block {
        uint8_t* base;
        size_t front;  // guard bytes before the data
        size_t bytes;
    };
    struct ListEntry {
        const void* header;  // ListHeader<T>
        size_t elementSize;
        std::shared_ptr<void> owner;
    };
    int build_;
    bool labelOne_ = false;
    std::vector<Block> blocks_;
    std::vector<ListEntry> lists_;
};

// The fuzz target body: builds records from run.in and runs one job of the family.
using Target = void (*)(Run& run);
int differential(const uint8_t* data, size_t size, Target target);

}  // namespace scatter::fuzz

#define SCATTER_FUZZ_TARGET(body)                                             \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        return ::scatter::fuzz::differential(data, size, body);               \
    }
