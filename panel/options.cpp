/*
 * Turns vantpanel's command line into PanelOptions with CLI11. make_app builds one CLI::App from
 * option groups. Each option's callback checks its text and writes the result into the
 * PanelOptions the app was made with, or throws CLI::ValidationError through refuse. parse_options
 * stores the environment password, parses, then fills defaults and checks options against each
 * other. help_text builds the same app only to print its help.
 */
#include "panel/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstring>
#include <functional>
#include <string_view>

namespace vant::panel {
namespace {

struct AuthName {
    AuthMode mode;
    const char* name;
};
// The one mapping between auth modes and their names, read by both auth_mode_name and
// parse_auth_mode.
constexpr AuthName kAuthNames[] = {
    {AuthMode::open, "open"},       {AuthMode::password, "password"}, {AuthMode::commkey, "commkey"},
    {AuthMode::commkey98, "commkey-98"}, {AuthMode::derived, "derived"},   {AuthMode::derived_area, "derived-area"},
};

// Accepts only decimal digits that fill the whole text, with no sign, space or suffix. It parses
// them as 64 bits, then checks them against max. Example: with max 65535, "70000" fails, as do "",
// "-1" and "12k". On failure *out is left unchanged.
template <typename T>
bool parse_number(std::string_view text, T max, T* out) {
    uint64_t value = 0;
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > static_cast<uint64_t>(max)) return false;
    *out = static_cast<T>(value);
    return true;
}

// Splits at the first '='. drop and delay need a value; stale, crc and offset must have none.
// Example: "drop=3" gives drop with value 3, while "drop=0", "drop", "delay=600001" and "crc=1"
// all fail. kind may already be set when the number then fails; the caller refuses the whole text
// in that case.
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
    // Between 1 and 64 characters: "Door.Delay" passes, while "a b" and "a=b" fail.
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '~' ||
              c == '.' || c == '-'))
            return false;
    return true;
}

}  // namespace

// Returns "?" for a mode not in kAuthNames.
const char* auth_mode_name(AuthMode mode) {
    for (const auto& a : kAuthNames)
        if (a.mode == mode) return a.name;
    return "?";
}

// Exact, case-sensitive match, so "Password" gives nullopt.
std::optional<AuthMode> parse_auth_mode(const std::string& text) {
    for (const auto& a : kAuthNames)
        if (text == a.name) return a.mode;
    return std::nullopt;
}

namespace {

// A value that fails its check: CLI11 reports the message as the parse error.
[[noreturn]] void refuse(const std::string& message) { throw CLI::ValidationError(message); }

// Refuses text that parse_number rejects and values below min. Example: --address, with max 254
// and min 1, refuses "0" and "255" and takes "7".
template <typename T>
T number_or(const std::string& text, T max, const std::string& message, T min = 0) {
    T value{};
    if (!parse_number<T>(text, max, &value) || value < min) refuse(message);
    return value;
}

// Port 0 passes. The optional is set whenever the option is given, which the default-endpoint
// check in parse_options relies on.
std::optional<uint16_t> port_or(const std::string& text, const std::string& flag) {
    return number_or<uint16_t>(text, 65535, flag + " needs a port number 0-65535");
}

// Adds the options of one group of the help; each value goes through a
// function that refuses what it cannot take.
struct OptionGroup {
    CLI::App& app;
    const char* group;

