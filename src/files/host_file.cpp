#include "files/host_file.h"

#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

namespace vant::files {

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
    if (path == nullptr) return ReadResult::cannot_open;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReadResult::cannot_open;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return ReadResult::cannot_open;
    }
    try {
        // The size is a hint; the file is read to its end whatever it says.
        if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
        uint8_t piece[65536];
        for (;;) {
            const ssize_t n = ::read(fd, piece, sizeof piece);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ::close(fd);
                return ReadResult::cannot_open;
            }
            if (n == 0) break;
            out.insert(out.end(), piece, piece + n);
        }
    } catch (const std::bad_alloc&) {
        ::close(fd);
        out.clear();
        out.shrink_to_fit();
        return ReadResult::no_memory;
    }
    ::close(fd);
    return ReadResult::ok;
}

}  // namespace vant::files
