// Whole-file reads and writes. Nothing half-written: a write goes to a temporary file in the
// target's folder and is renamed over the target only once it is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <string_view>
#include <vector>

namespace scatter::io {

// Throws InputError naming the file when it is missing or unreadable.
std::vector<uint8_t> read_file(const std::filesystem::path& file);

// Throws InputError naming the file when the folder is missing or the write or rename fails;
// the target is then left as it was.
void write_file_atomic(const std::filesystem::path& file, std::span<const uint8_t> bytes);
void write_file_atomic(const std::filesystem::path& file, std::string_view text);
// The parts one after another, as one file.
void write_file_atomic(const std::filesystem::path& file, std::span<const std::string_view> parts);
// What `write` writes to the stream (a throw leaves the target as it was).
void write_file_atomic(const std::filesystem::path& file,
                       const std::function<void(std::ostream&)>& write);

// The path as UTF-8, for messages.
std::string display_name(const std::filesystem::path& file);

// The file's extension in ASCII lower case, dot included (".obj"); empty when it has none.
std::string lower_extension(const std::filesystem::path& file);

}  // namespace scatter::io
