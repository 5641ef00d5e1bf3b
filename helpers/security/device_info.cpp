/*
 * Converts DeviceInfo to and from the plain bytes sealed into a discovery reply, and finds the
 * sealed value among a reply's comma-separated items. Encoding writes a version byte, four
 * little-endian 32-bit ints, three texts each with a length byte, and the information with a
 * 2-byte little-endian length. Decoding reads the same order through the bounds-checked Reader and
 * refuses anything that does not match exactly. Field limits are the ravixutils.h buffer sizes
 * minus one, and device_info_valid applies them again after decoding.
 */
#include "device_info.h"

#include "base64url.h"
#include "vantsdk/ravixutils.h"

#include <algorithm>

namespace vant::security {
namespace {

// Each limit is its buffer size minus the terminating NUL.
constexpr std::size_t kInfoMax = RAVIXUTIL_INFO_SIZE - 1;
constexpr std::size_t kMacMax = RAVIXUTIL_MAC_SIZE - 1;
constexpr std::size_t kNonceMax = RAVIXUTIL_NONCE_SIZE - 1;
constexpr std::size_t kIpMax = RAVIXUTIL_IP_SIZE - 1;

bool token_valid(std::string_view s, std::size_t max)
{
    if (s.empty() || s.size() > max)
        return false;
    // Accepts visible ASCII only, so space and control bytes are excluded, and also refuses the
    // ',' and '=' separators.
    return std::all_of(s.begin(), s.end(), [](char c) {
        return c >= 0x21 && c <= 0x7E && c != ',' && c != '=';
    });
}

bool info_valid(std::string_view s)
{
    if (s.empty() || s.size() > kInfoMax)
        return false;
    // Unlike the tokens, the information may contain spaces and any other byte except NUL, CR and
    // LF.
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\0' || c == '\r' || c == '\n'; });
}

void put_i32(std::vector<std::uint8_t>& out, std::int32_t v)
{
    // Little-endian two's complement: -2 becomes 0xFFFFFFFE and is written as FE FF FF FF.
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(u >> shift));
}

// Bounds-checked reader over the opened bytes.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool u8(std::uint8_t& v)
    {
        if (left() < 1)
            return false;
        v = bytes_[pos_++];
        return true;
    }
    bool u16(std::uint16_t& v)
    {
        if (left() < 2)
            return false;
        // Low byte first, matching the length bytes written by encode_device_info.
        v = static_cast<std::uint16_t>(bytes_[pos_] | bytes_[pos_ + 1] << 8);
        pos_ += 2;
        return true;
    }
    bool i32(std::int32_t& v)
    {
        if (left() < 4)
            return false;
        std::uint32_t u = 0;
        // Builds the value from the highest byte down to mirror put_i32: the bytes FE FF FF FF
        // give 0xFFFFFFFE, which reads back as -2.
        for (int i = 3; i >= 0; --i)
            u = u << 8 | bytes_[pos_ + static_cast<std::size_t>(i)];
        v = static_cast<std::int32_t>(u);
        pos_ += 4;
        return true;
    }
    bool text(std::size_t n, std::string& out)
    {
        // Checking left() before advancing keeps pos_ within the span, so left() can never wrap
        // around.
        if (left() < n)
            return false;
        out.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return true;
    }
    bool short_text(std::string& out)
    {
        std::uint8_t n = 0;
        // A one-byte length followed by exactly that many bytes.
        return u8(n) && text(n, out);
    }
    std::size_t left() const { return bytes_.size() - pos_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

bool device_info_valid(const DeviceInfo& d)
{
    return info_valid(d.info) && token_valid(d.mac, kMacMax) && token_valid(d.nonce, kNonceMax) &&
           token_valid(d.ip, kIpMax);
}

std::vector<std::uint8_t> encode_device_info(const DeviceInfo& d)
{
    std::vector<std::uint8_t> out;
    // 1 version byte, 16 for the four ints, 3 length bytes for the short texts and 2 for the
    // information length.
    out.reserve(1 + 16 + 3 + 2 + d.mac.size() + d.nonce.size() + d.ip.size() + d.info.size());
    out.push_back(kDeviceInfoVersion);
    put_i32(out, d.value1);
    put_i32(out, d.value2);
    put_i32(out, d.value3);
    put_i32(out, d.pwd_change);
    for (const std::string* s : {&d.mac, &d.nonce, &d.ip}) {
        // A single length byte, which relies on the caller having validated d.
        out.push_back(static_cast<std::uint8_t>(s->size()));
        out.insert(out.end(), s->begin(), s->end());
    }
    // Low byte first, as Reader::u16 expects.
    out.push_back(static_cast<std::uint8_t>(d.info.size()));
    out.push_back(static_cast<std::uint8_t>(d.info.size() >> 8));
    out.insert(out.end(), d.info.begin(), d.info.end());
    return out;
}

std::optional<DeviceInfo> decode_device_info(std::span<const std::uint8_t> bytes)
{
    Reader r(bytes);
    DeviceInfo d;
    std::uint8_t version = 0;
    std::uint16_t info_size = 0;
    // An unknown version is refused before anything else is read.
    if (!r.u8(version) || version != kDeviceInfoVersion)
        return std::nullopt;
    if (!r.i32(d.value1) || !r.i32(d.value2) || !r.i32(d.value3) || !r.i32(d.pwd_change))
        return std::nullopt;
    if (!r.short_text(d.mac) || !r.short_text(d.nonce) || !r.short_text(d.ip))
        return std::nullopt;
    // left() must be zero, so any bytes after the information fail the whole decode.
    if (!r.u16(info_size) || !r.text(info_size, d.info) || r.left() != 0)
        return std::nullopt;
    // The layout checks bound only the lengths; this applies the same content limits the sender
    // had to meet.
    if (!device_info_valid(d))
        return std::nullopt;
    return d;
}

std::optional<std::string_view> find_secure_item(std::string_view reply)
{
    constexpr std::string_view key = RAVIXUTIL_SECURE_ITEM;
    std::optional<std::string_view> found;
    std::size_t pos = 0;
    // <= lets an empty final item after a trailing comma be visited, and pos = end + 1 past the
    // last item ends the loop. Every item is scanned, so a second match anywhere rejects the
    // reply.
    while (pos <= reply.size()) {
        std::size_t end = reply.find(',', pos);
        if (end == std::string_view::npos)
            end = reply.size();
        const std::string_view item = reply.substr(pos, end - pos);
        // The key must start the item; a match elsewhere in the item does not count.
        if (item.starts_with(key)) {
            if (found)
                return std::nullopt;  // two sealed values: refuse rather than pick one
            std::string_view value = item.substr(key.size());
            // The last item may carry the line break of the reply.
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
                value.remove_suffix(1);
            if (value.empty() || !std::all_of(value.begin(), value.end(), is_base64url_char))
                return std::nullopt;
            found = value;
        }
        pos = end + 1;
    }
    return found;
}

}  // namespace vant::security
