// vantctl: a command-line host over the SDK's exported API.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <optional>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "errors.h"
#include "vantsdk/vantsdk.h"
#include "platform/environment.h"
#include "platform/host_name.h"
#include "platform/program_files.h"
#include "platform/std_streams.h"
#include "progress.h"

namespace vantctl {

Connection::Connection(const std::string& text) { handle_ = ConnectExt(text.c_str(), &error_); }

Connection::~Connection() {
    if (handle_ != nullptr) Disconnect(handle_);
}

namespace {
void on_chunk(void* context, int64_t done, int64_t total) {
    if (done >= 0 && total >= 0) static_cast<Progress*>(context)->transferred(static_cast<uint64_t>(done), static_cast<uint64_t>(total));
}
}  // namespace

ChunkProgress::ChunkProgress(const Connection& connection, Progress& progress) : handle_(connection.handle()) {
    if (handle_ != nullptr) VantSetProgress(handle_, &on_chunk, &progress);
}

ChunkProgress::~ChunkProgress() {
    if (handle_ != nullptr) VantSetProgress(handle_, nullptr, nullptr);
}

bool parse_int(const std::string& text, int32_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

int usage_error(const std::string& message, const Command* command) {
    // What: the command it concerns, unless the message begins with it.
    const bool named = command == nullptr || message.rfind(command->name, 0) == 0;
    std::cerr << "vantctl: " << (named ? "" : command->name + ": ") << message << "\n";
    if (command != nullptr) {
        std::cerr << "usage: " << command->usage.substr(0, command->usage.find('\n')) << "\n"
                  << "(vantctl " << command->name << " --help for more)\n";
    } else {
        std::cerr << "(vantctl --help for usage)\n";
    }
    return kExitUsage;
}

// What is wrong with a connection text's keys and protocol item, or empty.
// Names are case-sensitive in the SDK: "tcp" is not "TCP".
std::string connection_text_problem(const std::string& text) {
    static const char* const kProtocols[] = {"TCP", "UDP", "RS232", "RS485", "USB"};
    static const char* const kKeys[] = {"protocol", "ipaddress", "port",    "deviceid", "baudrate",
                                        "passwd",   "timeout",   "sendpause", "gettimeout"};
    const std::string expected = "TCP, UDP, RS232, RS485 or USB, in capitals";
    std::string protocol;
    bool found = false;
    for (const auto& [key, value] : connection_items(text)) {
        bool known = false;
        for (const char* k : kKeys) known = known || key == k;
        if (!known)
            return "the connection text has an unknown key '" + key +
                   "' (expected protocol, ipaddress, port, deviceid, baudrate, passwd, timeout, sendpause; "
                   "keys are lower-case)";
        if (key == "protocol") {
            protocol = value;
            found = true;
        }
    }
    if (!found) return "the connection text has no protocol= item (expected " + expected + ")";
    for (const char* name : kProtocols)
        if (protocol == name) return "";
    return "the connection text names protocol '" + protocol + "'; expected " + expected;
}

// The connection text with a host name in ipaddress= replaced by its IPv4
// address; `error` says why when the name does not resolve.
std::string resolve_host(const std::string& text, std::string& error) {
    std::string out;
    for (const auto& [key, value] : connection_items(text)) {
        std::string v = value;
        if (key == "ipaddress" && !v.empty() && !vant::platform::is_ipv4_address(v)) {
            std::string address, reason;
            if (!vant::platform::resolve_ipv4(v, address, reason)) {
                error = "the panel's host name '" + v + "' does not resolve to an IPv4 address (" + reason +
                        "); give its address or a name the resolver knows";
                return text;
            }
            v = address;
        }
        out += (out.empty() ? "" : ",") + key + "=" + v;
    }
    return out;
}

std::unique_ptr<Connection> open_connection(Context& ctx, int& exit_code) {
    if (ctx.connect.empty()) {
        exit_code = usage_error("no panel named: give --connect TEXT or set VANTCTL_CONNECT");
        return nullptr;
    }
    // The SDK refuses a text without a known protocol (-106) before it opens
    // anything; say here what it expects, as a usage error.
    if (std::string why = connection_text_problem(ctx.connect); !why.empty()) {
        exit_code = usage_error(why);
        return nullptr;
    }
    // A number the SDK would refuse with its catch-all -106: named here.
    if (std::string why = connection_value_problem(ctx.connect); !why.empty()) {
        exit_code = usage_error(why);
        return nullptr;
    }
    std::string resolve_error;
    ctx.connect = resolve_host(ctx.connect, resolve_error);
    if (!resolve_error.empty()) {
        exit_code = usage_error(resolve_error);
        return nullptr;
    }
    ctx.out.set_panel(wait_limits(ctx.connect).address);
    std::unique_ptr<Connection> c;
    {
        const WaitLimits limits = wait_limits(ctx.connect);
        Progress waiting(limits, "connecting: session open and the panel's description", longest::connect(limits));
        c = std::make_unique<Connection>(ctx.connect);
    }
    if (c->handle() == nullptr) {
        if (c->error() == 0) {
            exit_code = usage_error("the connection text names no known protocol (TCP, UDP, RS232, RS485, USB)");
        } else {
            ctx.out.error(c->error(), "connect", Doing::Connecting);
            exit_code = kExitSdkError;
        }
        return nullptr;
    }
    return c;
}

const std::vector<Command>& all_commands() {
    static const std::vector<Command> table = [] {
        std::vector<Command> t;
        add_device_commands(t);
        add_table_command(t);
        add_demo_command(t);
        add_file_commands(t);
        add_events_command(t);
        add_discovery_commands(t);
        return t;
    }();
    return table;
}


// The connection text with its timeout= item set to `ms` (added when absent).
std::string with_timeout(const std::string& text, int32_t ms) {
    std::string out;
    bool replaced = false;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        if (item.rfind("timeout=", 0) == 0) {
            item = "timeout=" + std::to_string(ms);
            replaced = true;
        }
        if (!item.empty()) out += (out.empty() ? "" : ",") + item;
        start = end + 1;
    }
    if (!replaced) out += (out.empty() ? "" : ",") + std::string("timeout=") + std::to_string(ms);
    return out;
}

}  // namespace vantctl

