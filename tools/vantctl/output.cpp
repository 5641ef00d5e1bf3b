#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "errors.h"

namespace vantctl {

std::string json_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out;
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

void Output::record(const std::vector<std::pair<std::string, std::string>>& fields) const {
    switch (format_) {
        case Format::Text: {
            size_t width = 0;
            for (const auto& f : fields) width = std::max(width, f.first.size());
            for (const auto& f : fields)
                std::cout << f.first << std::string(width - f.first.size(), ' ') << "  " << f.second << "\n";
            break;
        }
        case Format::Csv:
            std::cout << "name,value\n";
            for (const auto& f : fields) std::cout << csv_field(f.first) << "," << csv_field(f.second) << "\n";
            break;
        case Format::Json: {
            std::cout << "{";
            for (size_t i = 0; i < fields.size(); ++i)
                std::cout << (i ? ", " : "") << "\"" << json_escape(fields[i].first) << "\": \""
                          << json_escape(fields[i].second) << "\"";
            std::cout << "}\n";
            break;
        }
    }
}

void Output::table(const Table& t) const {
    switch (format_) {
        case Format::Text: {
            std::vector<size_t> width(t.columns.size(), 0);
            for (size_t c = 0; c < t.columns.size(); ++c) width[c] = t.columns[c].size();
            for (const auto& row : t.rows)
                for (size_t c = 0; c < row.size() && c < width.size(); ++c) width[c] = std::max(width[c], row[c].size());
            auto line = [&](const std::vector<std::string>& cells) {
                for (size_t c = 0; c < cells.size(); ++c) {
                    std::cout << cells[c];
                    if (c + 1 < cells.size() && c < width.size()) std::cout << std::string(width[c] - cells[c].size() + 2, ' ');
                }
                std::cout << "\n";
            };
            line(t.columns);
            for (const auto& row : t.rows) line(row);
            break;
        }
        case Format::Csv: {
            auto line = [&](const std::vector<std::string>& cells) {
                for (size_t c = 0; c < cells.size(); ++c) std::cout << (c ? "," : "") << csv_field(cells[c]);
                std::cout << "\n";
            };
            line(t.columns);
            for (const auto& row : t.rows) line(row);
            break;
        }
        case Format::Json:
            // One JSON object per line: easy to stream and to read back.
            for (const auto& row : t.rows) {
                std::cout << "{";
                for (size_t c = 0; c < t.columns.size() && c < row.size(); ++c)
                    std::cout << (c ? ", " : "") << "\"" << json_escape(t.columns[c]) << "\": \"" << json_escape(row[c])
                              << "\"";
                std::cout << "}\n";
            }
            break;
    }
}

void Output::done(const std::string& what) const {
    if (format_ == Format::Json) {
        std::cout << "{\"code\": 0, \"message\": \"" << json_escape(what) << "\"}\n";
    } else {
        std::cout << what << "\n";
    }
}

namespace {
bool failure_seen = false;
}  // namespace

bool output_failed_before() { return failure_seen; }

bool Output::flush(std::string& error) const {
    errno = 0;
    std::cout.flush();
    const bool stream_ok = !std::cout.fail();
    const int saved = errno;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !stream_ok) {
        const int e = errno != 0 ? errno : saved;
        error = e != 0 ? std::strerror(e) : "write error";
        failure_seen = true;
        return false;
    }
    return true;
}

void Output::error(int32_t code, const std::string& context) const {
    std::string message = error_message(code);
    if (!context.empty()) message = context + ": " + message;
    if (format_ == Format::Json) {
        std::cout << "{\"code\": " << code << ", \"message\": \"" << json_escape(message) << "\"}\n";
    } else {
        std::cerr << "vantctl: " << message << " (code " << code << ")\n";
    }
}

}  // namespace vantctl
