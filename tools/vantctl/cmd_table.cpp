// vantctl table: list, get, count, set, delete and decode table rows.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/console.h"
#include "filters.h"
#include "platform/input_file.h"
#include "records.h"
#include "vantsdk/vantsdk.h"
#include "progress.h"

namespace vantctl {
namespace {

// A read's result text is at most 32 MiB; one buffer of that size means a
// read never has to be repeated (which would lose rows of a "NewRecord" read).
constexpr size_t kReadBuffer = 33554432 + 1;

// Reads the file at path into out through the platform reader, capped at twice the read buffer's
// size; false with error filled in when the read fails. It reads set's and delete's FILE and both
// of decode's inputs.
bool read_file(const std::string& path, std::string& out, std::string& error) {
    // A request text or a block is at most 32 MiB; room for a header and row ends beside it.
    return vant::platform::read_input_file(path, out, error, 2 * kReadBuffer);
}

// Reports a negative SDK code through the output's error channel, so the chosen --format governs
// how it looks, and maps the failure to the SDK-error exit status.
int fail(Context& ctx, int32_t code, const std::string& what) {
    ctx.out.error(code, what);
    return kExitSdkError;
}

// A value the panel cannot take, or another refusal of vantctl's own.
int refuse(const std::string& what, const std::string& why) {
    // Goes straight to standard error rather than through ctx.out, since nothing was exchanged
    // with the panel and there is no SDK code to report.
    std::cerr << "vantctl: " << what << ": " << why << " (nothing sent)\n";
    return kExitSdkError;
}

// What the panel's schema lacks of a table and the columns given, with the
// SDK's code for it, or an empty text: those codes (-100, -101) have other
// causes too, so the name is told here. A panel that described no tables is
// left to answer itself.
std::string schema_lacks(const std::vector<SchemaTable>& tables, const std::string& table_name,
                         const std::vector<std::string>& columns, int32_t& code) {
    // With no tables there is nothing to compare against, so code stays as the caller set it and
    // the empty text lets the request go on.
    if (tables.empty()) return {};
    code = -100;
    // Code -100 is set before the lookup, so a missing table reports it; once the table is found
    // it is raised to -101 for the column checks.
    const SchemaTable* table = find_table(tables, table_name);
    if (table == nullptr) {
        std::string known;
        // Joins the known table names with ", " so the message lists every table the panel
        // described.
        for (const auto& t : tables) known += (known.empty() ? "" : ", ") + t.name;
        return "the panel has no table '" + table_name + "' (its tables: " + known + ")";
    }
    code = -101;
    for (const auto& column : columns) {
        // A field_letter of 0 means the table has no such field; the first column that fails this
        // check is the only one reported.
        if (field_letter(*table, column) != 0) continue;
        std::string known;
        for (const auto& f : table->fields) known += (known.empty() ? "" : ", ") + f.first;
        return "column '" + column + "' is not a field of table " + table->name + " (its fields: " + known + ")";
    }
    return {};
}

// Like fail, but adds the "nothing sent" note and a hint to compare names against the table list.
int lacking(Context& ctx, int32_t code, const std::string& what) {
    ctx.out.error_text(code, what + " (nothing sent)", "check the table and field names against 'vantctl table list'");
    return kExitSdkError;
}

// The tables as the connection read them from the panel (no exchange).
bool read_schema(Context& ctx, void* handle, std::vector<SchemaTable>& tables, const std::string& what,
                 std::string* text = nullptr) {
    // The description is read into a fixed 65536-byte zeroed buffer. GetDeviceDescription returns
    // its length, or a negative SDK code that is passed to fail.
    std::vector<char> schema(65536, 0);
    int32_t n = GetDeviceDescription(handle, schema.data(), static_cast<int32_t>(schema.size()));
    if (n < 0) {
        fail(ctx, n, what);
        return false;
    }
    // Only the n bytes the call reported are parsed, so the zero padding after them never reaches
    // the parser.
    tables = parse_schema(std::string_view(schema.data(), static_cast<size_t>(n)));
    // The raw text is kept only for callers that need it: list --schema prints it and get --raw
    // builds a block from it.
    if (text != nullptr) text->assign(schema.data(), static_cast<size_t>(n));
    return true;
}

// Refuses --where items without a field name or with a value its field
// cannot hold; true when none. The same check as table delete's rows (filters.h).
bool filter_fits(const std::vector<std::string>& items, const std::vector<SchemaTable>& tables,
                 const std::string& table_name, std::string& error) {
    // The label lambda ignores the item index, so every problem is attributed to "--where" as a
    // whole rather than to a numbered row.
    return check_filter(filter_row(items), tables, table_name, "--where", [](size_t) { return std::string("--where"); },
                        error);
}

int table_list(Context& ctx) {
    int rc = kExitOk;
    auto conn = open_connection(ctx, rc);
    if (!conn) return rc;
    std::vector<SchemaTable> tables;
    std::string schema;
    // The schema is always read, even for the plain listing, because the listing is built from the
    // parsed tables.
    if (!read_schema(ctx, conn->handle(), tables, "table list", &schema)) return kExitSdkError;
    if (ctx.flag("--schema")) {
        // The schema text as the panel reports it: what table decode and
        // vantpanel --schema read.
        std::cout << schema;
        // Keeps the printed text ending in a line break when the panel's own text lacks a trailing
        // newline.
        if (!schema.empty() && schema.back() != '\n') std::cout << "\r\n";
        return kExitOk;
    }
    Table t{{"table", "id", "fields"}, {}, {Kind::Text, Kind::Number, Kind::List}};
    for (const auto& table : tables) {
        std::string fields;
        // Each field becomes "name:letter" and fields are separated by spaces, e.g. "CardNo:i
        // Pin:s" for a table with those two fields.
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
    // Values that cannot be recovered are shown as "?" only in text output; csv and json get an
    // empty string, so their data never holds a marker that could be taken for a real value.
    parse_result_text(text, schema, ctx.out.format() == Format::Text ? "?" : "", t, issues);
    ctx.out.table(t);
    std::string error;
    // The table is flushed before any warning is printed, so on success the rows already sit on
    // standard output when the warnings follow.
    if (!ctx.out.flush(error)) {
        std::cerr << "vantctl: " << what << ": cannot write the output (" << error << ")";
        // Only a --new read needs the loss note: its rows were already marked as reported on the
        // panel, so failing to print them loses them to later --new reads.
        if (marked_reported)
            std::cerr << "; the " << t.rows.size()
                      << " row(s) read are marked as reported on the panel and a later --new read will not "
                         "return them";
        std::cerr << "\n";
        return kExitSdkError;
    }
    for (const auto& w : issues.warnings) std::cerr << "vantctl: " << what << ": warning: " << w << "\n";
    // Unreadable rows are still printed (as unknown), but the command then exits with the
    // SDK-error status so scripts notice.
    if (issues.unreadable_rows > 0) {
        std::cerr << "vantctl: " << what << ": " << issues.unreadable_rows
                  << " row(s) hold values that cannot be read back (shown as unknown)\n";
        return kExitSdkError;
    }
    return kExitOk;
}

// Checks a --fields or --where value: no tabs or line breaks, which separate items of the request.
bool plain_value(const Context& ctx, const std::string& option, const std::string& value) {
    // Tab, CR and LF separate items in the SDK's request text, so any of them inside one value
    // would split it into several items.
    if (value.find_first_of("\t\r\n") == std::string::npos) return true;
    usage_error(option + ": no tabs or line breaks", ctx.command);
    return false;
}

// The --where items, checked; false (the usage error said) when one is not NAME=VALUE.
bool where_items(const Context& ctx, std::vector<std::string>& filter) {
    for (const auto& v : ctx.all("--where")) {
        // Only the presence of '=' is checked here; field names and values are checked against the
        // schema later, in filter_fits.
        if (v.find('=') == std::string::npos) {
            usage_error("--where needs NAME=VALUE, not '" + v + "'", ctx.command);
            return false;
        }
        if (!plain_value(ctx, "--where", v)) return false;
        filter.push_back(v);
    }
    return true;
}

// Writes rows read from a panel as a record block on standard output: the
// panel's binary form of its records, built from the rows with the panel's
// schema text, which is what table decode reads back.
int write_block(Context& ctx, std::string_view text, const std::string& schema, const SchemaTable* table,
                const std::string& table_name, const std::string& what) {
    Table rows;
    ReadIssues issues;
    // Parsing here uses an empty placeholder, because any row with warnings is refused below
    // before it could be encoded.
    parse_result_text(text, table, "", rows, issues);
    // One warning refuses the whole block, so a --raw read either writes every row it got or
    // nothing at all.
    if (!issues.warnings.empty())
        return refuse(what, issues.warnings.front() + "; a record block cannot hold such a row: read it without --raw");
    std::string lines, error;
    if (!to_record_lines(rows, lines, error)) return refuse(what, error);
    // The block buffer is sized from the record lines' length plus a fixed margin.
    // ProtocolDataToBuffer returns the bytes it used, or a negative SDK code.
    std::vector<uint8_t> block(3 * lines.size() + 130);
    const int32_t n = ProtocolDataToBuffer(block.data(), lines.c_str(), schema.c_str(), table_name.c_str());
    if (n < 0) return fail(ctx, n, what + ": making the record block");
    // Writes exactly the n bytes produced, as binary; table_get has already made sure standard
    // output is not a terminal.
    std::cout.write(reinterpret_cast<const char*>(block.data()), n);
    if (!ctx.out.flush(error)) {
        std::cerr << "vantctl: " << what << ": cannot write the record block (" << error << ")\n";
        return kExitSdkError;
    }
    // The count goes to standard error so that standard output holds only the block bytes.
    if (!ctx.quiet) std::cerr << rows.rows.size() << " record(s) in a block of " << n << " bytes\n";
    return kExitOk;
}

// The --fields list in the SDK's form (tab-separated), "*" for every field;
// false (the usage error said) when it is not a plain value.
bool fields_option(const Context& ctx, std::string& fields) {
    // "*" is the default and asks for every field; it stays unless --fields is given.
    fields = "*";
    const auto v = ctx.value("--fields");
    if (!v) return true;
    if (!plain_value(ctx, "--fields", *v)) return false;
    fields.clear();
    // Commas become tabs: "CardNo,Pin" turns into "CardNo<TAB>Pin", the SDK's field separator.
    for (char c : *v) fields.push_back(c == ',' ? '\t' : c);
    return true;
}

// A field of the tab-separated list that the table lacks, with the fields
// it has; empty when the table has them all.
std::string unknown_field(const SchemaTable& table, const std::string& table_name, const std::string& fields) {
    // The loop runs while start <= size so that a trailing or doubled separator yields an empty
    // field. For example, "A,,B" gives the field "" and is refused.
    for (size_t start = 0; start <= fields.size();) {
        size_t end = fields.find('\t', start);
        if (end == std::string::npos) end = fields.size();
        const std::string field = fields.substr(start, end - start);
        if (field.empty() || field_letter(table, field) == 0) {
            std::string known;
            for (const auto& f : table.fields) known += (known.empty() ? "" : ", ") + f.first;
            return "table " + table_name + " has no field '" + field + "' (its fields: " + known + ")";
        }
        start = end + 1;
    }
    return "";
}

int table_get(Context& ctx) {
    const bool raw = ctx.flag("--raw");
    // --raw needs both text format and a redirected standard output; otherwise it is a usage error
    // before any connection is made.
    if (raw && (ctx.out.format() != Format::Text || vant::platform::is_terminal(vant::platform::StdStream::output)))
        return usage_error("--raw writes binary data: send standard output to a file, and give no --format",
                           ctx.command);
    std::string fields;
    if (!fields_option(ctx, fields)) return kExitUsage;
    std::vector<std::string> filter;
    if (!where_items(ctx, filter)) return kExitUsage;
    // "NewRecord" asks the panel for rows not reported before and marks the rows it returns as
    // reported.
    const std::string options = ctx.flag("--new") ? "NewRecord" : "";
    const std::string table_name = ctx.word("TABLE");
    const std::string what = "table get " + table_name;
    int rc = kExitOk;
    auto conn = open_connection(ctx, rc);
    if (!conn) return rc;
    std::vector<SchemaTable> tables;
    std::string schema;
    if (!read_schema(ctx, conn->handle(), tables, what, &schema)) return kExitSdkError;
    int32_t code = 0;
    // An empty column list checks only that the table exists; the requested fields are checked by
    // unknown_field below.
    std::string error = schema_lacks(tables, table_name, {}, code);
    if (!error.empty()) return lacking(ctx, code, what + ": " + error);
    if (!filter_fits(filter, tables, table_name, error)) return refuse(what, error);
    // A field the table lacks is an error, never a silent drop from the output.
    if (const SchemaTable* table = find_table(tables, table_name); table != nullptr && fields != "*")
        if (const std::string why = unknown_field(*table, table_name, fields); !why.empty())
            return usage_error("--fields: " + why, ctx.command);
    std::string filter_text;
    // The checked NAME=VALUE items are joined with tabs into the SDK's filter text.
    for (const auto& f : filter) filter_text += (filter_text.empty() ? "" : "\t") + f;

    // One buffer of the full size is used so the read is never repeated; vector<char> zero-fills
    // it.
    std::vector<char> buffer(kReadBuffer);
    int32_t n;
    {
        const WaitLimits limits = wait_limits(ctx.connect);
        // The bound allows thirty handle timeouts for the read, plus one more for a --new read.
        // For a 5000 ms timeout that is exchange(150000), plus exchange(5000) with --new.
        Progress progress(limits, "reading table " + table_name,
                          longest::exchange(limits.handle_timeout_ms * 30) +
                              (options.empty() ? 0 : longest::exchange(limits.handle_timeout_ms)),
                          Amount{Unit::Rows, std::nullopt, std::nullopt});
        progress.count_chunks(longest::exchange(limits.handle_timeout_ms * 30));
        // The inner block limits Progress and ChunkProgress to the SDK call, so both are gone
        // before any output is written.
        const ChunkProgress chunks(*conn, progress);
        // One byte is held back from the SDK, so the zero-filled last byte bounds the strnlen
        // below even when the text fills the buffer.
        n = GetDeviceData(conn->handle(), buffer.data(), static_cast<int32_t>(buffer.size() - 1), table_name.c_str(),
                          fields.c_str(), filter_text.c_str(), options.c_str());
    }
    if (n < 0) return fail(ctx, n, what);
    // The text fills the buffer from its start; it is not terminated. A
    // "NewRecord" read has marked its rows as reported: they are written out
    // before anything else is done.
    size_t length = strnlen(buffer.data(), buffer.size() - 1);
    // With --raw the rows become a block instead of a table; the same text feeds both paths.
    if (raw)
        return write_block(ctx, std::string_view(buffer.data(), length), schema, find_table(tables, table_name),
                           table_name, what);
    rc = show_rows(ctx, std::string_view(buffer.data(), length), find_table(tables, table_name), what,
                   !options.empty());
    // The record count is printed only in text output and without --quiet, and it is n, the value
    // GetDeviceData returned.
    if (rc == kExitOk && ctx.out.format() == Format::Text && !ctx.quiet) std::cerr << n << " record(s)\n";
    return rc;
}

int table_count(Context& ctx) {
    std::vector<std::string> filter;
    if (!where_items(ctx, filter)) return kExitUsage;
    const std::string table_name = ctx.word("TABLE");
    const std::string what = "table count " + table_name;
    int rc = kExitOk;
    auto conn = open_connection(ctx, rc);
    if (!conn) return rc;
    std::vector<SchemaTable> tables;
    if (!read_schema(ctx, conn->handle(), tables, what)) return kExitSdkError;
    int32_t code = 0;
    std::string error = schema_lacks(tables, table_name, {}, code);
    if (!error.empty()) return lacking(ctx, code, what + ": " + error);
    if (!filter_fits(filter, tables, table_name, error)) return refuse(what, error);
    std::string filter_text;
    for (const auto& f : filter) filter_text += (filter_text.empty() ? "" : "\t") + f;
    int32_t n;
    {
        const WaitLimits limits = wait_limits(ctx.connect);
        // The bound is one exchange, plus kUploadClose when the filter text with two extra bytes
        // reaches kUploadFrom.
        Progress progress(limits, "counting table " + table_name,
                          longest::exchange(limits.handle_timeout_ms) +
                            (filter_text.size() + 2 >= longest::kUploadFrom ? longest::kUploadClose : 0));
        // The last argument is an empty option text, so count has no "NewRecord" counterpart.
        n = GetDeviceDataCount(conn->handle(), table_name.c_str(), filter_text.c_str(), "");
    }
    if (n < 0) return fail(ctx, n, what);
    // A count of 0 is a valid result; only negative values are failures.
    ctx.out.record({{"table", table_name}, {"count", std::to_string(n), Kind::Number}});
    return kExitOk;
}

// The rows of FILE checked against the table before any is sent: a delete's
// as filters, a write's as values. False with the error.
bool rows_fit(const Table& rows, const std::vector<SchemaTable>& tables, const std::string& table_name,
              const std::string& path, bool remove, std::string& error) {
    // Rows are numbered from 1 in messages: index 0 is reported as "row 1".
    auto where = [](size_t r) { return "row " + std::to_string(r + 1); };
    // A delete's rows select rows, so they are checked as filters, the same check --where gets.
    if (remove) return check_filter(rows, tables, table_name, path, where, error);
    const SchemaTable* table = find_table(tables, table_name);
    // With no description of the table the rows are not checked here and are left to the panel.
    if (table == nullptr || check_values(rows, *table, ValueUse::Write, where, error)) return true;
    error = path + ": " + error;
    return false;
}

// A refused write or delete. Panels key a table by one of its fields, its
// first one as a rule: it is named when the rows lack it.
int write_failed(Context& ctx, int32_t r, const Table& rows, const SchemaTable* table, const std::string& path,
                 const std::string& what) {
    // The key-field hint is given only for this code, and only when the rows lack the table's
    // first field; otherwise the SDK code is reported as it is.
    if (r == VANT_E_KEY_FIELD_MISSING && table != nullptr && !table->fields.empty() &&
        std::find(rows.columns.begin(), rows.columns.end(), table->fields.front().first) == rows.columns.end())
        return fail(ctx, r, what + ": " + path + " has no column " + table->fields.front().first + " (the first field of " +
                                table->name + ", its key as a rule)");
    return fail(ctx, r, what);
}

int table_write(Context& ctx, bool remove) {
    const std::string verb = remove ? "delete" : "set";
    const std::string table_name = ctx.word("TABLE");
    const std::string path = ctx.word("FILE");
    const std::string what = "table " + verb + " " + table_name;
    std::string text, error, lines;
    Table rows;
    // Every row is checked before anything goes to the panel.
    if (!read_file(path, text, error)) {
        std::cerr << "vantctl: " << what << ": " << error << " (nothing sent)\n";
        return kExitSdkError;
    }
    // A FILE that does not parse exits with the usage status, before any connection is opened.
    if (!parse_rows(text, rows, error)) {
        std::cerr << "vantctl: " << what << ": " << path << ": " << error
                  << " (give CSV with a header line, JSON lines or a JSON array of rows; nothing sent)\n";
        return kExitUsage;
    }
    // The rows are turned into the SDK's record lines before connecting, so a row that cannot be
    // expressed fails without touching the panel.
    if (!to_record_lines(rows, lines, error)) return refuse(what, path + ": " + error);
    int rc = kExitOk;
    auto conn = open_connection(ctx, rc);
    if (!conn) return rc;
    std::vector<SchemaTable> tables;
    if (!read_schema(ctx, conn->handle(), tables, what)) return kExitSdkError;
    int32_t code = 0;
    // Passing rows.columns makes every FILE column a field of the table; the first unknown column
    // is named.
    if (const std::string lacks = schema_lacks(tables, table_name, rows.columns, code); !lacks.empty())
        return lacking(ctx, code, what + ": " + path + ": " + lacks);
    if (!rows_fit(rows, tables, table_name, path, remove, error)) return refuse(what, error);
    // Rows deleted are the table's count before less its count after: a line
    // of FILE may select none or many rows.
    int32_t before = 0;
    if (remove) {
        // Counting without a filter takes the whole table, so the difference after the delete
        // covers rows selected by any line.
        before = GetDeviceDataCount(conn->handle(), table_name.c_str(), "", "");
        if (before < 0) return fail(ctx, before, what + ": counting the rows before deleting");
    }
    int32_t r;
    {
        const WaitLimits limits = wait_limits(ctx.connect);
        int64_t timeout = limits.handle_timeout_ms;
        // Deletes get a longer limit: twice the handle timeout when that is at least 60000 ms,
        // else 120000. For example, 30000 gives 120000 and 90000 gives 180000.
        if (remove) timeout = timeout >= 60000 ? 2 * timeout : 120000;
        const int64_t bound =
            longest::exchange(timeout) + (lines.size() + 2 >= longest::kUploadFrom ? longest::kUploadClose : 0);
        Progress progress(limits, (remove ? "deleting from table " : "writing table ") + table_name, bound,
                          Amount{Unit::Rows, std::nullopt, rows.rows.size()});
        const ChunkProgress chunks(*conn, progress);
        r = remove ? DeleteDeviceData(conn->handle(), table_name.c_str(), lines.c_str(), "")
                   : SetDeviceData(conn->handle(), table_name.c_str(), lines.c_str(), "");
    }
    // Any negative code ends here; for a delete, the "before" count is then left unused.
    if (r < 0) return write_failed(ctx, r, rows, find_table(tables, table_name), path, what);
    if (!remove) {
        // The panel takes the rows as one block, all or none: every row sent is written.
        ctx.out.done("wrote " + std::to_string(rows.rows.size()) + " row(s) to " + table_name);
        return kExitOk;
    }
    // A failure to count afterwards is still reported as an SDK failure, and its message says the
    // delete itself went through.
    const int32_t after = GetDeviceDataCount(conn->handle(), table_name.c_str(), "", "");
    if (after < 0) return fail(ctx, after, what + ": the delete was done; counting the rows after it");
    // A count that did not drop reports 0 rather than a negative number. For example, 10 before
    // and 12 after is shown as 0 deleted, with both counts given.
    ctx.out.done("deleted " + std::to_string(before > after ? before - after : 0) + " row(s) of " + table_name +
                 " (" + std::to_string(before) + " before, " + std::to_string(after) + " after)");
    return kExitOk;
}

int table_decode(Context& ctx) {
    std::string schema, block, error;
    // Both reads share one error text; if the schema file fails, the block file is not read at
    // all.
    if (!read_file(ctx.word("SCHEMA_FILE"), schema, error) || !read_file(ctx.word("BLOCK_FILE"), block, error)) {
        std::cerr << "vantctl: table decode: " << error << "\n";
        return kExitSdkError;
    }
    // The block bytes are copied into the buffer, which is the decoder's input and also receives
    // the text it produces.
    std::vector<uint8_t> buffer(block.begin(), block.end());
    // The buffer is grown to eight times the block plus 65536 bytes, with at least one byte of
    // block assumed. A 100-byte block gives 66336 bytes, and an empty one 65544.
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
    // With no matching table, rows are shown from the decoded text without a schema; false because
    // a decode marks nothing on a panel.
    return show_rows(ctx, std::string_view(reinterpret_cast<const char*>(buffer.data()), length), table,
                     "table decode", false);
}

}  // namespace

void add_table_command(std::vector<Command>& table) {
    // The value rules are shared by the parent entry's help and by table set's help.
    const std::string values =
        "Values of number fields (types i, I, L, l) must be plain unsigned decimals within the field's\n"
        "type (at most 4294967295 for i and I, 18446744073709551615 for L and l). Values may not hold\n"
        "tabs or line breaks, and written values no commas, which the panel's read format cannot carry\n"
        "back. Texts of s fields hold at most 255 bytes, of S fields 65535; b and B fields take Base64\n"
        "of at most 255 and 65535 bytes. Every row is checked first: a refusal names the row, the field\n"
        "and the reason, exits 1 and sends nothing. A FILE that is not text (UTF-8) or names a column\n"
        "twice is refused as a usage error (exit 2).";
    // The parent "table" entry has no handler and no options; it only carries help that covers
    // every subcommand.
    table.push_back({"table", "list, read, count, write, delete or decode table rows",
                     "vantctl [--connect TEXT] table list [--schema] | get TABLE [--fields A,B] [--where NAME=VALUE]...\n"
                     "       [--new] [--raw] | count TABLE [--where NAME=VALUE]... | set TABLE FILE | delete TABLE FILE\n"
                     "       | decode SCHEMA_FILE BLOCK_FILE\n\n"
                     "list      the panel's tables and their fields (name:type letter and id); --schema: its schema text\n"
                     "get       rows of TABLE; --fields picks fields, --where filters, --new only rows not read before,\n"
                     "          --raw writes them as a record block\n"
                     "count     the number of rows, optionally filtered\n"
                     "set       writes the rows of FILE (CSV with a header line, JSON lines, or a JSON array of\n"
                     "          rows as --format json-array writes them; '-' is standard input)\n"
                     "delete    deletes the rows each line of FILE selects\n"
                     "decode    turns a saved record block into rows, with a schema text, without a panel\n\n" +
                         values,
                     {},
                     {},
                     "  vantctl table list\n  vantctl -f csv table get user --fields CardNo,Pin > users.csv\n"
                     "  vantctl table set user users.csv\n  vantctl table count user --where Pin=1\n"});
    table.push_back({"table list", "the panel's tables and their fields",
                     "vantctl [--connect TEXT] table list [--schema]\n\n"
                     "Lists the panel's tables: name, id and fields (name:type letter and id). --schema prints\n"
                     "the schema text as the panel reports it instead: the SCHEMA_FILE of table decode and the\n"
                     "--schema file of vantpanel (docs/panel.md).",
                     table_list,
                     {{"--schema", CommandOption::Kind::Flag, "print the panel's schema text"}},
                     "  vantctl table list\n  vantctl table list --schema > panel.schema\n"});
    table.push_back({"table get", "read rows of a table",
                     "vantctl [--connect TEXT] table get TABLE [--fields A,B] [--where NAME=VALUE]... [--new] [--raw]\n\n"
                     "Prints the rows of TABLE. --fields picks fields, --where filters (repeatable), --new reads only\n"
                     "rows not read before: a --new read marks its rows as reported on the panel, so they are written\n"
                     "out at once, and when the output cannot be written they are lost to later --new reads.\n"
                     "--raw writes the rows as a record block (the panel's binary form of records) on standard\n"
                     "output, for table decode with the schema text of table list --schema.\n"
                     "A stored row whose values hold commas or line breaks is shown with a warning; values that\n"
                     "cannot be told apart show as unknown ('?' in text, empty in csv and json) and the exit status\n"
                     "is 1.",
                     table_get,
                     {{"--fields", CommandOption::Kind::Value, "fields to read, separated by ','", "A,B"},
                      {"--where", CommandOption::Kind::Repeated, "only rows with this value (repeatable)", "NAME=VALUE"},
                      {"--new", CommandOption::Kind::Flag, "only rows not read before"},
                      {"--raw", CommandOption::Kind::Flag, "write the rows as a record block"}},
                     "  vantctl -f csv table get user --fields CardNo,Pin > users.csv\n"
                     "  vantctl table get user --raw > users.block\n",
                     {{"TABLE", "the table's name"}}});
    table.push_back({"table count", "count rows of a table",
                     "vantctl [--connect TEXT] table count TABLE [--where NAME=VALUE]...\n\n"
                     "Prints the number of rows of TABLE, of those that match every --where when given.",
                     table_count,
                     {{"--where", CommandOption::Kind::Repeated, "only rows with this value (repeatable)", "NAME=VALUE"}},
                     "  vantctl table count user --where Pin=1\n",
                     {{"TABLE", "the table's name"}}});
    // set and delete share table_write; the lambdas differ only in the remove flag they pass.
    table.push_back({"table set", "write rows to a table",
                     "vantctl [--connect TEXT] table set TABLE FILE\n\n"
                     "Writes the rows of FILE (CSV with a header line, JSON lines, or a JSON array of rows as\n"
                     "--format json-array writes them; '-' is standard input) and prints how many were written.\n" +
                         values,
                     [](Context& ctx) { return table_write(ctx, false); },
                     {},
                     "  vantctl table set user users.csv\n",
                     {{"TABLE", "the table's name"}, {"FILE", "the rows (- for standard input)"}}});
    table.push_back({"table delete", "delete rows of a table",
                     "vantctl [--connect TEXT] table delete TABLE FILE\n\n"
                     "Deletes the rows each line of FILE selects and prints how many went (the table's count\n"
                     "before and after).",
                     [](Context& ctx) { return table_write(ctx, true); },
                     {},
                     "  vantctl table delete user gone.csv\n",
                     {{"TABLE", "the table's name"}, {"FILE", "the rows to delete (- for standard input)"}}});
    table.push_back({"table decode", "turn a saved record block into rows",
                     "vantctl table decode SCHEMA_FILE BLOCK_FILE\n\n"
                     "Turns a record block into rows without a panel. The block comes from table get --raw (or\n"
                     "any record block of the same form); the schema text from table list --schema of the panel\n"
                     "it came from (or the file given to vantpanel --schema).",
                     table_decode,
                     {},
                     "  vantctl table list --schema > panel.schema\n  vantctl table get user --raw > users.block\n"
                     "  vantctl table decode panel.schema users.block\n",
                     {{"SCHEMA_FILE", "the schema text"}, {"BLOCK_FILE", "the record block"}}});
}

}  // namespace vantctl
