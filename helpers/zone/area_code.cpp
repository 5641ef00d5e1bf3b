/*
 * Builds an area code from a panel's region text. make_code accepts 1 to kAreaRegionMax letters,
 * digits or '-', upper-cases them into a local buffer, hashes the upper-cased region with SHA-256,
 * and appends '-' and the first four digest bytes as eight upper-case hex digits. It writes out
 * only on success, copying the finished buffer in one memcpy. Create_AreaCode_String checks both
 * pointers, empties out first, and empties it again on an error or an exception, so no partial
 * code reaches the caller.
 */
#include "area_code.h"

#include "vantsdk/portix.h"

#include "crypto.h"

#include <cstring>

namespace {

// Lower-case letters pass here and are upper-cased later, so "cn-east" and "CN-EAST" give the same
// code.
bool region_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int make_code(const char* area_text, char* out)
{
    using namespace vant::zone;
    // Bounded read: never past the text's NUL, never more than one character
    // beyond the longest region.
    const std::size_t length = strnlen(area_text, kAreaRegionMax + 1);
    if (length == 0)
        return kAreaErrEmpty;
    // strnlen stops at kAreaRegionMax + 1, so a result of 33 stands for any longer text.
    if (length > static_cast<std::size_t>(kAreaRegionMax))
        return kAreaErrTooLong;

    // Zero-filled so the text stays NUL-terminated after the last written character; at most 32 +
    // 1 + 8 = 41 characters are written.
    char code[kAreaCodeSize] = {};
    for (std::size_t i = 0; i < length; ++i) {
        if (!region_char(area_text[i]))
            return kAreaErrCharacter;
        code[i] = upper(area_text[i]);
    }
    std::uint8_t digest[vant::security::crypto::kDigestSize];
    // Only the region's length bytes are hashed, not the suffix that follows.
    if (!vant::security::crypto::sha256({reinterpret_cast<const std::uint8_t*>(code), length}, digest))
        return kAreaErrCrypto;

    static constexpr char kHex[] = "0123456789ABCDEF";
    // For "cn-east" (length 7): '-' goes to index 7, the hex digits to 8..15, pos ends at 16, and
    // memcpy copies 17 bytes including the zero at index 16.
    std::size_t pos = length;
    code[pos++] = '-';
    for (int i = 0; i < 4; ++i) {
        // High nibble first: a digest byte 0x3C gives "3C".
        code[pos++] = kHex[digest[i] >> 4];
        code[pos++] = kHex[digest[i] & 15];
    }
    std::memcpy(out, code, pos + 1);  // with its NUL; pos < kAreaCodeSize by the static_assert
    return kAreaOk;
}

}  // namespace

extern "C" PORTIX_EXPORT int Create_AreaCode_String(const char* area_text, char* out)
{
    // Nothing can be written, so the error returns without touching memory.
    if (out == nullptr)
        return vant::zone::kAreaErrArgument;
    // Emptied before the area check, so a null area_text also leaves an empty text.
    out[0] = '\0';
    if (area_text == nullptr)
        return vant::zone::kAreaErrArgument;
    // Any exception becomes a crypto error; none crosses the C boundary.
    try {
        const int rc = make_code(area_text, out);
        if (rc != vant::zone::kAreaOk)
            out[0] = '\0';
        return rc;
    } catch (...) {
        out[0] = '\0';
        return vant::zone::kAreaErrCrypto;
    }
}