    // One value per use; with take_last, the last of several uses wins. The group and type name
    // shape the --help line.
    CLI::Option* value(const char* name, const char* text, std::function<void(const std::string&)> f, const char* type) {
        return app.add_option_function<std::string>(name, std::move(f), text)->group(group)->type_name(type)->take_last();
    }
    // Each use takes one value. All uses are kept, and f runs on each one in command-line order.
    CLI::Option* repeated(const char* name, const char* text, std::function<void(const std::string&)> f,
                          const char* type) {
        auto* opt = app.add_option_function<std::vector<std::string>>(
            name, [f](const std::vector<std::string>& all) { for (const auto& v : all) f(v); }, text);
        return opt->group(group)->type_name(type)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->expected(1);
    }
    // A flag can only set its bool to true.
    CLI::Option* flag(const char* name, const char* text, bool* out) {
        return app.add_flag_callback(name, [out] { *out = true; }, text)->group(group);
    }
};

void add_endpoint_options(CLI::App& app, PanelOptions& o) {
    OptionGroup g{app, "Endpoints (only those named are opened; with none, TCP and UDP on 4370)"};
    g.value("--tcp", "listen for TCP sessions (0 = any free port); each connection is one session",
            [&](const std::string& t) { o.tcp_port = port_or(t, "--tcp"); }, "PORT");
    g.value("--udp", "serve UDP datagrams; each sender address is one session",
            [&](const std::string& t) { o.udp_port = port_or(t, "--udp"); }, "PORT");
    g.value("--usb", "the USB link: a TCP stream carrying the same frames, USB chunk sizes",
            [&](const std::string& t) { o.usb_port = port_or(t, "--usb"); }, "PORT");
    g.flag("--serial", "open a pseudo-terminal and serve the serial line on it", &o.serial);
    g.value("--address", "the panel's device address on the serial line (1-254, default 1)",
            [&](const std::string& t) { o.device_address = number_or<uint8_t>(t, 254, "--address needs a device address 1-254", 1); },
            "N");
    g.value("--bind", "IPv4 address to listen on (default 127.0.0.1)",
            [&](const std::string& t) {
                // Only emptiness is checked here.
                if (t.empty()) refuse("--bind needs an IPv4 address");
                o.bind_address = t;
            },
            "ADDR");
}

void add_auth_options(CLI::App& app, PanelOptions& o) {
    OptionGroup g{app, "Authentication (session open, command 118)"};
    g.value("--auth",
            "open | password | commkey | commkey-98 | derived | derived-area (default: password when a password is "
            "set, else open)",
            [&](const std::string& t) {
                auto mode = parse_auth_mode(t);
                if (!mode) refuse("unknown --auth mode '" + t + "' (open, password, commkey, commkey-98, derived or derived-area)");
                o.auth = *mode;
                o.auth_given = true;
            },
            "MODE");
    g.value("--password", "communication password (better: the environment variable VANTPANEL_PASSWORD)",
            [&](const std::string& t) {
                // Replaces a password taken from VANTPANEL_PASSWORD, since parse_options stores
                // that one before parsing.
                o.password = t;
                o.password_given = true;
            },
            "TEXT");
    g.value("--area", "area text announced in derived-area mode (default north-1)",
            [&](const std::string& t) { o.area = t; }, "TEXT");
}

void add_data_options(CLI::App& app, PanelOptions& o) {
    OptionGroup g{app, "Data"};
    g.value("--files", "folder of the panel's files (commands 22/23); default a private temporary folder",
            [&](const std::string& t) {
                if (t.empty()) refuse("--files needs a folder");
                o.files_dir = t;
            },
            "DIR");
    g.value("--max-file", "refuse file writes larger than this (default and most 33554432)",
            [&](const std::string& t) { o.max_file = number_or<uint32_t>(t, 33554432, "--max-file needs a size 0-33554432"); },
            "BYTES");
    g.value("--schema", "schema text (command 6) from FILE instead of the built-in one (docs/panel.md)",
            [&](const std::string& t) {
                if (t.empty()) refuse("--schema needs a file");
                o.schema_file = t;
            },
            "FILE");
    g.value("--rtlog",
            "log-format line of the built-in schema: realtimelog | accessrtlog (default) | accessrtlog2 | "
            "transaction8Bcard | none",
            [&](const std::string& t) {
                static const char* const kNames[] = {"none", "realtimelog", "accessrtlog", "accessrtlog2",
                                                     "transaction8Bcard"};
                // Any text other than these five names is refused; a known name is stored as
                // given.
                bool known = false;
                for (const char* n : kNames) known = known || t == n;
                if (!known) refuse("unknown --rtlog name '" + t + "'");
                o.rtlog = t;
            },
            "NAME");
    g.flag("--logfmt", "add a \"logfmt\" line to the built-in schema", &o.logfmt_table);
    g.value("--db", "keep tables and parameters in this SQLite file (default: in memory)",
            [&](const std::string& t) {
                if (t.empty()) refuse("--db needs a file");
                o.db_file = t;
            },
            "FILE");
    g.flag("--wifi", "report a Wi-Fi link in CMPT", &o.wifi);
    g.repeated("--param", "set a parameter at start-up (an empty VALUE removes it); repeatable",
               [&](const std::string& t) {
                   // Splits at the first '='. The name before it must pass valid_param_name, and a
                   // ',' anywhere is refused. Example: "Door.Delay=5" adds ("Door.Delay", "5") and
                   // "X=" adds an empty value, while "X=1,2" and "=1" are refused. Entries keep
                   // command-line order, and a name given twice is kept twice.
                   const auto eq = t.find('=');
                   if (eq == std::string::npos || !valid_param_name(t.substr(0, eq)) || t.find(',') != std::string::npos)
                       refuse("--param needs NAME=VALUE (no ',' in the value)");
                   o.params.emplace_back(t.substr(0, eq), t.substr(eq + 1));
               },
               "NAME=VALUE");
    g.value("--users",
            "write N example users (Pin 1 to N, CardNo, Name) to the user table at start-up (0-100000, default 0)",
            [&](const std::string& t) { o.sample_users = number_or<uint32_t>(t, 100000, "--users needs a count 0-100000"); },
            "N");
    g.value("--compress", "auto (LZO1X when it makes a reply smaller, default) | off",
            [&](const std::string& t) {
                if (t == "auto") o.compress = CompressMode::automatic;
                else if (t == "off") o.compress = CompressMode::off;
                else refuse("--compress needs auto or off");
            },
            "MODE");
    g.value("--chunk", "chunk size announced for large replies (64-65532, default by medium)",
            [&](const std::string& t) { o.chunk_size = number_or<uint32_t>(t, 65532, "--chunk needs a size 64-65532", 64); },
            "N");
}

void add_discovery_options(CLI::App& app, PanelOptions& o) {
    OptionGroup g{app, "Discovery (searches 20 and 124, network changes 21; without a session)"};
    g.value("--discovery", "answer discovery datagrams on this UDP port (0 = any), on every local address",
            [&](const std::string& t) { o.discovery_port = port_or(t, "--discovery"); }, "PORT");
    g.value("--panels", "N panels answer (1-4096, default 1), each with its own MAC and address",
            [&](const std::string& t) { o.panels = number_or<uint32_t>(t, 4096, "--panels needs a count 1-4096", 1); },
            "N");
    g.value("--panel-ip", "the panels' addresses (default 127.0.0.2 onwards; each must be local)",
            [&](const std::string& t) {
                if (t.empty()) refuse("--panel-ip needs IPv4 addresses separated by ','");
                o.panel_addresses.clear();
                for (std::size_t start = 0; start <= t.size();) {
                    std::size_t end = t.find(',', start);
                    if (end == std::string::npos) end = t.size();
                    o.panel_addresses.push_back(t.substr(start, end - start));
                    start = end + 1;
                }
            },
            "A,B,..");
    g.value("--answer-jitter", "each answer waits a random time up to MS milliseconds (0-60000, default 0)",
            [&](const std::string& t) {
                o.answer_jitter_ms = number_or<uint32_t>(t, 60000, "--answer-jitter needs milliseconds 0-60000");
            },
            "MS");
    g.flag("--secured", "answers are sealed with the security helper (needs VANTSDK_SITE_KEY)", &o.secured);
    g.flag("--pwchange", "secured panels take a new password by broadcast", &o.password_change);
}

void add_fault_options(CLI::App& app, PanelOptions& o) {
    OptionGroup g{app, "Faults (repeatable)"};
    g.repeated("--fault",
               "drop=N: drop the Nth reply (counted over the whole panel, from 1); delay=MS: delay every reply by MS "
               "milliseconds; stale: send an old reply (lower ReplayID) before every reply; crc: corrupt the first "
               "CRC-32 the panel reports (announcement or upload bind); offset: answer the first chunk request with "
               "the wrong offset",
               [&](const std::string& t) {
                   // Zero-initialised, so value stays 0 for stale, crc and offset.
                   FaultSpec f{};
                   if (!parse_fault(t, &f)) refuse("--fault needs drop=N, delay=MS, stale, crc or offset");
                   o.faults.push_back(f);
               },
               "drop=N|delay=MS|stale|crc|offset");
}

void add_connection_options(CLI::App& app, PanelOptions& o) {
    OptionGroup g{app, "Connections (TCP and USB; at most 64 at once)"};
    g.value("--open-limit",
            "close a connection that has not opened a session within S seconds (default 5; 0 = never)",
            [&](const std::string& t) {
                o.open_limit_s = number_or<uint32_t>(t, 86400, "--open-limit needs a number of seconds 0-86400");
            },
            "S");
    g.value("--idle-limit", "close a connection that has sent nothing for S seconds (default 300; 0 = never)",
            [&](const std::string& t) {
                o.idle_limit_s = number_or<uint32_t>(t, 86400, "--idle-limit needs a number of seconds 0-86400");
            },
            "S");
    g.value("--per-source",
            "serve at most N connections at once from one source address (1-64, default 16; 64: no limit of its own)",
            [&](const std::string& t) {
                o.per_source = number_or<uint32_t>(t, 64, "--per-source needs a count 1-64", 1);
            },
            "N");
}

void add_event_options(CLI::App& app, PanelOptions& o) {
    OptionGroup g{app, "Real-time events (commands 11 and 121, see docs/events.md)"};
    g.value("--events", "card swipes, door openings and door-state changes of its own, RATE a second (0-1000, default 0)",
            [&](const std::string& t) { o.events_rate = number_or<uint32_t>(t, 1000, "--events needs a rate 0-1000"); },
            "RATE");
    g.value("--seed", "seed of those events, for repeatable runs",
            [&](const std::string& t) { o.seed = number_or<uint64_t>(t, UINT64_MAX, "--seed needs a number"); }, "N");
    g.value("--rt-batch", "most events one poll answer takes (1-65535, default 64)",
            [&](const std::string& t) { o.rt_batch = number_or<uint32_t>(t, 65535, "--rt-batch needs a count 1-65535", 1); },
            "N");
    g.value("--rt-queue", "events kept for polls (1-1000000, default 4096); a full queue drops the oldest",
            [&](const std::string& t) {
                o.rt_queue = number_or<uint32_t>(t, 1000000, "--rt-queue needs a count 1-1000000", 1);
            },
            "N");
    g.value("--control",
            "stdin: read lines from standard input: \"event door=1 event=6 card=1234 verify=9\", \"doorstate sensor=E7 "
            "relay=11 alarm=01020304\", \"raw HEX\" (the next poll answer), \"delay MS\" (the next poll answer that late)",
            [&](const std::string& t) {
                // Only the literal "stdin" is accepted, and it just sets control_stdin.
                if (t != "stdin") refuse("--control needs stdin");
                o.control_stdin = true;
            },
            "stdin");
}

// The one table of vantpanel's options: the parser and --help both come from it.
std::unique_ptr<CLI::App> make_app(PanelOptions& o) {
    // Each call builds a new app bound to o, and the callbacks write into o only while that app
    // parses.
    auto app = std::make_unique<CLI::App>("A virtual access-control panel speaking the SDK's wire format.", "vantpanel");
    app->get_formatter()->column_width(24);
    // No flag can be given a value, such as --serial=false.
    app->option_defaults()->disable_flag_override();
    app->footer(R"(Start-up: prints one line per endpoint ("tcp 127.0.0.1:40123", "udp ...", "usb ...",
"serial /dev/pts/N"), then "ready", and serves until SIGTERM or SIGINT (exit 0).
Logs go to standard error; passwords and keys never appear in them.

Examples:
  vantpanel --tcp 0
  VANTPANEL_PASSWORD=secret vantpanel --tcp 4370 --auth password --db panel.db
  vantpanel --discovery 0 --panels 8 --answer-jitter 50)");

