// The exported TALVEN_ functions. No exception crosses this boundary: each
// function catches what its core throws and returns its documented code.
#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "common/live_registry.h"
#include "common/option_list.h"
#include "protocol/bulk.h"
#include "protocol/exchange.h"
#include "protocol/last_error.h"
#include "protocol/session.h"
#include "vantsdk/talven.h"

using vant::OptionList;
using namespace vant::protocol;

namespace {

// Option lists handed out by TALVEN_NEWOPTIONS, under tokens like sessions:
// TALVEN_FREEOPTIONS ignores a pointer it did not make or already freed, and
// TALVEN_INITExt refuses one, even when a later list took the freed one's address.
vant::LiveRegistry<OptionList>& live_option_lists() {
    static auto* live = new vant::LiveRegistry<OptionList>();  // outlives static destruction
    return *live;
}

// TALVEN_SENDCMD's exchange in the C form its hosts use:
//   command  in: the command code; out: the reply code when a reply arrived
//   buffer   in: send_length payload bytes (null: send_length zero bytes are
//            sent); out: the reply data, session header removed (kept for
//            118), the rest up to the capacity zeroed when a header was removed
//   length   in: reply capacity of buffer; out: reply data length
// Without a buffer the reply is taken into the session's own area and its
// length reported up to the capacity (nothing reaches the host, so nothing is
// lost to it). ERR_INVALID_ARGUMENT for a negative send length; otherwise
// what exchange() and copy_reply() give, length 0 on a failure.
int32_t send_command(Session& s, uint16_t& command, uint8_t* buffer, int32_t& length, int32_t send_length,
                     int32_t timeout_ms) {
    if (send_length < 0) return ERR_INVALID_ARGUMENT;
    const int32_t capacity = std::max(length, 0);
    ReplyView reply;
    int32_t result = 0;
    if (buffer) {
        // The reply lands in the session's area, so the request is sent from
        // the host's buffer as it is.
        result = exchange(s, command, std::span<const uint8_t>(buffer, static_cast<size_t>(send_length)), timeout_ms,
                          reply);
    } else {
        const std::vector<uint8_t> zeros(static_cast<size_t>(send_length), 0);
        result = exchange_unbuffered(s, command, zeros, timeout_ms, capacity, reply);
    }
    if (result < 0) {
        length = 0;
        return result;
    }
    command = reply.code;
    if (!buffer) {
        length = static_cast<int32_t>(reply.data.size());
        return result;
    }
    return copy_reply(reply, std::span<uint8_t>(buffer, static_cast<size_t>(capacity)), length);
}

// A session's settings from the option list a host gave TALVEN_INITExt
// ("timeout", "sendpause"); the defaults without a list.
SessionSettings settings_of(const OptionList* options) {
    SessionSettings settings;
    if (options) {
        settings.timeout_ms = options->get_integer("timeout", settings.timeout_ms);
        settings.send_pause_ms = options->get_integer("sendpause", settings.send_pause_ms);
    }
    return settings;
}

}  // namespace

