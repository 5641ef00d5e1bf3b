// The exported table operations: argument checks, handle lookup and lock,
// result mapping and trace over the tables layer.
#include <string_view>

#include "api/device_handle.h"
#include "common/key_value.h"
#include "common/result_code.h"
#include "platform/debug.h"
#include "protocol/session.h"
#include "tables/record_codec.h"
#include "tables/table_operations.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace vant::api {
namespace {

// Unlike the report of the parameter exports, this one maps socket errors itself, so every result
// of the four operations, a missing handle included, goes through map_socket_error.
int32_t report(int32_t result) {
    result = map_socket_error(result);
    if (result < 0) platform::trace("error code=%d\r\n", result);
    return result;
}

// What an operation answers for a handle that is not live.
enum class NullHandle { kMinus206, kLastError };

// The frame of the four exported operations: the handle looked up in the
// registry, the operation run, its result reported, and nothing thrown
// across the boundary.
template <typename Operation>
int32_t table_call(void* pointer, NullHandle null_handle, Operation operation) {
    try {
        HandleRef handle = find_handle(pointer);
        if (handle == nullptr)
            return report(null_handle == NullHandle::kLastError ? null_handle_result() : rc::NULL_HANDLE);
        // The arguments are checked inside the operation, so they are looked at only once the
        // handle is found live.
        return report(operation(*handle));
    } catch (...) {
        return report(rc::NOT_PARSABLE);
    }
}

// The handle's lock held and its session found for one table operation.
// no_session is what the operation answers when the session is gone.
template <typename Operation>
int32_t on_session(DeviceHandle& handle, int32_t no_session, Operation operation) {
    HandleLock lock(handle);
    // When the lock is not held the answer is HANDLE_BUSY, before the session is looked at.
    if (!lock.held()) return rc::HANDLE_BUSY;
    protocol::Session* session = handle.session;
    if (session == nullptr) return no_session;
    // The schema view points into the handle's description and is used only while the lock is
    // held.
    const std::string_view schema(handle.description, static_cast<size_t>(handle.description_length));
    return operation(*session, schema, handle.timeout_ms);
}

}  // namespace
}  // namespace vant::api

using namespace vant;
using api::DeviceHandle;
using api::NullHandle;
using protocol::Session;

extern "C" {

VANTSDK_EXPORT int32_t GetDeviceData(void* pointer, char* buffer, int32_t buffer_size, const char* table_name,
                                     const char* field_names, const char* filter, const char* options) {
    return api::table_call(pointer, NullHandle::kMinus206, [&](DeviceHandle& handle) {
        // A null buffer answers NOT_PARSABLE and a null table name answers MISSING_ARGUMENT, both
        // before the lock is taken.
        if (buffer == nullptr) return rc::NOT_PARSABLE;
        if (table_name == nullptr) {
            platform::trace("null tablename\r\n");
            return rc::MISSING_ARGUMENT;
        }
        bool new_record = false;
        // A null or empty option means a plain read. Only "NewRecord" in any letter case selects
        // new records, so "newrecord" passes and "NewRecords" answers BAD_OPTION.
        if (options != nullptr && options[0] != '\0') {
            if (!equals_ignore_case(options, "NewRecord")) return rc::BAD_OPTION;
            new_record = true;
        }
        return api::on_session(handle, rc::INVALID_SESSION, [&](Session& session, std::string_view schema,
                                                                int32_t timeout_ms) {
            return tables::get_device_data(session, schema, timeout_ms, buffer, buffer_size, table_name, field_names,
                                           filter, new_record, handle.block_area);
        });
    });
}

// The last argument is unnamed and ignored.
VANTSDK_EXPORT int32_t SetDeviceData(void* pointer, const char* table_name, const char* data, const char*) {
    return api::table_call(pointer, NullHandle::kMinus206, [&](DeviceHandle& handle) {
        if (table_name == nullptr || data == nullptr) {
            platform::trace("null tablename or datas\r\n");
            return rc::MISSING_ARGUMENT;
        }
        return api::on_session(handle, rc::INVALID_SESSION, [&](Session& session, std::string_view schema,
                                                                int32_t timeout_ms) {
            return tables::set_device_data(session, schema, timeout_ms, table_name, data);
        });
    });
}

VANTSDK_EXPORT int32_t GetDeviceDataCount(void* pointer, const char* table_name, const char* filter, const char*) {
    return api::table_call(pointer, NullHandle::kLastError, [&](DeviceHandle& handle) {
        if (table_name == nullptr) return rc::MISSING_ARGUMENT;
        // When the session is gone this operation answers NULL_HANDLE rather than INVALID_SESSION,
        // and a null filter goes on as an empty text.
        return api::on_session(handle, rc::NULL_HANDLE, [&](Session& session, std::string_view schema,
                                                                int32_t timeout_ms) {
            return tables::get_device_data_count(session, schema, timeout_ms, table_name, filter ? filter : "");
        });
    });
}

VANTSDK_EXPORT int32_t DeleteDeviceData(void* pointer, const char* table_name, const char* data, const char*) {
    // A missing handle answers null_handle_result(), as in GetDeviceDataCount.
    return api::table_call(pointer, NullHandle::kLastError, [&](DeviceHandle& handle) {
        if (table_name == nullptr || data == nullptr) return rc::MISSING_ARGUMENT;
        return api::on_session(handle, rc::INVALID_SESSION, [&](Session& session, std::string_view schema,
                                                                int32_t timeout_ms) {
            return tables::delete_device_data(session, schema, timeout_ms, table_name, data);
        });
    });
}

}  // extern "C"
