#include "records.h"

#include <csv.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "checks.h"

namespace vantctl {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t eol = text.find_first_of("\r\n", start);
        if (eol == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, eol - start));
        start = eol + 1;
        if (start < text.size() && (text[start] == '\r' || text[start] == '\n') && text[start] != text[eol]) ++start;
    }
    return lines;
}

std::vector<std::string> split_plain(std::string_view line, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t at = line.find(sep, start);
        out.emplace_back(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

// The records of a CSV text (RFC 4180: quoted fields may hold commas, quotes
// and line breaks; spaces are part of a field), read by libcsv. Blank lines
// are skipped. False, with the record it stopped at, on malformed input.
bool csv_records(std::string_view text, std::vector<std::vector<std::string>>& records, std::string& error) {
    struct Collector {
        std::vector<std::vector<std::string>>* records;
        std::vector<std::string> current;
    } collector{&records, {}};
    csv_parser parser{};
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
        error = "cannot set up the CSV reader";
        return false;
    }
    csv_set_space_func(&parser, [](unsigned char) { return 0; });  // keep spaces: they are data
    auto on_field = [](void* data, size_t size, void* self) {
        static_cast<Collector*>(self)->current.emplace_back(static_cast<const char*>(data), size);
    };
    auto on_record = [](int, void* self) {
        auto* c = static_cast<Collector*>(self);
        c->records->push_back(std::move(c->current));
        c->current.clear();
    };
    const bool parsed = csv_parse(&parser, text.data(), text.size(), on_field, on_record, &collector) == text.size() &&
                        csv_fini(&parser, on_field, on_record, &collector) == 0;
    if (!parsed)
        error = "CSV record " + std::to_string(records.size() + 1) + ": " + csv_strerror(csv_error(&parser)) +
                " (a field with a quote, comma or line break must be quoted, its quotes doubled)";
    csv_free(&parser);
    return parsed;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// A JSON text parsed whole. A key given twice in one object is refused (the
// parser would keep the last value without a word).
bool parse_json(std::string_view text, const std::string& expected, nlohmann::ordered_json& out, std::string& error) {
    std::vector<std::vector<std::string>> keys;  // the keys seen so far in each open object, by depth
    std::string twice;
    auto note = [&](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
        using Event = nlohmann::ordered_json::parse_event_t;
        const auto d = static_cast<size_t>(depth);
        if (event == Event::object_start) {
            if (keys.size() <= d + 1) keys.resize(d + 2);
            keys[d + 1].clear();
        } else if (event == Event::key && twice.empty()) {
            if (keys.size() <= d) keys.resize(d + 1);
            const std::string key = parsed.get<std::string>();
            if (std::find(keys[d].begin(), keys[d].end(), key) != keys[d].end()) twice = key;
            keys[d].push_back(key);
        }
        return true;
    };
    try {
        out = nlohmann::ordered_json::parse(text, note);
    } catch (const nlohmann::json::parse_error& e) {
        std::string why = e.what();
        const auto colon = why.find("syntax error");
        error = "not " + expected + " (" + (colon == std::string::npos ? why : why.substr(colon)) + ")";
        return false;
    }
    if (!twice.empty()) {
        error = "the key " + twice + " is given twice in one object";
        return false;
    }
    return true;
}

// One JSON object as a row's fields, in its order. Values are strings,
// numbers, booleans (as their text) or null (empty); nested objects, arrays,
// NUL characters and lone surrogates are refused.
bool json_fields(const nlohmann::ordered_json& object, std::vector<std::pair<std::string, std::string>>& fields,
                 std::string& error) {
    if (!object.is_object()) {
        error = "not a JSON object but a " + std::string(object.type_name());
        return false;
    }
    for (const auto& [key, value] : object.items()) {
        if (key.find('\0') != std::string::npos) {
            error = "a field name holds the character \\u0000";
            return false;
        }
        std::string text;
        if (value.is_string()) {
            text = value.get<std::string>();
            if (text.find('\0') != std::string::npos) {
                error = "the value of " + key + " holds the character \\u0000, which no field can carry";
                return false;
            }
        } else if (value.is_null()) {
            text.clear();
        } else if (value.is_number() || value.is_boolean()) {
            text = value.dump();  // checked against the field's type like any value
        } else {
            error = "the value of " + key + " is " + (value.is_array() ? "an array" : "an object") +
                    ": give a string or a number";
            return false;
        }
        fields.emplace_back(key, std::move(text));
    }
    return true;
}

// Adds the fields of one JSON object as a row: the first fixes the columns,
// every later one names the same fields, in any order.
bool add_json_row(Table& table, std::vector<std::pair<std::string, std::string>>& fields, std::string& error) {
    if (table.columns.empty() && table.rows.empty())
        for (auto& f : fields) table.columns.push_back(f.first);
    std::vector<std::string> row(table.columns.size());
    std::vector<bool> seen(table.columns.size(), false);
    for (auto& [key, value] : fields) {
        const auto at = std::find(table.columns.begin(), table.columns.end(), key);
        if (at == table.columns.end()) {
            error = "field " + key + " is not in the first row (every row names the same fields)";
            return false;
        }
        const size_t c = static_cast<size_t>(at - table.columns.begin());
        row[c] = std::move(value);
        seen[c] = true;
    }
    for (size_t c = 0; c < seen.size(); ++c)
        if (!seen[c]) {
            error = "field " + table.columns[c] + " is missing (every row names the same fields)";
            return false;
        }
    table.rows.push_back(std::move(row));
    return true;
}

// A column named twice (letter case aside, as the panel compares the names
// of record lines) would send one field twice: the panel refuses the rows.
bool distinct_columns(const std::vector<std::string>& columns, std::string& error) {
    for (size_t a = 0; a < columns.size(); ++a)
        for (size_t b = a + 1; b < columns.size(); ++b)
            if (same_name(columns[a], columns[b])) {
                error = "column " + columns[b] + " is named twice (columns " + std::to_string(a + 1) + " and " +
                        std::to_string(b + 1) + "): give each field once";
                return false;
            }
    return true;
}

}  // namespace

namespace {

bool is_number_letter(char letter) { return letter == 'i' || letter == 'I' || letter == 'L' || letter == 'l'; }
// Fields whose read text may hold a comma or a line break: texts, and any
// field of a table the schema does not describe.
bool may_hold_comma(char letter) { return letter == 's' || letter == 'S' || letter == 0; }

// Whether a cell can be the read text of a field of that letter.
bool fits(char letter, std::string_view cell) {
    if (may_hold_comma(letter)) return true;
    if (is_number_letter(letter))
        return !cell.empty() && cell.find_first_not_of("0123456789") == std::string_view::npos;
    if (letter == 'B' || letter == 'b')
        return cell.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
               std::string_view::npos;
    return cell.empty();  // letters that carry no bytes read as empty texts
}

std::string join_cells(const std::vector<std::string>& cells, size_t from, size_t to) {
    std::string out;
    for (size_t k = from; k < to; ++k) out += (k > from ? "," : "") + cells[k];
    return out;
}

// Rows with more commas than fields: the ways to give each text field one or
// more cells so that every other field gets one cell that fits it. Counted
// up to 2 (one way is an exact answer; more are ambiguous); `take` receives
// the cell count of each field of the first way found.
class CommaPlacement {
public:
    CommaPlacement(const std::vector<char>& letters, const std::vector<std::string>& cells)
        : letters_(letters), cells_(cells), memo_((letters.size() + 1) * (cells.size() + 1), -1) {}

    int ways(size_t field, size_t cell) {
        if (field == letters_.size()) return cell == cells_.size() ? 1 : 0;
        // Every field left needs a cell of its own.
        if (cells_.size() - cell < letters_.size() - field) return 0;
        int& m = memo_[field * (cells_.size() + 1) + cell];
        if (m >= 0) return m;
        int total = 0;
        const size_t left_for_rest = letters_.size() - field - 1;
        const size_t most = may_hold_comma(letters_[field]) ? cells_.size() - cell - left_for_rest : 1;
        for (size_t k = 1; k <= most && total < 2; ++k) {
            if (!may_hold_comma(letters_[field]) && !fits(letters_[field], cells_[cell])) break;
            total += ways(field + 1, cell + k);
        }
        return m = std::min(total, 2);
    }
    // The cell count of each field of the one way (call only when ways(0, 0) == 1).
    std::vector<size_t> take() {
        std::vector<size_t> counts;
        size_t cell = 0;
        for (size_t field = 0; field < letters_.size(); ++field) {
            for (size_t k = 1;; ++k) {
                if (ways(field + 1, cell + k) > 0) {
                    counts.push_back(k);
                    cell += k;
                    break;
                }
            }
        }
        return counts;
    }

private:
    const std::vector<char>& letters_;
    const std::vector<std::string>& cells_;
    std::vector<int> memo_;
};

// Extra commas beyond which a row is not searched for its one placement.
constexpr size_t kMaxExtraCommas = 256;

std::string names_of(const std::vector<std::string>& columns, size_t from, size_t to) {
    std::string out;
    for (size_t c = from; c < to; ++c) out += (c > from ? ", " : "") + columns[c];
    return out;
}

}  // namespace

namespace {

// The rows of a result text after its header, one line at a time: what the
// fields' type letters allow a line to mean, and what could not be read.
class ResultRows {
public:
    ResultRows(Table& table, ReadIssues& issues, std::vector<char> letters, const std::string& unknown)
        : table_(table), issues_(issues), letters_(std::move(letters)), unknown_(unknown), n_(letters_.size()) {
        for (size_t c = 0; c < n_; ++c)
            if (may_hold_comma(letters_[c])) {
                first_text_ = std::min(first_text_, c);
                last_text_ = c;
            }
    }

    // Line k of the lines; `cut` when the text stopped inside it.
    void add(const std::vector<std::string_view>& lines, size_t k, bool cut) {
        auto cells = split_plain(lines[k], ',');
        std::vector<std::string> row(n_, unknown_);
        if (cells.size() == n_ && cut) {
            cut_row(std::move(cells), row);
        } else if (cells.size() == n_) {
            const bool short_next = k + 1 < lines.size() && split_plain(lines[k + 1], ',').size() < n_;
            whole_row(std::move(cells), row, short_next);
        } else if (cells.size() > n_ && first_text_ < n_) {
            comma_row(cells, row);
        } else {
            mismatched_row(cells.size(), lines[k]);
        }
        table_.rows.push_back(std::move(row));
    }

private:
    std::string row_name() const { return "row " + std::to_string(table_.rows.size() + 1); }

    // The value of column c of this row is not known.
    void unknown_value(size_t c) { table_.unknown.insert({table_.rows.size(), c}); }

    // A block that stops between two fields leaves a last line ending in ",".
    void cut_row(std::vector<std::string> cells, std::vector<std::string>& row) {
        row = std::move(cells);
        row[n_ - 1] = unknown_;
        unknown_value(n_ - 1);
        issues_.warnings.push_back(row_name() + ": the record was cut before " + table_.columns[n_ - 1] +
                                   "; shown as unknown");
        ++issues_.unreadable_rows;
    }

    // A short line next may be the rest of this row's last value, cut by a line break.
    void whole_row(std::vector<std::string> cells, std::vector<std::string>& row, bool short_next) {
        row = std::move(cells);
        if (!short_next || !may_hold_comma(letters_[n_ - 1])) return;
        issues_.warnings.push_back(row_name() + ": the value of " + table_.columns[n_ - 1] +
                                   " may go on past a line break; shown as unknown");
        row[n_ - 1] = unknown_;
        unknown_value(n_ - 1);
        ++issues_.unreadable_rows;
    }

    // More cells than fields: text values hold commas. One way to place them
    // is taken; otherwise only the fields outside the text fields are certain.
    void comma_row(const std::vector<std::string>& cells, std::vector<std::string>& row) {
        const size_t extra = cells.size() - n_;
        CommaPlacement placement(letters_, cells);
        if (extra <= kMaxExtraCommas && placement.ways(0, 0) == 1) {
            size_t cell = 0;
            std::string holders;
            const auto counts = placement.take();
            for (size_t c = 0; c < n_; ++c) {
                row[c] = join_cells(cells, cell, cell + counts[c]);
                if (counts[c] > 1) holders += (holders.empty() ? "" : ", ") + table_.columns[c];
                cell += counts[c];
            }
            issues_.warnings.push_back(row_name() + ": the value of " + holders + " holds a comma");
            return;
        }
        for (size_t c = 0; c < first_text_; ++c) row[c] = cells[c];
        for (size_t c = last_text_ + 1; c < n_; ++c) row[c] = cells[c + extra];
        for (size_t c = first_text_; c <= last_text_; ++c) unknown_value(c);
        issues_.warnings.push_back(row_name() + ": " + names_of(table_.columns, first_text_, last_text_ + 1) +
                                   " cannot be told apart (a value holds a comma); shown as unknown, together "
                                   "they read \"" + join_cells(cells, first_text_, last_text_ + 1 + extra) + "\"");
        ++issues_.unreadable_rows;
    }

    void mismatched_row(size_t cell_count, std::string_view line) {
        issues_.warnings.push_back(row_name() + ": its record text has " + std::to_string(cell_count) +
                                   " value(s) for " + std::to_string(n_) +
                                   " fields (a value holds a line break, or the record was cut); shown as "
                                   "unknown, it reads \"" + std::string(line) + "\"");
        for (size_t c = 0; c < n_; ++c) unknown_value(c);
        ++issues_.unreadable_rows;
    }

    Table& table_;
    ReadIssues& issues_;
    const std::vector<char> letters_;
    const std::string& unknown_;
    const size_t n_;
    size_t first_text_ = n_;
    size_t last_text_ = 0;
};

}  // namespace

void parse_result_text(std::string_view text, const SchemaTable* schema, const std::string& unknown, Table& table,
                       ReadIssues& issues) {
    auto lines = split_lines(text);
    if (lines.empty()) return;
    table.columns = split_plain(lines[0], ',');
    const size_t n = table.columns.size();
    std::vector<char> letters(n, 0);
    if (schema != nullptr)
        for (size_t c = 0; c < n; ++c) letters[c] = field_letter(*schema, table.columns[c]);
    table.kinds.clear();
    for (char letter : letters)
        table.kinds.push_back(letter == 'i' || letter == 'I' || letter == 'L' || letter == 'l' ? Kind::Number : Kind::Text);

    // Every complete record ends with a line end; a block that stops between
    // two fields leaves a last line ending in "," instead.
    const bool last_cut = text.back() != '\n' && text.back() != '\r';
    ResultRows rows(table, issues, std::move(letters), unknown);
    for (size_t k = 1; k < lines.size(); ++k) rows.add(lines, k, last_cut && k + 1 == lines.size());
}

namespace {

// One JSON array of objects, as --format json-array writes rows.
bool json_array_rows(std::string_view text, Table& table, std::string& error) {
    nlohmann::ordered_json array;
    if (!parse_json(text, "a JSON array", array, error)) return false;
    if (!array.is_array()) {
        error = "not a JSON array";
        return false;
    }
    for (size_t k = 0; k < array.size(); ++k) {
        std::vector<std::pair<std::string, std::string>> fields;
        std::string why;
        if (!json_fields(array[k], fields, why) || !add_json_row(table, fields, why)) {
            error = "array item " + std::to_string(k + 1) + ": " + why;
            return false;
        }
    }
    return distinct_columns(table.columns, error);
}

// One JSON object a line, as --format json writes rows; blank lines pass.
bool json_line_rows(std::string_view text, Table& table, std::string& error) {
    size_t line_no = 0;
    for (auto line : split_lines(text)) {
        ++line_no;
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        std::vector<std::pair<std::string, std::string>> fields;
        nlohmann::ordered_json object;
        std::string why;
        if (!parse_json(line, "a JSON object", object, why) || !json_fields(object, fields, why) ||
            !add_json_row(table, fields, why)) {
            error = "line " + std::to_string(line_no) + ": " + why;
            return false;
        }
    }
    return distinct_columns(table.columns, error);
}

// CSV with a header line; every record as many values as the header.
bool csv_rows(std::string_view text, Table& table, std::string& error) {
    std::vector<std::vector<std::string>> records;
    if (!csv_records(text, records, error)) return false;
    if (records.empty()) {
        error = "no header line";
        return false;
    }
    table.columns = records[0];
    if (!distinct_columns(table.columns, error)) return false;
    for (size_t r = 1; r < records.size(); ++r) {
        if (records[r].size() != table.columns.size()) {
            error = "CSV record " + std::to_string(r + 1) + " has " + std::to_string(records[r].size()) +
                    " values for " + std::to_string(table.columns.size()) + " columns";
            return false;
        }
        table.rows.push_back(std::move(records[r]));
    }
    return true;
}

}  // namespace

bool parse_rows(std::string_view text, Table& table, std::string& error) {
    // Binary data would pass as a CSV of one strange column and no rows.
    if (std::string why = text_input_problem(text); !why.empty()) {
        error = why;
        return false;
    }
    // A UTF-8 byte-order mark at the start is no part of the first field.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        error = "no rows";
        return false;
    }
    if (text[first] == '[') return json_array_rows(text, table, error);
    if (text[first] == '{') return json_line_rows(text, table, error);
    return csv_rows(text, table, error);
}

