// The device handle: one per connection, from ConnectExt to Disconnect. Live
// handles are kept in a registry under tokens, so that a pointer that is not
// one (null, foreign, or disconnected) is answered as a null handle is, never
// dereferenced.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/live_registry.h"
#include "common/result_code.h"
#include "common/timeout.h"
#include "platform/clock.h"

namespace vant::protocol {
struct Session;
}

namespace vant::api {

inline constexpr int32_t kDescriptionCapacity = 4096;
// Base time-out of every operation on a connection whose string gives none
// (the session's open has its own default in the protocol layer).
inline constexpr int32_t kDefaultOperationTimeoutMs = 30000;

enum LogFormat : int32_t {
    kLogNone = 0,
    kLogRealtime = 1,      // "realtimelog"
    kLogAccess = 2,        // "accessrtlog"
    kLogAccess2 = 3,       // "accessrtlog2"
    kLogTransaction8B = 4  // "transaction8Bcard"
};

struct DeviceHandle {
    // The protocol session: opened by ConnectExt, closed when the handle is
    // freed, so it lives exactly as long as the handle.
    protocol::Session* session = nullptr;
    int32_t timeout_ms = kDefaultOperationTimeoutMs;  // base time-out of every operation
    char description[kDescriptionCapacity + 1] = {};  // the schema text, always terminated
    int32_t description_length = 0;
    int32_t log_format = kLogNone;
    int32_t logfmt_flag = 0;                  // the panel has a "logfmt" table
    int32_t tfem_flag = 0;                    // the panel derives its password
    // Where GetDeviceData keeps the reply block while it writes the text
    // into the caller's buffer; reused from read to read, under the mutex.
    std::vector<uint8_t> block_area;
    platform::HandleMutex mutex;
};

// A call's hold on a live handle. While any exists, Disconnect waits before it
// frees the handle, so a call never works on a freed one. Empty when the
// pointer was not a live handle.
using HandleRef = LiveRegistry<DeviceHandle>::Ref;

// Registers a connected handle and returns the pointer its host holds: a
// token that is never given out again, so that a pointer kept after
// Disconnect can never reach another connection. Throws std::bad_alloc.
void* register_handle(DeviceHandle* handle);
// The live handle behind a host's pointer, held for the caller's call; empty
// for a null, unknown or disconnected pointer.
HandleRef find_handle(void* pointer);
// Takes a handle out of the registry, so that calls starting from now find
// nothing, and waits until the calls in flight on it have ended. Returns the
// handle, now the caller's to free, or null when it was not live.
DeviceHandle* retire_handle(void* pointer);

// Holds the handle's lock for a scope, after a wait of at most 15000 ms.
class HandleLock {
public:
    explicit HandleLock(DeviceHandle& handle);
    ~HandleLock();
    HandleLock(const HandleLock&) = delete;
    HandleLock& operator=(const HandleLock&) = delete;
    bool held() const { return held_; }

private:
    DeviceHandle& handle_;
    bool held_;
};

// The API last-error code, written only by ConnectExt.
int32_t api_last_error();
void set_api_last_error(int32_t code);

// The socket errors that an operation and VantLastError report as -2 (no
// answer): -10061 (connection refused) up to -10030.
inline constexpr bool is_reported_as_no_answer(int32_t code) { return code >= rc::SOCKET_REFUSED && code <= -10030; }
// A socket error of that range becomes -2; any other result is unchanged.
int32_t map_socket_error(int32_t result);

// What an operation returns for a null or unknown handle: VantLastError()
// when that is negative, else -206 (a null handle never reports success).
int32_t null_handle_result();

using vant::scaled_timeout;

// Internal operations on a live handle (no registry lookup), shared by the
// exported functions and the connection sequence.
int32_t get_device_param(DeviceHandle& handle, char* buffer, int32_t buffer_size, const char* items);
int32_t set_device_param_exchange(DeviceHandle& handle, const char* items);

}  // namespace vant::api
