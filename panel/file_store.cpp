/*
 * Keeps the panel's files flat in one folder, which is opened once as a descriptor. Every read,
 * write and removal goes through openat, renameat or unlinkat relative to that descriptor, and
 * valid_name is checked first. Reads checksum each block as it arrives. Writes go to a temporary
 * file that is renamed over the name. A folder that the constructor created itself is emptied and
 * removed by the destructor.
 */
#include "panel/file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/crc32.h"

namespace vant::panel {
namespace {

// Shared by every store in the process; with the process id it keeps the temporary names distinct.
std::atomic<uint32_t> g_temp_counter{0};

// Loops over partial writes and retries EINTR; any other write error gives false.
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

bool FileStore::valid_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// A larger max_write is cut down to kMaxFileSize.
FileStore::FileStore(const std::string& dir, size_t max_write) : max_write_(std::min(max_write, kMaxFileSize)) {
    if (dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp replaces the XXXXXX in place, so the template is copied into a writable,
        // NUL-ended buffer.
        std::string templ = std::string(base && *base ? base : "/tmp") + "/vantpanel-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) throw std::runtime_error(std::string("cannot create a temporary folder: ") + std::strerror(errno));
        path_ = buf.data();
        owned_ = true;
    } else {
        path_ = dir;
    }
    // O_DIRECTORY makes the open fail when the path is not a folder.
    dir_fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) {
        const int err = errno;
        // The destructor does not run after a throw, so the folder this constructor created is
        // removed here.
        if (owned_) ::rmdir(path_.c_str());
        throw std::runtime_error("cannot open folder " + path_ + ": " + std::strerror(err));
    }
}

FileStore::~FileStore() {
    if (owned_) {
        // The folder is flat: remove its entries, then the folder.
        const int fd = ::dup(dir_fd_);
        if (DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr) {
            while (const dirent* e = ::readdir(d)) {
                const std::string_view n = e->d_name;
                if (n != "." && n != "..") ::unlinkat(dir_fd_, e->d_name, 0);
            }
            ::closedir(d);
        } else if (fd >= 0) {
            ::close(fd);
        }
        ::rmdir(path_.c_str());
    }
    if (dir_fd_ >= 0) ::close(dir_fd_);
}

FileStore::Result FileStore::read(std::string_view name, std::vector<uint8_t>& out, uint32_t* crc) const {
    if (!valid_name(name)) return Result::bad_name;
    const std::string n(name);
    // O_NOFOLLOW turns a link into ELOOP, which is reported as bad_name. O_NONBLOCK keeps the open
    // of a FIFO from blocking, and S_ISREG then refuses it as not_found.
    const int fd = ::openat(dir_fd_, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? Result::not_found : (errno == ELOOP ? Result::bad_name : Result::io_error);
    struct stat st {};
    Result result = Result::ok;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = Result::not_found;
    } else if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
        result = Result::too_large;
    } else {
        // Read in blocks, each checksummed while it is still in the cache.
        const size_t size = static_cast<size_t>(st.st_size);
        out.clear();
        out.reserve(size);
        uint8_t block[65536];
        uint32_t sum = 0;
        while (out.size() < size) {
            const ssize_t r = ::read(fd, block, std::min(sizeof block, size - out.size()));
            if (r < 0 && errno == EINTR) continue;
            // End of file before the size taken from fstat leaves out short, which is reported as
            // io_error.
            if (r <= 0) break;
            const std::span<const uint8_t> got(block, static_cast<size_t>(r));
            sum = vant::crc32_update(sum, got);
            out.insert(out.end(), got.begin(), got.end());
        }
        if (crc) *crc = sum;
        if (out.size() != size) result = Result::io_error;  // changed while read
    }
    ::close(fd);
    if (result != Result::ok) out.clear();
    return result;
}

FileStore::Result FileStore::write(std::string_view name, std::span<const uint8_t> data) {
    if (!valid_name(name)) return Result::bad_name;
    if (data.size() > max_write_) return Result::too_large;
    std::string temp;
    int fd = -1;
    // Up to 16 names are tried; EEXIST moves on to the next counter value, and any other error
    // ends the write.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = ".vantpanel-" + std::to_string(::getpid()) + "-" + std::to_string(g_temp_counter++);
        fd = ::openat(dir_fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return Result::io_error;
    }
    if (fd < 0) return Result::io_error;
    const bool ok = write_all(fd, data.data(), data.size());
    ::close(fd);
    const std::string n(name);
    // The rename replaces an existing file of that name in one step; on failure the temporary file
    // is removed.
    if (!ok || ::renameat(dir_fd_, temp.c_str(), dir_fd_, n.c_str()) != 0) {
        ::unlinkat(dir_fd_, temp.c_str(), 0);
        return Result::io_error;
    }
    return Result::ok;
}

}  // namespace vant::panel
