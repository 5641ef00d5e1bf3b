// Search and network reconfiguration without a device handle: SearchDevice,
// SearchDevice2, SearchDeviceEx, ModifyIPAddress, ModifyIPAddressEx and
// ModifyPassword pick the plug-in by the communication-type word and hand
// over to the discovery layer. Also the one search from every local address
// that TALVEN_BROADCASTByIP shares.
#include <cstring>
#include <string>
#include <string_view>

#include "api/discovery_calls.h"
#include "common/result_code.h"
#include "discovery/broadcast.h"
#include "discovery/comm_type.h"
#include "discovery/device_cache.h"
#include "discovery/local_addresses.h"
#include "discovery/traversal.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace dsc = vant::discovery;

namespace vant::api {

int32_t search_by_ip(const char* library, const char* destination, uint16_t command, char* buffer,
                     int32_t timeout_s) {
    // Each worker takes a copy of the request of at most 1023 characters; the
    // destination must fit its 20-byte text.
    const std::size_t request_length = strnlen(buffer, dsc::kMaxSearchRequest + 1);
    if (request_length > dsc::kMaxSearchRequest || std::strlen(destination) > dsc::kMaxDestination)
        return rc::TOO_LONG;
    // Runs inside guarded, so an exception from the broadcast or its copy comes back as
    // NOT_PARSABLE and is traced with its result otherwise.
    return guarded("broadcast by ip", [&] {
        const auto outcome = dsc::broadcast_by_ip(library, destination, command,
                                                  std::string_view(buffer, request_length), timeout_s,
                                                  dsc::local_addresses());
        // The buffer is both input and output: returned lines overwrite the request from its first
        // byte. outcome.result is returned whether or not any lines came back.
        if (!outcome.lines.empty()) {
            std::memcpy(buffer, outcome.lines.data(), outcome.lines.size());
            buffer[outcome.lines.size()] = '\0';
        }
        return outcome.result;
    });
}

namespace {

// A serial search: command 20 or 21 over the serial plug-in with request in a
// private area; the lines collected go to lines_out (NUL-terminated) when given.
int32_t serial_exchange(const char* address, uint16_t command, std::string_view request, char* lines_out) {
    // The request must leave room in the serial area. What remains, kSerialArea - 1 -
    // request.size(), goes to the plug-in as the space for replies, with 1 byte kept for the
    // terminating NUL.
    if (request.size() >= dsc::kSerialArea) return rc::TOO_LONG;
    const auto outcome = dsc::com_search(dsc::kSerialPlugin, address, command, request,
                                         dsc::kSerialArea - 1 - request.size());
    // When the serial plug-in cannot be used, a network change reports the protocol layer's last
    // error. A search reports 0 with nothing written, so the caller's buffer stays as it was.
    if (outcome.plugin_unusable) return command == dsc::kCmdChangeNetwork ? protocol::last_error() : 0;
    if (lines_out && !outcome.lines.empty()) {
        std::memcpy(lines_out, outcome.lines.data(), outcome.lines.size());
        lines_out[outcome.lines.size()] = '\0';
    }
    return outcome.result;
}

// The Ethernet search: request put in place (NUL-terminated), the cache
// emptied when asked, then the search from every local address.
int32_t ethernet_search(const char* address, uint16_t command, std::string_view request, bool clear_cache,
                        char* buffer) {
    // Lengths are checked before the request is copied into buffer, so an over-long request never
    // writes into it. search_by_ip repeats the check on the copy.
    if (request.size() > dsc::kMaxSearchRequest || std::strlen(address) > dsc::kMaxDestination)
        return rc::TOO_LONG;
    std::memcpy(buffer, request.data(), request.size());
    buffer[request.size()] = '\0';
    // The cache is emptied before the search, so this search's results are not merged with earlier
    // entries.
    if (clear_cache) dsc::cache_clear();
    return search_by_ip(dsc::kEthernetPlugin, address, command, buffer, dsc::kSearchTimeout);
}


dsc::TraversalTarget ethernet_target(const char* address) {
    // Every Ethernet traversal uses the same target: the Ethernet plug-in, the change-network
    // command, the search time-out and all local addresses.
    return {dsc::kEthernetPlugin, address, dsc::kCmdChangeNetwork, dsc::kSearchTimeout, dsc::local_addresses()};
}

}  // namespace
}  // namespace vant::api

using namespace vant::api;
namespace rc = vant::rc;
namespace panel_error = vant::panel_error;

