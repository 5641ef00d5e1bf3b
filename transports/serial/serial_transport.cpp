// libravixrs.so: the serial transport for both serial protocols. The address
// text names the device (/dev/ttyUSB0, or COM1 on Windows); frames carry the block's device
// address, and replies for another address on a shared line are ignored
// unless the block searches (0) or broadcasts (255).
#include <string>

#include "serial_line.h"
#include "wire/portix_glue.h"

namespace {

constexpr uint32_t kDefaultBaud = 115200;

// The line rates a port is set to; any other request keeps the default.
constexpr uint32_t kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

// The line rate for a requested baud; unknown rates and 0 or less keep the default.
uint32_t line_rate(int32_t baud) {
    for (const uint32_t r : kRates)
        if (baud > 0 && r == static_cast<uint32_t>(baud)) return r;
    return kDefaultBaud;
}

std::unique_ptr<vant::wire::Link> open_serial(uint8_t device_address, const char* path, int32_t baud,
                                              int32_t* error) {
    if (!path || !*path) {
        *error = vant::wire::kWsaHostNotFound;
        return nullptr;
    }
    const uint32_t rate = line_rate(baud);
    const vant::wire::io::Handle line = vant::serial::open_line(path, rate, error);
    if (line == vant::wire::io::kNone) return nullptr;
    try {
        return std::make_unique<vant::wire::StreamLink>(line, vant::wire::StreamLink::Kind::terminal,
                                                        vant::wire::AddressFilter::host(device_address),
                                                        device_address, std::string(path), rate);
    } catch (...) {
        vant::wire::io::close(line, vant::wire::io::Medium::terminal);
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
