// Files on the host: read whole, and written by what the path is (a regular
// file whole or not at all, a device or FIFO straight into; see
// platform/output_file.h).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vant::files {

// Hands out the bytes to write, in pieces; returns false to abandon the file.
using FileWriter = std::function<bool(const std::function<bool(std::span<const uint8_t>)>& write)>;

// Writes a file through writer. True when the file stands complete at path
// (or a device or FIFO took every byte); false when it could not be created,
// written or moved into place, and then no partial regular file is left
// behind (an older file at path stays as it was).
bool write_whole_file(const char* path, const FileWriter& writer);
bool write_whole_file(const char* path, std::span<const uint8_t> bytes);

enum class ReadResult { ok, cannot_open, no_memory };
// Reads the whole file at path into out.
ReadResult read_whole_file(const char* path, std::vector<uint8_t>& out);

}  // namespace vant::files
