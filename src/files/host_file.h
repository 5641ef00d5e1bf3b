// Files on the host: read whole, and written whole or not at all (a
// temporary file in the same folder, renamed into place once complete).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vant::files {

// Hands out the bytes to write, in pieces; returns false to abandon the file.
using FileWriter = std::function<bool(const std::function<bool(std::span<const uint8_t>)>& write)>;

// Writes a file through writer. True when the file stands complete at path;
// false when it could not be created, written or moved into place, and then
// nothing is left behind (an older file at path stays as it was).
bool write_whole_file(const char* path, const FileWriter& writer);
bool write_whole_file(const char* path, std::span<const uint8_t> bytes);

enum class ReadResult { ok, cannot_open, no_memory };
// Reads the whole file at path into out.
ReadResult read_whole_file(const char* path, std::vector<uint8_t>& out);

}  // namespace vant::files
