/*
 * Turns a connection text into wait limits and worst-case wait times, and formats amounts and
 * progress lines. Progress starts a watchdog thread in its constructor that shares amount_,
 * notice_ and longest_ms_ with the caller's thread under mutex_. The thread prints the notice once
 * after the notice delay and, on a terminal, redraws the line every second. The destructor sets
 * done_, wakes the thread and joins it, and the thread clears its line on the way out.
 */
#include "progress.h"

#include "platform/console.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace vantctl {
namespace {

// The value of key in a connection text ("a=1,b=2"), empty when absent.
std::string option(const std::string& text, std::string_view key) {
    // Items are split at commas, and the first item whose text is exactly the key followed by "="
    // wins. For example, key "port" in "protocol=TCP,port=5005" gives "5005" but would not match
    // "ports=1".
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

// std::from_chars accepts a leading "-", so the sign test rejects negative numbers. Trailing
// characters and overflow are rejected too.
bool plain_number(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

bool quiet_waits = false;

int64_t notice_delay_ms() {
    // Quiet mode returns a year in milliseconds, so the notice never becomes due.
    if (quiet_waits) return int64_t{365} * 24 * 3600 * 1000;  // never within a run
    int64_t ms = 10000;
    // A variable that is not a plain number keeps the 10000 ms default. A value of "0" makes the
    // notice due at the first wake-up.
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
    // A serial connection has no IP address, so the port name alone is the address. Otherwise the
    // address is ipaddress:port, with port 4370 when none is given.
    if (protocol == "RS232" || protocol == "RS485") {
        w.address = port.empty() ? "the serial line" : port;
    } else {
        w.address = option(connect, "ipaddress") + ":" + (port.empty() ? "4370" : port);
    }
    int64_t timeout = 0;
    // One "timeout" option sets both the session and the handle time-out.
    if (plain_number(option(connect, "timeout"), timeout)) {
        w.session_timeout_ms = timeout;
        w.handle_timeout_ms = timeout;
    }
    return w;
}

int64_t longest::connect(const WaitLimits& limits) {
    // With the defaults (3000 and 30000 ms), open is 6000×2 + 9000 = 21000, description is 3 ×
    // 900000 = 2700000, and parameters are 3 × 90000 = 270000, which totals 2991000 ms.
    const int64_t open = exchange(limits.session_timeout_ms, 2) * 2 + exchange(limits.session_timeout_ms, 3);
    const int64_t description = exchange(limits.handle_timeout_ms * 30);
    const int64_t parameters = 3 * exchange(limits.handle_timeout_ms);
    return open + description + parameters;
}

std::string amount_text(uint64_t count, Unit unit) {
    if (unit == Unit::Rows) return std::to_string(count) + (count == 1 ? " row" : " rows");
    // Below 10000 bytes the exact count is shown. Above that, the count is divided by 1000 until
    // it is under 1000 or the unit is TB: 4200000 becomes "4.2 MB" and 12345 becomes "12.3 kB".
    if (count < 10000) return std::to_string(count) + (count == 1 ? " byte" : " bytes");
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(count) / 1000.0;
    size_t u = 0;
    while (value >= 1000.0 && u + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++u;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[u]);
    return text;
}

namespace {

// A rate for people: "400 rows/s", "250.0 kB/s".
std::string rate_text(double per_second, Unit unit) {
    // The rate is rounded to a whole count before formatting, so bytes use the same unit steps as
    // amount_text.
    const auto whole = static_cast<uint64_t>(std::llround(per_second));
    if (unit == Unit::Rows) return std::to_string(whole) + " rows/s";
    return amount_text(whole, Unit::Bytes) + "/s";
}

std::string whole_seconds(double seconds) { return std::to_string(static_cast<int64_t>(seconds)) + " s"; }

}  // namespace

std::string progress_line(const std::string& what, const Amount& amount, double seconds) {
    // A negative time is clamped to 0.
    if (seconds < 0) seconds = 0;
    if (!amount.done) {
        if (!amount.total) return what + "... " + whole_seconds(seconds);
        return what + ": " + amount_text(*amount.total, amount.unit) + "... " + whole_seconds(seconds);
    }
    const uint64_t done = *amount.done;
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    std::string line = what + ": ";
    if (!amount.total) {
        line += amount_text(done, amount.unit);
        if (rate > 0) line += ", " + rate_text(rate, amount.unit);
        return line + ", " + whole_seconds(seconds);
    }
    const uint64_t total = *amount.total;
    if (amount.unit == Unit::Bytes && total >= 10000) {
        // "1.0 of 4.2 MB": the total's unit for both.
        const std::string whole = amount_text(total, Unit::Bytes);
        // The scale is recovered from the rounded text: 4200000 gives "4.2 MB", so the scale is
        // 1000000 and a done count of 1000000 shows as "1.0".
        const std::string unit_name = whole.substr(whole.find(' '));
        const double scale = static_cast<double>(total) / std::stod(whole.substr(0, whole.find(' ')));
        char part[32];
        std::snprintf(part, sizeof part, "%.1f", static_cast<double>(done) / scale);
        line += std::string(part) + " of " + whole;
    } else {
        line += std::to_string(done) + " of " + amount_text(total, amount.unit);
    }
    // A zero total counts as 100%, and the percentage is capped at 100 when done passes total.
    const uint64_t percent = total == 0 ? 100 : std::min<uint64_t>(100, done * 100 / total);
    line += " (" + std::to_string(percent) + "%)";
    if (rate > 0) {
        line += ", " + rate_text(rate, amount.unit);
        // The time left is rounded up: 3200000 bytes left at 250000 B/s is 12.8, shown as "13 s
        // left".
        if (done < total) line += ", " + whole_seconds(std::ceil(static_cast<double>(total - done) / rate)) + " left";
    }
    return line;
}

// The line is drawn only when drawing is asked for, standard error is a terminal, and quiet mode
// is off.
Progress::Progress(const WaitLimits& limits, std::string what, int64_t longest_ms, Amount amount, bool draw)
    : address_(limits.address),
      longest_ms_(longest_ms),
      what_(std::move(what)),
      on_terminal_(draw && vant::platform::is_terminal(vant::platform::StdStream::error) && !quiet_waits),
      notice_after_ms_(notice_delay_ms()),
      amount_(amount) {
    notice_ = notice_text();
    // The first line is drawn before the transfer starts, never after a race
    // with the thread: a short transfer shows its size, not only its end.
    if (on_terminal_) std::cerr << "\r\033[K" << progress_line(what_, amount_, 0.0) << std::flush;
    // The thread starts last, after notice_ and every field it reads are set.
    thread_ = std::thread([this] { run(); });
}

std::string Progress::notice_text() const {
    // Milliseconds are rounded up to whole seconds: 1 ms gives "1 s" and 2991000 ms gives "2991
    // s".
    auto seconds = [](int64_t ms) { return std::to_string((ms + 999) / 1000) + " s"; };
    // Until the first chunk tells how many follow, the whole is not known:
    // say what each part may take rather than a total that is too short.
    const std::string longest = per_chunk_ms_ > 0 && !chunks_counted_
                                    ? "up to " + seconds(longest_ms_) + " before the first chunk, then up to " +
                                          seconds(per_chunk_ms_) + " for each chunk"
                                    : "up to " + seconds(longest_ms_);
    return "vantctl: still waiting for the panel at " + address_ + " (" + what_ + "; " + longest +
           " when replies are lost)";
}

// The notice uses the per-chunk wording until transferred() has counted the chunks.
void Progress::count_chunks(int64_t per_chunk_ms) {
    std::lock_guard lock(mutex_);
    per_chunk_ms_ = per_chunk_ms;
    notice_ = notice_text();
}

std::string Progress::notice() const {
    std::lock_guard lock(mutex_);
    return notice_;
}

int64_t Progress::longest_ms() const {
    std::lock_guard lock(mutex_);
    return longest_ms_;
}

// done_ is set under the lock so that run's wait predicate cannot miss it. The join finishes
// before any member is destroyed.
Progress::~Progress() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Progress::advance(uint64_t done) {
    std::lock_guard lock(mutex_);
    amount_.done = done;
}

void Progress::transferred(uint64_t done, uint64_t total) {
    std::lock_guard lock(mutex_);
    amount_ = Amount{Unit::Bytes, done, total};
    // Chunks are counted only once, on the first call with bytes done after count_chunks. With
    // total 1000 and a first chunk of 300, the count is ceil = 4 chunks plus the closing exchange,
    // so 5 × per_chunk_ms is added.
    if (per_chunk_ms_ > 0 && !chunks_counted_ && done > 0) {
        // The first chunk is a whole one: the rest come in chunks of its size,
        // then the closing exchange.
        const uint64_t chunks = (total + done - 1) / done;
        longest_ms_ += static_cast<int64_t>(chunks + 1) * per_chunk_ms_;
        chunks_counted_ = true;
        notice_ = notice_text();
    }
}

void Progress::run() {
    const auto start = std::chrono::steady_clock::now();
    bool noticed = false, drawn = on_terminal_;  // the constructor drew the first line
    // The lock is held while drawing, so advance() and transferred() wait out a draw. The lock is
    // released only inside the waits.
    std::unique_lock lock(mutex_);
    auto draw = [&](std::chrono::steady_clock::duration elapsed) {
        std::cerr << "\r\033[K" << progress_line(what_, amount_, std::chrono::duration<double>(elapsed).count())
                  << std::flush;
        drawn = true;
    };
    while (!done_) {
        // On a terminal the line is drawn each second; elsewhere only the notice is due.
        auto next = on_terminal_ ? std::chrono::steady_clock::now() + std::chrono::seconds(1)
                                 : start + std::chrono::milliseconds(notice_after_ms_);
        // On a terminal the thread wakes at whichever comes first: the next second or the notice
        // time.
        if (on_terminal_ && !noticed) next = std::min(next, start + std::chrono::milliseconds(notice_after_ms_));
        // Off a terminal, once the notice is printed nothing more is due, so the thread sleeps
        // until done_.
        if (noticed && !on_terminal_) {
            wake_.wait(lock, [this] { return done_; });
            break;
        }
        if (wake_.wait_until(lock, next, [this] { return done_; })) break;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!noticed && elapsed >= std::chrono::milliseconds(notice_after_ms_)) {
            // Any drawn line is cleared so the notice gets a line of its own. The next draw then
            // starts a fresh line.
            std::cerr << (drawn ? "\r\033[K" : "") << notice_ << std::endl;
            noticed = true;
            drawn = false;
        }
        if (on_terminal_) draw(elapsed);
    }
    // Clearing the last progress line leaves the cursor at column zero for whatever is printed
    // next.
    if (drawn) std::cerr << "\r\033[K" << std::flush;
}

}  // namespace vantctl
