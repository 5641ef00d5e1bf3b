// Parameters, control commands and the communication password: one
// request/reply exchange each on the handle's session, under its lock.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/device_handle.h"
#include "common/result_code.h"
#include "platform/debug.h"
#include "protocol/exchange.h"
#include "vantsdk/ravixutils.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace vant::api {
namespace {

constexpr int32_t kParamAreaSize = 32768;
constexpr int32_t kControlAreaSize = 256;
// With the 250-byte cap, a request of 5 header bytes and 250 option bytes is 255 bytes long and
// fits the 256-byte area.
constexpr int32_t kMaxControlOptions = kControlAreaSize - 6;  // 250
constexpr int32_t kMaxPassword = 248;
constexpr int32_t kCommKeyAreaSize = 128;
// Only operation 103 gets a longer wait: at least 10000 ms, or the handle's timeout when that is
// larger.
constexpr int32_t kLongControlOperation = 103;
constexpr int32_t kLongControlTimeoutMs = 10000;

// Traces negative results and returns every result unchanged.
int32_t report(int32_t result) {
    if (result < 0) platform::trace("error code=%d\r\n", result);
    return result;
}

// The common frame of the parameter and control operations on a handle the
// caller found live (one registry look-up a call): lock, exchange,
// socket-error mapping.
template <typename Exchange>
int32_t run_locked(HandleRef& handle, const char* name, Exchange exchange) {
    // The call is traced before the lock is tried, so a busy handle still leaves a trace line.
    platform::trace_call(name, handle.get());
    HandleLock lock(*handle);
    if (!lock.held()) return rc::HANDLE_BUSY;
    // The exchange's result passes through map_socket_error, and the lock is released when the
    // function returns.
    return map_socket_error(exchange(*handle));
}

// One request/reply exchange on the handle's session.
int32_t send_command(DeviceHandle& handle, uint16_t command, uint8_t* area, int32_t& capacity, int32_t length,
                     int32_t timeout_ms) {
    // capacity is in and out: on entry it is the room in area for the reply, on return the reply's
    // length, or 0 when the exchange fails. Any exception is answered as OUT_OF_MEMORY.
    try {
        protocol::ReplyView reply;
        const int32_t result = protocol::exchange(*handle.session, command,
                                                  std::span<const uint8_t>(area, static_cast<size_t>(length)),
                                                  timeout_ms, reply);
        if (result < 0) {
            capacity = 0;
            return result;
        }
        // The reply is copied over the request in the same area. A negative capacity is clamped to
        // 0, which gives an empty span.
        return protocol::copy_reply(reply, std::span<uint8_t>(area, static_cast<size_t>(std::max(capacity, 0))),
                                    capacity);
    } catch (...) {
        return rc::OUT_OF_MEMORY;
    }
}

int32_t control_device(DeviceHandle& handle, int32_t operation, const int32_t (&params)[4], const char* options) {
    size_t options_length = std::strlen(options);
    uint8_t area[kControlAreaSize] = {};
    // Each value is cut to its low byte, so an operation of 300 is sent as 44.
    area[0] = static_cast<uint8_t>(operation);
    for (int i = 0; i < 4; ++i) area[1 + i] = static_cast<uint8_t>(params[i]);
    // The options are copied with no terminator, so the request is 5 header bytes plus the text,
    // e.g. 8 bytes for "abc".
    std::memcpy(area + 5, options, options_length);
    int32_t length = static_cast<int32_t>(5 + options_length);
    int32_t timeout = handle.timeout_ms;
    if (operation == kLongControlOperation) timeout = std::max(kLongControlTimeoutMs, handle.timeout_ms);
    // The room for the reply is only the request's length, because the reply is written back into
    // the request area.
    int32_t capacity = length;
    int32_t result = send_command(handle, CMD_CONTROL, area, capacity, length, timeout);
    platform::trace("ControlDevice Out %d\n", result);
    return result;
}

}  // namespace

int32_t get_device_param(DeviceHandle& handle, char* buffer, int32_t buffer_size, const char* items) {
    size_t length = std::strlen(items);
    // The request is copied into the buffer and the reply terminated inside it.
    if (buffer_size <= 0 || length >= static_cast<size_t>(buffer_size)) return rc::TOO_LONG;
    // The timeout grows with the number of items: more than 10 commas adds 2000 ms, more than 20
    // adds 5000 ms in all. It is kept in 64 bits until scaled_timeout takes it.
    int64_t commas = std::count(items, items + length, ',');
    int64_t timeout = handle.timeout_ms;
    if (commas > 10) timeout += 2000;
    if (commas > 20) timeout += 3000;
    std::memcpy(buffer, items, length);
    // One byte is held back so the terminator always fits after the longest reply.
    int32_t capacity = buffer_size - 1;
    int32_t result = send_command(handle, CMD_GET_PARAM, reinterpret_cast<uint8_t*>(buffer), capacity,
                                  static_cast<int32_t>(length), scaled_timeout(timeout));
    // The terminator goes after the reply when its length is in range, otherwise at the start; a
    // nonzero result always leaves an empty string. With buffer_size 100 and a 40-byte reply,
    // buffer[40] becomes '\0'.
    int32_t end = (capacity >= 0 && capacity <= buffer_size - 1) ? capacity : 0;
    if (result != 0) end = 0;
    buffer[end] = '\0';
    return result;
}

