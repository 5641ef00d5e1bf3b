/*
 * Checks and resolves IPv4 host names on Windows. resolve_ipv4 first makes sure Winsock is
 * started, then asks getaddrinfo for IPv4 stream entries and returns the first in dotted form.
 * Failures are reported by their numeric Winsock error code.
 */
#include "platform/host_name.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace vant::platform {
namespace {

// The resolver needs Winsock started; once for the process, never cleaned up
// (the sockets of the SDK share it).
bool winsock_started() {
    // The static local runs the startup lambda once, on the first call, and later calls reuse its
    // result, including a failure.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace

bool is_ipv4_address(const std::string& text) {
    in_addr literal{};
    return inet_pton(AF_INET, text.c_str(), &literal) == 1;
}

bool resolve_ipv4(const std::string& name, std::string& address, std::string& reason) {
    if (!winsock_started()) {
        reason = "Winsock could not be started";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        reason = "Winsock error " + std::to_string(rc);
        if (found != nullptr) freeaddrinfo(found);
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    address = text;
    return true;
}

}  // namespace vant::platform
