#include "api/device_handle.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "common/result_code.h"
#include "platform/debug.h"
#include "vantsdk/vantsdk.h"

namespace vant::api {
namespace {

std::mutex registry_mutex;
// Signalled when a handle's last call in flight ends, and only while a
// Disconnect waits for that: an ordinary call's end wakes nobody.
std::condition_variable call_ended;
int32_t retirements_waiting = 0;  // guarded by registry_mutex
// Live handles by the pointer their host holds. That pointer is a token,
// never the record's address, and is never given out twice: a pointer kept
// after Disconnect finds nothing (-206), even when a later connection's
// record lands at the same address.
std::unordered_map<uintptr_t, DeviceHandle*>& registry() {
    static std::unordered_map<uintptr_t, DeviceHandle*> live;
    return live;
}
// Tokens step by 16 from 0x10000, so they look like aligned pointers and are
// never null; 2^60 connections would be needed to wrap.
uintptr_t next_token = 0x10000;

std::atomic<int32_t> last_error{0};

}  // namespace

void* register_handle(DeviceHandle* handle) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    const uintptr_t token = next_token;
    next_token += 16;
    registry().emplace(token, handle);
    return reinterpret_cast<void*>(token);
}

HandleRef find_handle(void* pointer) {
    if (pointer == nullptr) return {};
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto it = registry().find(reinterpret_cast<uintptr_t>(pointer));
    if (it == registry().end()) return {};
    ++it->second->calls_in_flight;
    return HandleRef(it->second);
}

void HandleRef::release() noexcept {
    if (handle_ == nullptr) return;
    // The handle is not touched after the lock is released: a waiting
    // Disconnect may free it from then on.
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (--handle_->calls_in_flight == 0 && retirements_waiting > 0) call_ended.notify_all();
    handle_ = nullptr;
}

DeviceHandle* retire_handle(void* pointer) {
    if (pointer == nullptr) return nullptr;
    std::unique_lock<std::mutex> lock(registry_mutex);
    auto it = registry().find(reinterpret_cast<uintptr_t>(pointer));
    if (it == registry().end()) return nullptr;
    DeviceHandle* handle = it->second;
    registry().erase(it);
    ++retirements_waiting;
    call_ended.wait(lock, [handle] { return handle->calls_in_flight == 0; });
    --retirements_waiting;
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

int32_t map_socket_error(int32_t result) { return is_reported_as_no_answer(result) ? rc::NO_ANSWER : result; }

int32_t null_handle_result() {
    int32_t code = VantLastError();
    return code < 0 ? code : rc::NULL_HANDLE;
}

}  // namespace vant::api
