// vantctl file, backup, eventlog and bmp: panel files both ways, and the
// offline conversions of backup files, event-log files and image texts.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "commands.h"
#include "progress.h"
#include "errors.h"
#include "offline_check.h"
#include "platform/input_file.h"
#include "platform/output_file.h"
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

// The largest input file taken whole (a backup, an image text): more cannot
// be handed to one call of the SDK.
constexpr size_t kLargestInput = static_cast<size_t>(INT32_MAX);

bool read_input(const std::string& path, std::string& out, std::string& error, size_t limit = kLargestInput) {
    return vant::platform::read_input_file(path, out, error, limit);
}

// Writes bytes to path by what it is (platform/output_file.h), or to
// standard output for "-".
bool write_output(const std::string& path, const char* data, size_t size, std::string& error) {
    if (path == "-") {
        std::cout.write(data, static_cast<std::streamsize>(size));
        std::cout.flush();
        if (!std::cout) error = "cannot write standard output";
        return static_cast<bool>(std::cout);
    }
    return vant::platform::write_output_file(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), size), error);
}

// What the panel's refusals of a file mean, beside the SDK's own codes.
std::string file_reason(int32_t code) {
    switch (code) {
        case -VANT_PANEL_BAD_FILE_NAME: return "the panel refused the file name";
        case -VANT_PANEL_NO_SUCH_FILE: return "the panel has no such file";
        case -VANT_PANEL_TOO_LARGE: return "the file is too large for the panel";
        default: return "";
    }
}

int file_fail(Context& ctx, int32_t code, const std::string& what, Doing doing = Doing::Exchange) {
    const std::string reason = doing == Doing::Exchange ? file_reason(code) : "";
    if (reason.empty()) {
        ctx.out.error(code, what, doing);
    } else {
        const std::string advice = error_advice(code);
        ctx.out.problem(what + ": " + reason + " (code " + std::to_string(code) + ")" +
                            (advice.empty() ? "" : "; " + advice),
                        code);
    }
    return kExitSdkError;
}

// Reports a local failure (a host file): the file and the reason.
int local_fail(Context& ctx, const std::string& message) {
    ctx.out.problem(message);
    return kExitSdkError;
}

// Size and rate of a finished transfer: on standard error when the data went
// to standard output.
void report_transfer(Context& ctx, const std::string& verb, const std::string& name, size_t bytes, double seconds,
                     bool data_on_stdout) {
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    if (ctx.out.format() == Format::Json && !data_on_stdout) {
        ctx.out.object({{"file", name}, {"bytes", bytes}, {"seconds", seconds}, {"bytes_per_second", rate}});
        return;
    }
    // --quiet: no counts, as no success note (Output::done).
    if (ctx.quiet) return;
    char line[256];
    std::snprintf(line, sizeof line, "%s %s: %zu bytes in %.3f s (%.2f MB/s)", verb.c_str(), name.c_str(), bytes,
                  seconds, rate / 1e6);
    (data_on_stdout ? std::cerr : std::cout) << line << "\n";
}

bool plain_component(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

int file_get(Context& ctx) {
    const std::string name = ctx.word("NAME");
    std::string path = ctx.value("--output").value_or("");
    if (path.empty()) {
        if (!plain_component(name))
            return usage_error("the panel file '" + name + "' is no plain name for a host file: give -o PATH (or - for "
                               "standard output)",
                               ctx.command);
        path = name;
    }
    int exit_code = kExitOk;
    auto connection = open_connection(ctx, exit_code);
    if (!connection) return exit_code;

    std::vector<char> buffer;
    int32_t size = 0, result = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        const WaitLimits limits = wait_limits(ctx.connect);
        Progress progress(limits, "reading file " + name, 2 * longest::exchange(limits.handle_timeout_ms),
                          Amount{Unit::Bytes, std::nullopt, std::nullopt});
        progress.count_chunks(longest::exchange(limits.handle_timeout_ms));
        const ChunkProgress chunks(*connection, progress);
        for (int32_t area : {kFirstReadArea, kLargestFile}) {
            buffer.assign(static_cast<size_t>(area), 0);
            size = area;
            result = GetDeviceFileData(connection->handle(), buffer.data(), &size, name.c_str(), "");
            if (result != VANT_E_TOO_LONG) break;
        }
    }
    if (result < 0) return file_fail(ctx, result, "file get " + name);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string error;
    if (!write_output(path, buffer.data(), static_cast<size_t>(size), error)) return local_fail(ctx, "file get " + name + ": " + error);
    report_transfer(ctx, "read", name, static_cast<size_t>(size), seconds, path == "-");
    return kExitOk;
}

