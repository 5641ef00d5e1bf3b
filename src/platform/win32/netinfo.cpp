#include "platform/netinfo.h"

// winsock2.h before windows.h, which would bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <vector>

namespace vant::platform {
namespace {

std::string text_of(const IP_ADDR_STRING& entry) {
    return std::string(entry.IpAddress.String, strnlen(entry.IpAddress.String, sizeof entry.IpAddress.String));
}
std::string mask_of(const IP_ADDR_STRING& entry) {
    return std::string(entry.IpMask.String, strnlen(entry.IpMask.String, sizeof entry.IpMask.String));
}

// address | ~mask, or empty when either does not parse.
std::string broadcast_of(const std::string& address, const std::string& mask) {
    in_addr a{}, m{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1 || inet_pton(AF_INET, mask.c_str(), &m) != 1) return {};
    in_addr b{};
    b.s_addr = a.s_addr | ~m.s_addr;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &b, text, sizeof text) == nullptr) return {};
    return text;
}

}  // namespace

// The adapters as IP Helper lists them. The interface name is the adapter's
// description, which is what the adapter choice looks at. The loopback
// adapter is not in that list; it comes first, as the Linux kernel lists it.
std::vector<LocalInterface> local_ipv4_interfaces() {
    std::vector<LocalInterface> out;
    LocalInterface loopback;
    loopback.name = "loopback";
    loopback.address = "127.0.0.1";
    loopback.netmask = "255.0.0.0";
    loopback.loopback = true;
    out.push_back(loopback);

    // A first call with a small buffer; when too small, one more of the size it asks.
    ULONG size = 648;
    std::vector<unsigned char> buffer(size);
    DWORD rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) {
        buffer.assign(size, 0);
        rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        const std::string description(adapter->Description,
                                      strnlen(adapter->Description, sizeof adapter->Description));
        for (const IP_ADDR_STRING* entry = &adapter->IpAddressList; entry != nullptr; entry = entry->Next) {
            LocalInterface item;
            item.name = description;
            item.address = text_of(*entry);
            item.netmask = mask_of(*entry);
            if (item.address.empty()) continue;
            item.broadcast = broadcast_of(item.address, item.netmask);
            item.up = item.address != "0.0.0.0";
            out.push_back(std::move(item));
        }
    }
    return out;
}

std::vector<std::string> local_ipv4_addresses() {
    std::vector<std::string> out;
    for (auto& entry : local_ipv4_interfaces()) {
        if (entry.up) out.push_back(std::move(entry.address));
    }
    return out;
}

}  // namespace vant::platform
