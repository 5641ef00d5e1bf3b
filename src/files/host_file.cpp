#include "files/host_file.h"

#include <new>
#include <string>

#include "platform/file.h"
#include "platform/output_file.h"

namespace vant::files {

using platform::File;

// One rule for every file a user names, the SDK's included: a device, a FIFO
// or a link's target is written into, never replaced (platform/output_file.h).
bool write_whole_file(const char* path, const FileWriter& writer) {
    if (path == nullptr || *path == '\0') return false;
    std::string error;
    return platform::write_output_file(path, writer, error);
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
