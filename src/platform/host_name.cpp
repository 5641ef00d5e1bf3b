/*
 * Checks and resolves IPv4 host names on POSIX. is_ipv4_address parses a literal without the
 * resolver. resolve_ipv4 asks getaddrinfo for IPv4 stream entries only and returns the first in
 * dotted form.
 */
#include "platform/host_name.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace vant::platform {

bool is_ipv4_address(const std::string& text) {
    in_addr literal{};
    return inet_pton(AF_INET, text.c_str(), &literal) == 1;
}

bool resolve_ipv4(const std::string& name, std::string& address, std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only the first entry of the returned list is used, and the list is freed on both the failure
    // and the success path.
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        reason = gai_strerror(rc);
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
