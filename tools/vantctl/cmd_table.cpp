// vantctl table: list, get, count, set, delete and decode table rows.
#include <cstring>
#include <fstream>
#include <iostream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "records.h"
#include "vantsdk/vantsdk.h"
#include "waiting.h"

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

int fail(Context& ctx, int32_t code, const std::string& what) {
    ctx.out.error(code, what);
    return kExitSdkError;
}

// A value the panel cannot take, or another refusal of vantctl's own.
int refuse(const std::string& what, const std::string& why) {
    std::cerr << "vantctl: " << what << ": " << why << " (nothing sent)\n";
    return kExitSdkError;
}

// The tables as the connection read them from the panel (no exchange).
bool read_schema(Context& ctx, void* handle, std::vector<SchemaTable>& tables, const std::string& what) {
    std::vector<char> schema(65536, 0);
    int32_t n = GetDeviceDescription(handle, schema.data(), static_cast<int32_t>(schema.size()));
    if (n < 0) {
        fail(ctx, n, what);
        return false;
    }
    tables = parse_schema(std::string_view(schema.data(), static_cast<size_t>(n)));
    return true;
}

// NAME=VALUE filter items as one row, for the checks of the values.
Table filter_row(const std::vector<std::string>& items) {
    Table t;
    t.rows.emplace_back();
    for (const auto& item : items) {
        const auto eq = item.find('=');
        t.columns.push_back(item.substr(0, eq));
        t.rows[0].push_back(item.substr(eq + 1));
    }
    return t;
}

// Refuses filter values that the table's fields cannot hold; true when none.
bool filter_values_fit(const std::vector<std::string>& items, const std::vector<SchemaTable>& tables,
                       const std::string& table_name, std::string& error) {
    const SchemaTable* table = find_table(tables, table_name);
    if (table == nullptr) return true;  // the SDK names an unknown table itself
    return check_values(filter_row(items), *table, ValueUse::Select, [](size_t) { return std::string("--where"); },
                        error);
}

int table_list(Context& ctx, void* handle) {
    std::vector<SchemaTable> tables;
    if (!read_schema(ctx, handle, tables, "table list")) return kExitSdkError;
    Table t{{"table", "id", "fields"}, {}, {Kind::Text, Kind::Number, Kind::List}};
    for (const auto& table : tables) {
        std::string fields;
        for (const auto& f : table.fields) fields += (fields.empty() ? "" : " ") + f.first + ":" + f.second;
        t.rows.push_back({table.name, table.id, fields});
    }
    ctx.out.table(t);
    return kExitOk;
}

// Shows rows read from a panel or a saved block: the table, then what could
// not be placed. Exit 1 when a value could not be recovered.
int show_rows(Context& ctx, std::string_view text, const SchemaTable* schema, const std::string& what,
              bool marked_reported) {
    Table t;
    ReadIssues issues;
    parse_result_text(text, schema, ctx.out.format() == Format::Text ? "?" : "", t, issues);
    ctx.out.table(t);
    std::string error;
    if (!ctx.out.flush(error)) {
        std::cerr << "vantctl: " << what << ": cannot write the output (" << error << ")";
        if (marked_reported)
            std::cerr << "; the " << t.rows.size()
                      << " row(s) read are marked as reported on the panel and a later --new read will not "
                         "return them";
        std::cerr << "\n";
        return kExitSdkError;
    }
    for (const auto& w : issues.warnings) std::cerr << "vantctl: " << what << ": warning: " << w << "\n";
    if (issues.unreadable_rows > 0) {
        std::cerr << "vantctl: " << what << ": " << issues.unreadable_rows
                  << " row(s) hold values that cannot be read back (shown as unknown)\n";
        return kExitSdkError;
    }
    return kExitOk;
}

// Refuses an option of `table` that this subcommand does not take; true when none is given.
bool only_options(const Context& ctx, const std::string& sub, std::initializer_list<const char*> taken) {
    auto is_taken = [&](const std::string& name) {
        for (const char* t : taken)
            if (name == t) return true;
        return false;
    };
    for (const auto& [name, values] : ctx.values)
        if (!is_taken(name)) {
            usage_error("table " + sub + " takes no " + name, find_command("table"));
            return false;
        }
    for (const auto& name : ctx.flags)
        if (!is_taken(name)) {
            usage_error("table " + sub + " takes no " + name, find_command("table"));
            return false;
        }
    return true;
}

