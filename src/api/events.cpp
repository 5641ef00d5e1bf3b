// The real-time log exports: GetRTLog, VantGetRTLog, GetRTLogExt and
// GetStructRTLog. Argument checks, handle lookup and lock, result mapping and
// trace; the reads and the record layouts are the events layer's.
#include <cstdint>
#include <string_view>

#include "api/device_handle.h"
#include "common/result_code.h"
#include "events/logfmt_text.h"
#include "events/rt_poll.h"
#include "events/rt_records.h"
#include "events/struct_log.h"
#include "platform/debug.h"
#include "protocol/session.h"
#include "vantsdk/vantsdk.h"

namespace vant::api {
namespace {

int32_t report(int32_t result) {
    // Socket errors in the no-answer range become -2, and any negative result is traced before it
    // is returned.
    result = map_socket_error(result);
    if (result < 0) platform::trace("error code=%d\r\n", result);
    return result;
}

// The session of a live handle, or null when it is gone.
protocol::Session* session_of(DeviceHandle& handle) { return handle.session; }

uint8_t* bytes(char* buffer) { return reinterpret_cast<uint8_t*>(buffer); }

int32_t run_parser(events::Layout layout, events::TextForm form, char* buffer, int32_t reply_length,
                   int32_t buffer_size) {
    const int32_t result = events::records_to_text(layout, form, bytes(buffer), static_cast<size_t>(reply_length),
                                                   static_cast<size_t>(buffer_size));
    platform::trace("GetRTLog %s ret=%d", events::parser_name(layout), result);
    return result;
}

// GetRTLog on a live handle with checked arguments: lock, command 11, plain lines.
int32_t get_rt_log(DeviceHandle& handle, char* buffer, int32_t buffer_size) {
    // The lock wait is bounded; a busy handle gives HANDLE_BUSY. A handle with no session gives
    // NULL_HANDLE.
    HandleLock lock(handle);
    if (!lock.held()) return rc::HANDLE_BUSY;
    protocol::Session* session = session_of(handle);
    if (session == nullptr) return rc::NULL_HANDLE;
    // The reply is read straight into the caller's buffer, and run_parser later rewrites it there
    // as text.
    const events::RtRead read =
        events::read_rt_reply(*session, events::kCmdGetRtLog, bytes(buffer), buffer_size, handle.timeout_ms);
    // A failed read returns its own result with nothing parsed.
    if (!read.good()) return read.result;
    // The layout comes from the log format that adopt_description took from the panel's
    // description.
    return run_parser(events::layout_of_log_format(handle.log_format), events::TextForm::plain, buffer, read.length,
                      buffer_size);
}

int32_t get_rt_log_ext(DeviceHandle& handle, char* buffer, int32_t buffer_size) {
    HandleLock lock(handle);
    if (!lock.held()) return rc::HANDLE_BUSY;
    protocol::Session* session = session_of(handle);
    if (session == nullptr) return rc::NULL_HANDLE;
    // The logfmt flag picks both the command and the decoder. With it, kCmdGetRtLogExt is sent and
    // logfmt_to_text decodes the reply. Without it, kCmdGetRtLog is sent and the reply is parsed
    // as tagged lines by layout.
    const bool logfmt = handle.logfmt_flag != 0;
    const events::RtRead read = events::read_rt_reply(
        *session, logfmt ? events::kCmdGetRtLogExt : events::kCmdGetRtLog, bytes(buffer), buffer_size,
        handle.timeout_ms);
    platform::trace("GetRTLog TALVEN_READCMDDATA ret=%d\n", read.result);
    if (!read.good()) return read.result;
    if (logfmt)
        return events::logfmt_to_text(bytes(buffer), static_cast<size_t>(read.length),
                                      static_cast<size_t>(buffer_size));
    return run_parser(events::layout_of_log_format(handle.log_format), events::TextForm::tagged, buffer, read.length,
                      buffer_size);
}

int32_t get_struct_rt_log(DeviceHandle& handle, char* buffer, int32_t buffer_size) {
    // read is declared outside the block so the lock can be released once the reply is in. The
    // text conversion then runs without holding the handle's lock.
    events::RtRead read;
    {
        HandleLock lock(handle);
        if (!lock.held()) return rc::HANDLE_BUSY;
        protocol::Session* session = session_of(handle);
        if (session == nullptr) return rc::NULL_HANDLE;
        read = events::read_rt_reply(*session, events::kCmdGetRtLogExt, bytes(buffer), buffer_size,
                                     handle.timeout_ms);
    }
    platform::trace("GetRTLog TALVEN_READCMDDATA ret=%d\n", read.result);
    if (!read.good()) return read.result;
    // The schema text never changes while the handle lives.
    const std::string_view schema(handle.description, static_cast<size_t>(handle.description_length));
    return events::struct_log_to_text(schema, bytes(buffer), static_cast<size_t>(read.length),
                                      static_cast<size_t>(buffer_size));
}

}  // namespace
}  // namespace vant::api

