#include "discovery/request_text.h"

#include "discovery/limits.h"

namespace vant::discovery {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr std::string_view kMacKey = "MAC=";
constexpr std::string_view kRebootItem = "Reboot=1";

}  // namespace

std::string_view value_after(std::string_view text, std::string_view key, std::size_t max_length) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return {};
    std::string_view value = text.substr(at + key.size());
    value = value.substr(0, value.find(','));
    return value.substr(0, max_length);
}

std::optional<std::string_view> request_mac(std::string_view request) {
    const auto at = request.find(kMacKey);
    if (at == std::string_view::npos) return std::nullopt;
    return request.substr(at + kMacKey.size(), kMacLength);
}

std::string_view request_source_ip(std::string_view request) {
    return value_after(request, "SRCIPAddress=", kMaxExpectedSender);
}

std::optional<std::string_view> item_value(std::string_view line, std::string_view key) {
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(',', start);
        if (end == std::string_view::npos) end = line.size();
        std::string_view item = line.substr(start, end - start);
        if (item.size() >= key.size() && item.substr(0, key.size()) == key) {
            std::string_view value = item.substr(key.size());
            return value.substr(0, value.find_first_of("\r\n"));
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

std::optional<std::string> plain_request(std::string_view request, std::string_view password) {
    const auto at = request.find(kMacKey);
    if (at == std::string_view::npos) return std::nullopt;
    // The MAC part: "MAC=" and the 17 characters after it, and the ',' after those.
    const std::size_t mac_end = std::min(request.size(), at + kMacKey.size() + kMacLength);
    std::string mac_part(request.substr(at, mac_end - at));
    std::size_t part_end = mac_end;
    if (part_end < request.size() && request[part_end] == ',') ++part_end;
    mac_part += ',';
    std::string rest(request.substr(0, at));
    rest.append(request.substr(part_end));

    // Split the rest into items, take out "Reboot=1", join again.
    bool reboot = false;
    std::string kept;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(',', start);
        if (end == std::string::npos) end = rest.size();
        const std::string_view item = std::string_view(rest).substr(start, end - start);
        if (item == kRebootItem) {
            reboot = true;
        } else if (!item.empty()) {
            if (!kept.empty()) kept += ',';
            kept.append(item);
        }
        start = end + 1;
    }
    std::string out = mac_part;
    out += "ComPwd=";
    out.append(password);
    out += ',';
    out += kept;
    if (reboot) out += ",Reboot=1";
    return out;
}

}  // namespace vant::discovery
