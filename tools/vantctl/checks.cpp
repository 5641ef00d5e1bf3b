/*
 * Checks values given to vantctl and returns an empty string when a value is accepted, otherwise
 * one sentence saying what is wrong and what to give instead. A connection text is split into
 * key=value items, and only its port, timeout and sendpause items are checked, with the port
 * judged by the protocol named in the same text. IPv4 addresses, netmasks, a broadcast's medium,
 * address and MAC, and text input byte by byte are checked too. decimal_in is the number test
 * under most of them.
 */
#include "checks.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace vantctl {
namespace {

// A whole unsigned decimal number within [least, most], or none.
std::optional<int64_t> decimal_in(std::string_view text, int64_t least, int64_t most) {
    // At most 12 digits keeps any value far inside int64_t, so from_chars cannot overflow and its
    // result needs no check. Signs, spaces and an empty text are refused.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < least || value > most) return std::nullopt;
    return value;
}

bool network_protocol(const std::string& protocol) {
    return protocol == "TCP" || protocol == "UDP" || protocol == "USB";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> connection_items(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> items;
    // The <= lets the loop run once more after a trailing comma; empty items, as in "a=1,,b=2",
    // are skipped.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        if (!item.empty()) {
            const size_t eq = item.find('=');
            // An item without = becomes a key with an empty value, and "a=b=c" splits at the first
            // =, giving key a and value b=c.
            items.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        }
        start = end + 1;
    }
    return items;
}

std::string connection_value_problem(const std::string& text) {
    const auto items = connection_items(text);
    std::string protocol;
    for (const auto& [key, value] : items)
        if (key == "protocol") protocol = value;
    const std::string longest = std::to_string(kLongestTimeoutMs);
    for (const auto& [key, value] : items) {
        const std::string item = "the connection text's " + key + "=" + value;
        // On a serial line port= names the device.
        if (key == "port" && network_protocol(protocol) && !decimal_in(value, 1, 65535))
            return item + " is no port number: give a number from 1 to 65535";
        // A timeout must be at least 1 ms, while sendpause below may be 0; both are capped at
        // kLongestTimeoutMs.
        if (key == "timeout" && !decimal_in(value, 1, kLongestTimeoutMs))
            return item + " is no time-out: give the milliseconds, a number from 1 to " + longest;
        if (key == "sendpause" && !decimal_in(value, 0, kLongestTimeoutMs))
            return item + " is no pause: give the milliseconds, a number from 0 to " + longest;
    }
    // Only the first bad item is reported, and items with any other key are accepted as they are.
    return {};
}

std::optional<uint32_t> ipv4_value(std::string_view text) {
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text[0] != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        // find_first_not_of gives npos when digits run to the end, and min turns that into the
        // remaining length.
        const size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
        // Four or more digits are refused here, so 0255 fails while 025 passes as 25.
        if (digits == 0 || digits > 3) return std::nullopt;
        const auto number = decimal_in(text.substr(0, digits), 0, 255);
        if (!number) return std::nullopt;
        value = value << 8 | static_cast<uint32_t>(*number);
        text.remove_prefix(digits);
    }
    // Text after the fourth number, as in 1.2.3.4.5, is refused.
    if (!text.empty()) return std::nullopt;
    return value;
}

std::string address_problem(const std::string& option, const std::string& value, bool netmask) {
    const auto address = ipv4_value(value);
    if (!address) return option + " '" + value + "' is no IPv4 address: give four numbers of 0-255 separated by dots";
    // A netmask: ones, then zeros (the inverse plus one is a power of two).
    const uint32_t inverse = ~*address;
    if (netmask && (inverse & (inverse + 1)) != 0)
        return option + " '" + value + "' is no netmask: its bits must be ones, then zeros (as 255.255.255.0)";
    return {};
}

namespace {

// The UTF-8 sequence at text[i] (its first byte at or above 0x80): null with
// its length, or what is wrong with it. Overlong forms and surrogates are not text.
const char* utf8_problem(std::string_view text, size_t i, size_t& len) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    // The lead byte fixes the length and keeps its payload bits. Continuation bytes 0x80 to 0xBF,
    // 0xC0, 0xC1 and anything above 0xF4 are refused at once as lead bytes.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return "not UTF-8";
    for (size_t k = 1; k < len; ++k) {
        // A sequence cut by the end of the text is reported apart from a malformed one.
        if (i + k >= text.size()) return "a UTF-8 sequence cut at the end";
        const unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) return "not UTF-8";
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = cp << 6 | (cc & 0x3F);
    }
    // Overlong three- and four-byte forms, code points above 0x10FFFF and UTF-16 surrogates are
    // refused; two-byte overlongs were already stopped by the 0xC2 floor.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return "not UTF-8";
    return nullptr;
}

}  // namespace

std::string text_input_problem(std::string_view text) {
    size_t line = 1;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The message gives the line, the 1-based byte offset in the whole text and the offending
        // lead byte in hex.
        auto refuse = [&](const std::string& what) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", c);
            return "line " + std::to_string(line) + ", byte " + std::to_string(i + 1) + " (" + hex + "): " + what +
                   ": the input is not text";
        };
        if (c == '\n') ++line;
        // Tab, CR and LF are the only control characters allowed, and DEL (0x7F) is refused as
        // well.
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return refuse("a control character");
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        // A byte from 0x80 up must start a well-formed sequence, and i then skips the whole
        // sequence.
        if (const char* why = utf8_problem(text, i, len)) return refuse(why);
        i += len;
    }
    return {};
}

}  // namespace vantctl

namespace vantctl {

std::string broadcast_problem(const std::string& type, const std::string& address,
                              const std::optional<std::string>& mac) {
    // The SDK's words for a search's medium, as it spells them.
    const bool network = type == "UDP" || type == "Eth" || type == "Ethernet";
    // Serial media need no address; only the three network spellings require an IPv4 one.
    if (!network && type != "RS232" && type != "RS485" && type != "SerialPort")
        return "--type '" + type + "' is no medium: give UDP, Eth, Ethernet, RS232, RS485 or SerialPort";
    // Any dotted IPv4 address passes here; whether it is a broadcast address is not tested.
    if (network && !ipv4_value(address))
        return "--address '" + address + "' is no IPv4 address: give the broadcast address of the panel's network";
    if (mac) {
        // Six pairs of hex digits with colons; letter case is free.
        bool ok = mac->size() == 17;
        // Positions 2, 5, 8, 11 and 14 must be colons, and each of the other characters of the 17
        // must be a hex digit.
        for (size_t i = 0; ok && i < mac->size(); ++i)
            ok = i % 3 == 2 ? (*mac)[i] == ':' : std::isxdigit(static_cast<unsigned char>((*mac)[i])) != 0;
        if (!ok) return "--mac '" + *mac + "' is no MAC address: give six pairs of hex digits, as 02:56:50:00:00:01";
    }
    return {};
}

}  // namespace vantctl
