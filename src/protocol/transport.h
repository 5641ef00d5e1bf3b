// Binding of a transport plug-in: the loaded library and its PORTIX_ entry
// points. The session open uses it, and so does discovery, which fills a
// session record of its own (it needs PORTIX_INITByIP and PORTIX_READEXT too).
#pragma once
#include <cstdint>
#include <string_view>

#include "vantsdk/portix.h"

namespace vant::protocol {

// A library loaded through the platform's resolution rule; unloaded on destruction.
class LoadedLibrary {
public:
    LoadedLibrary() = default;
    explicit LoadedLibrary(void* module) : module_(module) {}
    LoadedLibrary(LoadedLibrary&& other) noexcept : module_(other.module_) { other.module_ = nullptr; }
    LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() { reset(); }

    // Loads a library by name (see vant::platform::load_library); false when it cannot be loaded.
    bool load(std::string_view name);
    void* symbol(const char* name) const;
    void reset();
    void* get() const { return module_; }
    explicit operator bool() const { return module_ != nullptr; }

private:
    void* module_ = nullptr;
};

// The entry points of one transport plug-in, null where the plug-in lacks them.
// Copyable: discovery workers each take a copy while the library stays loaded.
struct TransportEntryPoints {
    PORTIX_INIT_FN init = nullptr;
    PORTIX_INITByIP_FN init_by_ip = nullptr;
    PORTIX_CLOSE_FN close = nullptr;
    PORTIX_SEND_FN send = nullptr;
    PORTIX_READ_FN read = nullptr;
    PORTIX_READEXT_FN read_ext = nullptr;   // PORTIX_READEXT (discovery)
    PORTIX_READCRC_FN read_crc = nullptr;   // PORTIX_READCRC (optional: READ with the CRC-32 of what it stored)
    PORTIX_TERMINALREAD_FN terminal_read = nullptr;
    PORTIX_NAME_FN name = nullptr;
    PORTIX_ERROR_FN error = nullptr;
    PORTIX_FLUSH_FN flush = nullptr;
    // The direct entry points (optional, all or none): calls through a
    // reference to the open connection instead of a look-up by the block.
    PORTIX_LINK_FN link = nullptr;
    PORTIX_UNLINK_FN unlink = nullptr;
    PORTIX_SENDL_FN send_direct = nullptr;
    PORTIX_READL_FN read_direct = nullptr;
    PORTIX_FLUSHL_FN flush_direct = nullptr;

    // INIT, CLOSE, SEND and READ: what any user of a transport needs.
    bool has_exchange() const { return init && close && send && read; }
    // What a protocol session needs: the four above plus NAME, ERROR and FLUSH,
    // which the session calls on every open and exchange.
    bool has_session() const { return has_exchange() && name && error && flush; }
    bool has_direct() const { return link && unlink && send_direct && read_direct && flush_direct; }
};

// READ, READEXT and READCRC store the reply code as a whole int32_t; the code
// itself is 16 bits wide. A value outside that range names no reply.
constexpr bool is_reply_code(int32_t code) { return code >= 0 && code <= 0xFFFF; }

// Looks up every PORTIX_ name in a loaded library (missing ones stay null).
TransportEntryPoints bind_entry_points(const LoadedLibrary& library);

// The transports the session treats differently, by the name PORTIX_NAME gives.
enum class TransportKind { Tcp, Usb, Rs232, Other };

// "TCP" and "USB" are compared on their first 3 characters, "RS232" on its
// first 5, case-sensitively; a null name is Other.
TransportKind transport_kind(const char* name);

}  // namespace vant::protocol
