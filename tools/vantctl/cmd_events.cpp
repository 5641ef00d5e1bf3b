// vantctl events: polls a panel's real-time log once, or until interrupted
// (--follow), and prints events and door states for people (text), as CSV
// with a header, or as one typed JSON object per line.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands.h"
#include "output.h"
#include "platform/console.h"
#include "progress.h"
#include "vantsdk/vantsdk.h"

namespace vantctl {
namespace {

constexpr int32_t kInitialBuffer = 64 * 1024;
constexpr int32_t kMaxBuffer = 64 * 1024 * 1024;

std::atomic<bool> interrupted{false};

enum class Source { Tagged, Plain, Struct };

// One entry of a poll: its kind ("rtlog", "rtstate", or "row" for the
// structured log) and its key=value pairs in the order they came.
struct Entry {
    std::string type;
    std::vector<std::pair<std::string, std::string>> pairs;

    const std::string* get(const std::string& key) const {
        for (const auto& p : pairs)
            if (p.first == key) return &p.second;
        return nullptr;
    }
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// The complete lines of a text (a line cut by the buffer's end is not one).
std::vector<std::string> complete_lines(const std::string& text, bool last_may_lack_end) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find("\r\n", start);
        if (at == std::string::npos) {
            if (last_may_lack_end && start < text.size()) lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
}

Entry tagged_entry(const std::string& line) {
    Entry e;
    for (const auto& item : split(line, '\t')) {
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (key == "type" && e.type.empty()) e.type = value;
        else e.pairs.emplace_back(key, value);
    }
    return e;
}

// Plain lines carry no names: they follow from the panel's layout.
std::vector<std::string> plain_columns(int log_format) {
    if (log_format == 1)
        return {"cardno", "pin", "verifytype", "eventaddr", "event", "inoutstatus", "time", "result", "length",
                "workcodenum", "reserve"};
    return {"time", "pin", "cardno", "eventaddr", "event", "inoutstatus", "verifytype"};
}

int log_format_of(void* handle) {
    char info[256] = {};
    if (GetDeviceConnectionInfo(handle, info, sizeof info) < 0) return 0;
    const std::string text = info;
    const size_t at = text.find("LogFormat=");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 10);
}

std::optional<unsigned> hex_byte(const std::string& text, size_t at) {
    if (text.size() < at + 2) return std::nullopt;
    unsigned v = 0;
    for (size_t i = at; i < at + 2; ++i) {
        const char c = text[i];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
        else return std::nullopt;
    }
    return v;
}

struct DoorState {
    unsigned sensor = 0, relay = 0;
    unsigned alarm[4] = {};
};

std::optional<DoorState> door_state_of(const Entry& e) {
    const std::string* sensor = e.get("sensor");
    const std::string* relay = e.get("relay");
    const std::string* alarm = e.get("alarm");
    if (!sensor || !relay || !alarm) return std::nullopt;
    DoorState s;
    auto sv = hex_byte(*sensor, 0), rv = hex_byte(*relay, 0);
    if (!sv || !rv || alarm->size() != 8) return std::nullopt;
    s.sensor = *sv;
    s.relay = *rv;
    for (int k = 0; k < 4; ++k) {
        auto a = hex_byte(*alarm, 2 * static_cast<size_t>(k));
        if (!a) return std::nullopt;
        s.alarm[k] = *a;
    }
    return s;
}

// A door's alarm value in words ("forced open and tamper").
std::string alarm_words(unsigned a) {
    std::string flags;
    const auto add = [&flags](const std::string& what) { flags += (flags.empty() ? "" : " and ") + what; };
    if (a & 1) add("forced open");
    if (a & 2) add("held open");
    if (a & 4) add("tamper");
    if (a & ~7u) add("flags " + std::to_string(a & ~7u));
    return flags;
}

// The relays that are on ("relay 2 on", "aux relay 1 on"), or that the door relays are off.
void add_relay_parts(unsigned relay, std::vector<std::string>& parts) {
    for (int b = 0; b < 8; ++b)
        if (relay & (1u << b))
            parts.push_back(b < 4 ? "relay " + std::to_string(b + 1) + " on" : "aux relay " + std::to_string(b - 3) + " on");
    if ((relay & 0x0Fu) == 0) parts.push_back("door relays off");
}

// "door 1 open, door 2 closed, relay 2 on, door 3 alarm: tamper" (docs/events.md).
std::string describe(const DoorState& s) {
    static const char* const kSensor[] = {nullptr, "closed", "open", "sensor fault"};
    std::vector<std::string> parts;
    for (int d = 1; d <= 4; ++d)
        if (const char* what = kSensor[(s.sensor >> (2 * (d - 1))) & 3u]) parts.push_back("door " + std::to_string(d) + " " + what);
    add_relay_parts(s.relay, parts);
    for (int d = 1; d <= 4; ++d)
        if (s.alarm[d - 1] != 0) parts.push_back("door " + std::to_string(d) + " alarm: " + alarm_words(s.alarm[d - 1]));
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text;
}

bool all_digits(const std::string& s) {
    if (s.empty() || s.size() > 20) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A value as JSON: decimal numbers as numbers (a pin or a text stays text).
nlohmann::ordered_json typed(const std::string& key, const std::string& value) {
    if (key == "pin" || key == "time" || key == "workcodenum" || !all_digits(value)) return value;
    try {
        return std::stoull(value);
    } catch (...) {
        return value;
    }
}

struct Printer {
    const Output& out;  // json rows go through it, as every command's do
    Format format;
    bool raw;
    bool header_done = false;
    std::vector<std::string> struct_columns;  // the structured log's header

    void header(Source source) {
        if (format != Format::Csv || header_done) return;
        header_done = true;
        if (source == Source::Struct) return;  // its header comes with its first poll
        std::cout << "type,time,pin,card,door,event,inout,verify,state\n";
    }

    void print(const Entry& e) const {
        const std::optional<DoorState> state = e.type == "rtstate" ? door_state_of(e) : std::nullopt;
        if (format == Format::Json) return print_json(e, state);
        const std::string state_text = e.type == "rtstate" ? door_state_text(e, state) : std::string();
        if (format == Format::Csv) return print_csv(e, state_text);
        print_text(e, state_text);
    }

private:
    // A value of the entry by its name, or by its other name, or empty.
    static std::string value(const Entry& e, const char* name, const char* other = nullptr) {
        const std::string* v = e.get(name);
        if (!v && other) v = e.get(other);
        return v ? *v : std::string();
    }

    // A door state in words, or as its numbers (--raw, or a state that does not read).
    std::string door_state_text(const Entry& e, const std::optional<DoorState>& state) const {
        if (state && !raw) return describe(*state);
        return "sensor=" + value(e, "sensor") + " relay=" + value(e, "relay") + " alarm=" + value(e, "alarm");
    }

    // One typed object; a door state's fields as numbers, its words unless raw.
    void print_json(const Entry& e, const std::optional<DoorState>& state) const {
        nlohmann::ordered_json j;
        if (!e.type.empty()) j["type"] = e.type;
        for (const auto& [k, v] : e.pairs) {
            if (state && (k == "sensor" || k == "relay" || k == "alarm")) continue;
            j[k] = typed(k, v);
        }
        if (state) {
            j["sensor"] = state->sensor;
            j["relay"] = state->relay;
            j["alarm"] = {state->alarm[0], state->alarm[1], state->alarm[2], state->alarm[3]};
            if (!raw) j["state"] = describe(*state);
        }
        out.object(j);
    }

    // A structured row as its cells; any other entry in the common columns.
    void print_csv(const Entry& e, const std::string& state_text) const {
        if (e.type == "row") {
            for (size_t i = 0; i < e.pairs.size(); ++i) std::cout << (i ? "," : "") << csv_field(e.pairs[i].second);
            std::cout << "\n";
            return;
        }
        const std::string cells[] = {e.type,
                                     value(e, "time"),
                                     value(e, "pin"),
                                     value(e, "cardno", "linkid"),
                                     value(e, "eventaddr"),
                                     value(e, "event"),
                                     value(e, "inoutstatus"),
                                     value(e, "verifytype", "linkevent"),
                                     state_text};
        for (size_t i = 0; i < std::size(cells); ++i) std::cout << (i ? "," : "") << csv_field(cells[i]);
        std::cout << "\n";
    }

    // Text for people: the usual pairs in words, any others (a text-log
    // panel's) as they came.
    static void print_text(const Entry& e, const std::string& state_text) {
        if (e.type == "rtstate") {
            std::cout << value(e, "time") << "  " << state_text << "\n";
            return;
        }
        static const std::pair<const char*, const char*> kWords[] = {
            {"eventaddr", "door"}, {"event", "event"},   {"cardno", "card"},       {"linkid", "link"},
            {"pin", "pin"},        {"verifytype", "verify"}, {"linkevent", "link event"}, {"inoutstatus", "in/out"}};
        const auto in_words = [&](const std::string& k) {
            return std::any_of(std::begin(kWords), std::end(kWords), [&](const auto& w) { return k == w.first; });
        };
        std::string line = value(e, "time");
        const auto append = [&line](const std::string& item) { line += (line.empty() ? "" : "  ") + item; };
        for (const auto& [key, word] : kWords)
            if (const std::string* v = e.get(key)) append(std::string(word) + " " + *v);
        for (const auto& [k, v] : e.pairs)
            if (k != "time" && !in_words(k)) append(k + "=" + v);
        std::cout << line << "\n";
    }
};

struct Options {
    Source source = Source::Tagged;
    bool follow = false;
    bool raw = false;
    int32_t interval_ms = 1000;
    int32_t buffer = kInitialBuffer;
};

// The SDK's answer to one poll, into a buffer of o.buffer bytes: the
// result, and the text when it is above 0.
int32_t read_poll(const Connection& connection, const WaitLimits& limits, const Options& o, std::string& text) {
    void* handle = connection.handle();
    std::vector<char> buffer(static_cast<size_t>(o.buffer) + 1, 0);
    int32_t result = 0;
    {
        // A poll is one exchange, or a bulk read of many when much is queued.
        const int64_t exchange = longest::exchange(limits.handle_timeout_ms);
        Progress waiting(limits, "polling events", exchange, Amount{Unit::Bytes, std::nullopt, std::nullopt}, false);
        waiting.count_chunks(exchange);
        const ChunkProgress chunks(connection, waiting);
        switch (o.source) {
            case Source::Tagged: result = GetRTLogExt(handle, buffer.data(), o.buffer); break;
            case Source::Plain: result = GetRTLog(handle, buffer.data(), o.buffer); break;
            case Source::Struct: result = GetStructRTLog(handle, buffer.data(), o.buffer); break;
        }
    }
    if (result > 0) text = buffer.data();
    return result;
}

// Entries of lines of comma-separated values under the given names.
std::vector<Entry> rows_of(const std::string& type, const std::vector<std::string>& names,
                           std::span<const std::string> lines) {
    std::vector<Entry> entries;
    for (const auto& line : lines) {
        Entry e{type, {}};
        const auto values = split(line, ',');
        for (size_t k = 0; k < names.size() && k < values.size(); ++k) e.pairs.emplace_back(names[k], values[k]);
        entries.push_back(std::move(e));
    }
    return entries;
}

// The structured log: its first line names the columns of the rows after it
// (printed once as the CSV header).
std::vector<Entry> struct_entries(const std::vector<std::string>& lines, Printer& printer) {
    if (lines.empty()) return {};
    const std::vector<std::string> names = split(lines.front(), ',');
    if (printer.format == Format::Csv && printer.struct_columns.empty()) std::cout << lines.front() << "\n";
    printer.struct_columns = names;
    return rows_of("row", names, std::span(lines).subspan(1));
}

std::vector<Entry> entries_of(const std::string& text, Source source, int log_format, Printer& printer) {
    // A single door-state line of a text-log panel has no line end.
    const std::vector<std::string> lines =
        complete_lines(text, source == Source::Tagged && text.rfind("type=rtstate\t", 0) == 0 &&
                                 text.find("\r\n") == std::string::npos);
    switch (source) {
        case Source::Struct: return struct_entries(lines, printer);
        case Source::Plain: return rows_of("rtlog", plain_columns(log_format), lines);
        case Source::Tagged: break;
    }
    std::vector<Entry> entries;
    for (const auto& line : lines) entries.push_back(tagged_entry(line));
    return entries;
}

// One poll: prints its entries, grows the buffer when the text was cut.
// Returns the poll's result.
int32_t poll_once(const Connection& connection, const WaitLimits& limits, Options& o, Printer& printer,
                  int log_format) {
    std::string text;
    const int32_t result = read_poll(connection, limits, o, text);
    if (result <= 0) return result;
    const std::vector<Entry> entries = entries_of(text, o.source, log_format, printer);
    for (const auto& e : entries) printer.print(e);
    const size_t shown = entries.size();
    if (shown < static_cast<size_t>(result)) {
        const int32_t grown = o.buffer >= kMaxBuffer / 2 ? kMaxBuffer : o.buffer * 2;
        std::cerr << "vantctl: " << result << " entries came, the text of " << (static_cast<size_t>(result) - shown)
                  << " did not fit a buffer of " << o.buffer << " bytes; the buffer grows to " << grown << " bytes\n";
        o.buffer = grown;
    }
    return result;
}

// The options of the command; an exit status when they are refused.
std::optional<int> read_options(const Context& ctx, Options& o) {
    const Command* self = ctx.command;
    o.follow = ctx.flag("--follow");
    o.raw = ctx.flag("--raw");
    if (ctx.flag("--plain") && ctx.flag("--struct"))
        return usage_error("--plain and --struct read different logs: give one of them", self);
    if (ctx.flag("--plain")) o.source = Source::Plain;
    if (ctx.flag("--struct")) o.source = Source::Struct;
    int32_t v = 0;
    if (const auto text = ctx.value("--interval")) {
        if (!parse_int(*text, v)) return usage_error("--interval needs a number", self);
        if (v < 10 || v > 3600000) return usage_error("--interval needs 10-3600000 ms", self);
        o.interval_ms = v;
    }
    if (const auto text = ctx.value("--buffer")) {
        if (!parse_int(*text, v)) return usage_error("--buffer needs a number", self);
        if (v < 16 || v > kMaxBuffer) return usage_error("--buffer needs 16-67108864 bytes", self);
        o.buffer = v;
    }
    return std::nullopt;
}

// The pause between polls, cut short by an interrupt.
void wait_interval(int32_t interval_ms) {
    for (int32_t waited = 0; waited < interval_ms && !interrupted; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, interval_ms - waited)));
}

int cmd_events(Context& ctx) {
    Options o;
    if (const auto refused = read_options(ctx, o)) return *refused;
    int exit_code = kExitOk;
    auto connection = open_connection(ctx, exit_code);
    if (!connection) return exit_code;
    const int log_format = o.source == Source::Plain ? log_format_of(connection->handle()) : 0;
    Printer printer{ctx.out, ctx.out.format(), o.raw, false, {}};
    printer.header(o.source);

    if (o.follow) vant::platform::catch_interrupts(interrupted);
    const WaitLimits limits = wait_limits(ctx.connect);
    int32_t result = 0;
    do {
        result = poll_once(*connection, limits, o, printer, log_format);
        // A poll takes its events off the panel's queue: none is taken for an
        // output that cannot show them.
        std::string error;
        if (!ctx.out.flush(error)) {
            std::cerr << "vantctl: events: cannot write the output (" << error << "); stopped before the next "
                      << "poll (the events of the last poll stay in the panel's log table: table get transaction)\n";
            return kExitSdkError;
        }
        if (result < 0) {
            ctx.out.error(result, "events");
            return kExitSdkError;
        }
        if (!o.follow) break;
        wait_interval(o.interval_ms);
    } while (!interrupted);
    if (!o.follow && result == 0 && ctx.out.format() == Format::Text) std::cout << "no events\n";
    return kExitOk;
}

}  // namespace

