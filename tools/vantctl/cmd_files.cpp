// vantctl file, backup, eventlog and bmp: panel files both ways, and the
// offline conversions of backup files, event-log files and image texts.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "waiting.h"
#include "records.h"
#include "vantsdk/vantsdk.h"

namespace vantctl {
namespace {

// First read area of file get; a file that does not fit is read again into
// the largest area a panel file needs (the panel announces a large file's
// size before sending it, so the retry costs one exchange).
constexpr int32_t kFirstReadArea = 1 << 20;
constexpr int32_t kLargestFile = 33554432;
// The longest line a backup conversion can write: 255 fields of 8191
// characters, commas, CR LF. Room of more than this after the text means no
// line was cut.
constexpr size_t kLongestBackupLine = 255 * (8191 + 1) + 2;
// The longest event-log line: four 10-digit and three 3-digit numbers, six
// commas, CR LF.
constexpr size_t kLongestEventLine = 58;

bool read_input(const std::string& path, std::string& out, std::string& error) {
    if (path == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) error = "cannot read standard input";
        return !std::cin.bad();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// Writes bytes to path whole (a temporary file renamed into place), or to
// standard output for "-".
bool write_output(const std::string& path, const char* data, size_t size, std::string& error) {
    if (path == "-") {
        std::cout.write(data, static_cast<std::streamsize>(size));
        std::cout.flush();
        if (!std::cout) error = "cannot write standard output";
        return static_cast<bool>(std::cout);
    }
    const std::string temporary = path + ".vantctl-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
        out.write(data, static_cast<std::streamsize>(size));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            error = "cannot write " + path;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// A spinner on standard error while a transfer runs, only on a terminal.
class Spinner {
public:
    explicit Spinner(std::string what) : what_(std::move(what)), active_(isatty(STDERR_FILENO) != 0 && !progress_quiet()) {
        if (active_) thread_ = std::thread([this] { run(); });
    }
    ~Spinner() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

private:
    void run() {
        static const char kFrames[] = "|/-\\";
        bool shown = false;
        for (int frame = 0; !done_; ++frame) {
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            if (done_) break;
            std::cerr << "\r" << what_ << " " << kFrames[frame % 4] << std::flush;
            shown = true;
        }
        if (shown) std::cerr << "\r" << std::string(what_.size() + 2, ' ') << "\r" << std::flush;
    }
    std::string what_;
    bool active_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// What the panel's refusals of a file mean, beside the SDK's own codes.
std::string file_reason(int32_t code) {
    switch (code) {
        case -22: return "the panel refused the file name";
        case -23: return "the panel has no such file";
        case -28: return "the file is too large for the panel";
        default: return "";
    }
}

int file_fail(Context& ctx, int32_t code, const std::string& what) {
    const std::string reason = file_reason(code);
    if (reason.empty()) {
        ctx.out.error(code, what);
    } else if (ctx.out.format() == Format::Json) {
        std::cout << nlohmann::json{{"code", code}, {"message", what + ": " + reason}}.dump() << "\n";
    } else {
        std::cerr << "vantctl: " << what << ": " << reason << " (code " << code << ")\n";
    }
    return kExitSdkError;
}

// Reports a local failure (a host file): the file and the reason.
int local_fail(Context& ctx, const std::string& message) {
    if (ctx.out.format() == Format::Json) {
        std::cout << nlohmann::json{{"code", -1}, {"message", message}}.dump() << "\n";
    } else {
        std::cerr << "vantctl: " << message << "\n";
    }
    return kExitSdkError;
}

// Size and rate of a finished transfer: on standard error when the data went
// to standard output.
void report_transfer(Context& ctx, const std::string& verb, const std::string& name, size_t bytes, double seconds,
                     bool data_on_stdout) {
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    if (ctx.out.format() == Format::Json && !data_on_stdout) {
        std::cout << nlohmann::json{{"file", name}, {"bytes", bytes}, {"seconds", seconds}, {"bytes_per_second", rate}}
                         .dump()
                  << "\n";
        return;
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s %s: %zu bytes in %.3f s (%.2f MB/s)", verb.c_str(), name.c_str(), bytes,
                  seconds, rate / 1e6);
    (data_on_stdout ? std::cerr : std::cout) << line << "\n";
}

bool plain_component(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

int file_get(Context& ctx, const std::vector<std::string>& args) {
    std::string name, path;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o") {
            if (i + 1 >= args.size()) return usage_error("-o needs a PATH or -", find_command("file"));
            path = args[++i];
        } else if (name.empty()) {
            name = args[i];
        } else {
            return usage_error("unexpected argument '" + args[i] + "'", find_command("file"));
        }
    }
    if (name.empty()) return usage_error("file get needs NAME", find_command("file"));
    if (path.empty()) {
        if (!plain_component(name)) return usage_error("give -o PATH for the file '" + name + "'", find_command("file"));
        path = name;
    }
    int exit_code = kExitOk;
    auto connection = open_connection(ctx, exit_code);
    if (!connection) return exit_code;

    std::vector<char> buffer;
    int32_t size = 0, result = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        Spinner spinner("reading " + name);
        for (int32_t area : {kFirstReadArea, kLargestFile}) {
            buffer.assign(static_cast<size_t>(area), 0);
            size = area;
            result = GetDeviceFileData(connection->handle(), buffer.data(), &size, name.c_str(), "");
            if (result != -112) break;
        }
    }
    if (result < 0) return file_fail(ctx, result, "file get " + name);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string error;
    if (!write_output(path, buffer.data(), static_cast<size_t>(size), error)) return local_fail(ctx, "file get " + name + ": " + error);
    report_transfer(ctx, "read", name, static_cast<size_t>(size), seconds, path == "-");
    return kExitOk;
}

int file_put(Context& ctx, const std::vector<std::string>& args) {
    if (args.size() != 2) return usage_error("file put needs NAME PATH|-", find_command("file"));
    const std::string& name = args[0];
    std::string data, error;
    if (!read_input(args[1], data, error)) return local_fail(ctx, "file put " + name + ": " + error);
    if (data.size() > static_cast<size_t>(kLargestFile))
        return local_fail(ctx, "file put " + name + ": " + args[1] + " is larger than 33554432 bytes");
    int exit_code = kExitOk;
    auto connection = open_connection(ctx, exit_code);
    if (!connection) return exit_code;
    int32_t result = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        Spinner spinner("writing " + name);
        static const char kNothing = 0;
        result = SetDeviceFileData(connection->handle(), name.c_str(), data.empty() ? &kNothing : data.data(),
                                   static_cast<int32_t>(data.size()), "");
    }
    if (result < 0) return file_fail(ctx, result, "file put " + name);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report_transfer(ctx, "wrote", name, data.size(), seconds, false);
    return kExitOk;
}

int file_command(Context& ctx) {
    if (ctx.args.empty()) return usage_error("file needs get or put", find_command("file"));
    const std::vector<std::string> rest(ctx.args.begin() + 1, ctx.args.end());
    if (ctx.args[0] == "get") return file_get(ctx, rest);
    if (ctx.args[0] == "put") return file_put(ctx, rest);
    return usage_error("unknown file command '" + ctx.args[0] + "'", find_command("file"));
}

// The length of a conversion's text: every line ends in CR LF, so the text
// ends at the last byte that is not NUL in an area cleared beforehand.
size_t text_length(const std::vector<char>& area) {
    size_t n = area.size();
    while (n > 0 && area[n - 1] == '\0') --n;
    return n;
}

// Splits off the first line of a text (without its CR LF).
std::string take_line(std::string_view& text) {
    const size_t end = text.find("\r\n");
    std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
    return line;
}

void print_rows(Context& ctx, Table table, bool numbers) {
    // Numbers as numbers in json where every value is one.
    if (numbers) table.kinds.assign(table.columns.size(), Kind::Number);
    ctx.out.table(table);
}

int backup_decode(Context& ctx, const std::vector<std::string>& args) {
    const bool plain = ctx.flag("--plain");
    if (args.size() > 1) return usage_error("unexpected argument '" + args[1] + "'", find_command("backup"));
    const std::string path = args.empty() ? "" : args[0];
    if (path.empty()) return usage_error("backup decode needs FILE", find_command("backup"));
    std::string file, error;
    if (!read_input(path, file, error)) return local_fail(ctx, "backup decode: " + error);
    if (file.size() > static_cast<size_t>(INT32_MAX)) return local_fail(ctx, "backup decode: " + path + " is too large");

    // Grown until more room is left than the longest line could take.
    size_t area_size = std::max<size_t>(file.size() * 4, 1 << 20) + kLongestBackupLine + 1;
    std::vector<char> area;
    int32_t n = 0;
    for (;;) {
        area.assign(area_size, '\0');
        n = (plain ? ProcessBackupData : ProcessBackupDataExt)(file.data(), static_cast<int32_t>(file.size()),
                                                               area.data(), static_cast<int32_t>(area.size()));
        if (n < 0 && n != -112) break;
        if (area.size() - text_length(area) > kLongestBackupLine) break;
        if (area_size >= static_cast<size_t>(INT32_MAX) / 2)
            return local_fail(ctx, "backup decode: " + path + ": its text is larger than 1 GiB");
        area_size *= 2;
    }
    if (n < 0) return file_fail(ctx, n, "backup decode " + path);

    std::string_view text(area.data(), text_length(area));
    const std::string header = take_line(text);
    std::string columns_text;
    std::string section;
    if (plain) {
        // The plain form names no columns.
        std::string_view first = text.substr(0, text.find("\r\n"));
        size_t count = first.empty() && text.empty() ? 0 : 1 + static_cast<size_t>(std::count(first.begin(), first.end(), ','));
        for (size_t k = 1; k <= count; ++k) columns_text += (k > 1 ? "," : "") + ("field" + std::to_string(k));
        columns_text += "\r\n";
    } else {
        section = take_line(text);
        const size_t end = text.find("\r\n");
        if (end == std::string_view::npos) {
            columns_text = "\r\n";  // a versioned file without fields: no column line
        }
    }
    Table table;
    const std::string body = columns_text + std::string(text);
    // A value holding a comma or line break cannot be told from its neighbours
    // without the panel's field types: refused, naming the row.
    ReadIssues issues;
    parse_result_text(body, nullptr, "", table, issues);
    if (!issues.warnings.empty()) return local_fail(ctx, "backup decode " + path + ": " + issues.warnings.front());
    if (ctx.out.format() == Format::Text)
        std::cout << "# " << header << (section.empty() ? "" : " / " + section) << "\n";
    print_rows(ctx, table, false);
    if (ctx.out.format() == Format::Text) std::cerr << n << " record(s)\n";
    return kExitOk;
}

int eventlog_decode(Context& ctx, const std::vector<std::string>& args) {
    if (args.size() != 1) return usage_error("eventlog decode needs FILE", find_command("eventlog"));
    const std::string& path = args[0];
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return local_fail(ctx, "eventlog decode: cannot open " + path + ": " + std::strerror(errno));
    const uint64_t records = static_cast<uint64_t>(st.st_size) / 16;
    // Room for every line (the file could grow between the two looks: the
    // conversion then stops at a whole line).
    const uint64_t area_size = records * kLongestEventLine + 1;
    if (area_size > static_cast<uint64_t>(INT32_MAX))
        return local_fail(ctx, "eventlog decode: " + path + " holds more records than one call can convert");
    std::vector<char> area(static_cast<size_t>(area_size), '\0');
    const int32_t n = GetAttLogFileData(path.c_str(), area.data(), static_cast<int32_t>(area.size()));
    if (n == -1) return local_fail(ctx, "eventlog decode: cannot read " + path);
    if (n < 0) return file_fail(ctx, n, "eventlog decode " + path);
    std::string error;
    Table table;
    const std::string body = "Cardno,Pin,Verified,DoorID,EventType,InOutState,Time_second\r\n" +
                             std::string(area.data(), text_length(area));
    ReadIssues issues;
    parse_result_text(body, nullptr, "", table, issues);
    if (!issues.warnings.empty()) return local_fail(ctx, "eventlog decode " + path + ": " + issues.warnings.front());
    print_rows(ctx, table, true);
    if (ctx.out.format() == Format::Text) std::cerr << n << " record(s)\n";
    return kExitOk;
}

int bmp_command(Context& ctx) {
    if (ctx.args.size() != 2) return usage_error("bmp needs IMAGE_TEXT_FILE OUT.bmp", find_command("bmp"));
    std::string text, error;
    if (!read_input(ctx.args[0], text, error)) return local_fail(ctx, "bmp: " + error);
    if (text.find('\0') != std::string::npos) return local_fail(ctx, "bmp: " + ctx.args[0] + " holds a NUL byte");
    const int32_t n = Base64WriteToBMP(text.c_str(), ctx.args[1].c_str());
    switch (n) {
        case 1: ctx.out.done("wrote " + ctx.args[1]); return kExitOk;
        case -1: return local_fail(ctx, "bmp: cannot write " + ctx.args[1]);
        case -201:
            return local_fail(ctx, "bmp: " + ctx.args[0] +
                                       ": no usable image (Width: and Height: above 0, Image: with Base64 pixel data)");
        default: return file_fail(ctx, n, "bmp " + ctx.args[0]);
    }
}

int subcommand(Context& ctx, const char* command, int (*run)(Context&, const std::vector<std::string>&)) {
    if (ctx.words.empty() || ctx.words[0] != "decode") return usage_error(std::string(command) + " needs decode", find_command(command));
    return run(ctx, std::vector<std::string>(ctx.words.begin() + 1, ctx.words.end()));
}

}  // namespace

void add_file_commands(std::vector<Command>& table) {
    table.push_back({"file", "read or write a panel file",
                     "vantctl file get NAME [-o PATH|-]\n"
                     "       vantctl file put NAME PATH|-\n\n"
                     "get   reads the panel file NAME into PATH (default: NAME in this folder; - for standard\n"
                     "      output); the file is written whole or not at all\n"
                     "put   writes PATH (- for standard input) as the panel file NAME (at most 32 MiB)\n"
                     "Both print the size and the rate when done.",
                     file_command,
                     {{"-o", CommandOption::Kind::Value, "where file get writes (- for standard output)", "PATH"}},
                     "  vantctl file get attlog.dat -o attlog.dat\n  vantctl file put user.dat ./user.dat\n"});
    table.push_back({"backup", "turn a table backup file into rows",
                     "vantctl backup decode FILE [--plain]\n\n"
                     "Reads a backup file (as a panel's <table>.bak or <table>.vbak) without a panel and prints\n"
                     "its rows. --plain reads every file with the plain field list (columns field1, field2...).",
                     [](Context& ctx) { return subcommand(ctx, "backup", backup_decode); },
                     {{"--plain", CommandOption::Kind::Flag, "read with the plain field list"}}});
    table.push_back({"eventlog", "turn an event-log file into rows",
                     "vantctl eventlog decode FILE\n\n"
                     "Reads an event-log file (16-byte records, as a panel's attlog.dat) without a panel.",
                     [](Context& ctx) { return subcommand(ctx, "eventlog", eventlog_decode); }});
    table.push_back({"bmp", "write a grey bitmap from an image text",
                     "vantctl bmp IMAGE_TEXT_FILE OUT.bmp\n\n"
                     "The image text holds Width:, Height: and, last, Image: with the Base64 pixel bytes.",
                     bmp_command});
}

}  // namespace vantctl
