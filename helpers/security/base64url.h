// base64url without padding (RFC 4648 section 5): the text form of every
// binary value this library hands out. No ',' '=' or blank in the alphabet,
// so the texts travel as values of "key=value" items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vant::security {

// Characters needed for n bytes.
std::size_t base64url_length(std::size_t n);

// Whether c belongs to the alphabet.
bool is_base64url_char(char c);

std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Strict: only alphabet characters, no impossible length, unused trailing
// bits zero (so each byte string has exactly one accepted text).
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace vant::security
