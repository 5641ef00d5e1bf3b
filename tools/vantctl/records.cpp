#include "records.h"

#include <cctype>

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

bool parse_result_text(std::string_view text, Table& table, std::string& error) {
    auto lines = split_lines(text);
    if (lines.empty()) return true;
    table.columns = split_plain(lines[0], ',');
    for (size_t n = 1; n < lines.size(); ++n) {
        auto cells = split_plain(lines[n], ',');
        // A record cut between fields ends in ","; anything else must match the header.
        if (cells.size() != table.columns.size()) {
            error = "record " + std::to_string(n) + " has " + std::to_string(cells.size()) + " values for " +
                    std::to_string(table.columns.size()) + " fields (a value holds a comma or a line break)";
            return false;
        }
        table.rows.push_back(std::move(cells));
    }
    return true;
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
