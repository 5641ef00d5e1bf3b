/*
 * Renders vantctl results on standard output as aligned text, CSV or JSON, and writes errors to
 * standard error. record and table choose a formatter from format_. Every JSON row goes through
 * json_dump, which falls back to replacing invalid UTF-8, and then through json_row. json_row
 * either prints one line per object or builds a single array, writing the opening bracket with the
 * first row and leaving the close to finish. Text alignment uses display_width, which decodes
 * UTF-8 and gives wide code points two columns and combining marks none. A failed flush sets a
 * file-level flag that output_failed_before reports.
 */
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <span>

#include "errors.h"

namespace vantctl {

std::string json_dump(const nlohmann::ordered_json& value) {
    // Static, so the warning below is printed at most once per process.
    static bool said = false;
    try {
        // With the default strict handler, nlohmann's dump throws type_error on invalid UTF-8; the
        // retry replaces the bad bytes instead.
        return value.dump();
    } catch (const nlohmann::json::type_error&) {
        if (!said) {
            std::cerr << "vantctl: some text is not valid UTF-8: its bad bytes are shown as U+FFFD\n";
            said = true;
        }
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

nlohmann::ordered_json typed_value(const std::string& value, Kind kind) {
    switch (kind) {
        case Kind::Number: {
            if (value.empty()) return nullptr;
            // Only plain digits of at most 20 characters are parsed, so "-1", "1.5" and " 3" all
            // stay strings.
            if (value.size() > 20 || value.find_first_not_of("0123456789") != std::string::npos) return value;
            errno = 0;
            char* end = nullptr;
            const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
            // Twenty nines exceed the unsigned 64-bit maximum: strtoull sets ERANGE and the text
            // is kept. "007" becomes 7.
            if (errno != 0 || *end != '\0') return value;
            return n;
        }
        case Kind::Boolean:
            // The match is exact, so "Yes" stays text.
            if (value == "yes") return true;
            if (value == "no") return false;
            return value;
        case Kind::List: {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            // Runs of spaces yield no empty items: "a  b " gives ["a","b"], and an empty value
            // gives [].
            for (size_t start = 0; start < value.size();) {
                size_t end = value.find(' ', start);
                if (end == std::string::npos) end = value.size();
                if (end > start) list.push_back(value.substr(start, end - start));
                start = end + 1;
            }
            return list;
        }
        case Kind::Text: break;
    }
    return value;
}

namespace {

struct CodeRange {
    uint32_t first, last;
};

// Marks that join the character before them, and East Asian wide characters.
constexpr CodeRange kCombining[] = {{0x0300, 0x036F}, {0x200B, 0x200F}, {0xFE00, 0xFE0F}, {0x20D0, 0x20FF}};
constexpr CodeRange kWide[] = {{0x1100, 0x115F},   {0x2E80, 0xA4CF},   {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
                               {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
                               {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};

bool in_ranges(uint32_t cp, std::span<const CodeRange> ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [cp](const CodeRange& r) { return cp >= r.first && cp <= r.last; });
}

// The UTF-8 sequence at text[i]: its length and code point, or 0 when the
// byte there does not begin a whole sequence.
size_t utf8_at(const std::string& text, size_t i, uint32_t& cp) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    cp = c;
    if (c < 0x80) return 1;
    size_t len = 0;
    if (c >= 0xF0 && c < 0xF8) {
        len = 4;
        cp = c & 0x07;
    } else if (c >= 0xE0 && c < 0xF0) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xC0 && c < 0xE0) {
        len = 2;
        cp = c & 0x1F;
    }
    // A continuation byte or a byte of 0xF8 and above as lead, or a sequence running past the end,
    // counts as not whole.
    if (len == 0 || i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        // Each continuation byte adds 6 bits: E4 B8 AD gives 0x4E2D, which lies in a wide range
        // and so takes 2 columns.
        cp = (cp << 6) | (cc & 0x3F);
    }
    return len;
}

}  // namespace

size_t display_width(const std::string& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t len = utf8_at(text, i, cp);
        if (len == 0) {
            width += 1;  // a stray byte shows as one replacement mark
            i += 1;
            continue;
        }
        i += len;
        width += in_ranges(cp, kCombining) ? 0 : in_ranges(cp, kWide) ? 2 : 1;
    }
    return width;
}

std::string csv_field(const std::string& text) {
    // Quotes only when a comma, quote, CR or LF is present, and doubles inner quotes: a"b becomes
    // "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

void Output::record(const std::vector<Field>& fields) const {
    switch (format_) {
        case Format::Text: {
            size_t width = 0;
            // The widest name sets the column, so the padding below never underflows.
            for (const auto& f : fields) width = std::max(width, display_width(f.name));
            for (const auto& f : fields)
                std::cout << f.name << std::string(width - display_width(f.name), ' ') << "  " << f.value << "\n";
            break;
        }
        case Format::Csv:
            std::cout << "name,value\n";
            for (const auto& f : fields) std::cout << csv_field(f.name) << "," << csv_field(f.value) << "\n";
            break;
        case Format::Json: {
            nlohmann::ordered_json object = nlohmann::ordered_json::object();
            // A repeated name keeps its first position but takes the later value.
            for (const auto& f : fields) object[f.name] = typed_value(f.value, f.kind);
            json_row(json_dump(object));
            break;
        }
    }
}

namespace {

// Columns as wide as their widest cell, two spaces apart.
void print_text_table(const Table& t) {
    std::vector<size_t> width(t.columns.size(), 0);
    for (size_t c = 0; c < t.columns.size(); ++c) width[c] = display_width(t.columns[c]);
    for (const auto& row : t.rows)
        for (size_t c = 0; c < row.size() && c < width.size(); ++c) width[c] = std::max(width[c], display_width(row[c]));
    auto line = [&](const std::vector<std::string>& cells) {
        for (size_t c = 0; c < cells.size(); ++c) {
            std::cout << cells[c];
            // The last cell is not padded, so lines carry no trailing spaces.
            if (c + 1 < cells.size() && c < width.size())
                std::cout << std::string(width[c] - display_width(cells[c]) + 2, ' ');
        }
        std::cout << "\n";
    };
    line(t.columns);
    for (const auto& row : t.rows) line(row);
}

void print_csv_table(const Table& t) {
    auto line = [&](const std::vector<std::string>& cells) {
        for (size_t c = 0; c < cells.size(); ++c) std::cout << (c ? "," : "") << csv_field(cells[c]);
        std::cout << "\n";
    };
    line(t.columns);
    for (const auto& row : t.rows) line(row);
}

}  // namespace

void Output::table(const Table& t) const {
    switch (format_) {
        case Format::Text:
            print_text_table(t);
            break;
        case Format::Csv:
            print_csv_table(t);
            break;
        case Format::Json:
            // One JSON object per line: easy to stream and to read back.
            for (size_t r = 0; r < t.rows.size(); ++r) {
                const auto& row = t.rows[r];
                nlohmann::ordered_json object = nlohmann::ordered_json::object();
                // Extra cells in a long row, and columns a short row lacks, are left out of the
                // object.
                for (size_t c = 0; c < t.columns.size() && c < row.size(); ++c)
                    object[t.columns[c]] = t.unknown.count({r, c}) != 0
                                               ? nlohmann::ordered_json(nullptr)
                                               : typed_value(row[c], c < t.kinds.size() ? t.kinds[c] : Kind::Text);
                json_row(json_dump(object));
            }
            break;
    }
}

void Output::done(const std::string& what) const {
    if (format_ == Format::Json) {
        // The JSON note is printed even when quiet is set; quiet silences only text and CSV.
        json_row(json_dump(nlohmann::ordered_json{{"code", 0}, {"message", what}}));
    } else if (!quiet_) {
        std::cout << what << "\n";
    }
}

void Output::json_row(const std::string& dumped) const {
    if (!array_) {
        std::cout << dumped << "\n";
        return;
    }
    // The first row opens the array, and each later row is preceded by a comma and newline.
    // array_open_ is mutable because rows are written from const methods.
    std::cout << (array_open_ ? ",\n" : "[\n") << dumped;
    array_open_ = true;
}

void Output::finish() const {
    if (format_ != Format::Json || !array_) return;
    // With no rows this still prints an empty array, so the output stays valid JSON.
    std::cout << (array_open_ ? "\n]\n" : "[]\n");
}

namespace {
// Shared by every Output, so a failure seen by one is reported through output_failed_before.
bool failure_seen = false;
}  // namespace

bool output_failed_before() { return failure_seen; }

bool Output::flush(std::string& error) const {
    // errno is cleared so that a value left over from earlier calls is not reported; saved keeps
    // the errno set by the stream flush before fflush can change it.
    errno = 0;
    std::cout.flush();
    const bool stream_ok = !std::cout.fail();
    const int saved = errno;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !stream_ok) {
        // The errno from fflush is preferred, then the stream's; with neither, a generic text is
        // used.
        const int e = errno != 0 ? errno : saved;
        error = e != 0 ? std::strerror(e) : "write error";
        failure_seen = true;
        return false;
    }
    return true;
}

void Output::object(const nlohmann::ordered_json& row) const {
    if (format_ == Format::Json) json_row(json_dump(row));
}

void Output::error(int32_t code, const std::string& context, Doing doing) const {
    // What: the context and the code's meaning; then what to do.
    error_text(code, context.empty() ? error_message(code, doing) : context + ": " + error_message(code, doing),
               error_advice(code, doing));
}

void Output::error_text(int32_t code, std::string message, const std::string& advice) const {
    // Where: the panel's address.
    if (!panel_.empty()) message = "panel at " + panel_ + ": " + message;
    if (format_ == Format::Json) {
        nlohmann::ordered_json e{{"code", code}, {"message", message}};
        if (!advice.empty()) e["advice"] = advice;
        // Errors go to standard error, so they never mix with rows on standard output, and
        // "advice" appears only when it is non-empty.
        std::cerr << json_dump(e) << "\n";
    } else {
        std::cerr << "vantctl: " << message << " (code " << code << ")" << (advice.empty() ? "" : "; " + advice)
                  << "\n";
    }
}

// Defaults to code -1, and text mode omits the code.
void Output::problem(const std::string& message, int32_t code) const {
    if (format_ == Format::Json) {
        std::cerr << json_dump(nlohmann::ordered_json{{"code", code}, {"message", message}}) << "\n";
    } else {
        std::cerr << "vantctl: " << message << "\n";
    }
}

}  // namespace vantctl
