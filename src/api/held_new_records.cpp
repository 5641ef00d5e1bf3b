// The exported held "NewRecord" read and its settling: argument checks,
// handle lookup and lock, result mapping and trace over the tables layer.
#include <string_view>

#include "api/device_handle.h"
#include "common/result_code.h"
#include "platform/debug.h"
#include "protocol/session.h"
#include "tables/held_new_records.h"
#include "tables/record_codec.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace vant::api {
namespace {

// The handle looked up and locked, its session found, the result reported,
// nothing thrown across the boundary.
template <typename Operation>
int32_t on_live_session(void* pointer, Operation operation) {
    // Every failure inside lookup, locking or the operation is caught here and answered as
    // NOT_PARSABLE, so no exception reaches the C caller.
    try {
        HandleRef handle = find_handle(pointer);
        if (handle == nullptr) return rc::NULL_HANDLE;
        int32_t result;
        {
            // The inner block ends before the trace, so the lock is released first; when the lock
            // is not held the call answers HANDLE_BUSY and the operation never runs.
            HandleLock lock(*handle);
            if (!lock.held()) return rc::HANDLE_BUSY;
            protocol::Session* session = handle->session;
            if (session == nullptr) return rc::INVALID_SESSION;
            // The schema is a view over the handle's own description bytes, so the operation may
            // use it only while the lock is held.
            const std::string_view schema(handle->description, static_cast<size_t>(handle->description_length));
            result = map_socket_error(operation(*session, schema, handle->timeout_ms));
        }
        if (result < 0) platform::trace("error code=%d\r\n", result);
        return result;
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

}  // namespace
}  // namespace vant::api

using namespace vant;

extern "C" {

VANTSDK_EXPORT int32_t VantGetNewDeviceData(void* pointer, char* buffer, int32_t buffer_size, const char* table_name,
                                            const char* field_names, const char* filter) {
    // The buffer is checked before the handle is looked up, so a null buffer answers NOT_PARSABLE
    // even for a handle that is not live; field_names and filter go on as given, null included.
    if (buffer == nullptr) return rc::NOT_PARSABLE;
    if (table_name == nullptr) return rc::MISSING_ARGUMENT;
    return api::on_live_session(pointer, [&](protocol::Session& session, std::string_view schema, int32_t timeout_ms) {
        return tables::read_new_records_held(session, schema, timeout_ms, buffer, buffer_size, table_name,
                                             field_names, filter);
    });
}

VANTSDK_EXPORT int32_t VantSettleNewDeviceData(void* pointer, const char* table_name, int32_t delivered) {
    if (table_name == nullptr) return rc::MISSING_ARGUMENT;
    return api::on_live_session(pointer, [&](protocol::Session& session, std::string_view schema, int32_t timeout_ms) {
        // Any nonzero delivered counts as true.
        return tables::settle_new_records(session, schema, timeout_ms, table_name, delivered != 0);
    });
}

}  // extern "C"