namespace {

using namespace vantctl;

// What --version prints: the SDK's version, the library file it came from and this build.
std::string version_text() {
    char version[32] = {};
    GetVantSDKVersion(version, sizeof version);
    std::string library = vant::platform::module_file_of(reinterpret_cast<const void*>(&GetVantSDKVersion));
    if (library.empty()) library = "unknown";
    return std::string("vantctl ") + version + "\nsdk library: " + library + "\nbuild: " VANTCTL_BUILD "\n";
}

constexpr const char* kIntro =
    "vantctl - talk to access-control panels through the SDK\n\n"
    "usage: vantctl [OPTIONS] COMMAND [ARGS]   (options may also follow the command)";

constexpr const char* kFooter =
    "Connection text: as ConnectExt takes it, e.g.\n"
    "  \"protocol=TCP,ipaddress=127.0.0.1,port=4370,timeout=4000,passwd=\" (default: VANTCTL_CONNECT)\n\n"
    "Examples:\n"
    "  vantctl -c \"protocol=TCP,ipaddress=127.0.0.1,port=4370,passwd=\" info\n"
    "  vantctl info --format json\n"
    "  vantctl -f csv table get user > users.csv\n\n"
    "Exit status: 0 success, 1 SDK error (code and meaning printed), a value the panel cannot\n"
    "take, or output that could not be written; 2 usage error.\n"
    "A wait on the panel that passes ten seconds (VANTCTL_WAIT_NOTICE_MS to change it) is\n"
    "announced once on standard error, with the longest it can last when replies are lost.";

// One option line of a help text: names and value, then what it does.
std::string option_line(const std::string& names, const std::string& type, const std::string& help) {
    std::string left = "  " + names + (type.empty() ? "" : " " + type);
    if (left.size() < 26) left += std::string(26 - left.size(), ' ');
    else left += "\n" + std::string(26, ' ');
    return left + help + "\n";
}

// The help of a command: its usage, the commands of a group, its own
// options, the global ones, examples.
std::string command_help(const Command& command, const CLI::App& app) {
    std::string text = "usage: " + command.usage + "\n";
    if (!command.run) {
        text += "\nCommands of " + command.name + ":\n";
        for (const auto& c : all_commands())
            if (c.name.rfind(command.name + " ", 0) == 0) text += option_line(c.name, "", c.summary);
        text += "(vantctl " + command.name + " COMMAND --help for each)\n";
    }
    if (!command.words.empty()) {
        text += "\nWords:\n";
        for (const auto& w : command.words) text += option_line(w.name, "", w.help);
    }
    if (!command.options.empty()) {
        text += "\nOptions of " + command.name + ":\n";
        for (const auto& o : command.options) text += option_line(o.names, o.type, o.help);
    }
    text += "\nGlobal options (before or after the command):\n";
    for (const CLI::Option* o : app.get_options()) {
        if (o->get_name() == "--help") continue;
        text += option_line(o->get_name(false, true), o->get_type_name(), o->get_description());
    }
    if (!command.examples.empty()) text += "\nExamples:\n" + command.examples;
    return text;
}

struct Globals {
    std::string format = "text";
    std::string connect;
    bool quiet = false;
    bool verbose = false;
    int32_t timeout_ms = 0;  // 0: as the connection text says
    bool version = false;
};

// One command as the parser knows it: where its words and options land.
struct Registered {
    const Command* command;
    CLI::App* app;
    // Each declared word or option, with its key in Context::values (or flags).
    std::vector<std::pair<CLI::Option*, std::string>> values;
    std::vector<std::pair<CLI::Option*, std::string>> flags;
};

// The long name of an option ("-o,--output" -> "--output").
std::string long_name(const std::string& names) { return names.substr(names.rfind(',') + 1); }

// The chosen command: the deepest one the parser entered (a group's command
// comes after the group in the table), or null.
const Registered* chosen_of(const std::vector<Registered>& commands) {
    const Registered* chosen = nullptr;
    for (const auto& r : commands)
        if (r.app->parsed()) chosen = &r;
    return chosen;
}

bool looks_like_option(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// The options every command takes, before or after it.
void add_global_options(CLI::App& app, Globals& g) {
    if (const char* env = std::getenv("VANTCTL_CONNECT")) g.connect = env;
    app.add_option("-c,--connect", g.connect, "connection text (default: the environment variable VANTCTL_CONNECT)")
        ->type_name("TEXT");
    app.add_option("-f,--format", g.format, "output for people (text, the default) or programs (csv, json lines, json-array)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "csv", "json", "json-array"}));
    app.add_flag("-q,--quiet", g.quiet, "no notes, wait notices or progress on standard error");
    app.add_flag("-v,--verbose", g.verbose, "the SDK's trace on standard error (secrets masked), as VANTSDK_TRACE=1");
    app.add_option("-t,--timeout", g.timeout_ms, "time-out of each exchange in milliseconds (sets timeout= of the connection text)")
        ->type_name("MS")
        ->check(CLI::Range(int64_t{1}, kLongestTimeoutMs));
    app.add_flag("-V,--version", g.version, "print the SDK version, its library file and this build, and exit");
}

// A command's words: each is an option of the parser without a dash.
void add_words(Registered& r) {
    for (const auto& w : r.command->words) {
        CLI::Option* o = r.app->add_option(w.name)->description(w.help)->type_name(w.name);
        o->expected(std::max(w.least, 1), w.most < 0 ? CLI::detail::expected_max_vector_size : w.most);
        if (w.least > 0) o->required();
        // A word that comes more than once takes each next word given.
        o->allow_extra_args(w.most != 1);
        r.values.emplace_back(o, w.name);
    }
}

void add_command_options(Registered& r) {
    for (const auto& option : r.command->options) {
        if (option.kind == CommandOption::Kind::Flag) {
            r.flags.emplace_back(r.app->add_flag(option.names)->description(option.help), long_name(option.names));
            continue;
        }
        CLI::Option* o = r.app->add_option(option.names)->description(option.help)->type_name(option.type)->expected(1);
        o->multi_option_policy(option.kind == CommandOption::Kind::Repeated ? CLI::MultiOptionPolicy::TakeAll
                                                                             : CLI::MultiOptionPolicy::Throw);
        o->allow_extra_args(false);
        r.values.emplace_back(o, long_name(option.names));
    }
}

// Every command of the table as a subcommand of the parser; a group's
// commands under the group's.
std::vector<Registered> register_commands(CLI::App& app) {
    std::vector<Registered> commands;
    std::map<std::string, CLI::App*> groups;
    for (const auto& command : all_commands()) {
        CLI::App* parent = &app;
        std::string own = command.name;
        if (const size_t space = command.name.find(' '); space != std::string::npos) {
            parent = groups.at(command.name.substr(0, space));
            own = command.name.substr(space + 1);
        }
        Registered r{&command, parent->add_subcommand(own, command.summary), {}, {}};
        // Global options may follow the command: what it does not know goes up.
        r.app->fallthrough();
        if (!command.run) {
            r.app->require_subcommand(0, 1);
            groups[command.name] = r.app;
        }
        add_words(r);
        add_command_options(r);
        commands.push_back(std::move(r));
    }
    return commands;
}

// Parses the words; an exit status when that already ends the run (help,
// a parse error).
std::optional<int> parse_words(CLI::App& app, const std::vector<Registered>& commands,
                               std::vector<std::string> args) {
    try {
        // The parser takes the words last first.
        std::reverse(args.begin(), args.end());
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        const Registered* chosen = chosen_of(commands);
        std::cout << (chosen ? command_help(*chosen->command, app) : app.help());
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        const Registered* chosen = chosen_of(commands);
        return usage_error((chosen ? chosen->command->name + ": " : std::string()) + e.what(),
                           chosen ? chosen->command : nullptr);
    }
    return std::nullopt;
}

// The names of a group's commands, without the group's ("get, set").
std::string commands_of_group(const Command& group) {
    std::string names;
    for (const auto& c : all_commands())
        if (c.name.rfind(group.name + " ", 0) == 0)
            names += (names.empty() ? "" : ", ") + c.name.substr(group.name.size() + 1);
    return names;
}

// The usage error for what no command took (or for a group named without
// one of its commands), or none when the command line is whole.
std::optional<int> refuse_leftovers(const Registered* chosen, const std::vector<std::string>& extra) {
    if (chosen == nullptr) {
        if (extra.empty()) return usage_error("no command given");
        return usage_error(looks_like_option(extra[0]) ? "unknown option '" + extra[0] + "'"
                                                       : "unknown command '" + extra[0] + "'");
    }
    const Command* command = chosen->command;
    if (!command->run) {
        const std::string names = commands_of_group(*command);
        if (!extra.empty() && !looks_like_option(extra[0]))
            return usage_error("unknown " + command->name + " command '" + extra[0] + "' (expected " + names + ")",
                               command);
        return usage_error(command->name + " needs one of " + names, command);
    }
    if (extra.empty()) return std::nullopt;
    if (looks_like_option(extra[0]))
        return usage_error(command->name + " takes no " + extra[0].substr(0, extra[0].find('=')), command);
    return usage_error(command->name + ": unexpected argument '" + extra[0] + "'", command);
}

Output output_for(const std::string& format) {
    if (format == "csv") return Output(Format::Csv);
    if (format == "json") return Output(Format::Json);
    if (format == "json-array") return Output(Format::Json, true);
    return Output(Format::Text);
}

// What the chosen command runs with: the global settings and its own
// words, options and flags as given.
void fill_context(Context& ctx, const Globals& g, const Registered& chosen) {
    ctx.command = chosen.command;
    ctx.connect = g.connect;
    ctx.quiet = g.quiet;
    ctx.format_name = g.format;
    if (g.timeout_ms > 0 && !ctx.connect.empty()) ctx.connect = with_timeout(ctx.connect, g.timeout_ms);
    ctx.out = output_for(g.format);
    ctx.out.set_quiet(g.quiet);
    for (const auto& [option, key] : chosen.values)
        if (option->count() > 0) ctx.values[key] = option->results();
    for (const auto& [option, key] : chosen.flags)
        if (option->count() > 0) ctx.flags.insert(key);
}

int parse_and_run(std::vector<std::string> args) {
    CLI::App app(kIntro, "vantctl");
    app.footer(kFooter);
    app.require_subcommand(0, 1);
    // What no command takes is collected and refused below, by name.
    app.allow_extras();
    app.get_formatter()->column_width(26);
    Globals g;
    add_global_options(app, g);
    const std::vector<Registered> commands = register_commands(app);

    if (const auto rc = parse_words(app, commands, std::move(args))) return *rc;
    if (g.version) {
        std::cout << version_text();
        return kExitOk;
    }
    const Registered* chosen = chosen_of(commands);
    if (const auto rc = refuse_leftovers(chosen, app.remaining(true))) return *rc;

    Context ctx;
    fill_context(ctx, g, *chosen);
    quiet_progress(g.quiet);
    // The SDK reads this once, at its first trace: before any call.
    if (g.verbose) vant::platform::set_environment("VANTSDK_TRACE", "1");
    const int rc = chosen->command->run(ctx);
    ctx.out.finish();
    return rc;
}

}  // namespace

namespace vantctl {
int run_command_line(const std::vector<std::string>& args) { return parse_and_run(args); }
}  // namespace vantctl

// Every command's output is checked: what did not reach standard output is a failure.
int main(int argc, char** argv) {
    // Before anything opens a descriptor: a closed standard output must not
    // become the panel's socket.
    vant::platform::reserve_standard_streams();
    using namespace vantctl;
    int rc = kExitSdkError;
    try {
        rc = run_command_line(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // A fault of vantctl's own: said, never an abort.
        std::cerr << "vantctl: internal error: " << e.what() << "\n";
        return kExitSdkError;
    } catch (...) {
        std::cerr << "vantctl: internal error\n";
        return kExitSdkError;
    }
    std::string error;
    const bool said_before = output_failed_before();
    if (!Output(Format::Text).flush(error) && !said_before) {
        std::cerr << "vantctl: cannot write the output (" << error << ")\n";
        return kExitSdkError;
    }
    return output_failed_before() ? kExitSdkError : rc;
}
