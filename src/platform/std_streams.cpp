#include "platform/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vant::platform {

bool reserve_standard_streams() noexcept {
    bool ok = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() returns the lowest free number: this one, as the lower ones are open.
        const int got = ::open("/dev/null", O_RDONLY | O_NOCTTY);
        if (got == fd) continue;
        if (got >= 0) ::close(got);
        ok = false;
    }
    return ok;
}

}  // namespace vant::platform
