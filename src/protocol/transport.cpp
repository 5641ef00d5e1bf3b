/*
 * Loads a transport plug-in, binds its PORTIX_ entry points by name, and sorts the transport by
 * the name it reports. LoadedLibrary owns one module handle: load and move assignment unload
 * whatever it held first, and reset unloads it and clears the handle. bind_entry_points looks each
 * entry point up through symbol.
 */
#include "protocol/transport.h"

#include <cstring>

#include "platform/library.h"

namespace vant::protocol {

// The held module is unloaded before the other's is taken, so it is not leaked. Self-assignment is
// skipped because reset would unload the very module being kept.
LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
    if (this != &other) {
        reset();
        module_ = other.module_;
        other.module_ = nullptr;
    }
    return *this;
}

// A failed load leaves module_ null, so symbol then gives null for every name.
bool LoadedLibrary::load(std::string_view name) {
    reset();
    module_ = platform::load_library(name);
    return module_ != nullptr;
}

void* LoadedLibrary::symbol(const char* name) const { return module_ ? platform::find_symbol(module_, name) : nullptr; }

void LoadedLibrary::reset() {
    if (module_) platform::unload_library(module_);
    module_ = nullptr;
}

namespace {
template <typename Fn>
Fn bind(const LoadedLibrary& library, const char* name) {
    return reinterpret_cast<Fn>(library.symbol(name));
}
}  // namespace

// An entry point the library lacks stays null; callers test the set before use.
TransportEntryPoints bind_entry_points(const LoadedLibrary& library) {
    TransportEntryPoints e;
    e.init = bind<PORTIX_INIT_FN>(library, "PORTIX_INIT");
    e.init_by_ip = bind<PORTIX_INITByIP_FN>(library, "PORTIX_INITByIP");
    e.close = bind<PORTIX_CLOSE_FN>(library, "PORTIX_CLOSE");
    e.send = bind<PORTIX_SEND_FN>(library, "PORTIX_SEND");
    e.read = bind<PORTIX_READ_FN>(library, "PORTIX_READ");
    e.read_ext = bind<PORTIX_READEXT_FN>(library, "PORTIX_READEXT");
    e.read_crc = bind<PORTIX_READCRC_FN>(library, "PORTIX_READCRC");
    e.terminal_read = bind<PORTIX_TERMINALREAD_FN>(library, "PORTIX_TERMINALREAD");
    e.name = bind<PORTIX_NAME_FN>(library, "PORTIX_NAME");
    e.error = bind<PORTIX_ERROR_FN>(library, "PORTIX_ERROR");
    e.flush = bind<PORTIX_FLUSH_FN>(library, "PORTIX_FLUSH");
    e.link = bind<PORTIX_LINK_FN>(library, "PORTIX_LINK");
    e.unlink = bind<PORTIX_UNLINK_FN>(library, "PORTIX_UNLINK");
    e.send_direct = bind<PORTIX_SENDL_FN>(library, "PORTIX_SENDL");
    e.read_direct = bind<PORTIX_READL_FN>(library, "PORTIX_READL");
    e.flush_direct = bind<PORTIX_FLUSHL_FN>(library, "PORTIX_FLUSHL");
    return e;
}

// Only prefixes are compared: "TCP/IP" gives Tcp, "RS232C" gives Rs232.
TransportKind transport_kind(const char* name) {
    if (!name) return TransportKind::Other;
    if (std::strncmp(name, "TCP", 3) == 0) return TransportKind::Tcp;
    if (std::strncmp(name, "USB", 3) == 0) return TransportKind::Usb;
    if (std::strncmp(name, "RS232", 5) == 0) return TransportKind::Rs232;
    return TransportKind::Other;
}

}  // namespace vant::protocol