extern "C" {

// The communication-type word decides the path. Serial searches send an empty request. Ethernet
// sends the fixed kSearchRequest and always clears the cache first. A type neither transport
// serves gives ENTRY_POINT_MISSING.
VANTSDK_EXPORT int32_t SearchDevice(const char* comm_type, const char* address, char* buffer) {
    if (!comm_type || !address || !buffer) return rc::MISSING_ARGUMENT;
    return guarded("SearchDevice", [&]() -> int32_t {
        switch (dsc::comm_group(comm_type)) {
            case dsc::CommGroup::serial: return serial_exchange(address, dsc::kCmdSearch, {}, buffer);
            case dsc::CommGroup::ethernet:
                return ethernet_search(address, dsc::kCmdSearch, dsc::kSearchRequest, true, buffer);
            case dsc::CommGroup::none: break;
        }
        return rc::ENTRY_POINT_MISSING;  // a communication type no transport serves
    });
}

// The serial path ignores the caller's request just as SearchDevice does. On Ethernet the cache is
// kept only when request compares equal to kKeepCacheRequest; any other request clears it first.
VANTSDK_EXPORT int32_t SearchDevice2(const char* comm_type, const char* address, const char* request, char* buffer) {
    if (!comm_type || !address || !request || !buffer) return rc::MISSING_ARGUMENT;
    return guarded("SearchDevice2", [&]() -> int32_t {
        switch (dsc::comm_group(comm_type)) {
            case dsc::CommGroup::serial: return serial_exchange(address, dsc::kCmdSearch, {}, buffer);
            case dsc::CommGroup::ethernet:
                return ethernet_search(address, dsc::kCmdSearch, request, request != dsc::kKeepCacheRequest,
                                       buffer);
            case dsc::CommGroup::none: break;
        }
        return rc::ENTRY_POINT_MISSING;  // a communication type no transport serves
    });
}

// Ethernet is the only path, and any other type is refused before the guard runs. This search uses
// kCmdSearchEx and never clears the cache.
VANTSDK_EXPORT int32_t SearchDeviceEx(const char* comm_type, const char* address, const char* request,
                                      char* buffer) {
    if (!comm_type || !address || !request || !buffer) return rc::MISSING_ARGUMENT;
    if (dsc::comm_group(comm_type) != dsc::CommGroup::ethernet) return rc::ENTRY_POINT_MISSING;
    return guarded("SearchDeviceEx",
                   [&] { return ethernet_search(address, dsc::kCmdSearchEx, request, false, buffer); });
}

// On serial the request is sent as the change-network command and any returned lines are dropped.
// On Ethernet the lengths are checked, then a plain traversal is sent from the adapter address
// choose_adapter_address picks. An unserved type returns 0, unlike the searches.
VANTSDK_EXPORT int32_t ModifyIPAddress(const char* comm_type, const char* address, const char* request) {
    if (!comm_type || !address || !request) return rc::MISSING_ARGUMENT;
    return guarded("ModifyIPAddress", [&]() -> int32_t {
        switch (dsc::comm_group(comm_type)) {
            case dsc::CommGroup::serial:
                return serial_exchange(address, dsc::kCmdChangeNetwork, request, nullptr);
            case dsc::CommGroup::ethernet: {
                if (std::strlen(request) > dsc::kMaxTraversalRequest || std::strlen(address) > dsc::kMaxDestination)
                    return rc::TOO_LONG;
                return dsc::traverse_plain(ethernet_target(address), request, dsc::choose_adapter_address());
            }
            case dsc::CommGroup::none: break;
        }
        return 0;
    });
}

VANTSDK_EXPORT int32_t ModifyIPAddressEx(const char* comm_type, const char* address, const char* request,
                                         const char* password) {
    if (!comm_type || !address || !request) return rc::MISSING_ARGUMENT;
    // Type and length checks run outside the guard, so their codes are returned without being
    // traced. A non-Ethernet type gives NO_ANSWER here, not ENTRY_POINT_MISSING.
    if (dsc::comm_group(comm_type) != dsc::CommGroup::ethernet) return rc::NO_ANSWER;
    if (std::strlen(request) > dsc::kMaxTraversalRequest || std::strlen(address) > dsc::kMaxDestination)
        return rc::TOO_LONG;
    return guarded("ModifyIPAddressEx", [&] {
        // The panel's 101 (a wrong password or signature) is reported as -97.
        const int32_t result = dsc::traverse_secured(ethernet_target(address), request, password);
        return result == -panel_error::SESSION_REFUSED ? rc::DEVICE_101 : result;
    });
}

VANTSDK_EXPORT int32_t ModifyPassword(const char* comm_type, const char* address, const char* mac,
                                      const char* current_password, const char* new_password) {
    // All five texts are required and only Ethernet is served. Only the address length is checked
    // here; the MAC and both passwords go unchanged to the traversal.
    if (!comm_type || !address || !mac || !current_password || !new_password) return rc::MISSING_ARGUMENT;
    if (dsc::comm_group(comm_type) != dsc::CommGroup::ethernet) return rc::NO_ANSWER;
    if (std::strlen(address) > dsc::kMaxDestination) return rc::TOO_LONG;
    return guarded("ModifyPassword", [&] {
        return dsc::traverse_password_change(ethernet_target(address), mac, current_password, new_password);
    });
}

}  // extern "C"
