#include "common/live_registry.h"

#include <atomic>

namespace vant {

// Tokens step by 16 from 0x10000, so they look like aligned pointers and are
// never null; 2^60 objects would be needed to wrap.
uintptr_t next_live_token() {
    static std::atomic<uintptr_t> next{0x10000};
    return next.fetch_add(16, std::memory_order_relaxed);
}

}  // namespace vant
