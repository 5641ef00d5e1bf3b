// Output of vantctl: tables printed for people (text) or for programs (csv, json).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantctl {

enum class Format { Text, Csv, Json };

struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

class Output {
public:
    explicit Output(Format format) : format_(format) {}
    Format format() const { return format_; }

    // One record of name/value pairs (info, parameters).
    void record(const std::vector<std::pair<std::string, std::string>>& fields) const;
    // A table of rows.
    void table(const Table& t) const;
    // A short success note ("ok" in json as {"code":0,...}).
    void done(const std::string& what) const;
    // An SDK error: code and meaning, on stdout for json, stderr otherwise.
    void error(int32_t code, const std::string& context) const;
    // Flushes standard output. False, with the reason, when anything written
    // so far did not reach it (a full disk, a closed pipe).
    bool flush(std::string& error) const;

private:
    Format format_;
};

// True once a flush has failed (and its caller has said so).
bool output_failed_before();

std::string json_escape(const std::string& text);
std::string csv_field(const std::string& text);

}  // namespace vantctl