bool to_record_lines(const Table& table, std::string& lines, std::string& error) {
    for (const auto& c : table.columns) {
        if (c.empty() || c.find_first_of("=\t\r\n") != std::string::npos) {
            error = "column name '" + c + "' cannot be a field name";
            return false;
        }
    }
    for (size_t r = 0; r < table.rows.size(); ++r) {
        for (size_t c = 0; c < table.columns.size(); ++c) {
            const std::string& v = table.rows[r][c];
            if (v.find_first_of("\t\r\n") != std::string::npos) {
                error = "row " + std::to_string(r + 1) + ", " + table.columns[c] +
                        ": a value with a tab or a line break cannot be written";
                return false;
            }
            lines += table.columns[c] + "=" + v;
            lines += c + 1 < table.columns.size() ? "\t" : "\r\n";
        }
    }
    return true;
}

std::string unsigned_decimal_problem(std::string_view text, uint64_t max) {
    if (text.empty()) return "no number given";
    if (text.find_first_not_of("0123456789") != std::string_view::npos) {
        if (text[0] == '-' && text.size() > 1) return "'" + std::string(text) + "' is negative";
        return "'" + std::string(text) + "' is not a plain unsigned decimal number";
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max)
        return "'" + std::string(text) + "' is beyond " + std::to_string(max) + ", the largest value of the field";
    return {};
}