void add_events_command(std::vector<Command>& table) {
    table.push_back({"events", "show the panel's events and door states",
                     "vantctl events [--follow [--interval MS]] [--plain | --struct] [--raw] [--buffer BYTES]\n\n"
                     "Polls the panel's real-time log once and prints what it has queued since the last poll.\n"
                     "  --follow        poll until interrupted (Ctrl-C), printing events as they come\n"
                     "  --interval MS   time between polls with --follow (default 1000)\n"
                     "  --plain         plain lines (GetRTLog) instead of tagged ones (GetRTLogExt)\n"
                     "  --struct        the \"transaction\" table's rows (GetStructRTLog)\n"
                     "  --raw           door states as their numbers (sensor, relay, alarm) instead of words\n"
                     "  --buffer BYTES  the poll's buffer (default 65536); it doubles when a text was cut\n"
                     "Door states read as \"door 1 open, relay 2 on\" (docs/events.md). With --format csv a\n"
                     "header line comes first; with --format json one object per line.\n"
                     "Each poll takes its events off the panel's queue. The events of a poll answered after the\n"
                     "time-out are lost to this stream (they stay in the panel's log table, e.g. table get\n"
                     "transaction). The first output that cannot be written ends the command with exit 1\n"
                     "before the next poll.",
                     cmd_events,
                     {{"--follow", CommandOption::Kind::Flag, "poll until interrupted"},
                      {"--interval", CommandOption::Kind::Value, "time between polls with --follow", "MS"},
                      {"--plain", CommandOption::Kind::Flag, "plain lines instead of tagged ones"},
                      {"--struct", CommandOption::Kind::Flag, "the transaction table's rows"},
                      {"--raw", CommandOption::Kind::Flag, "door states as numbers"},
                      {"--buffer", CommandOption::Kind::Value, "the poll's buffer size", "BYTES"}},
                     "  vantctl events --follow --interval 500\n  vantctl -f json events\n"});
}

}  // namespace vantctl
