// vantctl table: list, get, count, set, delete and decode table rows.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "records.h"
#include "vantsdk/vantsdk.h"

namespace vantctl {
namespace {

// A read's result text is at most 32 MiB; one buffer of that size means a
// read never has to be repeated (which would lose rows of a "NewRecord" read).
constexpr size_t kReadBuffer = 33554432 + 1;

bool read_file(const std::string& path, std::string& out, std::string& error) {
    if (path == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Shows elapsed time on a terminal while a long call runs.
class Progress {
public:
    explicit Progress(std::string what) : what_(std::move(what)), active_(isatty(STDERR_FILENO) != 0) {
        if (active_) thread_ = std::thread([this] { run(); });
    }
    ~Progress() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        auto start = std::chrono::steady_clock::now();
        bool shown = false;
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (secs < 1.0) continue;
            std::cerr << "\r" << what_ << "... " << static_cast<int>(secs) << " s" << std::flush;
            shown = true;
        }
        if (shown) std::cerr << "\r" << std::string(what_.size() + 16, ' ') << "\r" << std::flush;
    }
    std::string what_;
    bool active_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

int fail(Context& ctx, int32_t code, const std::string& what) {
    ctx.out.error(code, what);
    return kExitSdkError;
}

int table_list(Context& ctx, void* handle) {
    std::vector<char> schema(65536, 0);
    int32_t n = GetDeviceDescription(handle, schema.data(), static_cast<int32_t>(schema.size()));
    if (n < 0) return fail(ctx, n, "table list");
    Table t{{"table", "id", "fields"}, {}};
    for (const auto& table : parse_schema(std::string_view(schema.data(), static_cast<size_t>(n)))) {
        std::string fields;
        for (const auto& f : table.fields) fields += (fields.empty() ? "" : " ") + f.first + ":" + f.second;
        t.rows.push_back({table.name, table.id, fields});
    }
    ctx.out.table(t);
    return kExitOk;
}

int table_get(Context& ctx, void* handle, const std::vector<std::string>& args) {
    std::string fields = "*", filter, options;
    std::string table_name;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--fields" || a == "--where") {
            if (i + 1 >= args.size()) return usage_error(a + " needs a value", find_command("table"));
            std::string v = args[++i];
            if (v.find_first_of("\t\r\n") != std::string::npos) return usage_error(a + ": no tabs or line breaks", find_command("table"));
            if (a == "--fields") {
                fields.clear();
                for (char c : v) fields.push_back(c == ',' ? '\t' : c);
            } else {
                if (v.find('=') == std::string::npos) return usage_error("--where needs NAME=VALUE", find_command("table"));
                filter += (filter.empty() ? "" : "\t") + v;
            }
        } else if (a == "--new") {
            options = "NewRecord";
        } else if (table_name.empty() && a.rfind("--", 0) != 0) {
            table_name = a;
        } else {
            return usage_error("unexpected argument '" + a + "'", find_command("table"));
        }
    }
    if (table_name.empty()) return usage_error("table get needs TABLE", find_command("table"));
    std::vector<char> buffer(kReadBuffer);
    int32_t n;
    {
        Progress progress("reading " + table_name);
        n = GetDeviceData(handle, buffer.data(), static_cast<int32_t>(buffer.size() - 1), table_name.c_str(),
                          fields.c_str(), filter.c_str(), options.c_str());
    }
    if (n < 0) return fail(ctx, n, "table get " + table_name);
    // The text fills the buffer from its start; it is not terminated.
    size_t length = strnlen(buffer.data(), buffer.size() - 1);
    Table t;
    std::string error;
    if (!parse_result_text(std::string_view(buffer.data(), length), t, error)) {
        std::cerr << "vantctl: table get " << table_name << ": " << error << "\n";
        return kExitSdkError;
    }
    ctx.out.table(t);
    if (ctx.out.format() == Format::Text) std::cerr << n << " record(s)\n";
    return kExitOk;
}

int table_count(Context& ctx, void* handle, const std::vector<std::string>& args) {
    std::string table_name, filter;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--where") {
            if (i + 1 >= args.size() || args[i + 1].find('=') == std::string::npos)
                return usage_error("--where needs NAME=VALUE", find_command("table"));
            filter += (filter.empty() ? "" : "\t") + args[++i];
        } else if (table_name.empty()) {
            table_name = args[i];
        } else {
            return usage_error("unexpected argument '" + args[i] + "'", find_command("table"));
        }
    }
    if (table_name.empty()) return usage_error("table count needs TABLE", find_command("table"));
    int32_t n = GetDeviceDataCount(handle, table_name.c_str(), filter.c_str(), "");
    if (n < 0) return fail(ctx, n, "table count " + table_name);
    ctx.out.record({{"table", table_name}, {"count", std::to_string(n)}});
    return kExitOk;
}