int file_put(Context& ctx) {
    const std::string name = ctx.word("NAME");
    const std::string source = ctx.word("PATH");
    std::string data, error;
    if (!read_input(source, data, error, static_cast<size_t>(kLargestFile)))
        return local_fail(ctx, "file put " + name + ": " + error);
    // The request carries the name, a NUL and the data in at most 32 MiB.
    const size_t largest_put = name.size() < static_cast<size_t>(kLargestFile) ? kLargestFile - 1 - name.size() : 0;
    if (data.size() > largest_put)
        return local_fail(ctx, "file put " + name + ": " + source + " holds " + std::to_string(data.size()) +
                                   " bytes; a put of the name " + name + " takes at most " + std::to_string(largest_put) +
                                   " (33554432 - 1 - the name's length); nothing sent");
    int exit_code = kExitOk;
    auto connection = open_connection(ctx, exit_code);
    if (!connection) return exit_code;
    int32_t result = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        const WaitLimits limits = wait_limits(ctx.connect);
        Progress progress(limits, "writing file " + name,
                          longest::exchange(limits.handle_timeout_ms) +
                              (data.size() + 2 >= longest::kUploadFrom ? longest::kUploadClose : 0),
                          Amount{Unit::Bytes, std::nullopt, data.size()});
        const ChunkProgress chunks(*connection, progress);
        static const char kNothing = 0;
        result = SetDeviceFileData(connection->handle(), name.c_str(), data.empty() ? &kNothing : data.data(),
                                   static_cast<int32_t>(data.size()), "");
    }
    if (result < 0) return file_fail(ctx, result, "file put " + name);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report_transfer(ctx, "wrote", name, data.size(), seconds, false);
    return kExitOk;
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

