// The start-up contract of vantpanel: which endpoints to open, how sessions
// authenticate, where files and tables live, which faults to inject. Parsed
// from the command line (and VANTPANEL_PASSWORD) before anything is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vant::panel {

enum class AuthMode { open, password, commkey, commkey98, derived, derived_area };

// Name on the command line ("commkey-98"), and back.
const char* auth_mode_name(AuthMode mode);
std::optional<AuthMode> parse_auth_mode(const std::string& text);

enum class CompressMode { automatic, off };

// One fault switch. Each is described in docs/panel.md and in --help.
struct FaultSpec {
    enum class Kind { drop, delay, stale, crc, offset };
    Kind kind;
    uint32_t value = 0;  // drop: which reply (from 1); delay: milliseconds
};

struct PanelOptions {
    // Endpoints: a port of 0 means any free port; nullopt means "not opened".
    std::optional<uint16_t> tcp_port;
    std::optional<uint16_t> udp_port;
    std::optional<uint16_t> usb_port;
    bool serial = false;
    uint8_t device_address = 1;  // the panel's own address on a serial line
    std::string bind_address = "127.0.0.1";

    AuthMode auth = AuthMode::open;
    bool auth_given = false;
    std::string password;  // never logged
    bool password_given = false;
    std::string area = "north-1";  // area text announced in derived-area mode

    std::string files_dir;    // empty: a private temporary folder
    uint32_t max_file = 33554432;  // largest file a write may store
    std::string schema_file;  // empty: the built-in schema
    std::string db_file;      // empty: an in-memory database
    std::string rtlog = "accessrtlog";  // log-format line of the built-in schema ("none" for no line)
    bool logfmt_table = false;          // add a "logfmt" line to the built-in schema
    bool wifi = false;                  // CMPT reports a Wi-Fi link
    std::vector<std::pair<std::string, std::string>> params;  // --param NAME=VALUE overrides
    uint32_t sample_users = 0;  // example rows written to the user table at start-up
    CompressMode compress = CompressMode::automatic;
    uint32_t chunk_size = 0;  // 0: by medium
    std::vector<FaultSpec> faults;
    // TCP and USB connections: closed when no session is open this long after
    // the connection (so silent connections cannot hold every slot), and when
    // nothing arrives for the idle limit. 0 turns a limit off.
    uint32_t open_limit_s = 5;
    uint32_t idle_limit_s = 300;
    // TCP and USB connections served at once from one source address, so
    // that one host reconnecting in a loop cannot take every slot.
    uint32_t per_source = 16;

    // Real-time events (docs/events.md).
    uint32_t events_rate = 0;        // events of its own per second; 0: none
    std::optional<uint64_t> seed;    // for repeatable events; else a random seed
    uint32_t rt_batch = 64;          // most events one poll answer takes
    uint32_t rt_queue = 4096;        // queued events kept; a full queue drops the oldest
    bool control_stdin = false;      // read event, doorstate and raw lines from standard input

    // Discovery (commands 20, 124 and 21 on the discovery port).
    std::optional<uint16_t> discovery_port;
    uint32_t panels = 1;                    // panels answering, each its own MAC and address
    std::vector<std::string> panel_addresses;  // their addresses; empty: 127.0.0.2 onwards
    uint32_t answer_jitter_ms = 0;          // each answer waits a random time up to this
    bool secured = false;                   // answers sealed with the security helper
    bool password_change = false;           // secured panels announce that they take a new password
};

struct ParseResult {
    enum class Status { run, help, error };
    Status status = Status::run;
    std::string message;  // the error, for Status::error
    PanelOptions options;
};

// Parses argv (argv[0] is skipped). `env_password` is VANTPANEL_PASSWORD when
// set; --password wins over it.
ParseResult parse_options(int argc, const char* const* argv, const char* env_password);

// The text --help prints.
std::string help_text();

}  // namespace vant::panel
