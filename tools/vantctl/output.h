// Output of vantctl: tables printed for people (text) or for programs (csv, json).
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors.h"

namespace vantctl {

enum class Format { Text, Csv, Json };

// How a value is typed in json output: text as a string, a number as a
// number, yes/no as a boolean, a space-separated list as an array. An empty
// or unknown number is null.
enum class Kind : char { Text = 's', Number = 'n', Boolean = 'b', List = 'a' };

struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<Kind> kinds = {};  // per column; missing means Text
    // The cells (row, column) whose value could not be read: null in json,
    // never the same as an empty text.
    std::set<std::pair<size_t, size_t>> unknown = {};
};

// One named value of a record.
struct Field {
    std::string name;
    std::string value;
    Kind kind = Kind::Text;
};

class Output {
public:
    // A json Output with `array` set prints its rows as one JSON array
    // (--format json-array) instead of one object per line.
    explicit Output(Format format, bool array = false) : format_(format), array_(array) {}
    Format format() const { return format_; }
    void set_quiet(bool quiet) { quiet_ = quiet; }
    bool quiet() const { return quiet_; }

    // One record of name/value pairs (info, parameters).
    void record(const std::vector<Field>& fields) const;
    // A table of rows.
    void table(const Table& t) const;
    // One JSON object as a row (json formats only): its own line, or an item
    // of the array of json-array, like every other row.
    void object(const nlohmann::ordered_json& row) const;
    // A short success note ("ok" in json as {"code":0,...}).
    void done(const std::string& what) const;
    // An SDK error: code and meaning on standard error, as one JSON object
    // for json, never among the rows on standard output. `doing` tells what
    // the code means where it came back.
    void error(int32_t code, const std::string& context, Doing doing = Doing::Exchange) const;
    // The same for a cause vantctl names better than the code's meaning does.
    void error_text(int32_t code, std::string message, const std::string& advice) const;
    // A failure that has no SDK code (a host file, a refusal of vantctl's
    // own): the message on standard error, in json as {"code":code,"message":...}.
    void problem(const std::string& message, int32_t code = -1) const;
    // The panel's address ("127.0.0.1:4370") once a connection is tried: SDK
    // errors name it.
    void set_panel(std::string address) { panel_ = std::move(address); }
    // Closes what the format opened (the array of json-array).
    void finish() const;
    // Flushes standard output. False, with the reason, when anything written
    // so far did not reach it (a full disk, a closed pipe).
    bool flush(std::string& error) const;

private:
    // One json row: printed on its own line, or kept for the array.
    void json_row(const std::string& dumped) const;

    Format format_;
    bool array_ = false;
    bool quiet_ = false;
    std::string panel_;
    mutable bool array_open_ = false;
};

// A value as JSON text: invalid UTF-8 bytes are replaced (said once on
// standard error), never passed through.
std::string json_dump(const nlohmann::ordered_json& value);
// A value typed by its kind (see Kind).
nlohmann::ordered_json typed_value(const std::string& value, Kind kind);
// The width of a UTF-8 text on a terminal: one column per character, two for
// the wide East Asian ranges, none for combining marks.
size_t display_width(const std::string& text);

// True once a flush has failed (and its caller has said so).
bool output_failed_before();

std::string csv_field(const std::string& text);

}  // namespace vantctl
