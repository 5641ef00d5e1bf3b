// The exported TALVEN_ functions. No exception crosses this boundary: each
// function catches what its core throws and returns its documented code.
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#include "common/option_list.h"
#include "protocol/bulk.h"
#include "protocol/exchange.h"
#include "protocol/last_error.h"
#include "protocol/session.h"
#include "vantsdk/talven.h"

using vant::OptionList;
using namespace vant::protocol;

namespace {

// Option lists handed out by TALVEN_NEWOPTIONS, so that TALVEN_FREEOPTIONS
// ignores a pointer it did not make or already freed.
std::mutex g_options_mutex;
std::unordered_set<void*>& live_option_lists() {
    static auto* set = new std::unordered_set<void*>();
    return *set;
}

}  // namespace

extern "C" {

TALVEN_EXPORT void* TALVEN_NEWOPTIONS(const char* text, const char* separator) {
    try {
        auto list = std::make_unique<OptionList>();
        const std::string_view sep = (separator && *separator) ? std::string_view(separator) : std::string_view(",");
        if (list->parse(text ? std::string_view(text) : std::string_view(), sep) < 0) return nullptr;
        std::lock_guard lock(g_options_mutex);
        live_option_lists().insert(list.get());
        return list.release();
    } catch (...) {
        return nullptr;
    }
}

TALVEN_EXPORT void TALVEN_FREEOPTIONS(void* options) {
    if (!options) return;
    {
        std::lock_guard lock(g_options_mutex);
        if (live_option_lists().erase(options) == 0) return;
    }
    delete static_cast<OptionList*>(options);
}

TALVEN_EXPORT void* TALVEN_INITExt(const char* library, const char* address, uint16_t port, int32_t baud,
                                   int32_t reserved, void* options, const char* password, int32_t* error) {
    int32_t code = 0;
    Session* session = nullptr;
    try {
        session = open_session(library, address, port, baud, reserved, static_cast<const OptionList*>(options),
                               password, code);
    } catch (const std::bad_alloc&) {
        code = ERR_OUT_OF_MEMORY;
        set_last_error(code);
    } catch (...) {
        code = ERR_OUT_OF_MEMORY;
        set_last_error(code);
    }
    if (error) *error = code;
    return session;
}

TALVEN_EXPORT void* TALVEN_INIT(const char* library, const char* address, uint16_t port, int32_t baud,
                                int32_t reserved, void* options, const char* password) {
    return TALVEN_INITExt(library, address, port, baud, reserved, options, password, nullptr);
}

TALVEN_EXPORT void TALVEN_CLOSE(void* session) {
    try {
        if (Session* s = find_session(session)) close_session(s);
    } catch (...) {
    }
}

TALVEN_EXPORT int32_t TALVEN_SENDCMD(void* session, uint16_t* command, uint8_t* buffer, int32_t* buffer_length,
                                     int32_t send_length, int32_t timeout_ms) {
    try {
        Session* s = find_session(session);
        if (!s) return ERR_INVALID_SESSION;
        if (!command) return ERR_INVALID_ARGUMENT;
        int32_t local_length = 0;
        int32_t& length = buffer_length ? *buffer_length : local_length;
        return exchange(*s, *command, buffer, length, send_length, timeout_ms);
    } catch (...) {
        return ERR_OUT_OF_MEMORY;
    }
}

TALVEN_EXPORT int32_t TALVEN_LASTERROR(void) { return last_error(); }

TALVEN_EXPORT void TALVEN_SETPARAM(void* session, int32_t id, int32_t value) {
    const std::optional<SessionParam> param = session_param_of(id);
    if (!param) return;  // an id no setting has is ignored
    if (Session* s = find_session(session)) set_param(*s, *param, value);
}

TALVEN_EXPORT int32_t TALVEN_SENDDATA(void* session, const uint8_t* data, int32_t length, int32_t start_offset,
                                      int32_t timeout_ms) {
    try {
        Session* s = find_session(session);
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
        Session* s = find_session(session);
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
        Session* s = find_session(session);
        if (!s) return ERR_INVALID_SESSION;
        if (!command || !buffer_length) return ERR_INVALID_ARGUMENT;
        return read_command_data(*s, *command, buffer, *buffer_length, send_length, timeout_ms);
    } catch (...) {
        return ERR_NO_BUFFER_MEMORY;
    }
}

}  // extern "C"
