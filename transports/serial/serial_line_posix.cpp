#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "serial_line.h"
#include "wire/link.h"

namespace vant::serial {
namespace {

struct Speed {
    uint32_t baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
                             {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
                             {230400, B230400}, {460800, B460800}, {921600, B921600}};

}  // namespace

vant::wire::io::Handle open_line(const char* path, uint32_t baud, int32_t* error) {
    using vant::wire::io::kNone;
    speed_t speed = B0;
    for (const Speed& s : kSpeeds)
        if (s.baud == baud) speed = s.code;
    if (speed == B0) {
        *error = vant::wire::kWsaInvalid;
        return kNone;
    }
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = vant::wire::winsock_code(errno);
        return kNone;
    }
    auto fail = [&](int err) {
        *error = vant::wire::winsock_code(err);
        ::close(fd);
        return kNone;
    };
    // Only a terminal: frames must never be written into some other file.
    if (!::isatty(fd)) return fail(ENOTTY);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return fail(errno);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | CRTSCTS);
    // With VMIN 1 a non-blocking read of an empty line fails with EAGAIN, so
    // that a read of 0 bytes always means the line hung up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail(errno);
    ::tcflush(fd, TCIOFLUSH);
    return fd;
}

}  // namespace vant::serial
