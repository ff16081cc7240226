/*
 * Reads whole files into memory and replaces whole files through a rename. The write overloads for
 * bytes, text and parts all end in the one that takes a callback, which fills a temporary file
 * beside the target, checks the stream and only then renames. Refusals are thrown as InputError
 * with the UTF-8 path, while an exception from the callback passes on unchanged after the
 * temporary file is removed.
 */
#include "scatter_io/files.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "scatter_io/error.h"

namespace scatter::io {

namespace fs = std::filesystem;

std::string display_name(const fs::path& file) {
    // In C++20 u8string yields char8_t characters, so they are copied one by one into a plain
    // string.
    const std::u8string u8 = file.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string lower_extension(const fs::path& file) {
    std::string e = display_name(file.extension());
    // Without the cast, a byte above 127 could reach tolower as a negative value, which it does
    // not define.
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

std::vector<uint8_t> read_file(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) throw InputError(display_name(file), "no such file");
    if (fs::is_directory(file, ec)) throw InputError(display_name(file), "is a folder, not a file");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(display_name(file), "cannot be opened for reading");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg gives -1 on failure; caught here, before the cast to size_t would turn it into a huge
    // allocation.
    if (size < 0) throw InputError(display_name(file), "cannot be read (no size)");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        throw InputError(display_name(file), "read failed");
    return bytes;
}

namespace {

// Unique within the process (counter) and across processes writing the same folder (random).
fs::path temporary_beside(const fs::path& file) {
    // Atomic, so threads writing at the same time draw different numbers.
    static std::atomic<uint64_t> counter{0};
    static const uint64_t salt = [] {
        std::random_device device;
        return (uint64_t(device()) << 32) ^ device();
    }();
    // The longest suffix takes 1 + 16 + 1 + 20 + 4 characters and the terminator, 43 bytes in all.
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%016llx-%llu.tmp", static_cast<unsigned long long>(salt),
                  static_cast<unsigned long long>(counter.fetch_add(1)));
    fs::path name = file.filename();
    name += suffix;
    // A first write to a.csv gets a name starting with .a.csv. and ending with -0.tmp. Sharing the
    // target's folder keeps the rename within one file system.
    return file.parent_path() / fs::path("." + display_name(name));
}

}  // namespace

void write_file_atomic(const fs::path& file, std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    write_file_atomic(file, std::span<const std::string_view>(&text, 1));
}

void write_file_atomic(const fs::path& file, std::span<const std::string_view> parts) {
    write_file_atomic(file, [parts](std::ostream& out) {
        for (const std::string_view part : parts) out.write(part.data(), std::streamsize(part.size()));
    });
}

void write_file_atomic(const fs::path& file, const std::function<void(std::ostream&)>& write) {
    const std::string shown = display_name(file);
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw InputError(shown, "cannot be written: its folder " + display_name(folder) +
                                    " does not exist");
    const fs::path temporary = temporary_beside(file);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw InputError(shown, "cannot be written (temporary file not created)");
        try {
            write(out);
        } catch (...) {
            // Closed first, because Windows does not normally delete a file that is still open.
            out.close();
            fs::remove(temporary, ec);
            throw;
        }
        // Pushes buffered bytes out now, so a failed write shows in the stream state before the
        // rename.
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temporary, ec);
            throw InputError(shown, "cannot be written (write failed: disk full?)");
        }
    }
    fs::rename(temporary, file, ec);
#ifdef _WIN32
    if (ec) {  // some runtimes do not replace an existing file on rename
        std::error_code removed;
        fs::remove(file, removed);
        ec.clear();
        fs::rename(temporary, file, ec);
    }
#endif
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw InputError(shown, "cannot be written (rename failed: " + ec.message() + ")");
    }
}

void write_file_atomic(const fs::path& file, std::string_view text) {
    write_file_atomic(file, std::span<const std::string_view>(&text, 1));
}

}  // namespace scatter::io
