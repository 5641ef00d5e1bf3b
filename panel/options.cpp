#include "panel/options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace vant::panel {
namespace {

struct AuthName {
    AuthMode mode;
    const char* name;
};
constexpr AuthName kAuthNames[] = {
    {AuthMode::open, "open"},       {AuthMode::password, "password"}, {AuthMode::commkey, "commkey"},
    {AuthMode::commkey98, "commkey-98"}, {AuthMode::derived, "derived"},   {AuthMode::derived_area, "derived-area"},
};

template <typename T>
bool parse_number(std::string_view text, T max, T* out) {
    uint64_t value = 0;
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > static_cast<uint64_t>(max)) return false;
    *out = static_cast<T>(value);
    return true;
}

bool parse_fault(std::string_view text, FaultSpec* out) {
    const auto eq = text.find('=');
    const std::string_view name = text.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : text.substr(eq + 1);
    const bool has_value = eq != std::string_view::npos;
    if (name == "drop" && has_value) {
        out->kind = FaultSpec::Kind::drop;
        return parse_number<uint32_t>(value, UINT32_MAX, &out->value) && out->value > 0;
    }
    if (name == "delay" && has_value) {
        out->kind = FaultSpec::Kind::delay;
        return parse_number<uint32_t>(value, 600000, &out->value);
    }
    if (has_value) return false;
    if (name == "stale") out->kind = FaultSpec::Kind::stale;
    else if (name == "crc") out->kind = FaultSpec::Kind::crc;
    else if (name == "offset") out->kind = FaultSpec::Kind::offset;
    else return false;
    return true;
}

// Parameter names: letters, digits and a few marks; never ',' or '='.
bool valid_param_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '~' ||
              c == '.' || c == '-'))
            return false;
    return true;
}

}  // namespace

const char* auth_mode_name(AuthMode mode) {
    for (const auto& a : kAuthNames)
        if (a.mode == mode) return a.name;
    return "?";
}

std::optional<AuthMode> parse_auth_mode(const std::string& text) {
    for (const auto& a : kAuthNames)
        if (text == a.name) return a.mode;
    return std::nullopt;
}

std::string help_text() {
    return R"(usage: vantpanel [options]

A virtual access-control panel speaking the SDK's wire format.

Endpoints (only those named are opened; with none, TCP and UDP on 4370):
  --tcp PORT         listen for TCP sessions (0 = any free port); each connection is one session
  --udp PORT         serve UDP datagrams; each sender address is one session
  --usb PORT         the USB link: a TCP stream carrying the same frames, USB chunk sizes
  --serial           open a pseudo-terminal and serve the serial line on it
  --address N        the panel's device address on the serial line (1-254, default 1)
  --bind ADDR        IPv4 address to listen on (default 127.0.0.1)

Authentication (session open, command 118):
  --auth MODE        open | password | commkey | commkey-98 | derived | derived-area
                     (default: password when a password is set, else open)
  --password TEXT    communication password (or the environment variable VANTPANEL_PASSWORD)
  --area TEXT        area text announced in derived-area mode (default north-1)

Data:
  --files DIR        folder of the panel's files (commands 22/23); default a private temporary folder
  --max-file BYTES   refuse file writes larger than this (default and most 33554432)
  --schema FILE      schema text (command 6) from FILE instead of the built-in one
  --rtlog NAME       log-format line of the built-in schema: realtimelog | accessrtlog (default) |
                     accessrtlog2 | transaction8Bcard | none
  --logfmt           add a "logfmt" line to the built-in schema
  --db FILE          keep tables and parameters in this SQLite file (default: in memory)
  --wifi             report a Wi-Fi link in CMPT
  --param NAME=VALUE set a parameter at start-up (an empty VALUE removes it); repeatable
  --compress MODE    auto (LZO1X when it makes a reply smaller, default) | off
  --chunk N          chunk size announced for large replies (default by medium)

Discovery (searches 20 and 124, network changes 21; without a session):
  --discovery PORT   answer discovery datagrams on this UDP port (0 = any), on every local address
  --panels N         N panels answer (1-4096, default 1), each with its own MAC and address
  --panel-ip A,B,..  the panels' addresses (default 127.0.0.2 onwards; each must be local)
  --answer-jitter MS each answer waits a random time up to MS milliseconds (default 0)
  --secured          answers are sealed with the security helper (needs VANTSDK_SITE_KEY)
  --pwchange         secured panels take a new password by broadcast

Faults (repeatable):
  --fault drop=N     drop the Nth reply (counted over the whole panel, from 1)
  --fault delay=MS   delay every reply by MS milliseconds
  --fault stale      send an old reply (lower ReplayID) before every reply
  --fault crc        corrupt the first CRC-32 the panel reports (announcement or upload bind)
  --fault offset     answer the first chunk request with the wrong offset

Connections (TCP and USB; at most 64 at once):
  --open-limit S     close a connection that has not opened a session within S seconds (default 5;
                     0 = never)
  --idle-limit S     close a connection that has sent nothing for S seconds (default 300; 0 = never)
Real-time events (commands 11 and 121, see docs/events.md):
  --events RATE      card swipes, door openings and door-state changes of its own, RATE a second
                     (0-1000, default 0)
  --seed N           seed of those events, for repeatable runs
  --rt-batch N       most events one poll answer takes (1-65535, default 64)
  --rt-queue N       events kept for polls (1-1000000, default 4096); a full queue drops the oldest
  --control stdin    read lines from standard input: "event door=1 event=6 card=1234 verify=9",
                     "doorstate sensor=E7 relay=11 alarm=01020304", "raw HEX" (the next poll answer), "delay MS" (the next poll answer that late)

  --help             this text

Start-up: prints one line per endpoint ("tcp 127.0.0.1:40123", "udp ...", "usb ...",
"serial /dev/pts/N"), then "ready", and serves until SIGTERM or SIGINT (exit 0).
Logs go to standard error; passwords and keys never appear in them.
)";
}

