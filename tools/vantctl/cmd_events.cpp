// vantctl events: polls a panel's real-time log once, or until interrupted
// (--follow), and prints events and door states for people (text), as CSV
// with a header, or as one typed JSON object per line.

#include <atomic>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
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

// "door 1 open, door 2 closed, relay 2 on, door 3 alarm: tamper" (docs/events.md).
std::string describe(const DoorState& s) {
    static const char* const kSensor[] = {nullptr, "closed", "open", "sensor fault"};
    std::vector<std::string> parts;
    for (int d = 1; d <= 4; ++d)
        if (const char* what = kSensor[(s.sensor >> (2 * (d - 1))) & 3u]) parts.push_back("door " + std::to_string(d) + " " + what);
    for (int b = 0; b < 8; ++b)
        if (s.relay & (1u << b))
            parts.push_back(b < 4 ? "relay " + std::to_string(b + 1) + " on" : "aux relay " + std::to_string(b - 3) + " on");
    if ((s.relay & 0x0Fu) == 0) parts.push_back("door relays off");
    for (int d = 1; d <= 4; ++d) {
        const unsigned a = s.alarm[d - 1];
        if (a == 0) continue;
        std::string flags;
        if (a & 1) flags += "forced open";
        if (a & 2) flags += std::string(flags.empty() ? "" : " and ") + "held open";
        if (a & 4) flags += std::string(flags.empty() ? "" : " and ") + "tamper";
        if (a & ~7u) flags += std::string(flags.empty() ? "" : " and ") + "flags " + std::to_string(a & ~7u);
        parts.push_back("door " + std::to_string(d) + " alarm: " + flags);
    }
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

    void print(const Entry& e) {
        const std::optional<DoorState> state = e.type == "rtstate" ? door_state_of(e) : std::nullopt;
        if (format == Format::Json) {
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
            return;
        }
        auto value = [&](const char* a, const char* b = nullptr) {
            const std::string* v = e.get(a);
            if (!v && b) v = e.get(b);
            return v ? *v : std::string();
        };
        std::string state_text;
        if (e.type == "rtstate") {
            state_text = (state && !raw) ? describe(*state)
                                         : "sensor=" + value("sensor") + " relay=" + value("relay") + " alarm=" + value("alarm");
        }
        if (format == Format::Csv) {
            if (e.type == "row") {
                for (size_t i = 0; i < e.pairs.size(); ++i) std::cout << (i ? "," : "") << csv_field(e.pairs[i].second);
                std::cout << "\n";
                return;
            }
            const std::string cells[] = {e.type, value("time"), value("pin"), value("cardno", "linkid"),
                                         value("eventaddr"), value("event"), value("inoutstatus"),
                                         value("verifytype", "linkevent"), state_text};
            for (size_t i = 0; i < std::size(cells); ++i) std::cout << (i ? "," : "") << csv_field(cells[i]);
            std::cout << "\n";
            return;
        }
        // Text for people.
        if (e.type == "rtstate") {
            std::cout << value("time") << "  " << state_text << "\n";
            return;
        }
        // The usual pairs in words, any others (a text-log panel's) as they came.
        static const std::pair<const char*, const char*> kWords[] = {
            {"eventaddr", "door"}, {"event", "event"},   {"cardno", "card"},       {"linkid", "link"},
            {"pin", "pin"},        {"verifytype", "verify"}, {"linkevent", "link event"}, {"inoutstatus", "in/out"}};
        std::string line = value("time");
        for (const auto& [key, word] : kWords)
            if (const std::string* v = e.get(key)) line += std::string(line.empty() ? "" : "  ") + word + " " + *v;
        for (const auto& [k, v] : e.pairs) {
            bool known = k == "time";
            for (const auto& [key, word] : kWords) known = known || k == key;
            if (!known) line += std::string(line.empty() ? "" : "  ") + k + "=" + v;
        }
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

// One poll: prints its entries, grows the buffer when the text was cut.
// Returns the poll's result.
int32_t poll_once(const Connection& connection, const WaitLimits& limits, Options& o, Printer& printer,
                  int log_format) {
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
    if (result <= 0) return result;
    const std::string text(buffer.data());
    // A single door-state line of a text-log panel has no line end.
    std::vector<std::string> lines =
        complete_lines(text, o.source == Source::Tagged && text.rfind("type=rtstate\t", 0) == 0 &&
                                 text.find("\r\n") == std::string::npos);
    std::vector<Entry> entries;
    if (o.source == Source::Struct) {
        if (lines.empty()) return result;
        const std::vector<std::string> names = split(lines.front(), ',');
        if (printer.format == Format::Csv && printer.struct_columns.empty()) std::cout << lines.front() << "\n";
        printer.struct_columns = names;
        for (size_t i = 1; i < lines.size(); ++i) {
            Entry e{"row", {}};
            const auto values = split(lines[i], ',');
            for (size_t k = 0; k < names.size() && k < values.size(); ++k) e.pairs.emplace_back(names[k], values[k]);
            entries.push_back(std::move(e));
        }
    } else {
        const std::vector<std::string> columns = plain_columns(log_format);
        for (const auto& line : lines) {
            if (o.source == Source::Tagged) {
                entries.push_back(tagged_entry(line));
                continue;
            }
            Entry e{"rtlog", {}};
            const auto values = split(line, ',');
            for (size_t k = 0; k < columns.size() && k < values.size(); ++k) e.pairs.emplace_back(columns[k], values[k]);
            entries.push_back(std::move(e));
        }
    }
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

int cmd_events(Context& ctx) {
    const Command* self = ctx.command;
    Options o;
    o.follow = ctx.flag("--follow");
    o.raw = ctx.flag("--raw");
    if (ctx.flag("--plain") && ctx.flag("--struct"))
        return usage_error("--plain and --struct read different logs: give one of them", self);
    if (ctx.flag("--plain")) o.source = Source::Plain;
    if (ctx.flag("--struct")) o.source = Source::Struct;
    for (const char* name : {"--interval", "--buffer"}) {
        const auto text = ctx.value(name);
        if (!text) continue;
        const std::string a = name;
        int32_t v = 0;
        if (!parse_int(*text, v)) return usage_error(a + " needs a number", self);
        if (a == "--interval") {
            if (v < 10 || v > 3600000) return usage_error("--interval needs 10-3600000 ms", self);
            o.interval_ms = v;
        } else {
            if (v < 16 || v > kMaxBuffer) return usage_error("--buffer needs 16-67108864 bytes", self);
            o.buffer = v;
        }
    }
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
        for (int32_t waited = 0; waited < o.interval_ms && !interrupted; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, o.interval_ms - waited)));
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
