/*
 * Runs one fuzz input through each build of the jobs that this processor can run, and aborts on a
 * memory problem or on outputs that are not the same bytes. For each build, differential() makes a
 * new data provider and Run; the target draws its arrays and lists from them and starts a job,
 * then the guards are checked and the memory is gathered into one byte vector. The baseline's
 * vector is the reference for the other build. This works only while both runs make identical
 * draws. The host is shared and outlives single inputs.
 */
#include "support/harness.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <limits>

#include <sanitizer/asan_interface.h>

#include "exports/slots.h"
#include "runtime/cpu_detect.h"
#include "runtime/entry.h"
#include "scatter_host/exports.h"
#include "scatter_host/geometry.h"
#include "scatter/exports.h"

namespace scatter::fuzz {

namespace {

constexpr size_t kGuard = 64;
// The value changes with the position, so a constant fill or a shifted copy over a guard shows up.
// Index 0 gives 0xA5, index 1 gives 0xA5 ^ 0x1D = 0xB8.
constexpr uint8_t guard_byte(size_t i) { return uint8_t(0xA5 ^ (i * 29)); }
// Guard bytes 0 .. 127 (the front guard is 64 bytes, or the alignment where that is more;
// the back guard starts at pattern index 7).
const uint8_t* guard_pattern() {
    static const auto pattern = [] {
        std::vector<uint8_t> p(256);
        for (size_t i = 0; i < p.size(); ++i) p[i] = guard_byte(i);
        return p;
    }();
    return pattern.data();
}

// Flushes before aborting, since abort need not write out buffered text. No destructor runs after
// this.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "\n==fuzz== %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The builds compared: baseline always, wide where the processor runs it.
const std::vector<int>& build_indices() {
    // Counts up from 0, so differential() has the baseline's output before it meets another build.
    static const std::vector<int> all = [] {
        std::vector<int> b;
        for (int build = 0; build < rt::runnable_builds(); ++build) b.push_back(build);
        return b;
    }();
    return all;
}
const char* build_name(int build) { return build == 0 ? "baseline" : "wide"; }

// The export's position in kExports is also the index into the build's entry table, so the two
// must keep the same order.
JobEntry entry_of(int build, std::string_view job) {
    const ExportName* e = host::find_export(job);
    if (e == nullptr) fail("no export named " + std::string(job));
    const void* entry = rt::build_entries(build)[e - kExports];
    return reinterpret_cast<JobEntry>(const_cast<void*>(entry));
}

// SCATTER_FUZZ_TRACE set: every host array and job run is named on stderr, to read a
// finding's input.
bool trace() {
    static const bool on = std::getenv("SCATTER_FUZZ_TRACE") != nullptr;
    return on;
}

// Quiet and signalling NaNs, with both signs and several payloads, because outputs are compared
// bit for bit. The draw in any_float uses indices 0 to 5 and must follow the length of this array.
constexpr uint32_t kNaNs[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u,
                              0x7FA5A5A5u, 0xFFFFFFFFu, 0x7FBFFFFFu};

}  // namespace

// ---- Values ------------------------------------------------------------------------------

float any_float(FuzzedDataProvider& in, float lo, float hi) {
    // Picks below 160 of 256 stay between lo and hi. The other 96 hit each remainder of 24 four
    // times: 160 gives 0.5, 161 gives lo. Most special values ignore the bounds, so callers cannot
    // count on the range.
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 160) return in.ConsumeFloatingPointInRange<float>(lo, hi);
    switch (pick % 24) {
        case 0: return std::bit_cast<float>(kNaNs[in.ConsumeIntegralInRange<size_t>(0, 5)]);
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -std::numeric_limits<float>::infinity();
        case 3: return 0.0f;
        case 4: return -0.0f;
        case 5: return std::numeric_limits<float>::denorm_min();
        case 6: return -std::bit_cast<float>(0x007FFFFFu);
        case 7: return std::numeric_limits<float>::max();
        case 8: return -std::numeric_limits<float>::max();
        case 9: return std::numeric_limits<float>::min();
        case 10: return 1e30f;
        case 11: return -1e30f;
        // Beyond what an int32 can hold (about 2.147e9), for code that converts floats to
        // integers.
        case 12: return 3e9f;
        case 13: return -3e9f;
        case 14: return 1.0f;
        case 15: return -1.0f;
        case 16: return 0.5f;
        case 17: return lo;
        case 18: return hi;
        case 19: return float(in.ConsumeIntegralInRange<int32_t>(-8, 1100));
        // The exact bounds, which a random draw inside the range would rarely hit.
        case 20: return 16777217.0f;
        case 21: return 1e-30f;
        default: return std::bit_cast<float>(in.ConsumeIntegral<uint32_t>());
    }
}

