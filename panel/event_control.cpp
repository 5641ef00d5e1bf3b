// Control lines (--control stdin, and tests): a scripted event, door state,
// verbatim poll answer or late answer, one line each (docs/events.md).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "panel/event_log.h"
#include "panel/log.h"
#include "common/key_value.h"

namespace vant::panel {
namespace {

bool parse_uint(std::string_view text, uint64_t max, uint64_t& out, int base = 10) {
    if (text.empty()) return false;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || end != text.data() + text.size() || v > max) return false;
    out = v;
    return true;
}

bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        uint64_t b = 0;
        if (!parse_uint(text.substr(i, 2), 255, b, 16)) return false;
        out.push_back(static_cast<uint8_t>(b));
    }
    return true;
}

// The value of a key=value item as a number up to max (base 10), or as
// exactly `digits` hex digits.
bool item_number(const KeyValue& kv, uint64_t max, uint64_t& n) {
    return kv.has_key && parse_uint(kv.value, max, n);
}
bool item_hex(const KeyValue& kv, size_t digits, uint64_t& n) {
    return kv.has_key && kv.value.size() == digits && parse_uint(kv.value, UINT64_MAX, n, 16);
}

// One item of an event line into the event; false when it is not one.
bool set_event_item(PanelEvent& e, const KeyValue& kv) {
    uint64_t n = 0;
    if (kv.key == "time" && item_number(kv, UINT32_MAX, n)) e.time = static_cast<uint32_t>(n);
    else if (kv.key == "door" && item_number(kv, 255, n)) e.door = static_cast<uint8_t>(n);
    else if (kv.key == "event" && item_number(kv, 255, n)) e.event = static_cast<uint8_t>(n);
    else if (kv.key == "card" && item_number(kv, UINT64_MAX, n)) e.card = n;
    else if (kv.key == "pin" && item_number(kv, UINT32_MAX, n)) e.pin = static_cast<uint32_t>(n);
    else if (kv.key == "verify" && item_number(kv, 255, n)) e.verify = static_cast<uint8_t>(n);
    else if (kv.key == "inout" && item_number(kv, 255, n)) e.inout = static_cast<uint8_t>(n);
    else return false;
    return true;
}

// One item of a door-state line into the state; false when it is not one.
bool set_door_state_item(PanelEvent& e, const KeyValue& kv) {
    uint64_t n = 0;
    if (kv.key == "time" && item_number(kv, UINT32_MAX, n)) {
        e.time = static_cast<uint32_t>(n);
    } else if (kv.key == "sensor" && item_hex(kv, 2, n)) {
        e.sensor = static_cast<uint8_t>(n);
    } else if (kv.key == "relay" && item_hex(kv, 2, n)) {
        e.relay = static_cast<uint8_t>(n);
    } else if (kv.key == "alarm" && item_hex(kv, 8, n)) {
        for (int k = 0; k < 4; ++k) e.alarm[k] = static_cast<uint8_t>(n >> (8 * (3 - k)));
    } else {
        return false;
    }
    return true;
}

// The items after the verb, each set by `set`; empty, or what was wrong.
std::string read_items(std::string_view items_text, std::string_view verb, PanelEvent& e,
                       bool (*set)(PanelEvent&, const KeyValue&)) {
    std::string_view item;
    for (ItemReader items(items_text, ' '); items.next(item);) {
        if (item.empty()) continue;
        if (!set(e, split_key_value(item)))
            return "bad item '" + std::string(item) + "' in a " + std::string(verb) + " line";
    }
    return {};
}

// What a control line's verb does with the rest of the line.
struct ControlVerb {
    std::string_view verb;
    std::string (EventLog::*apply)(std::string_view rest);
};

}  // namespace

std::string EventLog::control_raw(std::string_view rest) {
    std::vector<uint8_t> bytes;
    if (!parse_hex_bytes(rest, bytes)) return "raw needs an even number of hex digits";
    const size_t n = bytes.size();
    add_raw(std::move(bytes));
    log_line("control: raw answer of %zu bytes queued", n);
    return {};
}

std::string EventLog::control_delay(std::string_view rest) {
    uint64_t ms = 0;
    if (!parse_uint(rest, 600000, ms)) return "delay needs milliseconds 0-600000";
    std::lock_guard lock(mutex_);
    delay_ms_ = static_cast<uint32_t>(ms);
    log_line("control: next poll answer %u ms late", delay_ms_);
    return {};
}

std::string EventLog::control_event(std::string_view rest) {
    PanelEvent e;
    if (std::string error = read_items(rest, "event", e, set_event_item); !error.empty()) return error;
    add(e);
    log_line("control: event queued");
    return {};
}

// A door state: the items change the panel's state as it is now, which the
// panel then takes as its own.
std::string EventLog::control_door_state(std::string_view rest) {
    PanelEvent e;
    {
        std::lock_guard lock(mutex_);
        e = door_state_now(0);
    }
    if (std::string error = read_items(rest, "doorstate", e, set_door_state_item); !error.empty()) return error;
    {
        std::lock_guard lock(mutex_);
        sensor_ = e.sensor;
        relay_ = e.relay;
        std::copy(std::begin(e.alarm), std::end(e.alarm), alarm_);
    }
    add(e);
    log_line("control: door state queued");
    return {};
}

std::string EventLog::apply_control_line(std::string_view line) {
    static constexpr ControlVerb kVerbs[] = {{"raw", &EventLog::control_raw},
                                             {"delay", &EventLog::control_delay},
                                             {"event", &EventLog::control_event},
                                             {"doorstate", &EventLog::control_door_state}};
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    const size_t space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (verb.empty()) return {};
    for (const ControlVerb& v : kVerbs)
        if (v.verb == verb) return (this->*v.apply)(rest);
    return "unknown control line '" + std::string(verb) + "'";
}

void EventLog::read_control() {
    std::string pending;
    char chunk[4096];
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            log_line("control: standard input closed");
            return;
        }
        pending.append(chunk, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            const std::string error = apply_control_line(line);
            if (!error.empty()) log_line("control: %s", error.c_str());
        }
        if (pending.size() > 1 << 20) pending.clear();  // no line end in a megabyte: not a control line
    }
}

}  // namespace vant::panel