int table_write(Context& ctx, void* handle, const std::vector<std::string>& args, bool remove) {
    if (args.size() != 2) return usage_error(std::string("table ") + (remove ? "delete" : "set") + " needs TABLE FILE", find_command("table"));
    std::string text, error, lines;
    Table rows;
    if (!read_file(args[1], text, error) || !parse_rows(text, rows, error) || !to_record_lines(rows, lines, error)) {
        std::cerr << "vantctl: " << args[1] << ": " << error << "\n";
        return kExitUsage;
    }
    int32_t r;
    {
        Progress progress(std::string(remove ? "deleting from " : "writing ") + args[0]);
        r = remove ? DeleteDeviceData(handle, args[0].c_str(), lines.c_str(), "")
                   : SetDeviceData(handle, args[0].c_str(), lines.c_str(), "");
    }
    if (r < 0) return fail(ctx, r, std::string("table ") + (remove ? "delete " : "set ") + args[0]);
    ctx.out.done(std::string(remove ? "deleted rows selected by " : "wrote ") + std::to_string(rows.rows.size()) +
                 " line(s) of " + args[0]);
    return kExitOk;
}

int table_decode(Context& ctx, const std::vector<std::string>& args) {
    if (args.size() != 2) return usage_error("table decode needs SCHEMA_FILE BLOCK_FILE", find_command("table"));
    std::string schema, block, error;
    if (!read_file(args[0], schema, error) || !read_file(args[1], block, error)) {
        std::cerr << "vantctl: " << error << "\n";
        return kExitUsage;
    }
    std::vector<uint8_t> buffer(block.begin(), block.end());
    buffer.resize(std::max<size_t>(block.size(), 1) * 8 + 65536);
    int32_t n = BufferToProtocolDataEx(schema.c_str(), buffer.data(), static_cast<int32_t>(block.size()),
                                       static_cast<int32_t>(buffer.size() - 1));
    if (n < 0) return fail(ctx, n, "table decode");
    Table t;
    size_t length = strnlen(reinterpret_cast<const char*>(buffer.data()), buffer.size() - 1);
    if (!parse_result_text(std::string_view(reinterpret_cast<const char*>(buffer.data()), length), t, error)) {
        std::cerr << "vantctl: table decode: " << error << "\n";
        return kExitSdkError;
    }
    ctx.out.table(t);
    return kExitOk;
}

int cmd_table(Context& ctx) {
    if (ctx.args.empty()) return usage_error("table needs a subcommand", find_command("table"));
    std::string sub = ctx.args[0];
    std::vector<std::string> rest(ctx.args.begin() + 1, ctx.args.end());
    if (sub == "decode") return table_decode(ctx, rest);
    if (sub != "list" && sub != "get" && sub != "count" && sub != "set" && sub != "delete")
        return usage_error("unknown table subcommand '" + sub + "'", find_command("table"));
    if (sub == "list" && !rest.empty()) return usage_error("table list takes no arguments", find_command("table"));
    int rc = kExitOk;
    auto conn = open_connection(ctx, rc);
    if (!conn) return rc;
    if (sub == "list") return table_list(ctx, conn->handle());
    if (sub == "get") return table_get(ctx, conn->handle(), rest);
    if (sub == "count") return table_count(ctx, conn->handle(), rest);
    return table_write(ctx, conn->handle(), rest, sub == "delete");
}

}  // namespace

void add_table_command(std::vector<Command>& table) {
    table.push_back({"table", "list, read, count, write, delete or decode table rows",
                     "vantctl [--connect TEXT] table list | get TABLE [--fields A,B] [--where NAME=VALUE]... [--new]\n"
                     "       | count TABLE [--where NAME=VALUE]... | set TABLE FILE | delete TABLE FILE\n"
                     "       | decode SCHEMA_FILE BLOCK_FILE\n\n"
                     "list      the panel's tables and their fields (name:type letter and id)\n"
                     "get       rows of TABLE; --fields picks fields, --where filters, --new only rows not read before\n"
                     "count     the number of rows, optionally filtered\n"
                     "set       writes the rows of FILE (CSV with a header line, or JSON lines; '-' is standard input)\n"
                     "delete    deletes the rows each line of FILE selects\n"
                     "decode    turns a saved record block into rows, with a schema text, without a panel\n"
                     "Values may not contain tabs or line breaks; a read row whose value holds a comma is reported\n"
                     "as an error rather than shown with shifted columns.",
                     cmd_table});
}

}  // namespace vantctl