extern "C" {

TALVEN_EXPORT void* TALVEN_NEWOPTIONS(const char* text, const char* separator) {
    try {
        auto list = std::make_unique<OptionList>();
        const std::string_view sep = (separator && *separator) ? std::string_view(separator) : std::string_view(",");
        if (list->parse(text ? std::string_view(text) : std::string_view(), sep) < 0) return nullptr;
        void* token = live_option_lists().add(list.get());
        list.release();
        return token;
    } catch (...) {
        return nullptr;
    }
}

TALVEN_EXPORT void TALVEN_FREEOPTIONS(void* options) { delete live_option_lists().retire(options); }

TALVEN_EXPORT void* TALVEN_INITExt(const char* library, const char* address, uint16_t port, int32_t baud,
                                   int32_t reserved, void* options, const char* password, int32_t* error) {
    int32_t code = 0;
    void* token = nullptr;
    try {
        SessionSettings settings;
        {
            const auto list = live_option_lists().find(options);
            if (options && !list) {
                // Freed or not made by TALVEN_NEWOPTIONS: never read.
                if (error) *error = ERR_INVALID_ARGUMENT;
                set_last_error(ERR_INVALID_ARGUMENT);
                return nullptr;
            }
            settings = settings_of(list.get());
        }
        std::unique_ptr<Session, void (*)(Session*)> session(
            open_session(library, address, port, baud, reserved, settings, password, code), close_session);
        // The host holds a token for the session, never its address.
        if (session) token = register_session(session.get());
        session.release();
    } catch (...) {
        // Out of memory; a session that opened is closed again.
        code = ERR_OUT_OF_MEMORY;
        set_last_error(code);
    }
    if (error) *error = code;
    return token;
}

TALVEN_EXPORT void* TALVEN_INIT(const char* library, const char* address, uint16_t port, int32_t baud,
                                int32_t reserved, void* options, const char* password) {
    return TALVEN_INITExt(library, address, port, baud, reserved, options, password, nullptr);
}

TALVEN_EXPORT void TALVEN_CLOSE(void* session) {
    try {
        if (Session* s = retire_session(session)) close_session(s);
    } catch (...) {
    }
}

TALVEN_EXPORT int32_t TALVEN_SENDCMD(void* session, uint16_t* command, uint8_t* buffer, int32_t* buffer_length,
                                     int32_t send_length, int32_t timeout_ms) {
    try {
        SessionRef s = find_session(session);
        if (!s) return ERR_INVALID_SESSION;
        if (!command) return ERR_INVALID_ARGUMENT;
        int32_t local_length = 0;
        int32_t& length = buffer_length ? *buffer_length : local_length;
        return send_command(*s, *command, buffer, length, send_length, timeout_ms);
    } catch (...) {
        return ERR_OUT_OF_MEMORY;
    }
}

TALVEN_EXPORT int32_t TALVEN_LASTERROR(void) { return last_error(); }

TALVEN_EXPORT void TALVEN_SETPARAM(void* session, int32_t id, int32_t value) {
    const std::optional<SessionParam> param = session_param_of(id);
    if (!param) return;  // an id no setting has is ignored
    if (SessionRef s = find_session(session)) set_param(*s, *param, value);
}

TALVEN_EXPORT int32_t TALVEN_SENDDATA(void* session, const uint8_t* data, int32_t length, int32_t start_offset,
                                      int32_t timeout_ms) {
    try {
        SessionRef s = find_session(session);
        if (!s) return ERR_INVALID_SESSION;
        return send_data(*s, data, length, start_offset, timeout_ms);
    } catch (...) {
        return ERR_NO_BUFFER_MEMORY;
    }
}

TALVEN_EXPORT int32_t TALVEN_SENDCMDDATA(void* session, uint16_t* command, uint8_t* /*ignored*/,
                                         int32_t* buffer_length, uint8_t* data, int32_t data_length,
                                         int32_t timeout_ms) {
    try {
        SessionRef s = find_session(session);
        if (!s) return ERR_INVALID_SESSION;
        if (!command) return ERR_INVALID_ARGUMENT;
        return send_command_data(*s, *command, buffer_length ? *buffer_length : 0, data, data_length, timeout_ms);
    } catch (...) {
        return ERR_NO_BUFFER_MEMORY;
    }
}

TALVEN_EXPORT int32_t TALVEN_READCMDDATA(void* session, uint16_t* command, uint8_t* buffer, int32_t* buffer_length,
                                         int32_t send_length, int32_t timeout_ms) {
    try {
        SessionRef s = find_session(session);
        if (!s) return ERR_INVALID_SESSION;
        if (!command || !buffer_length) return ERR_INVALID_ARGUMENT;
        return read_command_data(*s, *command, buffer, *buffer_length, send_length, timeout_ms);
    } catch (...) {
        return ERR_NO_BUFFER_MEMORY;
    }
}

}  // extern "C"
