// The command table of vantctl: every command is a name, a help text and a
// function over the exported SDK API.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "output.h"

namespace vantctl {

enum Exit : int { kExitOk = 0, kExitSdkError = 1, kExitUsage = 2 };

struct Command;

struct Context {
    Output out{Format::Text};
    std::string connect;             // --connect or VANTCTL_CONNECT
    bool quiet = false;              // --quiet: no notes, notices or progress on standard error
    std::string format_name = "text";  // --format as given, for the demo's own command lines
    const Command* command = nullptr;  // the chosen command, for its usage line
    // The chosen command's results from the option parser: its words by
    // their name ("TABLE"), the values of its given options and its given
    // flags by long name ("--where").
    std::map<std::string, std::vector<std::string>> values;
    std::set<std::string> flags;

    bool flag(const std::string& name) const { return flags.count(name) != 0; }
    // The word's or option's (last) value, or none when it was not given.
    std::optional<std::string> value(const std::string& name) const {
        auto it = values.find(name);
        if (it == values.end() || it->second.empty()) return std::nullopt;
        return it->second.back();
    }
    // Every value of a repeatable word or option, in the order given.
    std::vector<std::string> all(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? std::vector<std::string>{} : it->second;
    }
    // A word the parser made sure of (a required one): its value.
    std::string word(const std::string& name) const { return value(name).value_or(""); }
};

// One option of a command, for the option parser and the help.
struct CommandOption {
    enum class Kind { Flag, Value, Repeated };
    std::string names;  // "--where" or "-o,--output"
    Kind kind;
    std::string help;
    std::string type = "";  // the value's name in the help ("NAME=VALUE")
};

// The words a command takes, in order: at least `least`, at most `most`
// (-1: any number); the parser refuses a missing or an extra one.
struct CommandWord {
    std::string name;  // the parser's name of the word, and the key in Context::values
    std::string help;
    int least = 1;
    int most = 1;
};

struct Command {
    std::string name;     // "info"; "table get" for a command of the group "table"
    std::string summary;
    std::string usage;  // full help of the command
    std::function<int(Context&)> run;  // empty for a group: one of its commands runs
    std::vector<CommandOption> options = {};
    std::string examples = "";  // shown at the end of the command's --help
    std::vector<CommandWord> words = {};
};

// A device handle for the scope of a command.
class Connection {
public:
    explicit Connection(const std::string& text);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    void* handle() const { return handle_; }
    int32_t error() const { return error_; }

private:
    void* handle_ = nullptr;
    int32_t error_ = 0;
};

class Progress;

// While it lives, the SDK tells the progress line of the connection's
// chunked transfers (bytes moved and the transfer's total).
class ChunkProgress {
public:
    ChunkProgress(const Connection& connection, Progress& progress);
    ~ChunkProgress();
    ChunkProgress(const ChunkProgress&) = delete;
    ChunkProgress& operator=(const ChunkProgress&) = delete;

private:
    void* handle_;
};

// Reports a usage error and returns kExitUsage.
int usage_error(const std::string& message, const Command* command = nullptr);
// Parses a whole command line (without the program's name) and runs its
// command: what main does, and what the demo does for each of its steps.
int run_command_line(const std::vector<std::string>& args);
// Opens the connection named in the context, or reports why not: null, with
// the exit status to return in exit_code.
std::unique_ptr<Connection> open_connection(Context& ctx, int& exit_code);
// Parses a decimal integer argument.
bool parse_int(const std::string& text, int32_t& value);

void add_device_commands(std::vector<Command>& table);
void add_table_command(std::vector<Command>& table);
void add_demo_command(std::vector<Command>& table);
void add_file_commands(std::vector<Command>& table);
void add_events_command(std::vector<Command>& table);
void add_discovery_commands(std::vector<Command>& table);
const std::vector<Command>& all_commands();

}  // namespace vantctl