// Checks a --fields or --where value: no tabs or line breaks, which separate items of the request.
bool plain_value(const std::string& option, const std::string& value) {
    if (value.find_first_of("\t\r\n") == std::string::npos) return true;
    usage_error(option + ": no tabs or line breaks", find_command("table"));
    return false;
}

// The --where items, checked; false (the usage error said) when one is not NAME=VALUE.
bool where_items(const Context& ctx, std::vector<std::string>& filter) {
    for (const auto& v : ctx.all("--where")) {
        if (v.find('=') == std::string::npos) {
            usage_error("--where needs NAME=VALUE", find_command("table"));
            return false;
        }
        if (!plain_value("--where", v)) return false;
        filter.push_back(v);
    }
    return true;
}

int table_get(Context& ctx, const std::vector<std::string>& args) {
    if (!only_options(ctx, "get", {"--fields", "--where", "--new"})) return kExitUsage;
    std::string fields = "*";
    if (const auto v = ctx.value("--fields")) {
        if (!plain_value("--fields", *v)) return kExitUsage;
        fields.clear();
        for (char c : *v) fields.push_back(c == ',' ? '\t' : c);
    }
    std::vector<std::string> filter;
    if (!where_items(ctx, filter)) return kExitUsage;
    const std::string options = ctx.flag("--new") ? "NewRecord" : "";
    if (args.size() > 1) return usage_error("unexpected argument '" + args[1] + "'", find_command("table"));
    const std::string table_name = args.empty() ? "" : args[0];
    if (table_name.empty()) return usage_error("table get needs TABLE", find_command("table"));
    const std::string what = "table get " + table_name;
    int rc = kExitOk;
    auto conn = open_connection(ctx, rc);
    if (!conn) return rc;
    std::vector<SchemaTable> tables;
    if (!read_schema(ctx, conn->handle(), tables, what)) return kExitSdkError;
    std::string error;
    if (!filter_values_fit(filter, tables, table_name, error)) return refuse(what, error);
    // A field the table lacks is an error, never a silent drop from the output.
    if (const SchemaTable* table = find_table(tables, table_name); table != nullptr && fields != "*") {
        for (size_t start = 0; start <= fields.size();) {
            size_t end = fields.find('\t', start);
            if (end == std::string::npos) end = fields.size();
            const std::string field = fields.substr(start, end - start);
            if (field.empty() || field_letter(*table, field) == 0) {
                std::string known;
                for (const auto& f : table->fields) known += (known.empty() ? "" : ", ") + f.first;
                return usage_error("--fields: table " + table_name + " has no field '" + field + "' (its fields: " +
                                       known + ")",
                                   find_command("table"));
            }
            start = end + 1;
        }
    }
    std::string filter_text;
    for (const auto& f : filter) filter_text += (filter_text.empty() ? "" : "\t") + f;

    std::vector<char> buffer(kReadBuffer);
    int32_t n;
    {
        const WaitLimits limits = wait_limits(ctx.connect);
        Waiting waiting(limits, "reading table " + table_name,
                        longest::exchange(limits.handle_timeout_ms * 30) +
                            (options.empty() ? 0 : longest::exchange(limits.handle_timeout_ms)));
        n = GetDeviceData(conn->handle(), buffer.data(), static_cast<int32_t>(buffer.size() - 1), table_name.c_str(),
                          fields.c_str(), filter_text.c_str(), options.c_str());
    }
    if (n < 0) return fail(ctx, n, what);
    // The text fills the buffer from its start; it is not terminated. A
    // "NewRecord" read has marked its rows as reported: they are written out
    // before anything else is done.
    size_t length = strnlen(buffer.data(), buffer.size() - 1);
    rc = show_rows(ctx, std::string_view(buffer.data(), length), find_table(tables, table_name), what,
                   !options.empty());
    if (rc == kExitOk && ctx.out.format() == Format::Text) std::cerr << n << " record(s)\n";
    return rc;
}

