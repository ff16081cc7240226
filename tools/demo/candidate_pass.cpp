// The candidate pass: synthetic candidates on a plane go through the buffer, distance and
// random-draw rules, the way a scattering pass runs them, with each job's time and the
// survivors after it.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "demo.h"
#include "scatter/candidate_buffers.h"
#include "scatter/distance_rules.h"
#include "scatter/random_draw.h"
#include "scatter_host/lists.h"

namespace scatter::demo {

namespace {

constexpr float kSide = 1000.0f;  // the plane is [0, kSide) x [0, kSide)

// A small, fixed generator: the demo places the same candidates on every machine.
struct Lcg {
    uint64_t state;
    float unit() {
        // Unsigned overflow wraps, which gives the arithmetic modulo 2^64 that the generator
        // needs.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 24 bits, as many as a float holds exactly, and scales them by 2^-24. The
        // result runs from 0 to 1 - 2^-24 and never reaches 1; the low bits of such a generator
        // repeat after short periods and are dropped.
        return float(state >> 40) * 0x1p-24f;
    }
};

// Counts the flags that are not exactly 1, reading the list through its header; the comparison
// adds 1 for a survivor and 0 otherwise.
int32_t survivors_of(const host::List<uint8_t>& rejected) {
    int32_t alive = 0;
    const ListHeader<uint8_t>& h = rejected.header();
    for (int32_t i = 0; i < h.length; ++i) alive += h.data[i] != 1;
    return alive;
}

// A weighting rule's record: the four candidate lists it reads and raises, then its own fields.
template <class Record, class... Fields>
Record influence(CandidatePass& c, Fields... fields) {
    // The braces fill the record in declaration order, so the four list references must be its
    // first fields, in this order, and the extra arguments must follow the order of the rest.
    return Record{c.rejected.ref(), c.positions.ref(), c.weightsA.ref(), c.weightsB.ref(),
                  fields...};
}

}  // namespace

CandidatePass::CandidatePass(host::Host& host, int32_t count)
    : count(count),
      positions(host),
      rejected(host),
      keepMask(host),
      marks(host),
      weightsA(host),
      weightsB(host),
      distances(host),
      scales(host),
      rotations(host),
      scaleFactors(host),
      distanceFactors(host),
      randomCursor(host),
      randomTable(size_t(kRandomTableSize)) {
    // The fixed seed fixes every draw, but so does the order of drawing: x, z and the cursor for
    // each candidate, then the whole random table. An extra draw anywhere shifts all later ones.
    Lcg rng{0x5CA77E5ull};
    std::vector<Float3> p(static_cast<size_t>(count));
    std::vector<float> d(static_cast<size_t>(count));
    std::vector<uint8_t> m(static_cast<size_t>(count));
    std::vector<int32_t> cursors(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const float x = rng.unit() * kSide, z = rng.unit() * kSide;
        p[size_t(i)] = {x, 0.0f, z};
        d[size_t(i)] = std::sqrt(x * x + z * z);  // from the corner where the camera stands
        m[size_t(i)] = x < 0.9f * kSide;          // a marking rule: keep the strip x < 900
        // unit() stays below 1, so each cursor starts inside the table.
        cursors[size_t(i)] = int32_t(rng.unit() * float(kRandomTableSize));
    }
    for (float& r : randomTable) r = rng.unit();
    positions.assign(p);
    distances.assign(d);
    marks.assign(m);
    randomCursor.assign(cursors);
    // Everything starts rejected, so survivors() is 0 until a job clears the flags. ResetMasksJob,
    // the first step of candidate_pass, is given this list and keepMask.
    rejected.assign(std::vector<uint8_t>(size_t(count), 1));
    keepMask.assign(std::vector<uint8_t>(size_t(count), 0));
    weightsA.assign(std::vector<float>(size_t(count), 0.0f));
    weightsB.assign(std::vector<float>(size_t(count), 0.0f));
    scales.assign(std::vector<Float3>(size_t(count), Float3{1.0f, 1.0f, 1.0f}));
    rotations.assign(std::vector<Quaternion>(size_t(count), Quaternion{0.0f, 0.0f, 0.0f, 1.0f}));
    scaleFactors.assign(std::vector<float>(size_t(count), 1.25f));
    distanceFactors.assign(std::vector<float>(size_t(count), 1.0f));
}

int32_t CandidatePass::survivors() const { return survivors_of(rejected); }

// Runs the jobs one after another over the same lists, so each one works on the flags, weights and
// scales left by those before it. Moving a step changes the survivor counts of the steps that
// follow.
void candidate_pass(host::Host& host, const host::Library& library, CandidatePass& c) {
    const int32_t n = c.count;
    host::Schedule schedule;
    schedule.batch = 4096;
    std::printf("Candidate pass, %d candidates on a %.0f x %.0f plane, %d workers\n", n,
                double(kSide), double(kSide), host.workers());
    std::printf("  %-28s %9s %11s\n", "job", "ms", "survivors");
    const auto step = [&](const char* job, auto& record) {
        // One run only: the jobs change the candidate lists in place, so a repeat would start from
        // different data. The survivors are counted after the clock has stopped and add nothing to
        // the time.
        const double s =
            best_seconds(1, [&] { host.run_parallel(library, job, record, n, schedule); });
        std::printf("  %-28s %9.3f %11d\n", job, s * 1e3, c.survivors());
    };

    ResetMasksRecord reset{host::view(c.rejected.header().data, n),
                           host::view(c.keepMask.header().data, n)};
    step("ResetMasksJob", reset);

    // The point (500, 500) is the middle of the plane.
    CircleRejectRecord clearing{
        c.positions.ref(), c.rejected.ref(), 120.0f, {500.0f, 0.0f, 500.0f}};
    step("CircleRejectJob", clearing);

    // A falloff from 1 at the centre to 0.2 at the rim.
    std::vector<float> falloff = {1.0f, 0.9f, 0.75f, 0.6f, 0.45f, 0.3f, 0.2f};
    auto grove = influence<CircleInfluenceRecord>(c, host::view(falloff), 1.0f, 0.9f, 300.0f,
                                                  Float3{250.0f, 0.0f, 700.0f});
    step("CircleInfluenceJob", grove);

    std::vector<Float2> meadow = {{550, 100}, {950, 150}, {900, 450}, {700, 600}, {600, 380}};
    auto field = influence<PolygonInfluenceRecord>(c, host::view(meadow), 0.6f, 0.7f);
    step("PolygonInfluenceJob", field);

    const Float2 a{0.0f, 900.0f}, b{1000.0f, 250.0f};
    // The y of a Float2 holds the world's z. Here dx = 1000 and dz = -650, so the length is about
    // 1192.7, the midpoint (500, 575), the direction about (0.838, -0.545) and the half length
    // about 596.3. The two ends must differ, or the direction divides by zero.
    const float dx = b.x - a.x, dz = b.y - a.y, length = std::sqrt(dx * dx + dz * dz);
    EdgeSegment road{
        a, b, {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}, {dx / length, dz / length}, length * 0.5f,
        0};
    auto verge = influence<SegmentInfluenceRecord>(c, 0.5f, 0.5f, road, 80.0f);
    step("SegmentInfluenceJob", verge);

    DistanceScaleRecord perspective{
        c.scales.ref(), c.rejected.ref(), c.distances.ref(), 1200.0f, 1.5f, 0.75f, 0};
    step("DistanceScaleJob", perspective);

    // Keep by probability: the influence weights are the probability of keeping.
    ProbabilityScaleRecord density{c.rejected.ref(),     c.weightsA.ref(),
                                   c.scaleFactors.ref(), c.scales.ref(),
                                   c.randomCursor.ref(), host::view(c.randomTable)};
    step("ProbabilityScaleJob", density);

    // Works from weightsB, while the probability step before it worked from weightsA. Both lists
    // start at 0 and are raised by the influence rules, so those must have run first.
    ThresholdRejectRecord sparse{c.rejected.ref(), c.weightsB.ref(), 0.25f, 1};
    step("ThresholdRejectJob", sparse);

    // The marks were set once in the constructor, from x alone, and no step before this one is
    // given them.
    ApplyMarksRecord strip{c.rejected.ref(), c.marks.ref(), 1};
    step("ApplyMarksJob", strip);
    std::printf("\n");
}

}  // namespace scatter::demo