using namespace vant::api;
namespace rc = vant::rc;

extern "C" {

VANTSDK_EXPORT int32_t GetRTLog(void* pointer, char* buffer, int32_t buffer_size) {
    try {
        // The HandleRef held for the whole call keeps Disconnect from freeing the handle while
        // this call is in flight.
        HandleRef handle = find_handle(pointer);
        // Argument checks come after the lookup, so an unknown handle with a null buffer reports
        // -1, not MISSING_ARGUMENT. Exceptions are mapped and traced through report.
        if (handle == nullptr) return report(rc::REFUSED);  // these two report -1 for it
        if (buffer == nullptr || buffer_size < 0) return report(rc::MISSING_ARGUMENT);
        return report(get_rt_log(*handle, buffer, buffer_size));
    } catch (...) {
        return report(rc::NOT_PARSABLE);
    }
}

VANTSDK_EXPORT int32_t VantGetRTLog(void* pointer, char* buffer, int32_t buffer_size) {
    try {
        // This is the only real-time export that traces the call itself on entry.
        vant::platform::trace_call("Process_VantGetRTLog", pointer);
        HandleRef handle = find_handle(pointer);
        if (handle == nullptr) return report(rc::REFUSED);  // these two report -1 for it
        if (buffer == nullptr || buffer_size < 0) return report(rc::MISSING_ARGUMENT);
        // The outer hold: the handle's lock is re-entrant, so the poll inside takes it again.
        HandleLock lock(*handle);
        if (!lock.held()) return report(rc::HANDLE_BUSY);
        return report(get_rt_log(*handle, buffer, buffer_size));
    } catch (...) {
        return report(rc::NOT_PARSABLE);
    }
}

// Unlike GetRTLog, an unknown handle reports VantLastError when that is negative, else -206,
// mapped through report.
VANTSDK_EXPORT int32_t GetRTLogExt(void* pointer, char* buffer, int32_t buffer_size) {
    try {
        HandleRef handle = find_handle(pointer);
        if (handle == nullptr) return report(null_handle_result());
        if (buffer == nullptr || buffer_size < 0) return report(rc::MISSING_ARGUMENT);
        return report(get_rt_log_ext(*handle, buffer, buffer_size));
    } catch (...) {
        return report(rc::NOT_PARSABLE);
    }
}

// None of these results are traced. Bad arguments give REFUSED_ARGUMENT, and an exception returns
// NOT_PARSABLE without socket-error mapping.
VANTSDK_EXPORT int32_t GetStructRTLog(void* pointer, char* buffer, int32_t buffer_size) {
    try {
        HandleRef handle = find_handle(pointer);
        if (handle == nullptr) return map_socket_error(null_handle_result());
        if (buffer == nullptr || buffer_size < 0) return rc::REFUSED_ARGUMENT;
        return map_socket_error(get_struct_rt_log(*handle, buffer, buffer_size));
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

}  // extern "C"
