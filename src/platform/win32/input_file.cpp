/*
 * Reads a whole file, or standard input when the path is "-", in binary mode into a string,
 * refusing folders and anything larger than a byte limit. read_input_file opens the descriptor,
 * checks that it is not a folder, reserves room for a regular file's known size, then read_all
 * appends pieces until end of file. On any failure out is emptied and its memory released, and
 * error holds a message naming the path or "standard input".
 */
#include "platform/input_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace vant::platform {
namespace {

bool read_all(int fd, const std::string& name, std::string& out, std::string& error, size_t limit) {
    char piece[65536];
    for (;;) {
        const int n = _read(fd, piece, sizeof piece);
        if (n < 0) {
            error = "cannot read " + name + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        // Checked before appending, so out never grows past limit: with limit 100, 90 bytes held
        // and a 20-byte piece, 110 > 100 fails.
        if (out.size() + static_cast<size_t>(n) > limit) {
            error = name + " is larger than " + std::to_string(limit) + " bytes, the most that can be taken";
            return false;
        }
        out.append(piece, static_cast<size_t>(n));
    }
}

}  // namespace

bool read_input_file(const std::string& path, std::string& out, std::string& error, size_t limit) {
    out.clear();
    const bool standard_input = path == "-";
    const std::string name = standard_input ? std::string("standard input") : path;
    // Without binary mode the C runtime would translate CR LF on standard input.
    if (standard_input) _setmode(0, _O_BINARY);
    const int fd = standard_input ? 0 : _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        // A folder does not open as a file here: tell it apart from a missing file.
        struct _stat64 st {};
        // Only after a failed open: a folder gets its own message, anything else the open's errno
        // text.
        if (_stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFDIR))
            error = name + " is a folder, not a file";
        else
            error = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        ok = false;
    } else if (st.st_mode & _S_IFDIR) {
        error = name + " is a folder, not a file";
        ok = false;
    } else {
        try {
            // Only a regular file's size within limit is reserved; a larger one still fails in
            // read_all once the limit is passed.
            if ((st.st_mode & _S_IFREG) && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= limit)
                out.reserve(static_cast<size_t>(st.st_size));
            ok = read_all(fd, name, out, error, limit);
        } catch (const std::bad_alloc&) {
            error = "not enough memory to read " + name;
            ok = false;
        }
    }
    // Descriptor 0 belongs to the process and stays open.
    if (!standard_input) _close(fd);
    if (!ok) {
        out.clear();
        // Releases the memory a partial read held.
        out.shrink_to_fit();
    }
    return ok;
}

}  // namespace vant::platform
