/*
 * Works out, from a connection text, the panel's address and the time-outs of its calls, and
 * watches each long wait on its own thread. The Waiting constructor builds the notice text and
 * starts run on that thread. run sleeps on the condition variable until the notice delay, prints
 * the notice once, and on a terminal rewrites a seconds counter every second. The destructor sets
 * done_ under the mutex, wakes the thread and joins it. quiet_progress sets a flag that only
 * Waitings made afterwards read.
 */
#include "waiting.h"

#include <unistd.h>

#include <chrono>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace vantctl {
namespace {

// The value of key in a connection text ("a=1,b=2"), empty when absent.
std::string option(const std::string& text, std::string_view key) {
    // start may equal the size, so an empty last item is still looked at. An item matches only as
    // key followed by '=', so "port" never matches "ports=1"; "a=1,b=2" with key "b" gives "2".
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string_view item(text.data() + start, (comma == std::string::npos ? text.size() : comma) - start);
        if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=')
            return std::string(item.substr(key.size() + 1));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return {};
}

// The whole text must be digits with no spaces or sign; negative values are refused.
bool plain_number(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

bool quiet_waits = false;

int64_t notice_delay_ms() {
    // A year in milliseconds, so the notice is never due within a run.
    if (quiet_waits) return int64_t{365} * 24 * 3600 * 1000;  // never within a run
    int64_t ms = 10000;
    if (const char* env = std::getenv("VANTCTL_WAIT_NOTICE_MS")) {
        int64_t v = 0;
        if (plain_number(env, v)) ms = v;
    }
    return ms;
}

}  // namespace

void quiet_progress(bool quiet) { quiet_waits = quiet; }
bool progress_quiet() { return quiet_waits; }

WaitLimits wait_limits(const std::string& connect) {
    WaitLimits w;
    const std::string protocol = option(connect, "protocol");
    const std::string port = option(connect, "port");
    if (protocol == "RS232" || protocol == "RS485") {
        w.address = port.empty() ? "the serial line" : port;
    } else {
        w.address = option(connect, "ipaddress") + ":" + (port.empty() ? "4370" : port);
    }
    int64_t timeout = 0;
    if (plain_number(option(connect, "timeout"), timeout)) {
        w.session_timeout_ms = timeout;
        w.handle_timeout_ms = timeout;
    }
    return w;
}

int64_t longest::connect(const WaitLimits& limits) {
    // With the default limits (3000 and 30000 ms): open = 2×3000×3 + 4×3000 = 30000, description =
    // 4×900000 = 3600000, parameters = 3×4×30000 = 360000, total 3990000 ms.
    const int64_t open = exchange(limits.session_timeout_ms, 2) * 3 + exchange(limits.session_timeout_ms);
    const int64_t description = exchange(limits.handle_timeout_ms * 30);
    const int64_t parameters = 3 * exchange(limits.handle_timeout_ms);
    return open + description + parameters;
}

Waiting::Waiting(const WaitLimits& limits, std::string what, int64_t longest_ms)
    : what_(std::move(what)), on_terminal_(isatty(STDERR_FILENO) != 0 && !quiet_waits), notice_after_ms_(notice_delay_ms()) {
    notice_ = "vantctl: still waiting for the panel at " + limits.address + " (" + what_ + "; up to " +
              std::to_string((longest_ms + 999) / 1000) + " s when replies are lost)";
    thread_ = std::thread([this] { run(); });
}

Waiting::~Waiting() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so run cannot test done_ and then miss the notify.
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Waiting::run() {
    const auto start = std::chrono::steady_clock::now();
    bool noticed = false, counting = false;
    std::unique_lock lock(mutex_);
    while (!done_) {
        // On a terminal the seconds tick by; elsewhere only the notice is due.
        auto next = start + std::chrono::milliseconds(notice_after_ms_);
        if (on_terminal_ || noticed) next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // Off a terminal nothing more is printed after the notice, so the thread only waits for
        // the end.
        if (noticed && !on_terminal_) {
            wake_.wait(lock, [this] { return done_; });
            break;
        }
        if (wake_.wait_until(lock, next, [this] { return done_; })) break;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!noticed && elapsed >= std::chrono::milliseconds(notice_after_ms_)) {
            // Clears the counter line first so the notice starts on a clean line.
            std::cerr << (counting ? "\r\033[K" : "") << notice_ << std::endl;
            noticed = true;
            counting = false;
        }
        if (on_terminal_) {
            std::cerr << "\r" << what_ << "... "
                      << std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() << " s" << std::flush;
            counting = true;
        }
    }
    if (counting) std::cerr << "\r\033[K" << std::flush;
}

}  // namespace vantctl
