/*
 * Routes debug and trace texts to a sink installed by the host or tests, or else to the system's
 * debug output or standard error. One mutex in a function-local static guards both sinks, and
 * trace formats and masks secrets before taking it. The tracing flag mirrors whether a trace sink
 * is set, so callers can skip formatting without locking.
 */
#include "platform/debug.h"
#include "platform/debug_system.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vant::platform {
namespace {

struct SinkState {
    std::mutex mutex;
    Sink debug;
    Sink trace;
    // Whether a trace sink is set, readable without the mutex: every exchange
    // asks, and almost always nothing traces.
    std::atomic<bool> tracing{false};
};

SinkState& state() {
    static SinkState s;
    return s;
}

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strcmp(v, "1") == 0;
}

bool trace_env() {
    // Read once, so a VANTSDK_TRACE set later in the process is not seen.
    static const bool on = env_on("VANTSDK_TRACE");
    return on;
}

}  // namespace

void debug_output(std::string_view text) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.debug) {
        s.debug(text);
    } else {
        system_debug_output(text);
    }
}

bool trace_enabled() { return state().tracing.load(std::memory_order_relaxed) || trace_env(); }

void trace_call(const char* function, const void* handle) {
    if (!trace_enabled()) return;
    // Hashed and cut to 31 bits, so the value prints as a non-negative int.
    const auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0x7fffffff;
    trace("fun=%s,threadid=%d,handle=%x\n", function, static_cast<int>(thread),
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
}

// For example "user=a,passwd=xyz,port=1" becomes "user=a,passwd=***,port=1". A space starts an
// item but does not end a value.
std::string mask_secrets(std::string_view text) {
    static constexpr std::string_view kSecretKeys[] = {"passwd=", "ComPwd="};
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool masked = false;
        for (auto key : kSecretKeys) {
            // A key counts where an item starts: at the text's start or after a separator.
            bool at_item_start = i == 0 || std::strchr(",\t\r\n ", text[i - 1]) != nullptr;
            if (at_item_start && text.substr(i, key.size()) == key) {
                out.append(key);
                i += key.size();
                while (i < text.size() && std::strchr(",\t\r\n", text[i]) == nullptr) ++i;
                out.append("***");
                masked = true;
                break;
            }
        }
        if (!masked) out.push_back(text[i++]);
    }
    return out;
}

void trace(const char* format, ...) {
    if (!trace_enabled()) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This first pass only measures. A va_list can be used once, so the measure runs on a copy and
    // args is kept for the real pass.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(args);
        return;
    }
    std::vector<char> text(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    std::string masked = mask_secrets(std::string_view(text.data(), static_cast<size_t>(n)));

    auto& s = state();
    // Sinks run under the mutex, one at a time. A sink must not call trace or debug_output,
    // because both take this same non-recursive mutex.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.trace) {
        s.trace(masked);
    } else if (trace_env()) {
        std::fwrite(masked.data(), 1, masked.size(), stderr);
    }
}

void set_debug_sink(Sink sink) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.debug = std::move(sink);
}

void set_trace_sink(Sink sink) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.trace = std::move(sink);
    // Set under the mutex, so the flag and the sink change together.
    s.tracing.store(static_cast<bool>(s.trace), std::memory_order_relaxed);
}

}  // namespace vant::platform
