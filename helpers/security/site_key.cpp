/*
 * Reads the site key from VANTSDK_SITE_KEY as 64 hex digits into a SecretKey, derives a per-use
 * subkey from it with one HMAC-SHA256 block, and site_subkey chains both steps into one result
 * code. The site key only ever lives in a local SecretKey inside site_subkey, so it is wiped when
 * that call returns and callers receive only the subkey. A bad digit or a failed HMAC cleanses the
 * output key before false is returned.
 */
#include "site_key.h"

#include "vantsdk/ravixutils.h"

#include "crypto.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vant::security {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool load_site_key(SecretKey& out)
{
    const char* text = std::getenv("VANTSDK_SITE_KEY");
    if (text == nullptr)
        return false;
    // Bounded scan: one character past the expected length tells "too long".
    if (strnlen(text, 2 * SecretKey::size() + 1) != 2 * SecretKey::size())
        return false;
    // Byte i comes from characters 2i and 2i+1, high nibble first: "3F" gives 3 << 4 | 15 = 63.
    for (std::size_t i = 0; i < SecretKey::size(); ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            // Earlier bytes are already written, so the partial key is cleansed.
            crypto::cleanse(out.data(), SecretKey::size());
            return false;
        }
        out.data()[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool derive_subkey(const SecretKey& site, std::string_view label, SecretKey& out)
{
    // For one output block HKDF-Expand is T(1) = HMAC(PRK, info | 0x01).
    std::vector<std::uint8_t> info(label.begin(), label.end());
    info.push_back(0x01);
    // One HMAC output fills the key exactly, so a single block is the whole expansion.
    static_assert(SecretKey::size() == crypto::kDigestSize);
    if (!crypto::hmac_sha256({site.data(), SecretKey::size()}, info,
                             std::span<std::uint8_t, crypto::kDigestSize>(out.data(), SecretKey::size()))) {
        crypto::cleanse(out.data(), SecretKey::size());
        return false;
    }
    return true;
}

std::int32_t site_subkey(std::string_view label, SecretKey& out)
{
    // Holds the site key only for this call; its destructor wipes it on every return path.
    SecretKey site;
    if (!load_site_key(site))
        return RAVIXUTIL_ERR_NO_SITE_KEY;
    return derive_subkey(site, label, out) ? RAVIXUTIL_OK : RAVIXUTIL_ERR_CRYPTO;
}

}  // namespace vant::security
