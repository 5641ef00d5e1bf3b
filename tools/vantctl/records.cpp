#include "records.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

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

// One CSV record starting at pos (quoted fields may hold commas and line breaks).
bool csv_record(std::string_view text, size_t& pos, std::vector<std::string>& cells, std::string& error) {
    cells.assign(1, "");
    bool quoted = false, was_quoted = false;
    while (pos < text.size()) {
        char c = text[pos++];
        if (quoted) {
            if (c == '"') {
                if (pos < text.size() && text[pos] == '"') {
                    cells.back().push_back('"');
                    ++pos;
                } else {
                    quoted = false;
                }
            } else {
                cells.back().push_back(c);
            }
        } else if (c == '"' && cells.back().empty() && !was_quoted) {
            quoted = was_quoted = true;
        } else if (c == ',') {
            cells.emplace_back();
            was_quoted = false;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
            return true;
        } else {
            cells.back().push_back(c);
        }
    }
    if (quoted) {
        error = "unterminated quote";
        return false;
    }
    return true;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

void skip_space(std::string_view s, size_t& i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
}

bool json_string(std::string_view s, size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    out.clear();
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i >= s.size()) return false;
        char e = s[i++];
        switch (e) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'u': {
                // Exactly four hex digits; anything else is malformed input.
                if (i + 4 > s.size()) return false;
                unsigned v = 0;
                for (size_t k = 0; k < 4; ++k) {
                    const char h = s[i + k];
                    const int d = h >= '0' && h <= '9' ? h - '0'
                                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                         : -1;
                    if (d < 0) return false;
                    v = v * 16 + static_cast<unsigned>(d);
                }
                i += 4;
                if (v < 0x80) {
                    out.push_back(static_cast<char>(v));
                } else if (v < 0x800) {
                    out.push_back(static_cast<char>(0xC0 | (v >> 6)));
                    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
                } else {
                    out.push_back(static_cast<char>(0xE0 | (v >> 12)));
                    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
                    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
                }
                break;
            }
            default: out.push_back(e);
        }
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
}

// One flat JSON object: string, number, true, false or null values.
bool json_object(std::string_view s, std::vector<std::pair<std::string, std::string>>& fields) {
    size_t i = 0;
    skip_space(s, i);
    if (i >= s.size() || s[i++] != '{') return false;
    skip_space(s, i);
    if (i < s.size() && s[i] == '}') return true;
    while (true) {
        std::string key, value;
        skip_space(s, i);
        if (!json_string(s, i, key)) return false;
        skip_space(s, i);
        if (i >= s.size() || s[i++] != ':') return false;
        skip_space(s, i);
        if (i < s.size() && s[i] == '"') {
            if (!json_string(s, i, value)) return false;
        } else {
            size_t start = i;
            while (i < s.size() && s[i] != ',' && s[i] != '}' && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            value = std::string(s.substr(start, i - start));
            if (value.empty() || value == "{" || value == "[") return false;
            if (value == "null") value.clear();
        }
        fields.emplace_back(std::move(key), std::move(value));
        skip_space(s, i);
        if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
        }
        if (i < s.size() && s[i] == '}') return true;
        return false;
    }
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
    size_t first_text = n, last_text = 0;
    for (size_t c = 0; c < n; ++c)
        if (may_hold_comma(letters[c])) {
            first_text = std::min(first_text, c);
            last_text = c;
        }

    // Every complete record ends with a line end; a block that stops between
    // two fields leaves a last line ending in "," instead.
    const bool last_cut = text.back() != '\n' && text.back() != '\r';
    for (size_t k = 1; k < lines.size(); ++k) {
        auto cells = split_plain(lines[k], ',');
        const std::string row_name = "row " + std::to_string(table.rows.size() + 1);
        std::vector<std::string> row(n, unknown);
        if (cells.size() == n && last_cut && k + 1 == lines.size()) {
            row = std::move(cells);
            row[n - 1] = unknown;
            issues.warnings.push_back(row_name + ": the record was cut before " + table.columns[n - 1] +
                                      "; shown as unknown");
            ++issues.unreadable_rows;
        } else if (cells.size() == n) {
            row = std::move(cells);
            // A short line next: it may be the rest of this row's last value, cut by a line break.
            if (k + 1 < lines.size() && split_plain(lines[k + 1], ',').size() < n && may_hold_comma(letters[n - 1])) {
                issues.warnings.push_back(row_name + ": the value of " + table.columns[n - 1] +
                                          " may go on past a line break; shown as unknown");
                row[n - 1] = unknown;
                ++issues.unreadable_rows;
            }
        } else if (cells.size() > n && first_text < n) {
            const size_t extra = cells.size() - n;
            int ways = 0;
            CommaPlacement placement(letters, cells);
            if (extra <= kMaxExtraCommas) ways = placement.ways(0, 0);
            if (ways == 1) {
                size_t cell = 0;
                std::string holders;
                const auto counts = placement.take();
                for (size_t c = 0; c < n; ++c) {
                    row[c] = join_cells(cells, cell, cell + counts[c]);
                    if (counts[c] > 1) holders += (holders.empty() ? "" : ", ") + table.columns[c];
                    cell += counts[c];
                }
                issues.warnings.push_back(row_name + ": the value of " + holders + " holds a comma");
            } else {
                // Fields before the first text field and after the last one are certain.
                for (size_t c = 0; c < first_text; ++c) row[c] = cells[c];
                for (size_t c = last_text + 1; c < n; ++c) row[c] = cells[c + extra];
                issues.warnings.push_back(row_name + ": " + names_of(table.columns, first_text, last_text + 1) +
                                          " cannot be told apart (a value holds a comma); shown as unknown, together "
                                          "they read \"" + join_cells(cells, first_text, last_text + 1 + extra) + "\"");
                ++issues.unreadable_rows;
            }
        } else {
            issues.warnings.push_back(row_name + ": its record text has " + std::to_string(cells.size()) +
                                      " value(s) for " + std::to_string(n) +
                                      " fields (a value holds a line break, or the record was cut); shown as "
                                      "unknown, it reads \"" + std::string(lines[k]) + "\"");
            ++issues.unreadable_rows;
        }
        table.rows.push_back(std::move(row));
    }
}