int table_count(Context& ctx, const std::vector<std::string>& args) {
    if (!only_options(ctx, "count", {"--where"})) return kExitUsage;
    std::vector<std::string> filter;
    if (!where_items(ctx, filter)) return kExitUsage;
    if (args.size() > 1) return usage_error("unexpected argument '" + args[1] + "'", find_command("table"));
    const std::string table_name = args.empty() ? "" : args[0];
    if (table_name.empty()) return usage_error("table count needs TABLE", find_command("table"));
    const std::string what = "table count " + table_name;
    int rc = kExitOk;
    auto conn = open_connection(ctx, rc);
    if (!conn) return rc;
    std::vector<SchemaTable> tables;
    if (!read_schema(ctx, conn->handle(), tables, what)) return kExitSdkError;
    std::string error;
    if (!filter_values_fit(filter, tables, table_name, error)) return refuse(what, error);
    std::string filter_text;
    for (const auto& f : filter) filter_text += (filter_text.empty() ? "" : "\t") + f;
    int32_t n;
    {
        const WaitLimits limits = wait_limits(ctx.connect);
        Waiting waiting(limits, "counting table " + table_name,
                        longest::exchange(limits.handle_timeout_ms) +
                            (filter_text.size() + 2 >= longest::kUploadFrom ? longest::kUploadClose : 0));
        n = GetDeviceDataCount(conn->handle(), table_name.c_str(), filter_text.c_str(), "");
    }
    if (n < 0) return fail(ctx, n, what);
    ctx.out.record({{"table", table_name}, {"count", std::to_string(n), Kind::Number}});
    return kExitOk;
}

int table_write(Context& ctx, const std::vector<std::string>& args, bool remove) {
    const std::string verb = remove ? "delete" : "set";
    if (!only_options(ctx, verb, {})) return kExitUsage;
    if (args.size() != 2) return usage_error("table " + verb + " needs TABLE FILE", find_command("table"));
    const std::string& table_name = args[0];
    const std::string what = "table " + verb + " " + table_name;
    std::string text, error, lines;
    Table rows;
    // Every row is checked before anything goes to the panel.
    if (!read_file(args[1], text, error) || !parse_rows(text, rows, error)) {
        std::cerr << "vantctl: " << args[1] << ": " << error << "\n";
        return kExitUsage;
    }
    if (!to_record_lines(rows, lines, error)) return refuse(what, args[1] + ": " + error);
    int rc = kExitOk;
    auto conn = open_connection(ctx, rc);
    if (!conn) return rc;
    std::vector<SchemaTable> tables;
    if (!read_schema(ctx, conn->handle(), tables, what)) return kExitSdkError;
    if (const SchemaTable* table = find_table(tables, table_name)) {
        auto where = [](size_t r) { return "row " + std::to_string(r + 1); };
        if (!check_values(rows, *table, remove ? ValueUse::Select : ValueUse::Write, where, error))
            return refuse(what, args[1] + ": " + error);
    }
    // Rows deleted are the table's count before less its count after: a line
    // of FILE may select none or many rows.
    int32_t before = 0;
    if (remove) {
        before = GetDeviceDataCount(conn->handle(), table_name.c_str(), "", "");
        if (before < 0) return fail(ctx, before, what + ": counting the rows before deleting");
    }
    int32_t r;
    {
        const WaitLimits limits = wait_limits(ctx.connect);
        int64_t timeout = limits.handle_timeout_ms;
        if (remove) timeout = timeout >= 60000 ? 2 * timeout : 120000;
        const int64_t bound =
            longest::exchange(timeout) + (lines.size() + 2 >= longest::kUploadFrom ? longest::kUploadClose : 0);
        Waiting waiting(limits, (remove ? "deleting from table " : "writing table ") + table_name, bound);
        r = remove ? DeleteDeviceData(conn->handle(), table_name.c_str(), lines.c_str(), "")
                   : SetDeviceData(conn->handle(), table_name.c_str(), lines.c_str(), "");
    }
    if (r < 0) return fail(ctx, r, what);
    if (!remove) {
        // The panel takes the rows as one block, all or none: every row sent is written.
        ctx.out.done("wrote " + std::to_string(rows.rows.size()) + " row(s) to " + table_name);
        return kExitOk;
    }
    const int32_t after = GetDeviceDataCount(conn->handle(), table_name.c_str(), "", "");
    if (after < 0) return fail(ctx, after, what + ": the delete was done; counting the rows after it");
    ctx.out.done("deleted " + std::to_string(before > after ? before - after : 0) + " row(s) of " + table_name +
                 " (" + std::to_string(before) + " before, " + std::to_string(after) + " after)");
    return kExitOk;
}

