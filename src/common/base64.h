// Base64 of the standard alphabet, padded, without line breaks.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace vant::base64 {

// Characters encode writes for n bytes, terminator not counted.
constexpr uint32_t encoded_size(uint32_t n) { return (n + 2) / 3 * 4; }
// Most bytes decode can write for a text of n characters.
constexpr size_t decoded_size_bound(size_t n) { return (n + 3) / 4 * 3; }

// Encodes and writes a terminator; dst needs encoded_size(n) + 1 bytes.
int32_t encode(std::span<const uint8_t> src, char* dst);
// Encodes without a terminator; dst needs encoded_size(n) bytes.
uint32_t encode_unterminated(std::span<const uint8_t> src, char* dst);

// Decodes a text (ending at the view's end or a NUL, whichever comes first).
// Spaces, CR and LF are skipped. A "=" pads the group it stands in; any
// significant character after a padded group is refused. Returns the bytes
// written, or -1 for a character outside the alphabet or data after padding
// (bytes of complete groups before it are already written). A trailing
// incomplete group produces no bytes. dst needs decoded_size_bound(size) bytes.
int32_t decode(std::string_view text, uint8_t* dst);

// As decode, but also refuses (-1) a trailing incomplete group, so that only a
// text that is whole, valid Base64 is accepted.
int32_t decode_strict(std::string_view text, uint8_t* dst);

}  // namespace vant::base64
