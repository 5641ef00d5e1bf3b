// The discovery exports of talven.h: argument checks, the limits of the
// texts, result mapping and trace around the discovery layer. No exception
// leaves: memory running out is reported as -106.
#include <cstring>
#include <new>
#include <string_view>

#include "api/discovery_calls.h"
#include "common/result_code.h"
#include "discovery/broadcast.h"
#include "discovery/device_cache.h"
#include "discovery/limits.h"
#include "discovery/local_addresses.h"
#include "discovery/traversal.h"
#include "platform/debug.h"
#include "protocol/last_error.h"
#include "vantsdk/talven.h"

namespace dsc = vant::discovery;
namespace rc = vant::rc;
namespace panel_error = vant::panel_error;

namespace {

// Keeps the low 16 bits of the command, so 0x00010015 gives 21; *command is read and never
// written.
uint16_t command_code(const int32_t* command) { return static_cast<uint16_t>(*command & 0xFFFF); }

// The result when the plug-in could not be used: 0 for a search, as the
// protocol layer defines it; for command 21, where 0 would read as a panel's
// acceptance, the failure code itself.
int32_t unusable_plugin_result(uint16_t command) {
    return command == dsc::kCmdChangeNetwork ? vant::protocol::last_error() : 0;
}

// Writes what a single broadcast or serial search collected: its lines at
// `at`, without a terminator.
int32_t deliver(const dsc::SearchOutcome& outcome, uint16_t command, char* at) {
    // When the plug-in is unusable, nothing is written to the buffer.
    if (outcome.plugin_unusable) return unusable_plugin_result(command);
    // The lines are copied with no terminator, and the search's own result is returned.
    std::memcpy(at, outcome.lines.data(), outcome.lines.size());
    return outcome.result;
}

}  // namespace

extern "C" {

TALVEN_EXPORT int32_t TALVEN_BROADCAST(const char* library, const char* destination, int32_t* command, char* buffer,
                                       int32_t length, int32_t timeout) {
    // The null and length checks run before guarded, so these refusals are not traced.
    if (!library || !destination || !command || !buffer) return rc::MISSING_ARGUMENT;
    if (length < 0) return rc::INVALID_ARGUMENT;
    return vant::api::guarded("TALVEN_BROADCAST", [&] {
        const uint16_t code = command_code(command);
        // The first length bytes of the buffer are the request; the lines found are then written
        // over it from the buffer's start.
        const auto outcome = dsc::broadcast(library, destination, code,
                                            std::string_view(buffer, static_cast<std::size_t>(length)), timeout,
                                            dsc::kMergedArea);
        return deliver(outcome, code, buffer);
    });
}

TALVEN_EXPORT int32_t TALVEN_COMSEARCH(const char* library, const char* port, int32_t* command, char* buffer,
                                       int32_t length, int32_t) {
    if (!library || !port || !command || !buffer) return rc::MISSING_ARGUMENT;
    if (length < 0) return rc::INVALID_ARGUMENT;
    return vant::api::guarded("TALVEN_COMSEARCH", [&] {
        const uint16_t code = command_code(command);
        const auto outcome = dsc::com_search(library, port, code,
                                             std::string_view(buffer, static_cast<std::size_t>(length)),
                                             dsc::kMergedArea);
        // The lines follow the request.
        return deliver(outcome, code, buffer + length);
    });
}

TALVEN_EXPORT int32_t TALVEN_BROADCASTByIP(const char* library, const char* destination, int32_t* command,
                                           char* buffer, int32_t, int32_t timeout) {
    if (!library || !destination || !command || !buffer) return rc::MISSING_ARGUMENT;
    // The buffer length is ignored; the search by IP is handed the bare buffer.
    return vant::api::search_by_ip(library, destination, command_code(command), buffer, timeout);
}

TALVEN_EXPORT int32_t TALVEN_ClearDeviceListCache(void) {
    // Empties the device-list cache and always answers 0.
    dsc::cache_clear();
    return 0;
}

TALVEN_EXPORT int32_t TALVEN_BROADCASTTRAVERSALIP(const char* library, const char* destination, int32_t* command,
                                                  const char* request, int32_t, int32_t timeout) {
    if (!library || !destination || !command || !request) return rc::MISSING_ARGUMENT;
    // The request and the destination are measured by strlen, and the length argument is ignored.
    if (std::strlen(request) > dsc::kMaxTraversalRequest || std::strlen(destination) > dsc::kMaxDestination)
        return rc::TOO_LONG;
    return vant::api::guarded("TALVEN_BROADCASTTRAVERSALIP", [&] {
        // The local addresses are gathered again on each call.
        dsc::TraversalTarget target{library, destination, command_code(command), timeout, dsc::local_addresses()};
        // Only the plain traversal is given an adapter address chosen here.
        return dsc::traverse_plain(target, request, dsc::choose_adapter_address());
    });
}

TALVEN_EXPORT int32_t TALVEN_BROADCASTTRAVERSALIPEX(const char* library, const char* destination, int32_t* command,
                                                    const char* request, int32_t, const char* password,
                                                    int32_t timeout) {
    if (!library || !destination || !command || !request) return rc::MISSING_ARGUMENT;
    if (std::strlen(request) > dsc::kMaxTraversalRequest || std::strlen(destination) > dsc::kMaxDestination)
        return rc::TOO_LONG;
    return vant::api::guarded("TALVEN_BROADCASTTRAVERSALIPEX", [&] {
        dsc::TraversalTarget target{library, destination, command_code(command), timeout, dsc::local_addresses()};
        const int32_t result = dsc::traverse_secured(target, request, password);
        // A panel's session refusal, which comes back as its negated error number, is reported as
        // DEVICE_101; every other result passes unchanged.
        return result == -panel_error::SESSION_REFUSED ? rc::DEVICE_101 : result;
    });
}

TALVEN_EXPORT int32_t TALVEN_BROADCASTTRAVERSALIPModifyPassword(const char* library, const char* destination,
                                                                int32_t* command, const char* mac,
                                                                const char* current_password,
                                                                const char* new_password, int32_t timeout) {
    if (!library || !destination || !command || !mac || !current_password || !new_password)
        return rc::MISSING_ARGUMENT;
    // Only the destination's length is limited; the MAC and both passwords go on unmeasured.
    if (std::strlen(destination) > dsc::kMaxDestination) return rc::TOO_LONG;
    return vant::api::guarded("TALVEN_BROADCASTTRAVERSALIPModifyPassword", [&] {
        dsc::TraversalTarget target{library, destination, command_code(command), timeout, dsc::local_addresses()};
        return dsc::traverse_password_change(target, mac, current_password, new_password);
    });
}

}  // extern "C"
