#include "files/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

namespace vant::files {
namespace {

bool write_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

// A new file next to path, so that the rename stays within one file system.
// Created with mode 0666 so that the process's umask decides, as for any file.
int create_temporary(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool write_whole_file(const char* path, const FileWriter& writer) {
    if (path == nullptr || *path == '\0') return false;
    std::string temporary;
    const int fd = create_temporary(path, temporary);
    if (fd < 0) return false;
    bool ok = false;
    try {
        ok = writer([fd](std::span<const uint8_t> bytes) { return write_all(fd, bytes); });
    } catch (...) {
        ok = false;
    }
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temporary.c_str(), path) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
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
