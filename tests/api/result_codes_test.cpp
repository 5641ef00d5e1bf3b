// The one table of result codes: the header's constants, VantErrorText and
// docs/error-codes.md say the same for every code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vantsdk/vantsdk.h"

namespace {

// name is kept without its backticks; source is "" for a row of three cells.
struct Row {
    std::string name;
    std::string meaning;
    std::string source;
};

// The cells of a table row "| a | b | c |"; empty when the line is not one.
std::vector<std::string> cells_of(const std::string& line) {
    // Needs "| " at the start and " |" at the end, then splits on " | ". For example, "| -2 | `X`
    // | m |" gives {"-2", "`X`", "m"}.
    if (line.size() < 4 || line.compare(0, 2, "| ") != 0 || line.compare(line.size() - 2, 2, " |") != 0) return {};
    const std::string inner = line.substr(2, line.size() - 4);
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t at; (at = inner.find(" | ", start)) != std::string::npos; start = at + 3)
        cells.push_back(inner.substr(start, at - start));
    cells.push_back(inner.substr(start));
    return cells;
}

bool is_code(const std::string& text) {
    // At most one leading minus, then at least one digit: "-12" and "12" pass, while "-" and ""
    // fail.
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    return text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
}

// "`NAME`" with a name of capitals, digits and underscores.
bool is_name(const std::string& text) {
    // The first character not in the set, searched from index 1, must be the closing backtick at
    // size − 1. "``" fails by length and lower case fails.
    return text.size() > 2 && text.front() == '`' && text.back() == '`' &&
           text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", 1) == text.size() - 1;
}

// The rows "| code | `NAME` | meaning [| source] |" of the documentation page.
std::map<int, Row> documented_rows() {
    // VANTSDK_SOURCE_DIR is a string literal joined with the path at compile time.
    std::ifstream file(VANTSDK_SOURCE_DIR "/docs/error-codes.md");
    EXPECT_TRUE(file.good()) << "docs/error-codes.md not found";
    std::map<int, Row> rows;
    for (std::string line; std::getline(file, line);) {
        const auto cells = cells_of(line);
        // Header, separator and prose lines fail these checks and are skipped.
        if (cells.size() < 3 || cells.size() > 4 || !is_code(cells[0]) || !is_name(cells[1])) continue;
        const int code = std::stoi(cells[0]);
        // A duplicate is reported, and the later row replaces the earlier one.
        EXPECT_FALSE(rows.count(code)) << "listed twice: " << code;
        rows[code] = {cells[1].substr(1, cells[1].size() - 2), cells[2], cells.size() == 4 ? cells[3] : ""};
    }
    return rows;
}

TEST(ResultCodes, HeaderTextAndDocumentationAgree) {
    auto rows = documented_rows();
    int listed = 0;
#define CHECK_RESULT(CODE, NAME, MEANING, SOURCE)                                     \
    do {                                                                              \
        ++listed;                                                                     \
        EXPECT_STREQ(VantErrorText(CODE), MEANING) << CODE;                           \
        ASSERT_TRUE(rows.count(CODE)) << "missing from docs/error-codes.md: " << CODE; \
        EXPECT_EQ(rows[CODE].name, "VANT_E_" #NAME) << CODE;                          \
        EXPECT_EQ(rows[CODE].meaning, MEANING) << CODE;                               \
        EXPECT_EQ(rows[CODE].source, SOURCE) << CODE;                                 \
        rows.erase(CODE);                                                             \
    } while (0);
    // VANT_RESULT_CODES expands CHECK_RESULT once per entry. Each check erases its row, so any row
    // left afterwards is documented but missing from the table.
    VANT_RESULT_CODES(CHECK_RESULT)
#undef CHECK_RESULT
#define CHECK_PANEL(CODE, NAME, MEANING)                                              \
    do {                                                                                \
        ++listed;                                                                       \
        EXPECT_EQ(std::string(VantErrorText(CODE)), "the panel refused: " MEANING);   \
        ASSERT_TRUE(rows.count(CODE)) << "missing from docs/error-codes.md: " << CODE; \
        EXPECT_EQ(rows[CODE].name, "VANT_PANEL_" #NAME) << CODE;                    \
        EXPECT_EQ(rows[CODE].meaning, MEANING) << CODE;                             \
        rows.erase(CODE);                                                             \
    } while (0);
    VANT_PANEL_CODES(CHECK_PANEL)
#undef CHECK_PANEL
    // Nothing documented that the table lacks.
    for (const auto& [code, row] : rows) ADD_FAILURE() << "documented but not in the table: " << code << " " << row.name;
    // Above 40 guards against an empty expansion passing without checking anything.
    EXPECT_GT(listed, 40);
}

TEST(ResultCodes, NamedConstantsCarryTheirValues) {
    EXPECT_EQ(VANT_E_NO_ANSWER, -2);
    EXPECT_EQ(VANT_E_TOO_LONG, -112);
    EXPECT_EQ(VANT_E_HANDLE_BUSY, -207);
    EXPECT_EQ(VANT_PANEL_UNKNOWN_OPERATION, 25);
}

TEST(ResultCodes, TextIsNeverNull) {
    const struct {
        int32_t code;
        std::string text;
    } cases[] = {
        {-10050, "socket error from the transport"},
        {-11004, "socket error from the transport"},
        {-10004, "socket error from the transport"},
        {-11005, "unknown result code"},
        {-10003, "unknown result code"},
        {-111, "unknown result code"},
        {INT32_MIN, "unknown result code"},
        {21, "the panel refused: the request is too short, too long or not in its format"},
        {77, "the panel refused with an error number it did not explain"},
    };
    for (const auto& c : cases) {
        const char* text = VantErrorText(c.code);
        ASSERT_NE(text, nullptr) << c.code;
        // Comparing against the std::string compares the text, not the pointer.
        EXPECT_EQ(text, c.text) << c.code;
    }
}

// The SDK names its results only through the table (common/result_code.h):
// no source below src/ returns a bare code of two or more digits or defines
// an error constant of its own. The platform layer is left out: it speaks the
// operating system's numbers, not the SDK's.
TEST(ResultCodes, SourcesNameCodesOnlyThroughTheTable) {
    // Matches "return -12" or "return (-112"; a single-digit code like -1 passes.
    const std::regex bare_return(R"(return\s+\(?-[0-9]{2,}\b)");
    // Matches e.g. "constexpr int32_t kReadError = -3".
    const std::regex local_constant(R"(constexpr\s+(int32_t|int)\s+k\w*(Err|Error)\w*\s*=\s*\(?-[0-9])");
    const std::filesystem::path root = VANTSDK_SOURCE_DIR "/src";
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
        // Skips any file whose first path component below src/ is platform.
        if (path.lexically_relative(root).begin()->string() == "platform") continue;
        ++files;
        std::ifstream file(path);
        int number = 0;
        for (std::string line; std::getline(file, line);) {
            ++number;
            EXPECT_FALSE(std::regex_search(line, bare_return)) << path << ":" << number << ": " << line;
            EXPECT_FALSE(std::regex_search(line, local_constant)) << path << ":" << number << ": " << line;
        }
    }
    // At least one file must be read, so a wrong root cannot pass with nothing scanned.
    EXPECT_GT(files, 0) << "no sources under " << root;
}

}  // namespace
