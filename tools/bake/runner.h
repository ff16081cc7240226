// What the parts of the pass share: the runner that times, counts and hashes every job run,
// the candidate lists of one object kind, and the terrain the kinds are scattered over.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <xxhash.h>

#include "scatter/records.h"
#include "scatter_host/candidate_set.h"
#include "scatter_host/exports.h"
#include "scatter_host/host.h"
#include "scatter_host/lists.h"
#include "scatter_host/triangle_hierarchy.h"
#include "scene.h"

extern "C" uint8_t scatter_host_get_work_stealing_range(void* rangeBlock, int32_t jobIndex,
                                                        int32_t* begin, int32_t* end);

namespace scatter::pass {

// The bytes of something a job wrote, for the hash.
struct Bytes {
    const void* data;
    size_t size;
};
template <class T>
Bytes bytes(const host::List<T>& list) {
    return {list.header().data, size_t(list.size()) * sizeof(T)};
}
template <class T, class Allocator>
Bytes bytes(const std::vector<T, Allocator>& values) {
    return {values.data(), values.size() * sizeof(T)};
}

// Where a job's time is booked.
enum class Book { Terrain, Chain, TreeChain, Output };

class Runner {
public:
    Runner(host::Host& host, const host::Library& library, const Options& options, Result& result);
    ~Runner();

    // Runs a parallel or range-unit job over [0, count), or (count < 0) a single-shot job, and
    // adds its row. `services`: the job calls a host service for every element.
    template <class R>
    void run(const char* job, const std::string& what, R& record, int32_t count, int64_t in,
             Book book, bool services = false, int32_t unit = 0) {
        timed(job, what, library_.job<R>(job), record, count, in, book, services, unit);
    }
    // The same for a record laid out as bytes (a pass file's step): checked by the record
    // identity the export table names for the job.
    void run_by_name(const char* job, const std::string& what, void* record, int32_t count,
                     int64_t in, Book book, bool services = false, int32_t unit = 0) {
        timed(job, what, library_.job(job, kExportRecordTypes[host::export_index(job)]), record,
              count, in, book, services, unit);
    }
    // Hashes what the last job wrote into its row and into the pass's hash, in the order given.
    void wrote(std::initializer_list<Bytes> outputs);
    // What the last run left (its row's out column).
    void out(int64_t n);

    // A kind scattered in bands makes the same runs for every band: the runs of the later
    // bands add into the rows of the first, run for run (in, out and time summed, the hashes
    // chained), so the table keeps a row a step. A run that the first band did not make (its
    // rays hit nothing) gets a row of its own.
    void begin_band(bool first);
    void end_bands() { merging_ = false; }

