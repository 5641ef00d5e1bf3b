// What the table tests and benchmarks against a vantpanel share: a panel on
// loopback TCP with one connected handle, generated users as record lines
// and as the result text the panel must give back, and a read into a large
// buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "panel_process.h"
#include "vantsdk/vantsdk.h"

namespace vant::test {

// A panel and one handle to it. timeout_ms is the handle's time-out.
class PanelConnection {
public:
    explicit PanelConnection(std::vector<std::string> flags = {}, int timeout_ms = 10000) {
        std::vector<std::string> args{"--tcp", "0"};
        args.insert(args.end(), flags.begin(), flags.end());
        panel_ = PanelProcess::start(args);
        const std::string text = "protocol=TCP,ipaddress=" + panel_->host() + ",port=" + std::to_string(panel_->tcp_port()) +
                                 ",sendpause=0,timeout=" + std::to_string(timeout_ms) + ",passwd=";
        handle_ = ConnectExt(text.c_str(), &error_);
    }
    ~PanelConnection() {
        if (handle_) Disconnect(handle_);
    }
    PanelConnection(const PanelConnection&) = delete;
    PanelConnection& operator=(const PanelConnection&) = delete;

    void* handle() const { return handle_; }
    int32_t error() const { return error_; }
    PanelProcess& panel() { return *panel_; }

    // A read into a buffer of the given size: the result, and the text
    // (the buffer's first bytes up to the first NUL when the read succeeded).
    struct Read {
        int32_t result = 0;
        std::string text;
    };
    Read read(const char* table, const char* fields, const char* filter, const char* options = "",
              size_t buffer_size = 33554433) const {
        std::vector<char> buffer(buffer_size + 1, '\0');
        Read r;
        r.result = GetDeviceData(handle_, buffer.data(), static_cast<int32_t>(buffer_size), table, fields, filter, options);
        if (r.result >= 0) r.text.assign(buffer.data());
        return r;
    }

private:
    std::unique_ptr<PanelProcess> panel_;
    void* handle_ = nullptr;
    int32_t error_ = 0;
};

// One generated user, every field of the built-in "user" table.
struct User {
    std::string pin, card, password, group, start, end, name, super, disable;
};

// Users whose values cover the ranges: card numbers up to 2^32 - 1, zeros,
// empty texts, spaces and UTF-8 in names (no commas: the result text does
// not escape them).
inline std::vector<User> make_users(size_t n) {
    std::vector<User> users;
    users.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        User u;
        u.pin = std::to_string(i + 1);
        u.card = std::to_string(i % 7 == 0 ? 4294967295u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i * 2654435761u));
        u.password = i % 5 == 0 ? "" : "pw" + std::to_string(i * 31 % 100000);
        u.group = std::to_string(i % 8);
        u.start = std::to_string(i % 3 == 0 ? 0 : 20240101 + i % 365);
        u.end = std::to_string(i % 3 == 0 ? 0 : 20301231);
        u.name = i % 11 == 0 ? "" : (i % 2 ? "User " : "Zo\xc3\xab ") + std::to_string(i);
        u.super = std::to_string(i % 2);
        u.disable = std::to_string(i % 13 == 0 ? 1 : 0);
        users.push_back(std::move(u));
    }
    return users;
}

// The record lines SetDeviceData takes for the users.
inline std::string user_lines(const std::vector<User>& users) {
    std::string out;
    out.reserve(users.size() * 120);
    for (const auto& u : users) {
        out += "Pin=" + u.pin + "\tCardNo=" + u.card + "\tPassword=" + u.password + "\tGroup=" + u.group +
               "\tStartTime=" + u.start + "\tEndTime=" + u.end + "\tName=" + u.name + "\tSuperAuthorize=" + u.super +
               "\tDisable=" + u.disable + "\r\n";
    }
    return out;
}

inline constexpr const char* kUserHeader = "Pin,CardNo,Password,Group,StartTime,EndTime,Name,SuperAuthorize,Disable";

// The fields of a user in schema order.
inline std::vector<std::string> user_fields(const User& u) {
    return {u.pin, u.card, u.password, u.group, u.start, u.end, u.name, u.super, u.disable};
}

// The result text a read of every field of the users gives, in write order.
inline std::string user_text(const std::vector<User>& users) {
    std::string out = std::string(kUserHeader) + "\r\n";
    for (const auto& u : users) {
        const auto f = user_fields(u);
        for (size_t k = 0; k < f.size(); ++k) out += f[k] + (k + 1 < f.size() ? "," : "\r\n");
    }
    return out;
}

// The lines of a result text (CR LF separated), without the last empty one.
inline std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

inline std::vector<std::string> split_commas(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t end = line.find(',', at);
        out.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

}  // namespace vant::test
