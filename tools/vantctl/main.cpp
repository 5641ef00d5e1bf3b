// vantctl: a command-line host over the SDK's exported API.
#include <cstdlib>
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

// What is wrong with a connection text's protocol item, or empty. Names are
// case-sensitive in the SDK: "tcp" is not "TCP".
std::string connection_text_problem(const std::string& text) {
    static const char* const kProtocols[] = {"TCP", "UDP", "RS232", "RS485", "USB"};
    std::string protocol;
    bool found = false;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        if (item.rfind("protocol=", 0) == 0) {
            protocol = item.substr(9);
            found = true;
        }
        start = end + 1;
    }
    const std::string expected = "TCP, UDP, RS232, RS485 or USB, in capitals";
    if (!found) return "the connection text has no protocol= item (expected " + expected + ")";
    for (const char* name : kProtocols)
        if (protocol == name) return "";
    return "the connection text names protocol '" + protocol + "'; expected " + expected;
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

static void print_help() {
    std::cout << "vantctl - talk to access-control panels through the SDK\n\n"
                 "usage: vantctl [--connect TEXT] [--format text|csv|json] COMMAND [ARGS]\n\n"
                 "  --connect TEXT  connection string, as ConnectExt takes it, e.g.\n"
                 "                  \"protocol=TCP,ipaddress=127.0.0.1,port=4370,timeout=4000,passwd=\"\n"
                 "                  (default: the environment variable VANTCTL_CONNECT)\n"
                 "  --format F      output for people (text, the default) or programs (csv, json)\n\n"
                 "commands:\n";
    for (const auto& c : all_commands()) std::cout << "  " << c.name << std::string(10 - std::min<size_t>(9, c.name.size()), ' ') << c.summary << "\n";
    std::cout << "\nexit status: 0 success, 1 SDK error (code and meaning printed), a value the panel cannot\n"
                 "take, or output that could not be written; 2 usage error\n\n"
                 "A wait on the panel that passes ten seconds (VANTCTL_WAIT_NOTICE_MS to change it) is\n"
                 "announced once on standard error, with the longest it can last when replies are lost.\n";
}

}  // namespace vantctl

namespace {

int run(int argc, char** argv) {
    using namespace vantctl;
    Context ctx;
    if (const char* env = std::getenv("VANTCTL_CONNECT")) ctx.connect = env;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            print_help();
            return kExitOk;
        } else if (a == "--connect" || a == "--format") {
            if (i + 1 >= argc) return usage_error(a + " needs a value");
            std::string v = argv[++i];
            if (a == "--connect") {
                ctx.connect = v;
            } else if (v == "text") {
                ctx.out = Output(Format::Text);
            } else if (v == "csv") {
                ctx.out = Output(Format::Csv);
            } else if (v == "json") {
                ctx.out = Output(Format::Json);
            } else {
                return usage_error("unknown format '" + v + "' (text, csv or json)");
            }
        } else if (a.rfind("--", 0) == 0) {
            return usage_error("unknown option " + a);
        } else {
            break;
        }
    }
    if (i >= argc) return usage_error("no command given");
    std::string name = argv[i++];
    for (const auto& command : all_commands()) {
        if (command.name != name) continue;
        for (int j = i; j < argc; ++j) ctx.args.emplace_back(argv[j]);
        for (const auto& a : ctx.args)
            if (a == "--help" || a == "-h") {
                std::cout << "usage: " << command.usage << "\n";
                return kExitOk;
            }
        return command.run(ctx);
    }
    return usage_error("unknown command '" + name + "'");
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
