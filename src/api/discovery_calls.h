// What the discovery exports of talven.h and vantsdk.h share: the guard that
// keeps exceptions inside, and the search from every local address with its
// limits and its delivery into the host's buffer.
#pragma once
#include <cstdint>
#include <new>

#include "common/result_code.h"
#include "discovery/limits.h"
#include "platform/debug.h"
#include "protocol/last_error.h"

namespace vant::api {

// Runs a discovery call; memory running out becomes -106 (also the last error).
template <typename Fn>
int32_t guarded(const char* name, Fn fn) {
    try {
        const int32_t result = fn();
        platform::trace("%s result %d\n", name, result);
        return result;
    } catch (...) {
        protocol::set_last_error(rc::NOT_PARSABLE);
        return rc::NOT_PARSABLE;
    }
}

// The request text in buffer (at most 1023 characters) sent from every local
// address to destination (at most 19 characters; else -112). A search's lines
// replace the request, NUL-terminated; with none the buffer is left as it was.
int32_t search_by_ip(const char* library, const char* destination, uint16_t command, char* buffer, int32_t timeout_s);

}  // namespace vant::api
