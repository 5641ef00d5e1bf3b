// Panel files, grey bitmaps, and the offline conversions of backup and
// event-log files: argument checks, handle lookup and lock, result mapping
// and trace over the file layer.
#include <cstring>
#include <span>
#include <string_view>

#include "api/device_handle.h"
#include "files/backup_file.h"
#include "files/bitmap.h"
#include "files/event_log_file.h"
#include "common/result_code.h"
#include "files/file_transfer.h"
#include "platform/debug.h"
#include "protocol/session.h"
#include "vantsdk/vantsdk.h"

namespace vant::api {
namespace {

// A panel file moves in several packets: its exchanges get five times the
// handle's time-out.
constexpr int64_t kFileTimeoutFactor = 5;

int32_t report(int32_t result) {
    // Socket errors in the no-answer range become -2, and negative results are traced.
    result = map_socket_error(result);
    if (result < 0) platform::trace("error code=%d\r\n", result);
    return result;
}

// The frame of the three panel-file operations: handle, trace, lock,
// session; the operation gets the session and its time-out.
template <typename Operation>
int32_t run_on_panel(DeviceHandle& handle, const char* name, Operation operation) {
    platform::trace_call(name, &handle);
    HandleLock lock(handle);
    if (!lock.held()) return report(rc::HANDLE_BUSY);
    protocol::Session* session = handle.session;
    if (session == nullptr) return report(rc::NULL_HANDLE);
    // kFileTimeoutFactor is int64_t, so the product is computed in 64 bits before scaled_timeout
    // sees it. For example, the 30000 ms default gives 150000. A base of 500000000 would give
    // 2500000000, which overflows int32_t.
    return report(operation(*session, scaled_timeout(kFileTimeoutFactor * handle.timeout_ms)));
}

// Callers check that size is non-negative before building the span, since a negative size would
// become a huge size_t.
std::span<char> output_area(char* buffer, int32_t size) { return {buffer, static_cast<size_t>(size)}; }

int32_t backup_data(const char* in_buffer, int32_t in_size, char* out_buffer, int32_t out_size,
                    files::BackupReading reading) {
    // A null input reports NOT_PARSABLE; a negative size or a missing output reports
    // MISSING_ARGUMENT. The reading mode is passed through unchanged to the backup decoder.
    if (in_buffer == nullptr) return rc::NOT_PARSABLE;
    if (in_size < 0 || out_buffer == nullptr || out_size < 0) return rc::MISSING_ARGUMENT;
    const std::span<const uint8_t> file(reinterpret_cast<const uint8_t*>(in_buffer), static_cast<size_t>(in_size));
    return files::backup_file_text(file, output_area(out_buffer, out_size), reading);
}

}  // namespace
}  // namespace vant::api

using namespace vant;
using namespace vant::api;

extern "C" {

// options is ignored. *buffer_size gives the capacity of the area and is also handed to read_file
// with it.
VANTSDK_EXPORT int32_t GetDeviceFileData(void* handle, char* buffer, int32_t* buffer_size, const char* file_name,
                                         const char* options) {
    (void)options;
    try {
        HandleRef live = find_handle(handle);
        // An unknown handle's result goes out without report, so it is neither mapped nor traced.
        if (live == nullptr) return null_handle_result();
        if (file_name == nullptr || buffer == nullptr || buffer_size == nullptr) return report(rc::MISSING_ARGUMENT);
        // A negative capacity is reported as TOO_LONG, not as a missing argument.
        if (*buffer_size < 0) return report(rc::TOO_LONG);
        const std::span<uint8_t> area(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(*buffer_size));
        // The lambda captures by reference and runs only while run_on_panel holds the lock and has
        // a live session.
        return run_on_panel(*live, "Process_GetDeviceFileData", [&](protocol::Session& session, int32_t timeout) {
            return files::read_file(session, file_name, area, *buffer_size, timeout);
        });
    } catch (...) {
        return report(rc::NOT_PARSABLE);
    }
}

VANTSDK_EXPORT int32_t GetDeviceFileDataToPath(void* handle, const char* file_name, const char* file_path,
                                               const char* options) {
    (void)options;
    try {
        HandleRef live = find_handle(handle);
        if (live == nullptr) return null_handle_result();
        if (file_name == nullptr || file_path == nullptr) return report(rc::MISSING_ARGUMENT);
        // The trace name is the same as GetDeviceFileData's. The file goes to file_path instead of
        // a caller buffer.
        return run_on_panel(*live, "Process_GetDeviceFileData", [&](protocol::Session& session, int32_t timeout) {
            return files::read_file_to_path(session, file_name, file_path, timeout);
        });
    } catch (...) {
        return report(rc::NOT_PARSABLE);
    }
}

VANTSDK_EXPORT int32_t SetDeviceFileData(void* handle, const char* file_name, const char* data, int32_t data_size,
                                         const char* options) {
    (void)options;
    try {
        HandleRef live = find_handle(handle);
        if (live == nullptr) return null_handle_result();
        // A negative size is refused before the span is built from data.
        if (file_name == nullptr || data == nullptr || data_size < 0) return report(rc::MISSING_ARGUMENT);
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(data_size));
        return run_on_panel(*live, "Process_SetDeviceFileData", [&](protocol::Session& session, int32_t timeout) {
            return files::write_file(session, file_name, bytes, timeout);
        });
    } catch (...) {
        return report(rc::NOT_PARSABLE);
    }
}

// No handle and no panel are involved: the Base64 image text is written as a bitmap file at
// file_path.
VANTSDK_EXPORT int32_t Base64WriteToBMP(const char* image_text, const char* file_path) {
    try {
        if (image_text == nullptr || file_path == nullptr) return rc::MISSING_ARGUMENT;
        return files::write_bitmap_file(image_text, file_path);
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

VANTSDK_EXPORT int32_t ProcessBackupData(const char* in_buffer, int32_t in_size, char* out_buffer, int32_t out_size) {
    try {
        // Plain reading accepts only the plain backup layout.
        return backup_data(in_buffer, in_size, out_buffer, out_size, files::BackupReading::plain);
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

VANTSDK_EXPORT int32_t ProcessBackupDataExt(const char* in_buffer, int32_t in_size, char* out_buffer,
                                            int32_t out_size) {
    try {
        // The extended reading also accepts the versioned backup layout.
        return backup_data(in_buffer, in_size, out_buffer, out_size, files::BackupReading::plain_or_versioned);
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

VANTSDK_EXPORT int32_t GetAttLogFileData(const char* file_path, char* out_buffer, int32_t out_size) {
    try {
        if (file_path == nullptr || out_buffer == nullptr || out_size < 0) return rc::MISSING_ARGUMENT;
        return files::event_log_file_text(file_path, output_area(out_buffer, out_size));
    } catch (...) {
        // Here an exception reports OUT_OF_MEMORY, where the other exports in this file report
        // NOT_PARSABLE.
        return rc::OUT_OF_MEMORY;
    }
}

}  // extern "C"
