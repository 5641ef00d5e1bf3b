// vantctl: a command-line host over the SDK's exported API.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <deque>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "errors.h"
#include "vantsdk/vantsdk.h"
#include "waiting.h"

namespace vantctl {

Connection::Connection(const std::string& text) { handle_ = ConnectExt(text.c_str(), &error_); }

Connection::~Connection() {
    if (handle_ != nullptr) Disconnect(handle_);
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
    std::cerr << "vantctl: " << message << "\n";
    if (command != nullptr) {
        std::cerr << "usage: " << command->usage.substr(0, command->usage.find('\n')) << "\n"
                  << "(vantctl " << command->name << " --help for more)\n";
    } else {
        std::cerr << "(vantctl --help for usage)\n";
    }
    return kExitUsage;
}

// The items of a connection text, in order.
std::vector<std::pair<std::string, std::string>> connection_items(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> items;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        if (!item.empty()) {
            const size_t eq = item.find('=');
            items.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        }
        start = end + 1;
    }
    return items;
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
        in_addr literal{};
        if (key == "ipaddress" && !v.empty() && inet_pton(AF_INET, v.c_str(), &literal) != 1) {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            const int rc = getaddrinfo(v.c_str(), nullptr, &hints, &found);
            if (rc != 0 || found == nullptr) {
                error = "the panel's host name '" + v + "' does not resolve to an IPv4 address (" + gai_strerror(rc) +
                        "); give its address or a name the resolver knows";
                return text;
            }
            char address[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, address, sizeof address);
            freeaddrinfo(found);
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
    std::string resolve_error;
    ctx.connect = resolve_host(ctx.connect, resolve_error);
    if (!resolve_error.empty()) {
        exit_code = usage_error(resolve_error);
        return nullptr;
    }
    std::unique_ptr<Connection> c;
    {
        const WaitLimits limits = wait_limits(ctx.connect);
        Waiting waiting(limits, "connecting: session open and the panel's description", longest::connect(limits));
        c = std::make_unique<Connection>(ctx.connect);
    }
    if (c->handle() == nullptr) {
        if (c->error() == 0) {
            exit_code = usage_error("the connection text names no known protocol (TCP, UDP, RS232, RS485, USB)");
        } else {
            ctx.out.error(c->error(), "connect");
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

const Command* find_command(const std::string& name) {
    for (const auto& c : all_commands())
        if (c.name == name) return &c;
    return nullptr;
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
    std::string library = "unknown";
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GetVantSDKVersion), &info) != 0 && info.dli_fname != nullptr)
        library = info.dli_fname;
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

// A command's --help: its usage, its own options, the global ones, examples.
std::string command_help(const Command& command, const CLI::App& app) {
    std::string text = "usage: " + command.usage + "\n";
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

struct Parsed {
    std::string format = "text";
    std::string connect;
    bool quiet = false;
    bool verbose = false;
    int32_t timeout_ms = 0;  // 0: as the connection text says
    bool version = false;
    // Per command: its words and its options as given.
    std::vector<std::string> words;
    std::vector<std::pair<const CommandOption*, std::vector<std::string>>> options;
};

int run(int argc, char** argv) {
    CLI::App app(kIntro, "vantctl");
    app.footer(kFooter);
    app.require_subcommand(0, 1);
    app.fallthrough();
    app.get_formatter()->column_width(26);
    Parsed p;
    if (const char* env = std::getenv("VANTCTL_CONNECT")) p.connect = env;
    app.add_option("-c,--connect", p.connect, "connection text (default: the environment variable VANTCTL_CONNECT)")
        ->type_name("TEXT");
    app.add_option("-f,--format", p.format, "output for people (text, the default) or programs (csv, json lines, json-array)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "csv", "json", "json-array"}));
    app.add_flag("-q,--quiet", p.quiet, "no notes, wait notices or progress on standard error");
    app.add_flag("-v,--verbose", p.verbose, "the SDK's trace on standard error (secrets masked), as VANTSDK_TRACE=1");
    app.add_option("-t,--timeout", p.timeout_ms, "time-out of each exchange in milliseconds (sets timeout= of the connection text)")
        ->type_name("MS")
        ->check(CLI::Range(1, 600000));
    app.add_flag("-V,--version", p.version, "print the SDK version, its library file and this build, and exit");

    std::vector<std::pair<const Command*, CLI::App*>> subs;
    std::deque<std::vector<std::string>> option_values;
    std::vector<std::pair<const CommandOption*, std::vector<std::string>*>> declared;
    std::vector<std::pair<const CommandOption*, bool*>> flags;
    std::vector<std::unique_ptr<bool>> flag_store;
    for (const auto& command : all_commands()) {
        CLI::App* sub = app.add_subcommand(command.name, command.summary);
        sub->fallthrough();
        sub->positionals_at_end(false);
        sub->add_option("words", p.words, "the command's words")->type_name("ARGS");
        for (const auto& o : command.options) {
            if (o.kind == CommandOption::Kind::Flag) {
                flag_store.push_back(std::make_unique<bool>(false));
                sub->add_flag(o.names, *flag_store.back(), o.help);
                flags.emplace_back(&o, flag_store.back().get());
            } else {
                option_values.emplace_back();
                auto* opt = sub->add_option(o.names, option_values.back(), o.help)->type_name(o.type)->expected(1);
                opt->multi_option_policy(o.kind == CommandOption::Kind::Repeated ? CLI::MultiOptionPolicy::TakeAll
                                                                                  : CLI::MultiOptionPolicy::Throw);
                opt->allow_extra_args(false);
                declared.emplace_back(&o, &option_values.back());
            }
        }
        subs.emplace_back(&command, sub);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        for (const auto& [command, sub] : subs)
            if (sub->parsed()) {
                std::cout << command_help(*command, app);
                return kExitOk;
            }
        std::cout << app.help();
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        const Command* command = nullptr;
        for (const auto& [c, sub] : subs)
            if (sub->parsed()) command = c;
        return usage_error(e.what(), command);
    }
    if (p.version) {
        std::cout << version_text();
        return kExitOk;
    }
    const Command* chosen = nullptr;
    for (const auto& [command, sub] : subs)
        if (sub->parsed()) chosen = command;
    if (chosen == nullptr) return usage_error("no command given");

    Context ctx;
    ctx.connect = p.connect;
    ctx.quiet = p.quiet;
    if (p.timeout_ms > 0 && !ctx.connect.empty()) ctx.connect = with_timeout(ctx.connect, p.timeout_ms);
    if (p.format == "csv") ctx.out = Output(Format::Csv);
    else if (p.format == "json") ctx.out = Output(Format::Json);
    else if (p.format == "json-array") ctx.out = Output(Format::Json, true);
    ctx.out.set_quiet(p.quiet);
    quiet_progress(p.quiet);
    // The SDK reads this once, at its first trace: before any call.
    if (p.verbose) setenv("VANTSDK_TRACE", "1", 1);

    ctx.words = p.words;
    ctx.args = p.words;
    // Only the chosen command's options: another command may share a name.
    auto owned = [chosen](const CommandOption* o) {
        return o >= chosen->options.data() && o < chosen->options.data() + chosen->options.size();
    };
    for (const auto& [o, flag] : flags)
        if (*flag && owned(o)) {
            const std::string name = o->names.substr(o->names.rfind(',') + 1);
            ctx.flags.insert(name);
            ctx.args.push_back(name);
        }
    for (const auto& [o, values] : declared) {
        if (values->empty() || !owned(o)) continue;
        const std::string name = o->names.substr(o->names.rfind(',') + 1);
        ctx.values[name] = *values;
        for (const auto& v : *values) {
            ctx.args.push_back(name);
            ctx.args.push_back(v);
        }
    }
    const int rc = chosen->run(ctx);
    ctx.out.finish();
    return rc;
}

}  // namespace

// Every command's output is checked: what did not reach standard output is a failure.
int main(int argc, char** argv) {
    using namespace vantctl;
    int rc = run(argc, argv);
    std::string error;
    const bool said_before = output_failed_before();
    if (!Output(Format::Text).flush(error) && !said_before) {
        std::cerr << "vantctl: cannot write the output (" << error << ")\n";
        return kExitSdkError;
    }
    return output_failed_before() ? kExitSdkError : rc;
}
