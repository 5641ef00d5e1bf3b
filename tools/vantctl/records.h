// Rows as vantctl reads and writes them: the SDK's result text (header line,
// comma-separated values, CR LF), CSV files, JSON lines, and the SDK's record
// lines (tab-separated name=value items, one record per line).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"

namespace vantctl {

struct SchemaTable {
    std::string name;
    std::string id;
    std::vector<std::pair<std::string, std::string>> fields;  // name, type letter and id
};
// The tables of a schema text, in order.
std::vector<SchemaTable> parse_schema(std::string_view text);
// The table of that name (letter case ignored), or null.
const SchemaTable* find_table(const std::vector<SchemaTable>& tables, std::string_view name);
// The type letter of a field of the table (letter case ignored), or 0 when
// the table lacks it. Start_second and End_second are 'i' on every table, as
// the SDK accepts them in filters.
char field_letter(const SchemaTable& table, std::string_view field);

// What parse_result_text could not place with certainty.
struct ReadIssues {
    std::vector<std::string> warnings;  // one per row, naming the row and the fields
    size_t unreadable_rows = 0;         // rows with values that could not be recovered
};

// Splits the SDK's result text into a table. The text does not escape commas
// or line breaks, so a row whose value count differs from the header is
// placed by the field types of the schema (numbers and Base64 never hold a
// comma): when the extra commas can only belong to one text field, the row
// is rebuilt exactly; otherwise the values that cannot be told apart are
// shown as `unknown` and named in issues, never shifted into other columns.
void parse_result_text(std::string_view text, const SchemaTable* schema, const std::string& unknown, Table& table,
                       ReadIssues& issues);

// Reads rows from CSV with a header line (quotes allowed), JSON lines (one
// flat object per line) or one JSON array of flat objects (as --format
// json-array writes rows), told apart by the first character. False with a
// message on malformed input: input that is not text, a column or a key
// named twice.
bool parse_rows(std::string_view text, Table& table, std::string& error);

// The record lines of a table's rows. A value containing a tab or a line
// break cannot be written and is refused (false, with the row, the field and
// the reason).
bool to_record_lines(const Table& table, std::string& lines, std::string& error);

// Where rows are bound for: a write keeps its texts, a selection (delete, a
// filter) only compares them.
enum class ValueUse { Write, Select };
// Checks the values of rows against the field types of a table: a value of
// an i, I, L or l field must be a plain unsigned decimal within its type
// (4294967295 for i and I, 18446744073709551615 for L and l); a written text
// must hold no "," or line break, which the read format could not carry back;
// a written value of a field whose type a record does not carry (I, or an
// unknown letter) is refused, since it would be dropped; a text or byte
// value must fit its length (255 bytes for s and b, 65535 for S and B, the
// bytes of b and B in whole Base64).
// `where` names a row ("row 3") by its index. False with the first refusal.
bool check_values(const Table& rows, const SchemaTable& table, ValueUse use,
                  const std::function<std::string(size_t)>& where, std::string& error);
// Empty when text is a plain unsigned decimal of at most max, else why not.
std::string unsigned_decimal_problem(std::string_view text, uint64_t max);

}  // namespace vantctl
