// libravixrs.so: the serial transport for both serial protocols. The address
// text names the device (/dev/ttyUSB0); frames carry the block's device
// address, and replies for another address on a shared line are ignored
// unless the block searches (0) or broadcasts (255).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "wire/portix_glue.h"

namespace {

constexpr uint32_t kDefaultBaud = 115200;

struct Rate {
    int32_t baud;
    speed_t code;
};
constexpr Rate kRates[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
                           {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
                           {230400, B230400}, {460800, B460800}, {921600, B921600}};

// The line rate for a requested baud; unknown rates and 0 or less keep the default.
Rate line_rate(int32_t baud) {
    for (const Rate& r : kRates)
        if (r.baud == baud) return r;
    return {static_cast<int32_t>(kDefaultBaud), B115200};
}

std::unique_ptr<vant::wire::Link> open_serial(uint8_t device_address, const char* path, int32_t baud,
                                              int32_t* error) {
    if (!path || !*path) {
        *error = vant::wire::kWsaHostNotFound;
        return nullptr;
    }
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = vant::wire::winsock_code(errno);
        return nullptr;
    }
    auto fail = [&](int err) -> std::unique_ptr<vant::wire::Link> {
        *error = vant::wire::winsock_code(err);
        ::close(fd);
        return nullptr;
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
    const Rate rate = line_rate(baud);
    ::cfsetispeed(&tio, rate.code);
    ::cfsetospeed(&tio, rate.code);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail(errno);
    ::tcflush(fd, TCIOFLUSH);
    try {
        return std::make_unique<vant::wire::StreamLink>(fd, vant::wire::StreamLink::Kind::terminal,
                                                        vant::wire::AddressFilter::host(device_address),
                                                        device_address, std::string(path),
                                                        static_cast<uint32_t>(rate.baud));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

void* open_rs(HandleComm* block, const char* path, uint16_t, int32_t baud, const char*) noexcept {
    if (!block) return nullptr;
    const uint8_t device_address = block->device_address;
    return vant::wire::portix::open(block, [&](int32_t* error) {
        return open_serial(device_address, path, baud, error);
    });
}

}  // namespace

VANT_PORTIX_TRANSPORT("RS232", open_rs)