// Also called directly by SetDeviceCommPwd, which is why the length is checked here too. The items
// are copied into a zeroed 32768-byte area whose full size is offered for the reply, and the reply
// itself is not returned.
int32_t set_device_param_exchange(DeviceHandle& handle, const char* items) {
    size_t length = std::strlen(items);
    if (length >= static_cast<size_t>(kParamAreaSize)) return rc::TOO_LONG;
    std::vector<uint8_t> area(kParamAreaSize, 0);
    std::memcpy(area.data(), items, length);
    platform::trace("fun=%s,start SENDCMD\n", "Process_SetDeviceParam");
    int32_t capacity = kParamAreaSize;
    return send_command(handle, CMD_SET_PARAM, area.data(), capacity, static_cast<int32_t>(length),
                        handle.timeout_ms);
}

}  // namespace vant::api

using namespace vant::api;
namespace rc = vant::rc;

extern "C" {

// A handle that is not live answers null_handle_result() without going through report, so it is
// not traced; the argument checks come only after the lookup.
VANTSDK_EXPORT int32_t GetDeviceParam(void* handle, char* buffer, int32_t buffer_size, const char* items) {
    try {
        HandleRef live = find_handle(handle);
        if (live == nullptr) return null_handle_result();
        if (buffer == nullptr || items == nullptr) return report(rc::MISSING_ARGUMENT);
        return report(run_locked(live, "Process_GetDeviceParam", [&](DeviceHandle& h) {
            return get_device_param(h, buffer, buffer_size, items);
        }));
    } catch (...) {
        return report(rc::NOT_PARSABLE);
    }
}

VANTSDK_EXPORT int32_t SetDeviceParam(void* handle, const char* items) {
    try {
        HandleRef live = find_handle(handle);
        if (live == nullptr) return null_handle_result();
        if (items == nullptr) return report(rc::MISSING_ARGUMENT);
        // A panel that derives its password takes a new one only through SetDeviceCommPwd.
        if (live->tfem_flag != 0 && std::strstr(items, "ComPwd=") != nullptr) return rc::REFUSED_ARGUMENT;
        // The length is checked before locking, so a text that is too long never takes the
        // handle's lock.
        if (std::strlen(items) >= static_cast<size_t>(kParamAreaSize)) return report(rc::TOO_LONG);
        return report(run_locked(live, "Process_SetDeviceParam",
                                 [&](DeviceHandle& h) { return set_device_param_exchange(h, items); }));
    } catch (...) {
        return report(rc::NOT_PARSABLE);
    }
}

VANTSDK_EXPORT int32_t ControlDevice(void* handle, int32_t operation, int32_t param1, int32_t param2, int32_t param3,
                                     int32_t param4, const char* options) {
    try {
        HandleRef live = find_handle(handle);
        if (live == nullptr) return null_handle_result();
        if (options == nullptr) return report(rc::MISSING_ARGUMENT);
        // The options are limited to kMaxControlOptions, so control_device's copy stays inside its
        // area.
        if (std::strlen(options) > static_cast<size_t>(kMaxControlOptions)) return report(rc::TOO_LONG);
        const int32_t params[4] = {param1, param2, param3, param4};
        return report(run_locked(live, "Process_ControlDevice", [&](DeviceHandle& h) {
            return control_device(h, operation, params, options);
        }));
    } catch (...) {
        return report(rc::NOT_PARSABLE);
    }
}

// Unlike the other exports, this one locks the handle itself: its result is neither traced nor
// passed through map_socket_error.
VANTSDK_EXPORT int32_t SetDeviceCommPwd(void* pointer, const char* password) {
    try {
        HandleRef handle = find_handle(pointer);
        if (handle == nullptr) return rc::NULL_HANDLE;
        if (password == nullptr) return rc::MISSING_ARGUMENT;
        // With the 7 characters of "ComPwd=", the longest text sent is 255 characters.
        if (std::strlen(password) > static_cast<size_t>(kMaxPassword)) return rc::TOO_LONG;
        std::string text = "ComPwd=";
        if (handle->tfem_flag != 0) {
            // A key that could not be made is never sent as an empty password.
            char key[kCommKeyAreaSize] = {};
            const int32_t made = RavixUtil_MakeCommKey(password, key);
            // Terminates the key even if RavixUtil_MakeCommKey filled the whole area.
            key[kCommKeyAreaSize - 1] = '\0';
            const bool usable = made == RAVIXUTIL_OK && key[0] != '\0';
            if (usable) text += key;
            // The key is wiped on both outcomes, before the failure return.
            std::memset(key, 0, sizeof key);
            if (!usable) return rc::COMM_KEY;
        } else {
            text += password;
        }
        HandleLock lock(*handle);
        if (!lock.held()) return rc::HANDLE_BUSY;
        int32_t result = set_device_param_exchange(*handle, text.c_str());
        // The text is wiped after the exchange, because it holds the password or the key made from
        // it.
        std::fill(text.begin(), text.end(), '\0');
        return result;
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

}  // extern "C"