    // Runs a() and b() side by side (b on a thread of its own) when nothing is hashed and more
    // than one worker runs the jobs: the single-shot jobs of one then run while the other's
    // wait for the pool or run too. Their runs are booked when both are done, a's then b's,
    // as if they had run one after the other; with hashing (the bytes are hashed as they are
    // written) or on one worker they do run one after the other. Neither may start bands.
    template <class A, class B>
    void side_by_side(A&& a, B&& b) {
        if (options_.hash || host_.workers() == 1 || schedule_.workers == 1) {
            a();
            b();
            return;
        }
        Ledger first, second;
        std::exception_ptr failure;
        std::thread other([&] {
            const LedgerScope scope(second);
            try {
                b();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        try {
            const LedgerScope scope(first);
            a();
        } catch (...) {
            other.join();
            throw;
        }
        other.join();
        if (failure) std::rethrow_exception(failure);
        book(first);
        book(second);
    }

    // Runs f(begin, end) over [0, count) on the host's workers. The pass's own work on whole
    // candidate lists (the unplaced defaults, fills, survivor counts) would otherwise run on
    // one thread between the jobs and bound the whole pass's scaling. f runs concurrently on
    // disjoint ranges and must not throw.
    // `batch`: the indices a worker takes at a time (elements, or rows of a grid).
    template <class F>
    void parallel(int32_t count, F&& f, int32_t batch = 1 << 16) {
        if (count <= batch || schedule_.workers == 1) {
            if (count > 0) f(int32_t(0), count);
            return;
        }
        using Fn = std::remove_reference_t<F>;
        const JobEntry entry = [](void* record, void*, void*, void* rangeBlock, int32_t worker) {
            Fn& fn = *static_cast<Fn*>(record);
            int32_t begin = 0, end = 0;
            while (scatter_host_get_work_stealing_range(rangeBlock, worker, &begin, &end) != 0)
                fn(begin, end);
        };
        host::Schedule s;
        s.batch = batch;
        s.workers = schedule_.workers;
        host_.run_parallel(entry, static_cast<void*>(&f), count, s);
    }
    // parallel() as a candidate set's range runner, for its sizing and its survivor count.
    host::CandidateSet::RangeRunner ranges() {
        return [this](int32_t count, const std::function<void(int32_t, int32_t)>& f) {
            parallel(count, [&f](int32_t begin, int32_t end) { f(begin, end); });
        };
    }
    // The i in [0, n) for which is(i), counted on the workers.
    template <class Is>
    int64_t count(int32_t n, const Is& is) {
        std::atomic<int64_t> total{0};
        parallel(n, [&](int32_t begin, int32_t end) {
            int64_t k = 0;
            for (int32_t i = begin; i < end; ++i) k += is(i);
            total.fetch_add(k, std::memory_order_relaxed);
        });
        return total.load();
    }
    // Points of weight above 0.
    int64_t live(const host::List<WeightedPoint>& points) {
        const WeightedPoint* p = points.header().data;
        return count(points.size(), [p](int32_t i) { return p[i].weight > 0.0f; });
    }

    host::Host& host() { return host_; }
    int64_t runs() const { return runs_.load(std::memory_order_relaxed); }  // job runs so far
    ArrayView<float> table_view() { return {randomTable_.data(), int32_t(randomTable_.size()), 0}; }
    Result& result() { return result_; }
    const Options& options() const { return options_; }
    void finish();

private:
    // Runs the job once (count < 0) or over [0, count) (a range-unit job's schedule hands out
    // whole units) and books its row.
    template <class Handle, class Record>
    void timed(const char* job, const std::string& what, const Handle& handle, Record& record,
               int32_t count, int64_t in, Book book, bool services, int32_t unit) {
        host::Schedule s = schedule_;
        if (unit > 0) {
            s.units = true;
            s.batch = unit;
        }
        runs_.fetch_add(1, std::memory_order_relaxed);  // (side_by_side runs on two threads)
        const auto start = std::chrono::steady_clock::now();
        if (count < 0)
            host_.run(handle, record);
        else
            host_.run(handle, record, count, s);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        add_row(job, what, in, seconds, book, services);
    }
    void add_row(const char* job, const std::string& what, int64_t in, double seconds, Book book,
                 bool services);
    void add_time(double seconds, Book book, bool services);

    // The runs of one side of side_by_side, kept until they are booked.
    struct Ledger {
        struct Run {
            Row row;
            Book book;
            bool services;
        };
        std::vector<Run> runs;
    };
    struct LedgerScope {  // the calling thread's runs go to `ledger` while it lives
        explicit LedgerScope(Ledger& ledger);
        ~LedgerScope();
    };
    void book(const Ledger& ledger);
    static thread_local Ledger* ledger_;  // where the calling thread's runs go, or null

    host::Host& host_;
    const host::Library& library_;
    Options options_;
    Result& result_;
    host::Schedule schedule_;
    XXH3_state_t* total_;
    XXH3_state_t* row_;
    std::atomic<int64_t> runs_{0};
    size_t current_ = 0;     // the row of the last run
    bool merging_ = false;   // in a kind's later band
    bool merged_ = false;    // the last run added into an earlier row
    size_t bandStart_ = 0, bandNext_ = 0;
    uint64_t mergeBase_ = 0;  // the merged row's hash before this band
    std::vector<float> randomTable_;
    std::chrono::steady_clock::time_point start_;
    bool progressShown_ = false;
};

// The fourteen per-candidate lists of a kind, and the lists the steps add beside them. One set
// serves every kind in turn: its blocks are kept, so a kind's lists are not fresh memory.
struct Candidates : host::CandidateSet {
    explicit Candidates(host::Host& host)
        : host::CandidateSet(host), probabilities(host), scaleFactors(host), instances(host) {}

    host::List<float> probabilities;
    host::List<float> scaleFactors;
    host::List<InstanceRecord> instances;

    // No candidates and no step's lists, as a new set: every block kept.
    void reset();
};

// Sets a list to n copies of x, filled on the workers; its block kept when it is large enough.
template <class T>
void fill(Runner& run, host::List<T>& list, int32_t n, const T& x) {
    list.clear();  // nothing to keep when the block grows
    list.reserve(n);
    T* data = list.header().data;
    run.parallel(n, [&](int32_t begin, int32_t end) { std::fill(data + begin, data + end, x); });
    list.header().length = n;
}

// Sets an array to n copies of x, filled (and first touched) on the workers.
template <class T>
void fill(Runner& run, Array<T>& array, size_t n, const T& x) {
    array.resize(n);
    T* data = array.data();
    run.parallel(int32_t(n), [&](int32_t begin, int32_t end) { std::fill(data + begin, data + end, x); });
}

// The terrain, its masks and weights, and the scene's derived shapes.
struct Terrain {
    int32_t samples = 0;  // height field samples a side
    int32_t grid = 0;     // mask and weight cells a side (samples - 1)
    float extent = 0, heightScale = 0, spacing = 0;
    // Filled on the workers (see Uninitialised).
    Array<float> heights;  // values 0..1, rows along z
    Array<float> lakeMask, fieldMask;
    Array<TerrainSample> samplesGrid;
    Array<float> weights;   // grid^2 x 4
    std::vector<MapPixel> paint;  // the painted density mask
    int32_t paintSide = 256;
    std::vector<EdgeSegment> lakeEdges, fieldEdges, roadSegments;
    float waterLevel = 0;  // world height of the lake's surface
    std::vector<FrustumPlane> planes;
    Float3 eye{};
    host::TriangleHierarchy obstacles;
};

GroundRect bounds_of(const std::vector<Float2>& polygon, float margin);
float ground_height(const Terrain& t, float x, float z);

// The height field's size and spacing, from the scene.
void size_terrain(const Scene& scene, Terrain& terrain);
void build_terrain(Runner& run, const Scene& scene, Terrain& terrain);
// What follows the height field (set in `terrain`): the stamps, the lake bed (when carved), the
// sampling, the texture weights, the painted mask, the camera and the obstacles.
void finish_terrain(Runner& run, const Scene& scene, Terrain& terrain, bool carveLakeBed);
void refit_chunks(Runner& run, const Scene& scene, Terrain& terrain, float treeTop);

}  // namespace scatter::pass
