#include "platform/std_streams.h"

#include <fcntl.h>
#include <io.h>

namespace vant::platform {

// A program started without a standard stream has no C runtime descriptor
// for it: NUL takes the number, read-only, so writes there still fail.
bool reserve_standard_streams() noexcept {
    bool ok = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1) continue;
        const int got = _open("NUL", _O_RDONLY | _O_BINARY);
        if (got < 0) {
            ok = false;
            continue;
        }
        if (got != fd) {
            if (_dup2(got, fd) != 0) ok = false;
            _close(got);
        }
    }
    // Bytes pass as they are, never CR LF translated: a panel file sent to
    // standard output arrives unchanged, and text lines end as on Linux.
    for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
    return ok;
}

}  // namespace vant::platform