bool parse_rows(std::string_view text, Table& table, std::string& error) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        error = "no rows";
        return false;
    }
    if (text[first] == '{') {
        size_t line_no = 0;
        for (auto line : split_lines(text)) {
            ++line_no;
            if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
            std::vector<std::pair<std::string, std::string>> fields;
            if (!json_object(line, fields)) {
                error = "line " + std::to_string(line_no) + " is not a flat JSON object";
                return false;
            }
            if (table.columns.empty()) {
                for (auto& f : fields) table.columns.push_back(f.first);
            }
            if (fields.size() != table.columns.size()) {
                error = "line " + std::to_string(line_no) + " has other fields than the first line";
                return false;
            }
            std::vector<std::string> row;
            for (size_t c = 0; c < fields.size(); ++c) {
                if (fields[c].first != table.columns[c]) {
                    error = "line " + std::to_string(line_no) + " has its fields in another order than the first line";
                    return false;
                }
                row.push_back(std::move(fields[c].second));
            }
            table.rows.push_back(std::move(row));
        }
        return true;
    }
    size_t pos = 0;
    std::vector<std::string> cells;
    if (!csv_record(text, pos, cells, error)) return false;
    table.columns = cells;
    size_t record = 1;
    while (pos < text.size()) {
        if (!csv_record(text, pos, cells, error)) return false;
        ++record;
        if (cells.size() == 1 && cells[0].empty()) continue;  // blank line
        if (cells.size() != table.columns.size()) {
            error = "CSV record " + std::to_string(record) + " has " + std::to_string(cells.size()) +
                    " values for " + std::to_string(table.columns.size()) + " columns";
            return false;
        }
        table.rows.push_back(cells);
    }
    return true;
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

bool check_values(const Table& rows, const SchemaTable& table, ValueUse use,
                  const std::function<std::string(size_t)>& where, std::string& error) {
    std::vector<char> letters;
    for (const auto& c : rows.columns) letters.push_back(field_letter(table, c));
    for (size_t r = 0; r < rows.rows.size(); ++r) {
        for (size_t c = 0; c < rows.columns.size() && c < rows.rows[r].size(); ++c) {
            const std::string& v = rows.rows[r][c];
            std::string problem;
            if (letters[c] == 'i' || letters[c] == 'I') {
                problem = unsigned_decimal_problem(v, UINT32_MAX);
            } else if (letters[c] == 'L' || letters[c] == 'l') {
                problem = unsigned_decimal_problem(v, UINT64_MAX);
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