ParseResult parse_options(int argc, const char* const* argv, const char* env_password) {
    ParseResult r;
    PanelOptions& o = r.options;
    auto fail = [&](std::string message) {
        r.status = ParseResult::Status::error;
        r.message = std::move(message);
        return r;
    };
    if (env_password) {
        o.password = env_password;
        o.password_given = true;
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inline_value = false;
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inline_value = true;
            }
        }
        auto take = [&](std::string* out) {
            if (inline_value) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        auto port = [&](std::optional<uint16_t>* out) {
            std::string text;
            uint16_t p = 0;
            if (!take(&text) || !parse_number<uint16_t>(text, 65535, &p)) return false;
            *out = p;
            return true;
        };
        auto flag_only = [&]() { return !inline_value; };

        if (arg == "--help" || arg == "-h") {
            r.status = ParseResult::Status::help;
            return r;
        } else if (arg == "--tcp") {
            if (!port(&o.tcp_port)) return fail("--tcp needs a port number 0-65535");
        } else if (arg == "--udp") {
            if (!port(&o.udp_port)) return fail("--udp needs a port number 0-65535");
        } else if (arg == "--usb") {
            if (!port(&o.usb_port)) return fail("--usb needs a port number 0-65535");
        } else if (arg == "--serial") {
            if (!flag_only()) return fail("--serial takes no value");
            o.serial = true;
        } else if (arg == "--address") {
            std::string text;
            uint8_t a = 0;
            if (!take(&text) || !parse_number<uint8_t>(text, 254, &a) || a == 0)
                return fail("--address needs a device address 1-254");
            o.device_address = a;
        } else if (arg == "--bind") {
            if (!take(&o.bind_address) || o.bind_address.empty()) return fail("--bind needs an IPv4 address");
        } else if (arg == "--auth") {
            std::string text;
            if (!take(&text)) return fail("--auth needs a mode");
            auto mode = parse_auth_mode(text);
            if (!mode) return fail("unknown --auth mode '" + text + "'");
            o.auth = *mode;
            o.auth_given = true;
        } else if (arg == "--password") {
            if (!take(&o.password)) return fail("--password needs a text");
            o.password_given = true;
        } else if (arg == "--area") {
            if (!take(&o.area)) return fail("--area needs a text");
        } else if (arg == "--files") {
            if (!take(&o.files_dir) || o.files_dir.empty()) return fail("--files needs a folder");
        } else if (arg == "--max-file") {
            std::string text;
            if (!take(&text) || !parse_number<uint32_t>(text, 33554432, &o.max_file))
                return fail("--max-file needs a size 0-33554432");
        } else if (arg == "--schema") {
            if (!take(&o.schema_file) || o.schema_file.empty()) return fail("--schema needs a file");
        } else if (arg == "--db") {
            if (!take(&o.db_file) || o.db_file.empty()) return fail("--db needs a file");
        } else if (arg == "--rtlog") {
            if (!take(&o.rtlog)) return fail("--rtlog needs a name");
            static const char* const kNames[] = {"none", "realtimelog", "accessrtlog", "accessrtlog2",
                                                 "transaction8Bcard"};
            bool known = false;
            for (const char* n : kNames) known = known || o.rtlog == n;
            if (!known) return fail("unknown --rtlog name '" + o.rtlog + "'");
        } else if (arg == "--logfmt") {
            if (!flag_only()) return fail("--logfmt takes no value");
            o.logfmt_table = true;
        } else if (arg == "--wifi") {
            if (!flag_only()) return fail("--wifi takes no value");
            o.wifi = true;
        } else if (arg == "--param") {
            std::string text;
            if (!take(&text)) return fail("--param needs NAME=VALUE");
            const auto eq = text.find('=');
            if (eq == std::string::npos || !valid_param_name(text.substr(0, eq)) ||
                text.find(',') != std::string::npos)
                return fail("--param needs NAME=VALUE (no ',' in the value)");
            o.params.emplace_back(text.substr(0, eq), text.substr(eq + 1));
        } else if (arg == "--compress") {
            std::string text;
            if (!take(&text)) return fail("--compress needs auto or off");
            if (text == "auto") o.compress = CompressMode::automatic;
            else if (text == "off") o.compress = CompressMode::off;
            else return fail("--compress needs auto or off");
        } else if (arg == "--chunk") {
            std::string text;
            if (!take(&text) || !parse_number<uint32_t>(text, 65532, &o.chunk_size) || o.chunk_size < 64)
                return fail("--chunk needs a size 64-65532");
        } else if (arg == "--open-limit" || arg == "--idle-limit") {
            std::string text;
            uint32_t* limit = arg == "--open-limit" ? &o.open_limit_s : &o.idle_limit_s;
            if (!take(&text) || !parse_number<uint32_t>(text, 86400, limit))
                return fail(arg + " needs a number of seconds 0-86400");
        } else if (arg == "--fault") {
            std::string text;
            FaultSpec f{};
            if (!take(&text) || !parse_fault(text, &f))
                return fail("--fault needs drop=N, delay=MS, stale, crc or offset");
            o.faults.push_back(f);
        } else if (arg == "--events") {
            std::string text;
            if (!take(&text) || !parse_number<uint32_t>(text, 1000, &o.events_rate))
                return fail("--events needs a rate 0-1000");
        } else if (arg == "--seed") {
            std::string text;
            uint64_t seed = 0;
            if (!take(&text) || !parse_number<uint64_t>(text, UINT64_MAX, &seed)) return fail("--seed needs a number");
            o.seed = seed;
        } else if (arg == "--rt-batch") {
            std::string text;
            if (!take(&text) || !parse_number<uint32_t>(text, 65535, &o.rt_batch) || o.rt_batch == 0)
                return fail("--rt-batch needs a count 1-65535");
        } else if (arg == "--rt-queue") {
            std::string text;
            if (!take(&text) || !parse_number<uint32_t>(text, 1000000, &o.rt_queue) || o.rt_queue == 0)
                return fail("--rt-queue needs a count 1-1000000");
        } else if (arg == "--control") {
            std::string text;
            if (!take(&text) || text != "stdin") return fail("--control needs stdin");
            o.control_stdin = true;
        } else if (arg == "--discovery") {
            if (!port(&o.discovery_port)) return fail("--discovery needs a port number 0-65535");
        } else if (arg == "--panels") {
            std::string text;
            if (!take(&text) || !parse_number<uint32_t>(text, 4096, &o.panels) || o.panels == 0)
                return fail("--panels needs a count 1-4096");
        } else if (arg == "--panel-ip") {
            std::string text;
            if (!take(&text) || text.empty()) return fail("--panel-ip needs IPv4 addresses separated by ','");
            o.panel_addresses.clear();
            for (std::size_t start = 0; start <= text.size();) {
                std::size_t end = text.find(',', start);
                if (end == std::string::npos) end = text.size();
                o.panel_addresses.push_back(text.substr(start, end - start));
                start = end + 1;
            }
        } else if (arg == "--answer-jitter") {
            std::string text;
            if (!take(&text) || !parse_number<uint32_t>(text, 60000, &o.answer_jitter_ms))
                return fail("--answer-jitter needs milliseconds 0-60000");
        } else if (arg == "--secured") {
            if (!flag_only()) return fail("--secured takes no value");
            o.secured = true;
        } else if (arg == "--pwchange") {
            if (!flag_only()) return fail("--pwchange takes no value");
            o.password_change = true;
        } else {
            return fail("unknown argument '" + arg + "' (see --help)");
        }
    }
    if (!o.auth_given) o.auth = o.password_given ? AuthMode::password : AuthMode::open;
    if (!o.panel_addresses.empty() && o.panel_addresses.size() != o.panels)
        return fail("--panel-ip must name one address per panel (--panels)");
    if (!o.tcp_port && !o.udp_port && !o.usb_port && !o.serial && !o.discovery_port) {
        o.tcp_port = 4370;
        o.udp_port = 4370;
    }
    return r;
}

}  // namespace vant::panel
