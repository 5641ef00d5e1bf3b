#include "discovery/request_text.h"

#include "common/key_value.h"
#include "discovery/limits.h"

namespace vant::discovery {
namespace {

constexpr std::string_view kMacKey = "MAC";
constexpr std::string_view kSourceKey = "SRCIPAddress";
constexpr std::string_view kRebootItem = "Reboot=1";

// A host's request names its target and sender by the first "MAC=" and
// "SRCIPAddress=" found anywhere in it, not only at an item's start.
constexpr ValueLookup kRequestLookup{.key_place = ValueLookup::KeyPlace::anywhere};
// An answer line is read item by item ("IP" is not found in "GATEIP=") and
// may still carry its line break.
constexpr ValueLookup kAnswerLookup{.value_ends_at_line_break = true};

}  // namespace

std::optional<std::string_view> request_mac(std::string_view request) {
    const auto at = value_offset(request, kMacKey, kRequestLookup);
    if (!at) return std::nullopt;
    return request.substr(*at, kMacLength);
}

std::string_view request_source_ip(std::string_view request) {
    const auto sender = find_value(request, kSourceKey, kRequestLookup);
    return sender ? sender->substr(0, kMaxExpectedSender) : std::string_view();
}

std::optional<std::string_view> item_value(std::string_view line, std::string_view key) {
    return find_value(line, key, kAnswerLookup);
}

std::optional<std::string> plain_request(std::string_view request, std::string_view password) {
    const auto value_at = value_offset(request, kMacKey, kRequestLookup);
    if (!value_at) return std::nullopt;
    // The MAC part: "MAC=" and the 17 characters after it, and the ',' after those.
    const std::size_t at = *value_at - kMacKey.size() - 1;
    const std::size_t mac_end = std::min(request.size(), *value_at + kMacLength);
    std::string mac_part(request.substr(at, mac_end - at));
    std::size_t part_end = mac_end;
    if (part_end < request.size() && request[part_end] == ',') ++part_end;
    mac_part += ',';
    std::string rest(request.substr(0, at));
    rest.append(request.substr(part_end));

    // Split the rest into items, take out "Reboot=1", join again.
    bool reboot = false;
    std::string kept;
    std::string_view item;
    for (ItemReader items(rest, ','); items.next(item);) {
        if (item == kRebootItem) {
            reboot = true;
        } else if (!item.empty()) {
            if (!kept.empty()) kept += ',';
            kept.append(item);
        }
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
