// Rows as vantctl reads and writes them: the SDK's result text (header line,
// comma-separated values, CR LF), CSV files, JSON lines, and the SDK's record
// lines (tab-separated name=value items, one record per line).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "output.h"

namespace vantctl {

// Splits the SDK's result text into a table. The text does not escape commas
// or line breaks, so a row whose item count differs from the header is an
// error (false, with the line number in error), never shifted columns.
bool parse_result_text(std::string_view text, Table& table, std::string& error);

// Reads rows from CSV with a header line (quotes allowed) or JSON lines (one
// flat object per line), told apart by the first character. False with a
// message on malformed input.
bool parse_rows(std::string_view text, Table& table, std::string& error);

// The record lines of a table's rows. A value containing a tab or a line
// break cannot be written and is refused (false, with a message).
bool to_record_lines(const Table& table, std::string& lines, std::string& error);

struct SchemaTable {
    std::string name;
    std::string id;
    std::vector<std::pair<std::string, std::string>> fields;  // name, type letter and id
};
// The tables of a schema text, in order.
std::vector<SchemaTable> parse_schema(std::string_view text);

}  // namespace vantctl