// Picks below 200 of 256 stay in range; the rest choose an edge value by remainder, so 200 gives 0
// and 203 the smallest int32. As with any_float, the bounds are a preference and not a promise.
int32_t any_int(FuzzedDataProvider& in, int32_t lo, int32_t hi) {
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 200) return in.ConsumeIntegralInRange<int32_t>(lo, hi);
    switch (pick % 8) {
        case 0: return 0;
        case 1: return -1;
        case 2: return 1;
        case 3: return std::numeric_limits<int32_t>::min();
        case 4: return std::numeric_limits<int32_t>::max();
        case 5: return std::numeric_limits<int32_t>::max() - 1;
        case 6: return 1 << 30;
        default: return in.ConsumeIntegral<int32_t>();
    }
}

int32_t negative_length(FuzzedDataProvider& in) {
    // The smallest int32 is included because negating it overflows.
    constexpr int32_t kNegative[] = {-1, -2, -7, std::numeric_limits<int32_t>::min()};
    return kNegative[in.ConsumeIntegralInRange<int>(0, 3)];
}

Float2 any_float2(FuzzedDataProvider& in, float lo, float hi) {
    return {any_float(in, lo, hi), any_float(in, lo, hi)};
}
Float3 any_float3(FuzzedDataProvider& in, float lo, float hi) {
    return {any_float(in, lo, hi), any_float(in, lo, hi), any_float(in, lo, hi)};
}
// Four separate draws, not normalised, so jobs also get quaternions far from unit length or all
// zero.
Quaternion any_quaternion(FuzzedDataProvider& in) {
    return {any_float(in, -1, 1), any_float(in, -1, 1), any_float(in, -1, 1), any_float(in, -1, 1)};
}
Matrix4x4 any_matrix(FuzzedDataProvider& in) {
    Matrix4x4 m{};
    const bool affine = in.ConsumeBool();
    for (int i = 0; i < 16; ++i) m.m[i] = any_float(in, -10, 10);
    // All 16 entries were drawn before this, so an affine matrix uses the input just as a general
    // one does up to here. Only then is the fourth row, in column-major order, set to 0, 0, 0, 1.
    if (affine) m.m[3] = m.m[7] = m.m[11] = 0.0f, m.m[15] = 1.0f;
    return m;
}

EdgeSegment any_segment(FuzzedDataProvider& in) {
    EdgeSegment s{};
    s.start = any_float2(in);
    s.end = any_float2(in);
    if (in.ConsumeBool()) {  // derived fields as a host fills them
        s = host::edge_segment(s.start, s.end);
    } else {
        // Drawn on their own, these fields may contradict the end points.
        s.center = any_float2(in);
        s.direction = any_float2(in, -1, 1);
        s.halfLength = any_float(in);
    }
    // Set last because the host helper above replaces the whole segment.
    s.excluded = in.ConsumeIntegral<int32_t>();
    return s;
}

// A quarter of the picks give a short length up to 8 (or max, if smaller), a few give 0, the rest
// anything up to max. The result is never negative, and max must not be either.
int32_t any_length(FuzzedDataProvider& in, int32_t max) {
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 64) return in.ConsumeIntegralInRange<int32_t>(0, max < 8 ? max : 8);
    if (pick < 72) return 0;
    return in.ConsumeIntegralInRange<int32_t>(0, max);
}

