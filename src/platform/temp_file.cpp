/*
 * Writes short-lived files under TMPDIR, or /tmp when it is unset or empty, with mkstemp choosing
 * a unique name after the prefix.
 */
#include "platform/temp_file.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vant::platform {

std::string write_temporary_file(const std::string& prefix, const std::string& contents) {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    // mkstemp replaces the six X characters in place, so the buffer holds the final path
    // afterwards.
    const int fd = mkstemp(path.data());
    if (fd < 0) return {};
    // A single write that stores fewer bytes than asked counts as failure.
    const bool written = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(path.data());
        return {};
    }
    return path.data();
}

void remove_temporary_file(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace vant::platform