    add_endpoint_options(*app, o);
    add_auth_options(*app, o);
    add_data_options(*app, o);
    add_discovery_options(*app, o);
    add_fault_options(*app, o);
    add_connection_options(*app, o);
    add_event_options(*app, o);
    return app;
}

}  // namespace

std::string help_text() {
    // The options are thrown away: help only reads the app's option table, and no callback runs
    // without a parse.
    PanelOptions unused;
    return make_app(unused)->help();
}

// The order of steps matters. The environment password is stored before parsing, so a --password
// on the command line replaces it. The defaults and the cross-checks run only after every callback
// has written its value. On failure, r.status is error and r.message holds the reason, and the
// options may be only partly filled.
ParseResult parse_options(int argc, const char* const* argv, const char* env_password) {
    ParseResult r;
    PanelOptions& o = r.options;
    // Returns a copy of r with the error set, so each check can end with return fail(...).
    auto fail = [&](std::string message) {
        r.status = ParseResult::Status::error;
        r.message = std::move(message);
        return r;
    };
    if (env_password) {
        o.password = env_password;
        o.password_given = true;
    }
    auto app = make_app(o);
    try {
        app->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        r.status = ParseResult::Status::help;
        return r;
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        return fail(message + " (see --help)");
    }
    // Without --auth, the mode is password when a password came from --password or the
    // environment, and open otherwise. An empty VANTPANEL_PASSWORD still counts as given.
    if (!o.auth_given) o.auth = o.password_given ? AuthMode::password : AuthMode::open;
    // A password mode with no password at all would take any session: refuse
    // to start rather than guess. An explicitly empty password stays allowed.
    if (o.auth != AuthMode::open && !o.password_given)
        return fail(std::string("--auth ") + auth_mode_name(o.auth) +
                    " needs a password: set VANTPANEL_PASSWORD (or give --password)");
    // Checked only when --panel-ip was given. Example: --panels 2 with one address fails.
    if (!o.panel_addresses.empty() && o.panel_addresses.size() != o.panels)
        return fail("--panel-ip must name one address per panel (--panels)");
    // With no endpoint option, TCP and UDP open on 4370. A --discovery port counts as an endpoint,
    // so on its own it opens neither.
    if (!o.tcp_port && !o.udp_port && !o.usb_port && !o.serial && !o.discovery_port) {
        o.tcp_port = 4370;
        o.udp_port = 4370;
    }
    return r;
}

}  // namespace vant::panel
