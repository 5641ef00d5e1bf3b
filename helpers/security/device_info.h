// The sealed content of a secured discovery reply, and where the reply
// carries it. Layout in ravixutils.h and docs/security.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vant::security {

inline constexpr std::uint8_t kDeviceInfoVersion = 1;

// Largest plain text of the layout: version, four ints, three short texts
// with their length bytes, the information with its 2-byte length.
inline constexpr std::size_t kDeviceInfoMaxSize = 1 + 16 + (1 + 31) + (1 + 31) + (1 + 63) + (2 + 1023);

struct DeviceInfo {
    std::string info;
    std::string mac;
    std::string nonce;
    std::string ip;
    std::int32_t value1 = 0;
    std::int32_t value2 = 0;
    std::int32_t value3 = 0;
    std::int32_t pwd_change = 0;
};

// Whether every field keeps its limits: each text fits its caller's buffer
// with the NUL, the MAC, nonce and IP are printable tokens without ',' or '='
// (they are sent back inside "key=value" items), the information has no NUL
// or line break (it becomes one line of a search result).
bool device_info_valid(const DeviceInfo& d);

// Plain text of the sealed value; d must be valid.
std::vector<std::uint8_t> encode_device_info(const DeviceInfo& d);

// Nothing unless the bytes follow the layout exactly and every field is valid.
std::optional<DeviceInfo> decode_device_info(std::span<const std::uint8_t> bytes);

// The base64url value of the single "secure=" item of a reply; nothing when
// there is none, more than one, or its value is not cleanly ended.
std::optional<std::string_view> find_secure_item(std::string_view reply);

}  // namespace vant::security
