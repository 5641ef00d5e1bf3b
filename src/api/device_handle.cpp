#include "api/device_handle.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "platform/debug.h"
#include "vantsdk/vantsdk.h"

namespace vant::api {
namespace {

std::mutex registry_mutex;
// Signalled when a handle's last call in flight ends.
std::condition_variable call_ended;
std::unordered_set<DeviceHandle*>& registry() {
    static std::unordered_set<DeviceHandle*> live;
    return live;
}

std::atomic<int32_t> last_error{0};

}  // namespace

void register_handle(DeviceHandle* handle) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    registry().insert(handle);
}

HandleRef find_handle(void* pointer) {
    if (pointer == nullptr) return {};
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto* candidate = static_cast<DeviceHandle*>(pointer);
    if (registry().count(candidate) == 0) return {};
    ++candidate->calls_in_flight;
    return HandleRef(candidate);
}

void HandleRef::release() noexcept {
    if (handle_ == nullptr) return;
    // The handle is not touched after the lock is released: a waiting
    // Disconnect may free it from then on.
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (--handle_->calls_in_flight == 0) call_ended.notify_all();
    handle_ = nullptr;
}

DeviceHandle* retire_handle(void* pointer) {
    if (pointer == nullptr) return nullptr;
    std::unique_lock<std::mutex> lock(registry_mutex);
    auto* handle = static_cast<DeviceHandle*>(pointer);
    if (registry().erase(handle) == 0) return nullptr;
    call_ended.wait(lock, [handle] { return handle->calls_in_flight == 0; });
    return handle;
}

HandleLock::HandleLock(DeviceHandle& handle)
    : handle_(handle), held_(handle.mutex.lock_for(platform::kHandleLockWaitMs)) {
    if (!held_) platform::trace("GetDeviceData hMutexTimeOut,file=%s!line=%d\n", "vantsdk", __LINE__);
}

HandleLock::~HandleLock() {
    if (held_) handle_.mutex.unlock();
}

int32_t api_last_error() { return last_error.load(); }
void set_api_last_error(int32_t code) { last_error.store(code); }

int32_t map_socket_error(int32_t result) { return (result >= -10061 && result <= -10030) ? kErrNoAnswer : result; }

int32_t null_handle_result() {
    int32_t code = VantLastError();
    return code < 0 ? code : kErrNullHandle;
}

int32_t scaled_timeout(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < 0) return 0;
    return static_cast<int32_t>(value);
}

}  // namespace vant::api