namespace {

// Whether a text or byte value fits the length its type carries: one length
// byte for s and b, two for S and B. Byte values travel as Base64 text.
std::string length_problem(char letter, std::string_view v) {
    const bool text = letter == 's' || letter == 'S';
    const bool bytes = letter == 'b' || letter == 'B';
    if (!text && !bytes) return {};
    const size_t most = letter == 's' || letter == 'b' ? 255 : 65535;
    size_t size = v.size();
    std::string packed;  // Base64 without the spaces a decoder skips
    if (bytes) {
        for (char ch : v)
            if (ch != ' ') packed.push_back(ch);
        v = packed;
        const size_t body = v.find_last_not_of('=') == std::string_view::npos ? 0 : v.find_last_not_of('=') + 1;
        if (v.size() % 4 != 0 || v.size() - body > 2 ||
            v.substr(0, body).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") !=
                std::string_view::npos)
            return "a value of type " + std::string(1, letter) + " holds bytes in Base64, and this is not Base64";
        size = v.size() / 4 * 3 - (v.size() - body);
    }
    if (size <= most) return {};
    return std::string(text ? "a text of " : "a value of ") + std::to_string(size) + " bytes is longer than the " +
           std::to_string(most) + " bytes a field of type " + std::string(1, letter) + " holds";
}

}  // namespace

