// scatterjobs._core: the reference host, the job library and the pass baker for Python. The
// records are laid out in Python from the generated field tables (scatterjobs/records.py); this
// side checks a record's size against the same tables and runs it through the host.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <xxhash.h>

#include "bake.h"
#include "field_tables.h"
#include "pass_file.h"
#include "scatter/exports.h"
#include "scatter/records.h"
#include "scatter_host/error.h"
#include "scatter_host/exports.h"
#include "scatter_host/host.h"
#include "scatter_host/library.h"
#include "scatter_host/lists.h"

namespace py = pybind11;
using namespace scatter;

namespace {

// The host's error code as Python sees it: the HostErrorCode's value (and its name beside it).
int error_code(const host::HostError& e) { return int(e.code()); }

// A host list of elements of any size, as a record's ListRef points to it: blocks from the
// host's default list label, so the jobs grow it as they grow any list.
class AnyList {
public:
    // Stores the host's id beside its pointer, because the destructor needs both to tell whether
    // that same host is still there. Nothing is allocated yet: the header stays empty until assign
    // or a job grows the list.
    AnyList(host::Host& host, int32_t elementSize)
        : host_(&host), hostId_(host.id()), size_(elementSize) {
        if (elementSize < 1) throw py::value_error("List: element size must be at least 1 byte");
        header_.allocator = {host::kDefaultListLabel, 0};
    }
    // Releases the block only while the host it came from is still current. The pointer is
    // compared before host_ is dereferenced, so a host that is gone is not touched; the id then
    // tells apart a later host created at the same address.
    ~AnyList() {
        if (header_.data != nullptr && host::Host::current_or_null() == host_ &&
            host_->id() == hostId_)
            host_->release(header_.data, header_.allocator.index);
    }
    // A copy would hold the same block and release it a second time, and records refer to the list
    // by the address of this object's header.
    AnyList(const AnyList&) = delete;

