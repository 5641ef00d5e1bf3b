// Helpers of the transport tests: a plug-in loaded by file name from the
// build's library folder, a HandleComm block, and frame reading on the peer's
// side of a descriptor.
#pragma once

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vantsdk/portix.h"
#include "wire/frame.h"

namespace transport_test {

using Bytes = std::vector<uint8_t>;

// The entry points of one plug-in, bound by name as the protocol layer binds them.
struct Plugin {
    // Handle returned by dlopen and owned by this object: the destructor releases it, and copying
    // is deleted so only one object ever calls dlclose on it.
    void* library = nullptr;
    PORTIX_INIT_FN init = nullptr;
    PORTIX_INITByIP_FN init_by_ip = nullptr;
    PORTIX_CLOSE_FN close = nullptr;
    PORTIX_SEND_FN send = nullptr;
    PORTIX_READ_FN read = nullptr;
    PORTIX_READEXT_FN read_ext = nullptr;
    PORTIX_READCRC_FN read_crc = nullptr;
    PORTIX_TERMINALREAD_FN terminal_read = nullptr;
    PORTIX_NAME_FN name = nullptr;
    PORTIX_ERROR_FN error = nullptr;
    PORTIX_FLUSH_FN flush = nullptr;
    PORTIX_LINK_FN link = nullptr;
    PORTIX_UNLINK_FN unlink = nullptr;
    PORTIX_SENDL_FN send_direct = nullptr;
    PORTIX_READL_FN read_direct = nullptr;
    PORTIX_FLUSHL_FN flush_direct = nullptr;

    // The path is the folder from VANTSDK_PLUGIN_PATH, or "." when it is unset, followed by "lib"
    // + stem + ".so"; for example, stem "ravixudp" with no variable set gives "./libravixudp.so".
    // RTLD_NOW resolves every symbol at load time, so a broken library fails here and not at its
    // first call. Every entry point is then bound, and the first one that is absent throws.
    explicit Plugin(const std::string& stem) {
        const char* dir = std::getenv("VANTSDK_PLUGIN_PATH");
        const std::string path = std::string(dir ? dir : ".") + "/lib" + stem + ".so";
        library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) throw std::runtime_error("cannot load " + path + ": " + ::dlerror());
        bind(init, "PORTIX_INIT");
        bind(init_by_ip, "PORTIX_INITByIP");
        bind(close, "PORTIX_CLOSE");
        bind(send, "PORTIX_SEND");
        bind(read, "PORTIX_READ");
        bind(read_ext, "PORTIX_READEXT");
        bind(read_crc, "PORTIX_READCRC");
        bind(terminal_read, "PORTIX_TERMINALREAD");
        bind(name, "PORTIX_NAME");
        bind(error, "PORTIX_ERROR");
        bind(flush, "PORTIX_FLUSH");
        bind(link, "PORTIX_LINK");
        bind(unlink, "PORTIX_UNLINK");
        bind(send_direct, "PORTIX_SENDL");
        bind(read_direct, "PORTIX_READL");
        bind(flush_direct, "PORTIX_FLUSHL");
    }
    ~Plugin() {
        if (library) ::dlclose(library);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Casts the dlsym result to the slot's own function-pointer type, so each slot gets its exact
    // signature; a null result throws with the symbol's name.
    template <class F>
    void bind(F& slot, const char* symbol) {
        slot = reinterpret_cast<F>(::dlsym(library, symbol));
        if (!slot) throw std::runtime_error(std::string("missing entry point ") + symbol);
    }
};

// Value-initialisation leaves every field not set below at zero. The two marker bytes are fixed at
// 0xAA and 0x55 around the device address, and the package size is 5120.
inline HandleComm make_block(uint8_t device_address, int32_t timeout_ms = 2000) {
    HandleComm b{};
    b.mark_aa = 0xAA;
    b.device_address = device_address;
    b.mark_55 = 0x55;
    b.timeout_ms = timeout_ms;
    b.package_size = 5120;
    return b;
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Builds one whole frame with the wire encoder; the session header is optional and the address
// defaults to 0.
inline Bytes encode(uint16_t code, std::string_view text, std::optional<vant::wire::SessionHeader> session = {},
                    uint8_t address = 0) {
    Bytes out;
    vant::wire::encode_frame(out, code, text_bytes(text), session, address);
    return out;
}

// Loops until every byte has gone out, moving past partial writes. A zero return, EINTR or EAGAIN
// waits up to 1 s for POLLOUT and tries again; any other error throws.
inline void write_all(int fd, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            throw std::runtime_error(std::string("write: ") + std::strerror(errno));
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        }
    }
}

// Reads the next whole frame the peer receives on fd, waiting at most 5 s.
inline std::optional<vant::wire::Frame> read_frame(int fd, vant::wire::Decoder& decoder) {
    // The deadline is fixed once, so every chunk read in this call shares the same 5 s budget.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // The decoder is checked before any read, so a frame already buffered from an earlier
        // chunk returns at once. Frames that arrived after it in the same chunk stay queued for
        // the next call.
        if (auto f = decoder.next()) return f;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A poll time-out or interruption loops back; the time left is then recomputed and ends
        // the wait once it reaches zero.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        uint8_t chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // End of file or a read error gives nullopt even when time is left.
        if (n <= 0) return std::nullopt;
        decoder.feed(std::span<const uint8_t>(chunk, static_cast<size_t>(n)));
    }
}

// Waits (at most 5 s) until condition() holds, checking every millisecond.
template <class F>
bool eventually(F condition) {
    // The condition is tested before the deadline, so a condition that already holds returns true
    // at once, and false comes only once the deadline has passed after a failed test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What one READ produced.
struct ReadResult {
    // READ's return value, stored unchanged.
    int32_t count = 0;
    int32_t code = 0;  // the plug-in stores a whole int32_t
    Bytes data;
};

// The buffer is the capacity plus 16 guard bytes filled with 0xEE; for example, a capacity of 4096
// gives 4112 bytes with guards at indices 4096 to 4111. The length is passed in as the capacity
// and must come back within 0..capacity with every guard byte untouched, or the call throws. The
// data kept is the first length bytes.
inline ReadResult read_once(const Plugin& p, HandleComm* block, int32_t timeout_ms, int32_t capacity = 4096) {
    ReadResult r;
    std::vector<uint8_t> buffer(static_cast<size_t>(capacity) + 16, 0xEE);
    int32_t length = capacity;
    r.count = p.read(block, &r.code, buffer.data(), &length, timeout_ms);
    if (length < 0 || length > capacity) throw std::runtime_error("READ stored outside the capacity");
    for (size_t i = static_cast<size_t>(capacity); i < buffer.size(); ++i)
        if (buffer[i] != 0xEE) throw std::runtime_error("READ wrote past the capacity");
    r.data.assign(buffer.begin(), buffer.begin() + length);
    return r;
}

}  // namespace transport_test
