/*
 * Wraps a POSIX file descriptor in a movable File that closes on destruction. It offers reading,
 * exclusive creation and complete writes, plus rename, unlink and getpid helpers. A handle of -1
 * means closed, and every method checks for it first.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vant::platform {
namespace {
int fd_of(intptr_t handle) { return static_cast<int>(handle); }
}  // namespace

// The source gives up its descriptor, so only one destructor closes it.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

File::~File() { close(); }

File File::open_for_reading(const char* path) {
    File file;
    if (path == nullptr) return file;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return file;
    struct stat st {};
    // open succeeds on a directory with O_RDONLY, so fstat rejects it here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return file;
    }
    file.handle_ = fd;
    return file;
}

File File::create_new(const char* path, CreateResult& result) {
    File file;
    result = CreateResult::failed;
    if (path == nullptr) return file;
    // Mode 0666 so that the process's umask decides, as for any file.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) result = CreateResult::exists;
        return file;
    }
    file.handle_ = fd;
    result = CreateResult::created;
    return file;
}

bool File::is_open() const { return handle_ >= 0; }

std::optional<uint64_t> File::size() const {
    struct stat st {};
    if (!is_open() || ::fstat(fd_of(handle_), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

int64_t File::read_some(std::span<uint8_t> buffer) {
    if (!is_open()) return -1;
    for (;;) {
        const ssize_t n = ::read(fd_of(handle_), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<int64_t>(n);
    }
}

bool File::write_all(std::span<const uint8_t> bytes) {
    if (!is_open()) return false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_of(handle_), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would otherwise loop forever, so it counts as failure.
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

bool File::close() {
    if (!is_open()) return true;
    const int fd = fd_of(handle_);
    // Cleared before closing, so a failed close is never tried again on the same number.
    handle_ = -1;
    return ::close(fd) == 0;
}

bool replace_file(const char* from, const char* to) {
    // rename replaces an existing target in one step on the same file system.
    return from != nullptr && to != nullptr && std::rename(from, to) == 0;
}

bool remove_file(const char* path) { return path != nullptr && ::unlink(path) == 0; }

uint64_t process_id() { return static_cast<uint64_t>(::getpid()); }

}  // namespace vant::platform