// Whether rows read without --plain carry the event table's column names
// for a plain backup file of another table.
bool plain_names_events(bool plain, const std::string& header) {
    if (plain || header.find("\tVer") != std::string::npos) return false;
    std::string table = header.substr(0, header.find(','));
    for (char& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return table != "transaction";
}

// The SDK's text of a backup file, into an area grown until more room is
// left than the longest line could take. The conversion's result, or 0 with
// `error` set when the text would pass 1 GiB.
int32_t convert_backup(const std::string& file, bool plain, std::vector<char>& area, std::string& error) {
    size_t area_size = std::max<size_t>(file.size() * 4, 1 << 20) + kLongestBackupLine + 1;
    int32_t n = 0;
    for (;;) {
        area.assign(area_size, '\0');
        n = (plain ? ProcessBackupData : ProcessBackupDataExt)(file.data(), static_cast<int32_t>(file.size()),
                                                               area.data(), static_cast<int32_t>(area.size()));
        if (n < 0 && n != VANT_E_TOO_LONG) return n;
        if (area.size() - text_length(area) > kLongestBackupLine) return n;
        if (area_size >= static_cast<size_t>(INT32_MAX) / 2) {
            error = "its text is larger than 1 GiB";
            return 0;
        }
        area_size *= 2;
    }
}

// The column line the rows are read under: field1, field2, ... for the
// plain form, which names none; none for a versioned file without fields.
// A versioned file's section line is taken off the text.
std::string backup_columns(bool plain, std::string_view& text, std::string& section) {
    if (plain) {
        std::string columns_text;
        std::string_view first = text.substr(0, text.find("\r\n"));
        size_t count = first.empty() && text.empty() ? 0 : 1 + static_cast<size_t>(std::count(first.begin(), first.end(), ','));
        for (size_t k = 1; k <= count; ++k) columns_text += (k > 1 ? "," : "") + ("field" + std::to_string(k));
        return columns_text + "\r\n";
    }
    section = take_line(text);
    return text.find("\r\n") == std::string_view::npos ? "\r\n" : "";
}

int backup_decode(Context& ctx) {
    const bool plain = ctx.flag("--plain");
    const std::string path = ctx.word("FILE");
    std::string file, error;
    if (!read_input(path, file, error)) return local_fail(ctx, "backup decode: " + error);
    if (file.size() > static_cast<size_t>(INT32_MAX)) return local_fail(ctx, "backup decode: " + path + " is too large");

    std::vector<char> area;
    std::string too_large;
    const int32_t n = convert_backup(file, plain, area, too_large);
    if (!too_large.empty()) return local_fail(ctx, "backup decode: " + path + ": " + too_large);
    if (n < 0) {
        // A file that ends inside its header is cut, whatever the SDK read there.
        if (const std::string cut = backup_header_cut(file, !plain); !cut.empty())
            return local_fail(ctx, "backup decode " + path + ": " + cut);
        return file_fail(ctx, n, "backup decode " + path, Doing::ReadingFile);
    }

    std::string_view text(area.data(), text_length(area));
    const std::string header = take_line(text);
    std::string section;
    const std::string columns_text = backup_columns(plain, text, section);
    Table table;
    const std::string body = columns_text + std::string(text);
    // A value holding a comma or line break cannot be told from its neighbours
    // without the panel's field types: refused, naming the row.
    ReadIssues issues;
    parse_result_text(body, nullptr, "", table, issues);
    // Read without --plain, a plain file (one without "\tVer" in its name and
    // description) gets the event table's column names whatever it holds.
    const std::string hint = plain_names_events(plain, header)
                                 ? path + " is a plain backup file of table " + header.substr(0, header.find(',')) +
                                       ", which names no columns: the columns shown are the event table's; "
                                       "--plain names them field1, field2, ..."
                                 : "";
    if (!issues.warnings.empty())
        return local_fail(ctx, "backup decode " + path + ": " + issues.warnings.front() +
                                   (hint.empty() ? "" : "; " + hint));
    if (!hint.empty() && !ctx.quiet) std::cerr << "vantctl: backup decode: " << hint << "\n";
    if (ctx.out.format() == Format::Text)
        std::cout << "# " << header << (section.empty() ? "" : " / " + section) << "\n";
    print_rows(ctx, table, false);
    if (ctx.out.format() == Format::Text && !ctx.quiet) std::cerr << n << " record(s)\n";
    // The rows that decoded are out; a cut file is still a failure.
    if (const std::string cut = backup_cut(file, !plain, n); !cut.empty())
        return local_fail(ctx, "backup decode " + path + ": " + cut);
    return kExitOk;
}

int eventlog_decode(Context& ctx) {
    const std::string path = ctx.word("FILE");
    if (path == "-") return usage_error("give the event-log file by its name (the conversion reads a file)", ctx.command);
    // Read here too for a clear reason when it cannot be, and for its size.
    std::string file, error;
    if (!read_input(path, file, error)) return local_fail(ctx, "eventlog decode: " + error);
    const uint64_t records = file.size() / kEventLogRecord;
    // Room for every line (the file could grow between the two looks: the
    // conversion then stops at a whole line).
    const uint64_t area_size = records * kLongestEventLine + 1;
    if (area_size > static_cast<uint64_t>(INT32_MAX))
        return local_fail(ctx, "eventlog decode: " + path + " holds more records than one call can convert");
    std::vector<char> area(static_cast<size_t>(area_size), '\0');
    const int32_t n = GetAttLogFileData(path.c_str(), area.data(), static_cast<int32_t>(area.size()));
    if (n == -1) return local_fail(ctx, "eventlog decode: cannot read " + path);
    if (n < 0) return file_fail(ctx, n, "eventlog decode " + path, Doing::ReadingFile);
    Table table;
    const std::string body = "Cardno,Pin,Verified,DoorID,EventType,InOutState,Time_second\r\n" +
                             std::string(area.data(), text_length(area));
    ReadIssues issues;
    parse_result_text(body, nullptr, "", table, issues);
    if (!issues.warnings.empty()) return local_fail(ctx, "eventlog decode " + path + ": " + issues.warnings.front());
    print_rows(ctx, table, true);
    if (ctx.out.format() == Format::Text && !ctx.quiet) std::cerr << n << " record(s)\n";
    if (const std::string cut = event_log_cut(file.size(), n); !cut.empty())
        return local_fail(ctx, "eventlog decode " + path + ": " + cut);
    return kExitOk;
}

int bmp_command(Context& ctx) {
    const std::string source = ctx.word("IMAGE_TEXT_FILE");
    const std::string target = ctx.word("OUT");
    std::string text, error;
    if (!read_input(source, text, error)) return local_fail(ctx, "bmp: " + error);
    if (text.find('\0') != std::string::npos) return local_fail(ctx, "bmp: " + source + " holds a NUL byte; give an image text");
    const int32_t n = Base64WriteToBMP(text.c_str(), target.c_str());
    switch (n) {
        case 1: ctx.out.done("wrote " + target); return kExitOk;
        case -1: return local_fail(ctx, "bmp: cannot write " + target + " (check that its folder exists and is writable)");
        case VANT_E_LIBRARY_MISSING:
            return local_fail(ctx, "bmp: " + source +
                                       ": no usable image (give Width: and Height: above 0, then Image: with Base64 pixel data)");
        default: return file_fail(ctx, n, "bmp " + source);
    }
}

}  // namespace