bool check_values(const Table& rows, const SchemaTable& table, ValueUse use,
                  const std::function<std::string(size_t)>& where, std::string& error) {
    std::vector<char> letters;
    for (const auto& c : rows.columns) letters.push_back(field_letter(table, c));
    for (size_t r = 0; r < rows.rows.size(); ++r) {
        for (size_t c = 0; c < rows.columns.size() && c < rows.rows[r].size(); ++c) {
            const std::string& v = rows.rows[r][c];
            std::string problem;
            if (use == ValueUse::Write && letters[c] != 0 &&
                std::string_view("BSbsiLl").find(letters[c]) == std::string_view::npos) {
                // The record codec writes nothing for such a field (only read
                // filters use it): a value would be dropped without a word.
                if (!v.empty())
                    problem = std::string("a field of type ") + letters[c] +
                              " is not stored in a record, so its value would not be written (leave it empty)";
            } else if (letters[c] == 'i' || letters[c] == 'I') {
                problem = unsigned_decimal_problem(v, UINT32_MAX);
            } else if (letters[c] == 'L' || letters[c] == 'l') {
                problem = unsigned_decimal_problem(v, UINT64_MAX);
            } else if (std::string why = length_problem(letters[c], v); !why.empty()) {
                problem = why;
            } else if (use == ValueUse::Write && v.find(',') != std::string::npos) {
                problem = "a value with a comma cannot be read back from the panel";
            } else if (v.find_first_of("\r\n") != std::string::npos) {
                problem = "a value with a line break cannot be written";
            }
            if (!problem.empty()) {
                error = where(r) + ", " + rows.columns[c] + ": " + problem;
                return false;
            }
        }
    }
    return true;
}

const SchemaTable* find_table(const std::vector<SchemaTable>& tables, std::string_view name) {
    for (const auto& t : tables)
        if (same_name(t.name, name)) return &t;
    return nullptr;
}

char field_letter(const SchemaTable& table, std::string_view field) {
    for (const auto& f : table.fields)
        if (same_name(f.first, field)) return f.second.empty() ? 0 : f.second[0];
    if (same_name(field, "Start_second") || same_name(field, "End_second")) return 'i';
    return 0;
}

std::vector<SchemaTable> parse_schema(std::string_view text) {
    std::vector<SchemaTable> out;
    for (auto line : split_lines(text)) {
        auto items = split_plain(line, ',');
        auto eq = items[0].find('=');
        if (eq == std::string::npos) continue;
        SchemaTable t{items[0].substr(0, eq), items[0].substr(eq + 1), {}};
        for (size_t i = 1; i < items.size(); ++i) {
            auto feq = items[i].find('=');
            if (feq != std::string::npos) t.fields.emplace_back(items[i].substr(0, feq), items[i].substr(feq + 1));
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace vantctl