// ---- Run ---------------------------------------------------------------------------------

namespace {
host::Host* g_host = nullptr;
// Runs whose lists took label-1 blocks since the host was created: the blocks the library
// dropped as it grew those lists stay live until the host goes.
int g_labelOneRuns = 0;

void create_host() {
    g_host = new host::Host(2);
    if (!rt::initialize(host::Host::resolver())) fail("the linked library did not initialise");
}

// A new host every few hundred such runs, so that the dropped label-1 blocks are freed and a
// long fuzzing session does not run out of memory. The library is initialised on it again.
void renew_host_when_full() {
    // Call this only while no Run exists, since the host that served its lists is deleted here.
    // The count goes up per build, not per input: with two builds, 128 inputs can be enough to
    // reach 256.
    if (g_labelOneRuns < 256) return;
    delete g_host;
    g_labelOneRuns = 0;
    create_host();
}
}  // namespace

host::Host& Run::host() {
    if (g_host == nullptr) create_host();
    return *g_host;
}

Run::Run(FuzzedDataProvider& input, int buildIndex) : in(input), build_(buildIndex) { host(); }

Run::~Run() {
    // Lists go first, then the raw blocks. The poisoning laid by guarded() is lifted over guards
    // and payload before the memory returns to the allocator.
    lists_.clear();
    for (const Block& b : blocks_) {
        ASAN_UNPOISON_MEMORY_REGION(b.base, b.front + b.bytes + kGuard);
        std::free(b.base);
    }
}

// Lays out front guard, payload and back guard in one block and returns the payload. aligned_alloc
// wants a size that is a multiple of the alignment, hence the rounding: 10 bytes with a 64-byte
// front need 138, which becomes 192.
void* Run::guarded(size_t bytes, size_t alignment) {
    const size_t front = kGuard > alignment ? kGuard : alignment;  // at most 128 (alignas(128))
    const size_t total = (front + bytes + kGuard + 63) / 64 * 64;
    auto* base = static_cast<uint8_t*>(std::aligned_alloc(64, total));
    if (base == nullptr) fail("out of memory");
    std::memcpy(base, guard_pattern(), front);
    // Zeroed so that padding and elements nobody writes are equal in both builds when outputs()
    // copies the block.
    std::memset(base + front, 0, bytes);
    std::memcpy(base + front + bytes, guard_pattern() + 7, kGuard);
    // With AddressSanitizer, instrumented code that touches a guard is stopped at once. Without it
    // these macros do nothing, and the byte pattern still shows writes afterwards.
    ASAN_POISON_MEMORY_REGION(base, front);
    ASAN_POISON_MEMORY_REGION(base + front + bytes, kGuard);
    if (trace())
        std::fprintf(stderr, "host array %zu: %zu bytes at %p\n", blocks_.size(), bytes,
                     static_cast<void*>(base + front));
    blocks_.push_back({base, front, bytes});
    return base + front;
}

ArrayView<uint8_t> Run::flags(int32_t n) {
    // Decided once per array: in one of eight cases the flags are arbitrary bytes, otherwise each
    // is 0 or 1.
    const bool anyByte = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    return array<uint8_t>(n, [&](FuzzedDataProvider& p) {
        return anyByte ? p.ConsumeIntegral<uint8_t>() : uint8_t(p.ConsumeBool());
    });
}

