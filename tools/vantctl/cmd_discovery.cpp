// Commands without a connection: search (lists the panels a broadcast
// reaches), setip and setpass (change a panel found by a search first, in the
// same process, so that the SDK knows which panels are secured).
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "platform/console.h"
#include "progress.h"
#include "vantsdk/vantsdk.h"

namespace vantctl {
namespace {

// 8 << 20 bytes (8 MiB) are set aside as the buffer the SDK writes a search's answer text into.
constexpr std::size_t kSearchBufferSize = 8 << 20;  // the merged text of a search is at most 5 MiB

// One panel line of a search: its items in order.
using Items = std::vector<std::pair<std::string, std::string>>;

Items items_of(const std::string& line) {
    Items out;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(',', start);
        if (end == std::string::npos) end = line.size();
        const std::string item = line.substr(start, end - start);
        if (!item.empty()) {
            const auto eq = item.find('=');
            out.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        }
        start = end + 1;
    }
    return out;
}

// The first item with the key wins; an absent key and an empty value both give "".
std::string value_of(const Items& items, const std::string& key) {
    for (const auto& [k, v] : items)
        if (k == key) return v;
    return {};
}

// Compares byte by byte after toupper, so MACs that differ only in letter case count as the same.
bool same_text_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct SearchResult {
    int32_t code = 0;  // the SDK's result
    // The panel lines of the answer, without their CRLF ends; filled only when the code is
    // positive.
    std::vector<std::string> lines;
};

SearchResult run_search(const std::string& type, const std::string& address, const std::optional<std::string>& ex) {
    // A search ends only some seconds after the last answer: say so to a person waiting.
    if (vant::platform::is_terminal(vant::platform::StdStream::error) && !progress_quiet()) std::cerr << "searching " << address << " ..." << std::endl;
    // The buffer starts all zeros, so the text read back ends at the first NUL the SDK leaves.
    std::string buffer(kSearchBufferSize, '\0');
    SearchResult r;
    // Giving --ex switches to the extended search, whose request text is passed along unchanged.
    r.code = ex ? SearchDeviceEx(type.c_str(), address.c_str(), ex->c_str(), buffer.data())
                : SearchDevice(type.c_str(), address.c_str(), buffer.data());
    // A result of zero or below returns no lines, and the caller decides whether the code is an
    // error.
    if (r.code <= 0) return r;
    const std::string text(buffer.c_str());
    std::size_t start = 0;
    while (start < text.size()) {
        // Lines are split on CRLF and empty ones skipped; a lone LF stays inside its line.
        auto end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) r.lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return r;
}

// Reads one secret: from the environment variable, else a line of standard
// input (prompted on a terminal). Never from the command line.
std::optional<std::string> read_secret(const char* variable, const char* prompt) {
    // A set variable is used even when empty; for setip an empty value means no password.
    if (const char* env = std::getenv(variable)) return std::string(env);
    if (vant::platform::is_terminal(vant::platform::StdStream::input)) std::cerr << prompt << std::flush;
    std::string line;
    // End of input gives nullopt, which callers turn into a usage error.
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

int cmd_search(Context& ctx) {
    const Command* self = ctx.command;
    const auto address = ctx.value("--address");
    // A missing or empty --address is refused, so nothing is broadcast without a destination.
    if (!address || address->empty())
        return usage_error("search needs --address (a subnet's broadcast address or a serial device)", self);
    const std::string type = ctx.value("--type").value_or("UDP");
    if (std::string why = broadcast_problem(type, *address, std::nullopt); !why.empty())
        return usage_error(why + " (nothing sent)", self);
    const SearchResult r = run_search(type, *address, ctx.value("--ex"));
    // No answer is not an error: the search then prints an empty list and exits with kExitOk.
    if (r.code < 0 && r.code != VANT_E_NO_ANSWER) {
        ctx.out.error(r.code, "search", Doing::Broadcast);
        return kExitSdkError;
    }
    if (ctx.out.format() == Format::Json) {
        // One object per panel, through the one row writer: the usual
        // fields typed, and every item the panel sent under "fields".
        for (const auto& line : r.lines) {
            const Items items = items_of(line);
            nlohmann::ordered_json fields = nlohmann::ordered_json::object();
            // The ordered object keeps the panel's item order; a key that appears twice keeps its
            // last value.
            for (const auto& [k, v] : items) fields[k] = v;
            ctx.out.object({{"ip", value_of(items, "IP")},
                            {"mac", value_of(items, "MAC")},
                            {"netmask", value_of(items, "NetMask")},
                            {"gateway", value_of(items, "GATEIPAddress")},
                            {"secured", value_of(items, "Secured") == "1"},
                            {"fields", fields}});
        }
        return kExitOk;
    }
    Table t;
    t.columns = {"ip", "mac", "netmask", "gateway", "secured"};
    t.kinds = {Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Boolean};
    // Text and CSV get one row per panel line with the same five values, secured shown as yes or
    // no.
    for (const auto& line : r.lines) {
        const Items items = items_of(line);
        t.rows.push_back({value_of(items, "IP"), value_of(items, "MAC"), value_of(items, "NetMask"),
                          value_of(items, "GATEIPAddress"), value_of(items, "Secured") == "1" ? "yes" : "no"});
    }
    ctx.out.table(t);
    return kExitOk;
}

// The search line of the panel with this MAC (letter case aside).
std::optional<Items> find_panel(const SearchResult& r, const std::string& mac) {
    for (const auto& line : r.lines) {
        Items items = items_of(line);
        if (same_text_ignoring_case(value_of(items, "MAC"), mac)) return items;
    }
    return std::nullopt;
}

// The panel to change was not among the search's answers: say which MAC was
// looked for, where, and what answered instead.
int not_found(Context& ctx, const SearchResult& r, const std::string& what, const std::string& mac,
              const std::string& address) {
    // An SDK failure other than no answer is reported as that error rather than as a panel that
    // was not found.
    if (r.code < 0 && r.code != VANT_E_NO_ANSWER) {
        ctx.out.error(r.code, what + ": searching " + address, Doing::Broadcast);
        return kExitSdkError;
    }
    std::string listed;
    for (const auto& line : r.lines) {
        const std::string other = value_of(items_of(line), "MAC");
        // Lines without a MAC are left out of the list of what answered.
        if (!other.empty()) listed += (listed.empty() ? "" : ", ") + other;
    }
    ctx.out.problem(what + ": the search of " + address + " did not list a panel with MAC " + mac +
                        (listed.empty() ? " (no panel answered)" : " (it listed " + listed + ")") +
                        "; check --mac, and that --address is the broadcast address of the panel's network",
                    -2);
    return kExitSdkError;
}

int cmd_setip(Context& ctx) {
    const Command* self = ctx.command;
    const auto address = ctx.value("--address");
    const auto mac = ctx.value("--mac");
    const auto ip = ctx.value("--ip");
    if (!address || !mac || !ip) return usage_error("setip needs --address, --mac and --ip", self);
    // Each address goes into the request as it is given: one that is not an
    // address would be refused by the panel, or add items of its own.
    const std::pair<const char*, bool> addresses[] = {{"--ip", false}, {"--mask", true}, {"--gateway", false}};
    for (const auto& [option, netmask] : addresses)
        if (const auto value = ctx.value(option))
            if (std::string why = address_problem(option, *value, netmask); !why.empty())
                return usage_error(why + " (nothing sent)", self);
    const std::string type = ctx.value("--type").value_or("UDP");
    if (std::string why = broadcast_problem(type, *address, mac); !why.empty())
        return usage_error(why + " (nothing sent)", self);
    // The password is read before the search, so missing input fails before anything is broadcast.
    auto password = read_secret("VANTCTL_PASSWORD", "panel password (empty for none): ");
    if (!password) return usage_error("no password line on standard input (an empty line for none)", self);

    const SearchResult r = run_search(type, *address, std::nullopt);
    // The search must run in this process before the change so that the SDK knows which panels are
    // secured.
    const auto panel = find_panel(r, *mac);
    if (!panel) {
        // The password is wiped before returning, on this path as on the success path.
        wipe(*password);
        return not_found(ctx, r, "setip", *mac, *address);
    }
    // The MAC sent is the one from the panel's own search line, in the panel's letter case, not
    // the text given with --mac.
    std::string request = "MAC=" + value_of(*panel, "MAC") + ",IP=" + *ip;
    if (const auto mask = ctx.value("--mask")) request += ",NetMask=" + *mask;
    if (const auto gateway = ctx.value("--gateway")) request += ",GATEIPAddress=" + *gateway;
    // The panel's current address from the search, when it has one, goes in as SRCIPAddress.
    if (const auto current = value_of(*panel, "IP"); !current.empty()) request += ",SRCIPAddress=" + current;
    if (ctx.flag("--reboot")) request += ",Reboot=1";
    const int32_t result = ModifyIPAddressEx(type.c_str(), address->c_str(), request.c_str(),
                                             password->empty() ? nullptr : password->c_str());
    wipe(*password);
    if (result != 0) {
        ctx.out.error(result, "setip", Doing::Broadcast);
        return kExitSdkError;
    }
    ctx.out.done("panel " + *mac + " now at " + *ip);
    return kExitOk;
}

int cmd_setpass(Context& ctx) {
    const Command* self = ctx.command;
    const auto address = ctx.value("--address");
    const auto mac = ctx.value("--mac");
    if (!address || !mac) return usage_error("setpass needs --address and --mac", self);
    const std::string type = ctx.value("--type").value_or("UDP");
    if (std::string why = broadcast_problem(type, *address, mac); !why.empty())
        return usage_error(why + " (nothing sent)", self);
    auto current = read_secret("VANTCTL_PASSWORD", "current password: ");
    // The new password is read only if the current one was, each from its variable or else the
    // next line of standard input.
    auto next = current ? read_secret("VANTCTL_NEW_PASSWORD", "new password: ") : std::nullopt;
    if (!current || !next) return usage_error("setpass reads the current and the new password, one line each", self);

    const SearchResult r = run_search(type, *address, std::nullopt);
    const auto panel = find_panel(r, *mac);
    // This value is used only when a panel was found; otherwise not_found reports the failure.
    int32_t result = -2;
    if (panel)
        result = ModifyPassword(type.c_str(), address->c_str(), value_of(*panel, "MAC").c_str(), current->c_str(),
                                next->c_str());
    // Both passwords are wiped before any of the returns below.
    wipe(*current);
    wipe(*next);
    if (!panel) return not_found(ctx, r, "setpass", *mac, *address);
    if (result != 0) {
        ctx.out.error(result, "setpass", Doing::Broadcast);
        return kExitSdkError;
    }
    ctx.out.done("password of panel " + *mac + " changed");
    return kExitOk;
}

}  // namespace

// Registers search, setip and setpass with their options; none of them opens a connection.
void add_discovery_commands(std::vector<Command>& table) {
    table.push_back({"search", "list the panels a broadcast reaches (no connection)",
                     "vantctl [--format text|csv|json] search --address DEST [--type T] [--ex TEXT]\n\n"
                     "Broadcasts a search to DEST (for UDP a subnet's broadcast address such as\n"
                     "192.168.1.255; nothing is broadcast without it) from every local address and\n"
                     "lists the panels that answer: ip, mac, netmask, gateway, secured.\n"
                     "  --type T     UDP (default), Eth, Ethernet; RS232, RS485, SerialPort with a device path\n"
                     "  --ex TEXT    extended search with this request text\n"
                     "A search ends about 3 s after the last answer.",
                     cmd_search,
                     {{"--address", CommandOption::Kind::Value, "where the search goes (a subnet broadcast address, or a device path)", "DEST"},
                      {"--type", CommandOption::Kind::Value, "UDP (default), Eth, Ethernet, RS232, RS485, SerialPort", "T"},
                      {"--ex", CommandOption::Kind::Value, "extended search with this request text", "TEXT"}},
                     "  vantctl search --address 192.168.1.255\n"});
    table.push_back({"setip", "change a panel's network settings by broadcast",
                     "vantctl setip --address DEST --mac MAC --ip A [--mask M] [--gateway G] [--reboot] [--type T]\n\n"
                     "Searches DEST first, then sends the change to the panel with that MAC (a secured\n"
                     "panel gets a signed, encrypted request). The panel's password comes from\n"
                     "VANTCTL_PASSWORD or the first line of standard input (an empty line for none).",
                     cmd_setip,
                     {{"--address", CommandOption::Kind::Value, "where the search goes", "DEST"},
                      {"--type", CommandOption::Kind::Value, "UDP (default), Eth, Ethernet, RS232, RS485, SerialPort", "T"},
                      {"--mac", CommandOption::Kind::Value, "the panel to change", "MAC"},
                      {"--ip", CommandOption::Kind::Value, "its new address", "A"},
                      {"--mask", CommandOption::Kind::Value, "its new netmask", "M"},
                      {"--gateway", CommandOption::Kind::Value, "its new gateway", "G"},
                      {"--reboot", CommandOption::Kind::Flag, "the panel restarts after the change"}},
                     "  vantctl setip --address 192.168.1.255 --mac 00:17:61:01:02:03 --ip 192.168.1.50\n"});
    table.push_back({"setpass", "change a secured panel's password by broadcast",
                     "vantctl setpass --address DEST --mac MAC [--type T]\n\n"
                     "Searches DEST first; the panel must be listed as secured and accept password\n"
                     "changes. The current and the new password come from VANTCTL_PASSWORD and\n"
                     "VANTCTL_NEW_PASSWORD, or from the first two lines of standard input.",
                     cmd_setpass,
                     {{"--address", CommandOption::Kind::Value, "where the search goes", "DEST"},
                      {"--type", CommandOption::Kind::Value, "UDP (default), Eth, Ethernet, RS232, RS485, SerialPort", "T"},
                      {"--mac", CommandOption::Kind::Value, "the panel to change", "MAC"}},
                     "  printf '%s\\n%s\\n' \"$OLD\" \"$NEW\" | vantctl setpass --address 192.168.1.255 --mac 00:17:61:01:02:03\n"});
}

}  // namespace vantctl
