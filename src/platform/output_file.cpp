#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vant::platform {
namespace {

// Symbolic links followed before the path is taken for a loop, as the kernel does.
constexpr int kMostLinks = 40;

std::string reason(int error) { return std::strerror(error); }

bool write_all(int fd, std::span<const uint8_t> bytes, int& error) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

// Writes the source into an open descriptor; the reason of a failure in `error`
// (0 when the source gave up by itself).
bool pour(int fd, const ByteSource& source, int& error) {
    error = 0;
    bool ok = false;
    try {
        ok = source([fd, &error](std::span<const uint8_t> bytes) { return write_all(fd, bytes, error); });
    } catch (...) {
        ok = false;
    }
    return ok;
}

// The path a chain of symbolic links leads to (which may not exist yet).
bool follow_links(const std::string& path, std::string& target, std::string& error) {
    target = path;
    for (int hops = 0; hops <= kMostLinks; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) {
            error = "cannot follow the link " + target + ": " + reason(errno);
            return false;
        }
        link.resize(static_cast<size_t>(n));
        if (link.empty() || link.front() != '/') {
            const size_t slash = target.rfind('/');
            link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
        }
        target = link;
    }
    error = "cannot follow " + path + ": " + reason(ELOOP);
    return false;
}

// A new file next to path (the rename stays within one file system), then
// renamed over it. `existing` is the file that is there, or null.
bool replace_whole(const std::string& path, const struct stat* existing, const ByteSource& source,
                   std::string& error) {
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // Mode 0666 lets the umask decide for a new file, as for any file.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = "cannot create " + path + ": " + reason(errno);
        return false;
    }
    int failure = 0;
    bool ok = true;
    if (existing != nullptr) {
        // Owner and group as they were where permitted (root may give them back).
        [[maybe_unused]] const int owned = ::fchown(fd, existing->st_uid, existing->st_gid);
        if (::fchmod(fd, existing->st_mode & 0777) != 0) {
            failure = errno;
            ok = false;
        }
    }
    ok = ok && pour(fd, source, failure);
    if (::close(fd) != 0 && ok) {
        failure = errno;
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = errno;
        ok = false;
    }
    if (ok) return true;
    ::unlink(temporary.c_str());
    error = "cannot write " + path + (failure != 0 ? ": " + reason(failure) : std::string());
    return false;
}

// A device or FIFO: written into as it is, never truncated or replaced.
bool write_into(const std::string& path, const ByteSource& source, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + reason(errno);
        return false;
    }
    int failure = 0;
    bool ok = pour(fd, source, failure);
    if (::close(fd) != 0 && ok) {
        failure = errno;
        ok = false;
    }
    if (!ok) error = "cannot write " + path + (failure != 0 ? ": " + reason(failure) : std::string());
    return ok;
}

// What a file that is neither regular, a character device nor a FIFO is, for people.
const char* unwritable_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no file that can be written";
}

// How an output is written: a new or regular file is replaced whole, a
// device or FIFO written into.
enum class OutputKind { absent, regular, stream };

// The kind of the target (and its status), or false with why it cannot be
// written; `named` says it for people.
bool output_kind(const std::string& target, const std::string& named, OutputKind& kind, struct stat& st,
                 std::string& error) {
    if (::stat(target.c_str(), &st) != 0) {
        kind = OutputKind::absent;
        if (errno == ENOENT) return true;
        error = "cannot write " + named + ": " + reason(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        kind = OutputKind::regular;
        if (::access(target.c_str(), W_OK) == 0) return true;
        error = "cannot write " + named + ": " + reason(errno);
        return false;
    }
    kind = OutputKind::stream;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return true;
    error = "cannot write " + named + ": it is " + std::string(unwritable_kind(st.st_mode)) +
            " (give a regular file, a new path, a character device or a FIFO)";
    return false;
}

}  // namespace

bool write_output_file(const std::string& path, const ByteSource& source, std::string& error) {
    if (path.empty()) {
        error = "no output file named";
        return false;
    }
    std::string target;
    if (!follow_links(path, target, error)) return false;
    // What the output is, for people: the name given, and where a link led.
    const std::string named = target == path ? path : path + " (" + target + ")";
    OutputKind kind = OutputKind::absent;
    struct stat st {};
    if (!output_kind(target, named, kind, st, error)) return false;
    const bool written = kind == OutputKind::stream
                             ? write_into(target, source, error)
                             : replace_whole(target, kind == OutputKind::regular ? &st : nullptr, source, error);
    if (written) return true;
    // The message of the helpers names the target: say which name led there.
    if (target != path) error += " (the link " + path + " leads there)";
    return false;
}

bool write_output_file(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
    return write_output_file(path, [bytes](const ByteSink& write) { return write(bytes); }, error);
}

}  // namespace vant::platform