int table_decode(Context& ctx, const std::vector<std::string>& args) {
    if (!only_options(ctx, "decode", {})) return kExitUsage;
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
    size_t length = strnlen(reinterpret_cast<const char*>(buffer.data()), buffer.size() - 1);
    // The block's table is the one whose id is its first byte.
    const auto tables = parse_schema(schema);
    const SchemaTable* table = nullptr;
    for (const auto& t : tables)
        if (!block.empty() && t.id == std::to_string(static_cast<uint8_t>(block[0]))) table = &t;
    return show_rows(ctx, std::string_view(reinterpret_cast<const char*>(buffer.data()), length), table,
                     "table decode", false);
}

int cmd_table(Context& ctx) {
    if (ctx.words.empty()) return usage_error("table needs a subcommand", find_command("table"));
    std::string sub = ctx.words[0];
    std::vector<std::string> rest(ctx.words.begin() + 1, ctx.words.end());
    if (sub == "decode") return table_decode(ctx, rest);
    if (sub == "get") return table_get(ctx, rest);
    if (sub == "count") return table_count(ctx, rest);
    if (sub == "set" || sub == "delete") return table_write(ctx, rest, sub == "delete");
    if (sub != "list") return usage_error("unknown table subcommand '" + sub + "'", find_command("table"));
    if (!only_options(ctx, "list", {})) return kExitUsage;
    if (!rest.empty()) return usage_error("table list takes no arguments", find_command("table"));
    int rc = kExitOk;
    auto conn = open_connection(ctx, rc);
    if (!conn) return rc;
    return table_list(ctx, conn->handle());
}

}  // namespace

void add_table_command(std::vector<Command>& table) {
    table.push_back({"table", "list, read, count, write, delete or decode table rows",
                     "vantctl [--connect TEXT] table list | get TABLE [--fields A,B] [--where NAME=VALUE]... [--new]\n"
                     "       | count TABLE [--where NAME=VALUE]... | set TABLE FILE | delete TABLE FILE\n"
                     "       | decode SCHEMA_FILE BLOCK_FILE\n\n"
                     "list      the panel's tables and their fields (name:type letter and id)\n"
                     "get       rows of TABLE; --fields picks fields, --where filters, --new only rows not read before\n"
                     "          (a --new read marks its rows as reported on the panel: they are written out at once,\n"
                     "          and when the output cannot be written they are lost to later --new reads)\n"
                     "count     the number of rows, optionally filtered\n"
                     "set       writes the rows of FILE (CSV with a header line, or JSON lines; '-' is standard input)\n"
                     "delete    deletes the rows each line of FILE selects\n"
                     "decode    turns a saved record block into rows, with a schema text, without a panel\n\n"
                     "Values of number fields (types i, I, L, l) must be plain unsigned decimals within the field's\n"
                     "type (at most 4294967295 for i and I, 18446744073709551615 for L and l). Values may not hold\n"
                     "tabs or line breaks, and written values no commas, which the panel's read format cannot carry\n"
                     "back. Every row is checked first: a refusal names the row, the field and the reason, exits 1\n"
                     "and sends nothing. A stored row whose values hold commas or line breaks is shown with a\n"
                     "warning; values that cannot be told apart show as unknown ('?' in text, empty in csv and json)\n"
                     "and the exit status is 1.",
                     cmd_table,
                     {{"--fields", CommandOption::Kind::Value, "fields to read, separated by ','", "A,B"},
                      {"--where", CommandOption::Kind::Repeated, "only rows with this value (repeatable)", "NAME=VALUE"},
                      {"--new", CommandOption::Kind::Flag, "only rows not read before"}},
                     "  vantctl table list\n  vantctl -f csv table get user --fields CardNo,Pin > users.csv\n  vantctl table set user users.csv\n  vantctl table count user --where Pin=1\n"});
}

}  // namespace vantctl