    // Replaces the whole contents with the buffer's bytes. A block that is large enough is reused,
    // so a shorter assign lowers the length and leaves the capacity alone. With 12-byte elements,
    // 36 bytes give a length of 3, while 40 bytes are refused before anything changes.
    void assign(py::buffer values) {
        const py::buffer_info b = values.request();
        const int64_t bytes = b.size * b.itemsize;
        if (bytes % size_ != 0)
            throw py::value_error("List.assign: " + std::to_string(bytes) +
                                  " bytes are not a whole number of " + std::to_string(size_) +
                                  "-byte elements");
        const int32_t n = int32_t(bytes / size_);
        if (n > header_.capacity) {
            // The new block is obtained before the old one is released, so if the allocation
            // throws, the list still holds its previous elements. Those are not carried over,
            // since the copy below overwrites them.
            void* data = host::detail::list_allocate(*host_, header_.allocator, n, size_);
            if (header_.data != nullptr) host_->release(header_.data, header_.allocator.index);
            header_.data = static_cast<uint8_t*>(data);
            header_.capacity = n;
        }
        // An empty list may still have a null data pointer, which memcpy must not be given even
        // for zero bytes.
        if (n > 0) std::memcpy(header_.data, b.ptr, size_t(bytes));
        header_.length = n;
    }
    // Copies the elements out for Python. Jobs change the header through its raw address, so
    // length, capacity and pointer are checked before memory is read; an empty list with no block
    // passes and gives empty bytes.
    py::bytes bytes() const {
        if (header_.length < 0 || header_.length > header_.capacity ||
            (header_.length > 0 && header_.data == nullptr))
            throw host::HostError(host::HostErrorCode::bad_argument, "List: broken header, length " + std::to_string(header_.length) +
                                  ", capacity " + std::to_string(header_.capacity));
        return py::bytes(reinterpret_cast<const char*>(header_.data),
                         size_t(header_.length) * size_);
    }
    // The address of the header, not of the elements: it stays the same when the list grows, but
    // is valid only as long as this object lives, so the Python side must keep the list while a
    // record refers to it.
    uintptr_t address() { return reinterpret_cast<uintptr_t>(&header_); }
    int32_t length() const { return header_.length; }
    int32_t capacity() const { return header_.capacity; }
    int32_t element_size() const { return size_; }

private:
    // Not owned; the binding's keep_alive ties the Python host object to the list.
    host::Host* host_;
    uint64_t hostId_;
    int32_t size_;
    // Typed as bytes because the element type is unknown here, yet length and capacity count
    // elements of size_ bytes, so byte sizes must be multiplied out.
    ListHeader<uint8_t> header_{};
};

// Runs a job by name over a record laid out in Python.
void run_job(host::Host& host, const host::Library& library, const std::string& job,
             py::buffer record, int64_t count, int32_t batch, int workers, bool chaos,
             uint64_t seed, int32_t unit) {
    // The job must be in both tables: this one gives the record's size, the export table gives its
    // kind and record type.
    const fields::Job* table = fields::find_job(job);
    const ExportName* e = host::find_export(job);
    if (table == nullptr || e == nullptr) {
        std::vector<std::string> names;
        for (size_t k = 0; k < fields::kJobCount; ++k) names.push_back(fields::kJobs[k].name);
        const std::string near = bake::nearest(job, names);
        throw host::HostError(host::HostErrorCode::no_such_job,
                              "run: no job \"" + job + "\" with a record" +
                              (near.empty() ? std::string() : "; did you mean \"" + near + "\"?"));
    }
    // Jobs write through the record's memory, so a read-only object such as Python bytes is
    // refused here.
    const py::buffer_info b = record.request(/*writable=*/true);
    const size_t bytes = size_t(b.size * b.itemsize);
    const size_t expected = fields::kTypes[table->record].size;
    if (bytes != expected)
        throw host::HostError(host::HostErrorCode::wrong_record,
                              "run: " + job + " takes a record of " + std::to_string(expected) +
                              " bytes, got " + std::to_string(bytes));
    // The host's checked run: initialised with this host, the record the job reads, every
    // array and list the count reaches long enough, the lists it needs present.
    const RecordType type = kExportRecordTypes[size_t(e - kExports)];
    // A single job has no index range: count, batch, workers, chaos, seed and unit are ignored for
    // it.
    if (e->kind == ExportKind::single) {
        // Other Python threads may run during the job. Declared after b, this guard is destroyed
        // first, so the lock is held again before the buffer view is released, also when the run
        // throws.
        py::gil_scoped_release unlocked;
        host.run(library, job, type, b.ptr);
        return;
    }
    // count arrives as 64 bits so that a value too large is reported rather than wrapped: 2^32 + 5
    // would otherwise run as 5.
    if (count < 0 || count > INT32_MAX)
        throw host::HostError(host::HostErrorCode::bad_argument,
                              "run: " + job + " runs over [0, count): count " +
                                  std::to_string(count) + " is not in [0, 2^31)");
    host::Schedule s;
    s.batch = batch;
    s.workers = workers;
    s.chaos = chaos;
    s.seed = seed;
    // For a range-unit job the unit replaces the caller's batch: unit=4 for a map with four layers
    // makes the ranges one pixel's four weights. The default of 0 is refused, so the caller has to
    // state it.
    if (e->kind == ExportKind::unit) {
        if (unit < 1)
            throw host::HostError(host::HostErrorCode::bad_schedule,
                                  "run: " + job + " is a range-unit job: give unit=");
        s.units = true;
        s.batch = unit;
    }
    py::gil_scoped_release unlocked;
    host.run(library, job, type, b.ptr, int32_t(count), s);
}

// Works in three stages: arguments are converted while the Python lock is held, the bake runs
// without it, and the result is turned into Python objects once it is held again.
py::dict bake_pass(host::Host& host, const host::Library& library, const std::string& text,
                   const std::string& file, bool chaos, uint64_t seed, py::object region,
                   bool hash) {
    const bake::Pass pass = bake::parse_pass(text, file);
    bake::Options options;
    options.run.workers = host.workers();
    options.run.chaos = chaos;
    options.run.chaosSeed = seed;
    options.run.keepPicture = false;
    options.run.hash = hash;
    options.keepInstances = true;
    // None leaves the region option at its default. Otherwise the four numbers are taken in the
    // order x0, z0, x1, z1, and the leading true switches the region on.
    if (!region.is_none()) {
        const auto r = region.cast<std::vector<float>>();
        if (r.size() != 4) throw py::value_error("region: (x0, z0, x1, z1)");
        options.region = {true, r[0], r[1], r[2], r[3]};
    }
    // Declared outside the unlocked block so that it outlives it; no Python object may be created
    // inside that block.
    bake::Result result;
    {
        py::gil_scoped_release unlocked;
        result = bake::bake(host, library, pass, options);
    }
    py::list rows;
    for (const pass::Row& row : result.pass.rows)
        rows.append(py::dict(py::arg("job") = row.job, py::arg("what") = row.what,
                             py::arg("in") = row.in, py::arg("out") = row.out,
                             py::arg("ms") = row.ms, py::arg("hash") = row.hash));
    // Instances and level matrices are handed over as raw copies of the C++ arrays, so Python has
    // to read them with the same record layouts; the element count is the byte length divided by
    // the record size.
    py::list kinds;
    for (const bake::KindInstances& k : result.kinds) {
        py::list levels;
        for (const auto& level : k.levels)
            levels.append(py::bytes(reinterpret_cast<const char*>(level.data()),
                                    level.size() * sizeof(Matrix4x4)));
        kinds.append(py::dict(
            py::arg("name") = k.name, py::arg("candidates") = k.candidates,
            py::arg("instances") = py::bytes(reinterpret_cast<const char*>(k.instances.data()),
                                             k.instances.size() * sizeof(InstanceRecord)),
            py::arg("levels") = levels));
    }
    return py::dict(py::arg("rows") = rows, py::arg("kinds") = kinds,
                    py::arg("hash") = result.pass.hash,
                    py::arg("seconds") = result.timing.totalSeconds,
                    py::arg("job_seconds") = result.timing.jobSeconds,
                    py::arg("candidates") = result.pass.candidates);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The scatter-jobs reference host, job library and pass baker";

    // Static because the translator below is a lambda without captures and can reach the exception
    // types only this way.
    static py::exception<host::HostError> hostError(m, "HostError", PyExc_RuntimeError);
    static py::exception<bake::PassError> passError(m, "PassError", PyExc_ValueError);
    // Exceptions of other types leave this function again, and pybind11 passes them on to its
    // other translators.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const host::HostError& e) {
            // The exception object is built by hand, since code and code_name must be attached to
            // the instance before it is raised.
            py::object error = py::reinterpret_borrow<py::object>(hostError.ptr())(e.what());
            error.attr("code") = error_code(e);
            error.attr("code_name") = host::name_of(e.code());
            PyErr_SetObject(hostError.ptr(), error.ptr());
        } catch (const bake::PassError& e) {
            passError(e.what());
        }
    });

    py::class_<host::Host>(m, "Host")
        .def(py::init([](int workers) {
                 // Zero or a negative number selects the default worker count.
                 return std::make_unique<host::Host>(workers > 0 ? workers
                                                                 : host::default_worker_count());
             }),
             py::arg("workers") = 0)
        .def_property_readonly("workers", &host::Host::workers)
        .def_property_readonly("id", &host::Host::id)
        .def("check_memory", &host::Host::check_memory, py::arg("include_leaks") = false)
        .def("memory_problems", &host::Host::memory_problems, py::arg("include_leaks") = false)
        .def_static("alive", [] { return host::Host::current_or_null() != nullptr; });

    py::class_<host::Library>(m, "Library")
        .def(py::init([](const std::string& path, host::Host& host) {
                 // The library is initialised with the host before Python receives it, so run and
                 // bake never get one that was merely loaded. keep_alive<1, 3> counts the new
                 // object as 1 and path as 2, so it is the host that is kept alive.
                 auto library = std::make_unique<host::Library>(host::Library::load(path));
                 library->initialize(host);
                 return library;
             }),
             py::arg("path"), py::arg("host"), py::keep_alive<1, 3>())
        .def_property_readonly("path", &host::Library::path);

    py::class_<AnyList>(m, "AnyList")
        .def(py::init<host::Host&, int32_t>(), py::arg("host"), py::arg("element_size"),
             py::keep_alive<1, 2>())
        .def("assign", &AnyList::assign)
        .def("bytes", &AnyList::bytes)
        .def_property_readonly("address", &AnyList::address)
        .def_property_readonly("length", &AnyList::length)
        .def_property_readonly("capacity", &AnyList::capacity)
        .def_property_readonly("element_size", &AnyList::element_size);

    m.def("run", &run_job, py::arg("host"), py::arg("library"), py::arg("job"), py::arg("record"),
          py::arg("count"), py::arg("batch") = 64, py::arg("workers") = 0, py::arg("chaos") = false,
          py::arg("seed") = 0, py::arg("unit") = 0);
    m.def("bake", &bake_pass, py::arg("host"), py::arg("library"), py::arg("text"), py::arg("file"),
          py::arg("chaos") = false, py::arg("seed") = 0, py::arg("region") = py::none(),
          py::arg("hash") = true);
    // One XXH3 a row of `rowBytes`, seeded: the world bake's per-instance hashes.
    m.def("row_hashes", [](py::buffer data, size_t rowBytes, uint64_t seed) {
        const py::buffer_info b = data.request();
        const size_t bytes = size_t(b.size * b.itemsize);
        // Zero is tested first, as the remainder would divide by it. Empty data passes and gives
        // an empty array; 192 bytes in rows of 64 give three hashes.
        if (rowBytes == 0 || bytes % rowBytes != 0)
            throw py::value_error("row_hashes: " + std::to_string(bytes) +
                                  " bytes are not whole rows of " + std::to_string(rowBytes));
        py::array_t<uint64_t> out(py::ssize_t(bytes / rowBytes));
        uint64_t* o = out.mutable_data();
        const auto* p = static_cast<const uint8_t*>(b.ptr);
        // Rows are hashed independently with the same seed, so a row's hash does not depend on its
        // position and equal rows get equal hashes.
        for (size_t i = 0; i < bytes / rowBytes; ++i)
            o[i] = XXH3_64bits_withSeed(p + i * rowBytes, rowBytes, seed);
        return out;
    });
    // One unseeded hash over the whole buffer; empty input is hashed too, not refused.
    m.def("xxh3", [](py::buffer data) {
        const py::buffer_info b = data.request();
        return uint64_t(XXH3_64bits(b.ptr, size_t(b.size * b.itemsize)));
    });
}