// The table starts from fixed contents, so it costs little fuzz input; only up to 48 leading
// entries are drawn. Entry 1 is 0.618, entry 2 the fraction of 1.236, so 0.236. Entries 5, 7 and
// 13 start as -0.25, 1.5 and NaN, and such values recur further on. Each call returns its own
// copy, which leaves the static one untouched whatever a job writes.
ArrayView<float> Run::random_table() {
    static const std::vector<float> fixed = [] {
        std::vector<float> t(kRandomTableSize);
        for (int32_t i = 0; i < kRandomTableSize; ++i) {
            const float x = float(i) * 0.6180339887f;
            t[size_t(i)] = i % 97 == 13  ? std::numeric_limits<float>::quiet_NaN()
                           : i % 89 == 5 ? -0.25f
                           : i % 83 == 7 ? 1.5f
                                         : x - float(int32_t(x));
        }
        return t;
    }();
    ArrayView<float> t = array<float>(kRandomTableSize);
    std::memcpy(t.data, fixed.data(), fixed.size() * sizeof(float));
    const int32_t fuzzed = any_length(in, 48);
    for (int32_t i = 0; i < fuzzed; ++i) t.data[i] = any_float(in, 0.0f, 1.0f);
    return t;
}

// Nine times in ten both sides are at least 1 and the cell count is returned, 3 by 4 giving 12.
// Callers must keep max small enough for its square to fit an int32.
int32_t Run::grid(int32_t& w, int32_t& h, int32_t max) {
    if (in.ConsumeIntegralInRange<int>(0, 9) != 0) {
        w = in.ConsumeIntegralInRange<int32_t>(1, max);
        h = in.ConsumeIntegralInRange<int32_t>(1, max);
        return w * h;
    }
    constexpr int32_t kBad[] = {0, -1, -5, std::numeric_limits<int32_t>::min()};
    // One side is zero or negative, the other may be anything any_int gives. The result is 0, so a
    // caller that sizes arrays by it allocates no cells.
    const int32_t bad = kBad[in.ConsumeIntegralInRange<int>(0, 3)];
    const int32_t other = any_int(in, -3, max);
    if (in.ConsumeBool())
        w = bad, h = other;
    else
        w = other, h = bad;
    return 0;
}

void Run::check_guards() const {
    for (size_t k = 0; k < blocks_.size(); ++k) {
        const Block& b = blocks_[k];
        // The guards must be readable for the comparison and are poisoned again below. The byte
        // loops do work only when it failed. The front loop reports the damaged byte farthest from
        // the array: index 60 of a 64-byte guard is 4 bytes before it.
        ASAN_UNPOISON_MEMORY_REGION(b.base, b.front);
        ASAN_UNPOISON_MEMORY_REGION(b.base + b.front + b.bytes, kGuard);
        const bool intact =
            std::memcmp(b.base, guard_pattern(), b.front) == 0 &&
            std::memcmp(b.base + b.front + b.bytes, guard_pattern() + 7, kGuard) == 0;
        for (size_t i = 0; !intact && i < b.front; ++i)
            if (b.base[i] != guard_byte(i))
                fail(std::string(build_name(build_)) + " build wrote " +
                     std::to_string(b.front - i) + " bytes before host array " + std::to_string(k));
        for (size_t i = 0; !intact && i < kGuard; ++i)
            if (b.base[b.front + b.bytes + i] != guard_byte(i + 7))
                fail(std::string(build_name(build_)) + " build wrote byte " + std::to_string(i) +
                     " after host array " + std::to_string(k) + " (" + std::to_string(b.bytes) +
                     " bytes)");
        ASAN_POISON_MEMORY_REGION(b.base, b.front);
        ASAN_POISON_MEMORY_REGION(b.base + b.front + b.bytes, kGuard);
    }
}

