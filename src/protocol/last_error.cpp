#include "protocol/last_error.h"

#include <atomic>

namespace vant::protocol {

namespace {
// Relaxed: the value only reports the most recent write, as a plain variable would.
std::atomic<int32_t> g_last_error{0};
}  // namespace

void set_last_error(int32_t code) { g_last_error.store(code, std::memory_order_relaxed); }
int32_t last_error() { return g_last_error.load(std::memory_order_relaxed); }

}  // namespace vant::protocol
