// Parameters: 4 reads a list of names, 3 writes name=value pairs. "ComPwd"
// is never read back; writing it changes what the next session must give.
#include <string>
#include <string_view>
#include <vector>

#include "panel/auth.h"
#include "panel/commands.h"
#include "panel/log.h"
#include "panel/panel.h"

namespace vant::panel {
namespace {

constexpr std::string_view kComPwd = "ComPwd";
// Reading this parameter also reports that one (a Wi-Fi panel's bulk time-out).
constexpr std::string_view kPackSize = "WIFIPackSize";
constexpr std::string_view kGetTimeout = "gettimeout";
// Longest value a write may store, in bytes; a longer value refuses the whole write.
constexpr size_t kMaxValue = 1024;

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '~' ||
           c == '.' || c == '-';
}

// Names are 1 to 64 characters of letters, digits and _ ~ . -; any other name is skipped on read
// and refuses a write.
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!name_char(c)) return false;
    return true;
}

// Values may be empty and may hold any byte except ASCII control characters and DEL.
bool valid_value(std::string_view value) {
    if (value.size() > kMaxValue) return false;
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // The <= bound keeps a trailing empty piece: "a," gives "a" and "", and an empty text gives
    // one empty piece.
    while (start <= text.size()) {
        const size_t end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::string_view as_text(std::span<const uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Cuts at the first NUL, so a zero-terminated request and a bare one read the same.
    return text.substr(0, text.find('\0'));
}

}  // namespace

Reply handle_get_params(CommandContext& context, std::span<const uint8_t> request) {
    PanelStore& store = context.panel.store();
    std::string reply;
    std::vector<std::string_view> names = split(as_text(request), ',');
    bool asked_timeout = false;
    // Checked over all names first, so "WIFIPackSize,gettimeout" reports gettimeout once, at its
    // own place, not again after WIFIPackSize.
    for (auto n : names) asked_timeout = asked_timeout || n == kGetTimeout;
    auto add = [&](std::string_view name) {
        const auto value = store.param(name);
        // Unknown names are left out silently; a request naming nothing known gets an empty text.
        if (!value) return;
        if (!reply.empty()) reply += ',';
        reply.append(name).append("=").append(*value);
    };
    for (auto name : names) {
        if (name.empty() || name == kComPwd || !valid_name(name)) continue;
        add(name);
        if (name == kPackSize && !asked_timeout) {
            add(kGetTimeout);
            asked_timeout = true;
        }
    }
    return Reply::ok_text(reply);
}

Reply handle_set_params(CommandContext& context, std::span<const uint8_t> request) {
    Panel& panel = context.panel;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::optional<std::string> new_password;
    for (auto item : split(as_text(request), ',')) {
        if (item.empty()) continue;
        const auto eq = item.find('=');
        // Every item is checked before anything is written, so one bad item refuses the whole
        // request with nothing changed.
        if (eq == std::string_view::npos) return Reply::refuse(error_byte::kMalformed);
        const auto name = item.substr(0, eq);
        const auto value = item.substr(eq + 1);
        if (!valid_name(name) || !valid_value(value)) return Reply::refuse(error_byte::kMalformed);
        if (name == kComPwd) new_password = std::string(value);
        else pairs.emplace_back(std::string(name), std::string(value));
    }
    if (pairs.empty() && !new_password) return Reply::refuse(error_byte::kMalformed);
    // A panel that reports TFEM takes the password only in its derived-key form.
    const bool key_form = new_password && panel.tfem();
    if (key_form && !Credentials::is_key_text(*new_password)) return Reply::refuse(error_byte::kMalformed);
    // Parameters are stored before the password change is tried, so a refused change leaves them
    // written.
    if (!pairs.empty()) panel.store().set_params(pairs);
    if (new_password) {
        if (!panel.credentials().change(*new_password, key_form)) return Reply::refuse(error_byte::kStorage);
        log_line("session %u: communication password changed (%s form)", context.session_number,
                 key_form ? "key" : "password");
    }
    for (const auto& [name, value] : pairs) log_line("session %u: parameter %s set", context.session_number, name.c_str());
    return Reply::ok();
}

}  // namespace vant::panel
