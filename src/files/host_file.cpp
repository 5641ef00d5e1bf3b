#include "files/host_file.h"

#include <atomic>
#include <new>
#include <string>

#include "platform/file.h"

namespace vant::files {
namespace {

using platform::File;

// A new file next to path, so that the rename stays within one file system.
File create_temporary(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = path + ".part-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter++);
        File::CreateResult result{};
        File file = File::create_new(temporary.c_str(), result);
        if (result != File::CreateResult::exists) return file;
    }
    return File();
}

}  // namespace

bool write_whole_file(const char* path, const FileWriter& writer) {
    if (path == nullptr || *path == '\0') return false;
    std::string temporary;
    File file = create_temporary(path, temporary);
    if (!file.is_open()) return false;
    bool ok = false;
    try {
        ok = writer([&file](std::span<const uint8_t> bytes) { return file.write_all(bytes); });
    } catch (...) {
        ok = false;
    }
    if (!file.close()) ok = false;
    if (ok && platform::replace_file(temporary.c_str(), path)) return true;
    platform::remove_file(temporary.c_str());
    return false;
}

bool write_whole_file(const char* path, std::span<const uint8_t> bytes) {
    return write_whole_file(path, [bytes](const auto& write) { return write(bytes); });
}

ReadResult read_whole_file(const char* path, std::vector<uint8_t>& out) {
    out.clear();
    File file = File::open_for_reading(path);
    if (!file.is_open()) return ReadResult::cannot_open;
    try {
        // The size is a hint; the file is read to its end whatever it says.
        if (const auto size = file.size(); size && *size > 0 && *size <= out.max_size())
            out.reserve(static_cast<size_t>(*size));
        uint8_t piece[65536];
        for (;;) {
            const int64_t n = file.read_some(piece);
            if (n < 0) {
                out.clear();
                return ReadResult::cannot_open;
            }
            if (n == 0) break;
            out.insert(out.end(), piece, piece + n);
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        out.shrink_to_fit();
        return ReadResult::no_memory;
    }
    return ReadResult::ok;
}

}  // namespace vant::files
