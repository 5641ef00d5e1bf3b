#include "api/device_handle.h"

#include <atomic>
#include <cstdint>

#include "common/result_code.h"
#include "platform/debug.h"
#include "vantsdk/vantsdk.h"

namespace vant::api {
namespace {

// Live handles by the pointer their host holds: a pointer kept after
// Disconnect finds nothing (-206), even when a later connection's record
// lands at the same address. Never destroyed, so that a call at exit still
// finds a registry.
LiveRegistry<DeviceHandle>& registry() {
    static auto* live = new LiveRegistry<DeviceHandle>();
    return *live;
}

std::atomic<int32_t> last_error{0};

}  // namespace

void* register_handle(DeviceHandle* handle) { return registry().add(handle); }

HandleRef find_handle(void* pointer) { return registry().find(pointer); }

DeviceHandle* retire_handle(void* pointer) { return registry().retire(pointer); }

HandleLock::HandleLock(DeviceHandle& handle)
    : handle_(handle), held_(handle.mutex.lock_for(platform::kHandleLockWaitMs)) {
    if (!held_) platform::trace("GetDeviceData hMutexTimeOut,file=%s!line=%d\n", "vantsdk", __LINE__);
}

HandleLock::~HandleLock() {
    if (held_) handle_.mutex.unlock();
}

int32_t api_last_error() { return last_error.load(); }
void set_api_last_error(int32_t code) { last_error.store(code); }

int32_t map_socket_error(int32_t result) { return is_reported_as_no_answer(result) ? rc::NO_ANSWER : result; }

int32_t null_handle_result() {
    int32_t code = VantLastError();
    return code < 0 ? code : rc::NULL_HANDLE;
}

}  // namespace vant::api