// Joins all blocks in order of creation, then all lists. Input arrays are included, so a job that
// changes its inputs differently in one build is noticed. Each name carries the offset where its
// part begins, for where() and both_nan().
std::vector<uint8_t> Run::outputs(std::vector<std::string>* names) const {
    std::vector<uint8_t> out;
    const auto add = [&](const void* p, size_t n, const std::string& name) {
        if (names != nullptr) names->push_back(std::to_string(out.size()) + ":" + name);
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    for (size_t k = 0; k < blocks_.size(); ++k)
        add(blocks_[k].base + blocks_[k].front, blocks_[k].bytes,
            "host array " + std::to_string(k));
    for (size_t k = 0; k < lists_.size(); ++k) {
        // The element type is not known here, so the header is read as one of bytes; this needs
        // length, capacity and data to sit at the same offsets for all element types.
        const auto* h = static_cast<const ListHeader<uint8_t>*>(lists_[k].header);
        const std::string name = "list " + std::to_string(k);
        add(&h->length, 4, name + " length");
        add(&h->capacity, 4, name + " capacity");
        // Checked before the elements are copied, as a wrong length would make the copy read past
        // the list. Elements beyond length are not compared.
        if (h->length < 0 || h->length > h->capacity || (h->length > 0 && h->data == nullptr))
            fail(name + ": broken header");
        add(h->data, size_t(h->length) * lists_[k].elementSize, name + " element bytes");
    }
    return out;
}

void Run::run_parallel(std::string_view job, void* record, int32_t count, int32_t unit) {
    host::Schedule s;
    // Modes 0 to 3 run plainly on the caller, 4 to 6 add chaos, 7 uses two workers. The seed is
    // drawn in all modes, so later draws do not shift. Both builds replay the same draws and thus
    // get the same schedule.
    const int mode = in.ConsumeIntegralInRange<int>(0, 7);
    s.batch = unit > 0 ? unit : in.ConsumeIntegralInRange<int32_t>(1, 80);
    s.units = unit > 0;
    s.chaos = mode >= 4 && mode < 7;
    s.seed = in.ConsumeIntegral<uint8_t>();
    if (mode == 7)
        s.workers = 2;  // the pool: two threads share the range
    else
        s.on_caller = true;
    if (trace())
        std::fprintf(stderr, "%s build: %.*s over %d, batch %d%s%s\n", build_name(build_),
                     int(job.size()), job.data(), count, s.batch, s.chaos ? ", chaos" : "",
                     s.on_caller ? ", on the caller" : ", two workers");
    host().run_parallel(entry_of(build_, job), record, count, s);
}

void Run::run_single(std::string_view job, void* record) {
    // Now and then the k-th allocation of the call fails (k from 1 to 4): the lists the job
    // grows must come out the same in both builds, and the host's accounting clean.
    const int pick = in.ConsumeIntegralInRange<int>(0, 15);
    // A pick of 3 fails the third allocation; 0 and 5 to 15 fail none.
    const int failing = pick >= 1 && pick <= 4 ? pick : 0;
    if (trace())
        std::fprintf(
            stderr, "%s build: %.*s%s\n", build_name(build_), int(job.size()), job.data(),
            failing > 0 ? (", failing allocation " + std::to_string(failing)).c_str() : "");
    host().fail_allocation(failing);
    host().run_single(entry_of(build_, job), record);
    // Needed even after a failure was requested but not reached: a job with fewer allocations
    // would otherwise pass it on to the next one.
    host().clear_allocation_failure();
}

// ---- The driver ----------------------------------------------------------------------------

// Which NaN two NaN operands give is the first operand's on x86, and C++ leaves compilers
// free to swap the operands of + and *: where two NaNs can meet, the library issues the
// instruction in the written order (simd::add, simd::mul), and the builds are compared bit
// for bit. SCATTER_FUZZ_LOOSE_NAN set lets two outputs that are both NaN count as equal
// whatever their payloads, to look past such a finding for others.
bool nan_payloads_may_differ() {
    static const bool loose = std::getenv("SCATTER_FUZZ_LOOSE_NAN") != nullptr;
    return loose;
}

// The aligned float word of byte i (offsets counted from the start of its output part) is
// NaN in both outputs.
bool both_nan(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
              const std::vector<std::string>& names, size_t i) {
    // Words are counted from the start of the part, as a part may begin at an offset that is no
    // multiple of 4. For a part at 10, byte 17 lies in the word at 14.
    size_t start = 0;
    for (const std::string& n : names) {
        const size_t offset = std::stoul(n.substr(0, n.find(':')));
        if (offset > i) break;
        start = offset;
    }
    const size_t word = start + (i - start) / 4 * 4;
    if (word + 4 > a.size()) return false;
    uint32_t x, y;
    std::memcpy(&x, a.data() + word, 4);
    std::memcpy(&y, b.data() + word, 4);
    // Without its sign bit, a float is NaN when its bits are above those of infinity.
    return (x & 0x7FFFFFFFu) > 0x7F800000u && (y & 0x7FFFFFFFu) > 0x7F800000u;
}

// names holds "offset:name" for each output part, in order.
static std::string where(const std::vector<std::string>& names, size_t i) {
    // Keeps the last part that starts at or before i, so an empty part gives way to the next one
    // at the same offset.
    std::string part = "?";
    size_t start = 0;
    for (const std::string& n : names) {
        const size_t colon = n.find(':');
        const size_t offset = std::stoul(n.substr(0, colon));
        if (offset > i) break;
        part = n.substr(colon + 1);
        start = offset;
    }
    return part + ", byte " + std::to_string(i - start);
}

int differential(const uint8_t* data, size_t size, Target target) {
    renew_host_when_full();
    // Taken after the renewal, which may have replaced the host.
    host::Host& h = Run::host();
    std::vector<uint8_t> reference;
    std::vector<std::string> names;
    for (int build : build_indices()) {
        h.clear_memory_problems();
        // Counted before the Run exists, to be compared once it is gone.
        const int64_t liveBefore = h.memory_stats().live_blocks;
        bool labelOne = false;
        std::vector<uint8_t> out;
        {
            // The inner scope matters: the Run must be destroyed, and its lists with it, before
            // the live blocks are counted again. What is needed later is copied out first. The new
            // provider starts at the first byte, so each build sees the same draws.
            FuzzedDataProvider in(data, size);
            Run run(in, build);
            target(run);
            run.check_guards();
            out = run.outputs(build == 0 ? &names : nullptr);
            labelOne = run.used_label_one();
            g_labelOneRuns += labelOne ? 1 : 0;
        }
        // No misuse, and every block of the run freed (but for the label-1 blocks a list
        // dropped as it grew: the library never frees those, by design).
        if (std::vector<std::string> p = h.memory_problems(); !p.empty())
            fail(std::string(build_name(build)) + " build: host memory problem: " + p.front());
        if (!labelOne && h.memory_stats().live_blocks != liveBefore)
            fail(std::string(build_name(build)) + " build leaked " +
                 std::to_string(h.memory_stats().live_blocks - liveBefore) + " host blocks");
        if (build == 0) {
            reference = std::move(out);
            continue;
        }
        // Unequal sizes must stop here, because the comparisons below read both vectors up to
        // out.size().
        if (out.size() != reference.size())
            fail("the builds give outputs of " + std::to_string(reference.size()) + " and " +
                 std::to_string(out.size()) + " bytes");
        if (out.empty() || std::memcmp(out.data(), reference.data(), out.size()) == 0) continue;
        // Finds the first differing byte that counts. In the loose NaN mode every difference may
        // be skipped, and the input then passes.
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] == reference[i]) continue;
            if (nan_payloads_may_differ() && both_nan(reference, out, names, i)) continue;
            if (trace()) {
                // Shows up to 32 bytes before the difference and 32 from it on: at byte 40 that is
                // 8 to 71.
                const size_t from = i < 32 ? 0 : i - 32, to = std::min(out.size(), i + 32);
                for (const auto* v : {&reference, &out}) {
                    std::fprintf(stderr, "%s:", v == &out ? "wide    " : "baseline");
                    for (size_t k = from; k < to; ++k) std::fprintf(stderr, " %02x", (*v)[k]);
                    std::fprintf(stderr, "\n");
                }
            }
            fail("baseline and wide builds differ at " + where(names, i) + ": " +
                 std::to_string(reference[i]) + " and " + std::to_string(out[i]));
        }
    }
    return 0;
}

}  // namespace scatter::fuzz