// What every upload does between its chunks.
constexpr const char* kUploadPause =
    "Over TCP and UDP an upload pauses 20 ms after each chunk it sends, by default, for panels that\n"
    "need the time; sendpause=0 in the connection text removes the pause for a panel that needs none\n"
    "(sendpause=MS sets another pause in milliseconds).";

void add_file_commands(std::vector<Command>& table) {
    table.push_back({"file", "read or write a panel file",
                     "vantctl file get NAME [-o PATH|-]\n"
                     "       vantctl file put NAME PATH|-\n\n"
                     "get   reads the panel file NAME into PATH (default: NAME in this folder; - for standard\n"
                     "      output); a regular file whole or not at all, a device or FIFO written into\n"
                     "put   writes PATH (- for standard input) as the panel file NAME: at most\n"
                     "      33,554,432 - 1 - the length of NAME bytes (the request holds the name, a NUL and the data)\n"
                     "Both print the size and the rate when done; on a terminal a progress line shows meanwhile.\n" +
                         std::string(kUploadPause),
                     {},
                     {},
                     "  vantctl file get attlog.dat -o attlog.dat\n  vantctl file put user.dat ./user.dat\n"});
    table.push_back({"file get", "read a panel file",
                     "vantctl file get NAME [-o PATH|-]\n\n"
                     "Reads the panel file NAME into PATH (default: NAME in this folder; - for standard output).\n"
                     "A regular file is written whole or not at all (keeping its mode); a device, a FIFO or\n"
                     "the file a symbolic link leads to is written into, never replaced.",
                     file_get,
                     {{"-o,--output", CommandOption::Kind::Value, "where the file goes (- for standard output)", "PATH"}},
                     "  vantctl file get attlog.dat -o attlog.dat\n",
                     {{"NAME", "the panel file's name"}}});
    table.push_back({"file put", "write a panel file",
                     "vantctl file put NAME PATH|-\n\n"
                     "Writes PATH (- for standard input) as the panel file NAME: at most 33,554,432 - 1 - the\n"
                     "length of NAME bytes (the request holds the name, a NUL and the data).\n" +
                         std::string(kUploadPause),
                     file_put,
                     {},
                     "  vantctl file put user.dat ./user.dat\n",
                     {{"NAME", "the panel file's name"}, {"PATH", "the host file, or - for standard input"}}});
    table.push_back({"backup", "turn a table backup file into rows",
                     "vantctl backup decode FILE [--plain]",
                     {},
                     {},
                     "  vantctl -f csv backup decode user.vbak\n"});
    table.push_back({"backup decode", "turn a table backup file into rows",
                     "vantctl backup decode FILE [--plain]\n\n"
                     "Reads a backup file (as a panel's <table>.bak or <table>.vbak) without a panel and prints\n"
                     "its rows. --plain reads every file with the plain field list (columns field1, field2...).\n"
                     "A cut file (a part record at its end, or an end inside its header) is reported after the\n"
                     "rows that decoded, with exit 1.",
                     backup_decode,
                     {{"--plain", CommandOption::Kind::Flag, "read with the plain field list"}},
                     "  vantctl -f csv backup decode user.vbak\n",
                     {{"FILE", "the backup file (- for standard input)"}}});
    table.push_back({"eventlog", "turn an event-log file into rows", "vantctl eventlog decode FILE", {}, {},
                     "  vantctl -f json eventlog decode attlog.dat\n"});
    table.push_back({"eventlog decode", "turn an event-log file into rows",
                     "vantctl eventlog decode FILE\n\n"
                     "Reads an event-log file (16-byte records, as a panel's attlog.dat) without a panel.\n"
                     "A file that ends inside a record is reported after the rows that decoded, with exit 1.",
                     eventlog_decode,
                     {},
                     "  vantctl -f json eventlog decode attlog.dat\n",
                     {{"FILE", "the event-log file"}}});
    table.push_back({"bmp", "write a grey bitmap from an image text",
                     "vantctl bmp IMAGE_TEXT_FILE OUT.bmp\n\n"
                     "The image text holds Width:, Height: and, last, Image: with the Base64 pixel bytes.",
                     bmp_command,
                     {},
                     "  vantctl bmp photo.txt photo.bmp\n",
                     {{"IMAGE_TEXT_FILE", "the image text (- for standard input)"}, {"OUT", "the bitmap to write"}}});
}

}  // namespace vantctl
