// Connection strings, the connection sequence, disconnection, the last error
// and the version.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/description.h"
#include "api/device_handle.h"
#include "common/option_list.h"
#include "common/result_code.h"
#include "platform/debug.h"
#include "protocol/bulk.h"
#include "protocol/last_error.h"
#include "protocol/session.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace vant::api {
namespace {

constexpr char kVersion[] = "2.2.1.19";
constexpr int32_t kVersionLength = 8;

struct Transport {
    const char* protocol;
    const char* library;
    bool serial;
};

constexpr Transport kTransports[] = {
    {"RS232", "ravixrs.dll", true}, {"RS485", "ravixrs.dll", true}, {"UDP", "ravixudp.dll", false},
    {"TCP", "ravixtcp.dll", false}, {"USB", "ravixusb.dll", false},
};

const Transport* transport_for(const char* protocol) {
    if (protocol == nullptr) return nullptr;
    for (const auto& t : kTransports)
        if (std::strcmp(protocol, t.protocol) == 0) return &t;
    return nullptr;
}

// A whole decimal number: an optional sign, then digits only.
bool is_decimal(std::string_view text, bool sign_allowed) {
    if (sign_allowed && !text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The "timeout" item of a connection string or of a SetParameters list, read
// here only.
struct TimeoutOption {
    bool present = false;       // the key is there
    bool decimal = false;       // its value is a whole decimal number
    std::optional<int32_t> ms;  // the value as the list converts it; none when absent or empty
};

TimeoutOption timeout_option(const OptionList& options) {
    TimeoutOption option;
    const char* text = options.get_text("timeout");
    if (text == nullptr) return option;
    option.present = true;
    option.decimal = is_decimal(text, true);
    if (*text != '\0') option.ms = options.get_integer("timeout", 0);
    return option;
}

// What the connection string says beyond its spelling: a known protocol, on
// the network media a port of 1..65535, and a time-out that is a number.
// 0, or -106 with a trace naming the key, before anything is opened.
int32_t check_connection_values(const OptionList& options, const TimeoutOption& timeout, const Transport* transport) {
    auto refuse = [](const char* what) {
        platform::trace("ConnectExt refused: %s\r\n", what);
        return rc::NOT_PARSABLE;
    };
    if (transport == nullptr) return refuse("protocol is not TCP, UDP, RS232, RS485 or USB");
    if (timeout.present && !timeout.decimal) return refuse("timeout is not a number");
    if (!transport->serial) {
        if (const char* port = options.get_text("port"); port != nullptr) {
            const std::string_view text(port);
            if (!is_decimal(text, false) || text.size() > 5 || std::stoi(std::string(text)) < 1 ||
                std::stoi(std::string(text)) > 65535)
                return refuse("port is not a number of 1..65535");
        }
    }
    return 0;
}

// Closes the session and frees the handle.
void discard(DeviceHandle* handle) {
    try {
        protocol::close_session(handle->session);
    } catch (...) {
        // The handle goes whatever the end of the session gave.
    }
    delete handle;
}

// Opens the protocol session of a connection; null with the failure code in
// error (also the protocol layer's last error) when it does not open.
protocol::Session* open_protocol_session(const Transport& transport, const OptionList& options,
                                         const TimeoutOption& timeout, int32_t& error) {
    const char* password = options.get_text("passwd");
    protocol::SessionSettings settings;
    if (timeout.ms) settings.timeout_ms = *timeout.ms;
    settings.send_pause_ms = options.get_integer("sendpause", settings.send_pause_ms);
    try {
        if (transport.serial)
            return protocol::open_session(transport.library, options.get_text("port"),
                                          static_cast<uint16_t>(options.get_integer("deviceid", 1)),
                                          options.get_integer("baudrate", 115200), 0, settings, password, error);
        return protocol::open_session(transport.library, options.get_text("ipaddress"),
                                      static_cast<uint16_t>(options.get_integer("port", 4370)), 0, 0, settings,
                                      password, error);
    } catch (...) {
        error = rc::OUT_OF_MEMORY;
        protocol::set_last_error(error);
        return nullptr;
    }
}

// The bulk-transfer faults that name their cause better than "no description".
bool is_transfer_fault(int32_t code) {
    switch (code) {
        case rc::CRC_MISMATCH:
        case rc::BAD_CHUNK_OFFSET:
        case rc::DECOMPRESS:
        case rc::DATA_TOO_LONG:
        case rc::BULK_MALFORMED:
        case rc::TOO_LONG:  // longer than a connect reads
            return true;
        default: return false;
    }
}

// The panel's data description (its table schema and real-time log layout)
// into the handle. 0; a transfer fault's own code; -107 when no description
// came (no answer, a refusal); -106 out of memory; what adopt_description gives.
int32_t read_description(DeviceHandle& handle) {
    std::vector<uint8_t> text;
    uint16_t command = CMD_GET_DESCRIPTION;
    int32_t length = kDescriptionReadLimit;
    int32_t result = 0;
    try {
        text.resize(static_cast<size_t>(kDescriptionReadLimit));
        result = protocol::read_command_data(*handle.session, command, text.data(), length, 0,
                                             scaled_timeout(static_cast<int64_t>(handle.timeout_ms) * 30));
    } catch (...) {
        // The caller still closes the session.
        return rc::NOT_PARSABLE;
    }
    if (result < 0 && is_transfer_fault(result)) {
        platform::trace("ConnectExt: reading the description failed with %d\r\n", result);
        return result;
    }
    if (result < 0 || command != CMD_ACK_OK) return rc::NO_DESCRIPTION;
    length = std::clamp(length, 0, kDescriptionReadLimit);
    return adopt_description(handle,
                             std::string_view(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(length)));
}

// Reads one parameter reply and parses it; false when the read failed or
// the reply has no items.
bool read_param_list(DeviceHandle& handle, const char* name, OptionList& out) {
    char reply[128] = {};
    if (get_device_param(handle, reply, sizeof reply, name) != 0) return false;
    return out.parse(reply, ",") > 0;
}

// What the panel reports about its password scheme and link.
void read_link_parameters(DeviceHandle& handle) {
    OptionList list;
    if (read_param_list(handle, "TFEM", list) && list.get_integer("TFEM", 0) > 0) handle.tfem_flag = 1;

    char cmpt[128] = {};
    if (get_device_param(handle, cmpt, sizeof cmpt, "CMPT") != 0) return;
    if (std::strstr(cmpt, "WIFI") == nullptr) return;
    protocol::set_param(*handle.session, protocol::SessionParam::wifi, 0);
    if (!read_param_list(handle, "WIFIPackSize", list)) return;
    if (int32_t size = list.get_integer("WIFIPackSize", -1); size > 0)
        protocol::set_param(*handle.session, protocol::SessionParam::package_size, size);
    if (int32_t t = list.get_integer("gettimeout", 0); t > 0)
        protocol::set_param(*handle.session, protocol::SessionParam::bulk_timeout, t);
}

void* connect(const char* parameters, int32_t* error) {
    platform::trace("ConnectExt  Param=%s, Handle=%x\r\n", parameters ? parameters : "(null)", 0u);
    if (error == nullptr) {
        set_api_last_error(rc::NOT_PARSABLE);
        return nullptr;
    }
    auto fail = [&](int32_t code) -> void* {
        *error = code;
        set_api_last_error(code);
        return nullptr;
    };
    std::unique_ptr<DeviceHandle> handle(new (std::nothrow) DeviceHandle);
    std::unique_ptr<OptionList> options(new (std::nothrow) OptionList);
    if (!handle || !options) return fail(rc::NOT_PARSABLE);
    *error = 0;
    set_api_last_error(0);
    if (options->parse(parameters ? parameters : "", ",") < 0) return fail(rc::NOT_PARSABLE);

    const Transport* transport = transport_for(options->get_text("protocol"));
    const TimeoutOption timeout = timeout_option(*options);
    if (int32_t refused = check_connection_values(*options, timeout, transport); refused < 0) return fail(refused);
    handle->timeout_ms = timeout.ms.value_or(kDefaultOperationTimeoutMs);
    int32_t init_error = 0;
    handle->session = open_protocol_session(*transport, *options, timeout, init_error);
    options.reset();
    if (handle->session == nullptr) return fail(init_error);
    if (const int32_t code = read_description(*handle); code < 0) {
        discard(handle.release());
        return fail(code);
    }
    read_link_parameters(*handle);

    void* token = nullptr;
    try {
        token = register_handle(handle.get());
    } catch (const std::bad_alloc&) {
        discard(handle.release());
        return fail(rc::NOT_PARSABLE);
    }
    handle.release();  // the registry owns it until Disconnect
    platform::trace("ConnectExt  Param=%s, Handle=%p\r\n", parameters ? parameters : "(null)", token);
    return token;
}

// Calls that start after this find no handle (-206); calls in flight on it
// end first, then the session closes and the handle is freed.
int32_t disconnect(void* pointer) {
    DeviceHandle* handle = retire_handle(pointer);
    if (handle == nullptr) return rc::MISSING_ARGUMENT;
    discard(handle);
    return 0;
}

}  // namespace
}  // namespace vant::api

using namespace vant::api;
namespace rc = vant::rc;

extern "C" {

VANTSDK_EXPORT void* ConnectExt(const char* parameters, int32_t* error) {
    try {
        return connect(parameters, error);
    } catch (...) {
        if (error != nullptr) *error = rc::NOT_PARSABLE;
        set_api_last_error(rc::NOT_PARSABLE);
        return nullptr;
    }
}

VANTSDK_EXPORT void* Connect(const char* parameters) {
    int32_t error = 0;
    return ConnectExt(parameters, &error);
}

VANTSDK_EXPORT int32_t Disconnect(void* handle) {
    try {
        return disconnect(handle);
    } catch (...) {
        return rc::MISSING_ARGUMENT;
    }
}

VANTSDK_EXPORT int32_t DisconnectEx(void* handle) { return Disconnect(handle); }
VANTSDK_EXPORT int32_t VantDisconnect(void* handle) { return Disconnect(handle); }

VANTSDK_EXPORT int32_t SetParameters(void* pointer, const char* parameters) {
    try {
        HandleRef handle = find_handle(pointer);
        if (handle == nullptr) return rc::NULL_HANDLE;
        HandleLock lock(*handle);
        if (!lock.held()) return rc::HANDLE_BUSY;
        vant::OptionList options;
        if (options.parse(parameters ? parameters : "", ",") < 0) return rc::NOT_PARSABLE;
        handle->timeout_ms = timeout_option(options).ms.value_or(handle->timeout_ms);
        return 0;
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

VANTSDK_EXPORT int32_t VantSetProgress(void* pointer, VantProgressFn progress, void* context) {
    try {
        HandleRef handle = find_handle(pointer);
        if (handle == nullptr) return rc::NULL_HANDLE;
        HandleLock lock(*handle);
        if (!lock.held()) return rc::HANDLE_BUSY;
        handle->session->progress = progress;
        handle->session->progress_context = progress != nullptr ? context : nullptr;
        return 0;
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

VANTSDK_EXPORT int32_t VantLastError(void) {
    int32_t code = api_last_error();
    if (code == 0) code = vant::protocol::last_error();
    if (is_reported_as_no_answer(code)) {
        vant::platform::debug_output("VantLastError!socket error\r\n");
        return rc::NO_ANSWER;
    }
    return code;
}

VANTSDK_EXPORT int32_t GetVantSDKVersion(char* buffer, int32_t size) {
    if (buffer == nullptr) return rc::REFUSED_ARGUMENT;
    if (size < kVersionLength) return rc::TOO_LONG;
    std::memcpy(buffer, kVersion, kVersionLength);
    return kVersionLength;
}

static int32_t copy_terminated(const std::string& text, char* buffer, int32_t size) {
    if (buffer == nullptr) return rc::MISSING_ARGUMENT;
    if (size <= 0 || text.size() >= static_cast<size_t>(size)) return rc::TOO_LONG;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int32_t>(text.size());
}

VANTSDK_EXPORT int32_t GetDeviceDescription(void* pointer, char* buffer, int32_t size) {
    try {
        HandleRef handle = find_handle(pointer);
        if (handle == nullptr) return null_handle_result();
        return copy_terminated(std::string(handle->description, static_cast<size_t>(handle->description_length)),
                               buffer, size);
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

VANTSDK_EXPORT int32_t GetDeviceConnectionInfo(void* pointer, char* buffer, int32_t size) {
    try {
        HandleRef handle = find_handle(pointer);
        if (handle == nullptr) return null_handle_result();
        std::string text = "LogFormat=" + std::to_string(handle->log_format) +
                           ",LogFmt=" + std::to_string(handle->logfmt_flag) +
                           ",TFEM=" + std::to_string(handle->tfem_flag) +
                           ",Timeout=" + std::to_string(handle->timeout_ms);
        return copy_terminated(text, buffer, size);
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

}  // extern "C"
