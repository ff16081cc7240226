// Comparing a job's output across builds and schedules.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/library.h"

namespace scatter::test {

// Schedules that every parallel job must give the same answer under: all workers, one
// worker, single-index batches and seeded chaos.
struct NamedSchedule {
    std::string name;
    host::Schedule schedule;
};
const std::vector<NamedSchedule>& schedules();

template <class T>
std::vector<uint8_t> bytes_of(const std::vector<T>& values) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The bytes of each vector, one vector after the other in the order given.
template <class... Vectors>
std::vector<uint8_t> bytes_of_all(const Vectors&... vectors) {
    std::vector<uint8_t> bytes;
    const auto add = [&](const auto& v) {
        const auto x = bytes_of(v);
        bytes.insert(bytes.end(), x.begin(), x.end());
    };
    (add(vectors), ...);
    return bytes;
}

// What a job's run may return for comparison, compared byte for byte (so NaN payloads and
// signed zeros count): a trivially copyable value, a std::vector or C array of comparable
// values, a std::tuple or std::pair of them, or a struct that lists its parts with
// `auto fields() const { return std::tie(a, b, ...); }`.
namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_tuple : std::false_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};
template <class A, class B>
struct is_tuple<std::pair<A, B>> : std::true_type {};
template <class T>
concept has_fields = requires(const T& t) {
    t.fields();
};

// Empty when a and b have the same bytes; else where they first differ.
template <class T>
std::string difference(const T& a, const T& b);
template <class Tuple, size_t... I>
std::string difference_of_parts(const Tuple& a, const Tuple& b, std::index_sequence<I...>);

template <class T>
std::string difference_of_elements(const T* a, const T* b, size_t n) {
    if constexpr (std::is_trivially_copyable_v<T> && !has_fields<T>) {
        const auto* x = reinterpret_cast<const uint8_t*>(a);
        const auto* y = reinterpret_cast<const uint8_t*>(b);
        for (size_t i = 0; i < n * sizeof(T); ++i) {
            if (x[i] == y[i]) continue;
            std::string at = sizeof(T) == 1 ? "byte " + std::to_string(i)
                                            : "element " + std::to_string(i / sizeof(T)) +
                                                  ", byte " + std::to_string(i % sizeof(T));
            return at + ": " + std::to_string(int(x[i])) + " and " + std::to_string(int(y[i]));
        }
        return {};
    } else {
        for (size_t i = 0; i < n; ++i)
            if (std::string d = difference(a[i], b[i]); !d.empty())
                return "element " + std::to_string(i) + ", " + d;
        return {};
    }
}

template <class Tuple, size_t... I>
std::string difference_of_parts(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
    std::string d;
    const auto part = [&](size_t i, const auto& x, const auto& y) {
        if (!d.empty()) return;
        if (std::string p = difference(x, y); !p.empty())
            d = "part " + std::to_string(i) + ", " + p;
    };
    (part(I, std::get<I>(a), std::get<I>(b)), ...);
    return d;
}

template <class T>
std::string difference(const T& a, const T& b) {
    if constexpr (is_vector<T>::value) {
        if (a.size() != b.size())
            return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
        return difference_of_elements(a.data(), b.data(), a.size());
    } else if constexpr (std::is_array_v<T> && !std::is_trivially_copyable_v<T>) {
        return difference_of_elements(a, b, std::extent_v<T>);
    } else if constexpr (is_tuple<T>::value) {
        return difference_of_parts(a, b, std::make_index_sequence<std::tuple_size_v<T>>{});
    } else if constexpr (has_fields<T>) {
        return difference(a.fields(), b.fields());
    } else {
        static_assert(std::is_trivially_copyable_v<T>,
                      "compare plain data, vectors, tuples or structs with fields()");
        return difference_of_elements(&a, &b, 1);
    }
}

}  // namespace detail

// Same bytes everywhere in expected and actual, or the first place they differ.
template <class T>
::testing::AssertionResult same_value(const T& expected, const T& actual) {
    const std::string d = detail::difference(expected, actual);
    if (d.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "first difference: " << d;
}

// Fails with the first differing byte, instead of printing both buffers.
inline ::testing::AssertionResult same_bytes(const std::vector<uint8_t>& expected,
                                             const std::vector<uint8_t>& actual) {
    return same_value(expected, actual);
}

// Runs `f(entry)` for the job's entry in every build this processor runs (the export and the
// linked builds), each under a trace naming the build. `f(entry, build)` is also accepted.
// for_each_linked_build skips the export: for tests that re-initialise the linked copy with
// a scripted resolver, which the shipped copy never sees.
namespace detail {
template <class F>
void for_builds(std::string_view job, F& f, bool withExport) {
    for (Build build : builds()) {
        if (build == Build::exported && !withExport) continue;
        SCOPED_TRACE(std::string(job) + ", " + name_of(build) + " build");
        const JobEntry e = entry(build, job);
        if constexpr (std::is_invocable_v<F&, JobEntry, Build>)
            f(e, build);
        else
            f(e);
    }
}
}  // namespace detail
template <class F>
void for_each_build(std::string_view job, F&& f) {
    detail::for_builds(job, f, true);
}
template <class F>
void for_each_linked_build(std::string_view job, F&& f) {
    detail::for_builds(job, f, false);
}

// Runs a parallel job in every build under every schedule; every run must give the value of
// the first one (compared byte for byte), which is returned. `run(entry, schedule)` sets up
// fresh inputs, runs the job and returns its outputs (see same_value for what it may return).
template <class Run>
auto same_everywhere(std::string_view job, Run&& run) {
    using Out = std::decay_t<std::invoke_result_t<Run&, JobEntry, const host::Schedule&>>;
    Out reference{};
    bool first = true;
    for (Build build : builds()) {
        const JobEntry e = entry(build, job);
        for (const NamedSchedule& s : schedules()) {
            Out out = run(e, s.schedule);
            if (first) {
                reference = std::move(out);
                first = false;
            } else {
                EXPECT_TRUE(same_value(reference, out))
                    << job << ": " << name_of(build) << " build, " << s.name;
            }
        }
    }
    return reference;
}

// The same for a single-shot job: every build gives the value of the exported one.
template <class Run>
auto same_in_all_builds(std::string_view job, Run&& run) {
    using Out = std::decay_t<std::invoke_result_t<Run&, JobEntry>>;
    Out reference = run(entry(Build::exported, job));
    for (Build build : builds()) {
        if (build == Build::exported) continue;
        EXPECT_TRUE(same_value(reference, run(entry(build, job))))
            << job << ": " << name_of(build) << " build";
    }
    return reference;
}

}  // namespace scatter::test
