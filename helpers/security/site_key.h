// The site key (setting VANTSDK_SITE_KEY) and the subkeys derived from it.
#pragma once

#include "secret.h"

#include <cstdint>
#include <string_view>

namespace vant::security {

// The value of a hex digit (either case), or -1.
int hex_value(char c);

// Reads VANTSDK_SITE_KEY: exactly 64 hex digits. False when it is unset or
// malformed; there is deliberately no fallback key.
bool load_site_key(SecretKey& out);

// HKDF-Expand (SHA-256, 32 bytes) with the site key as pseudo-random key and
// label as info: one independent key per use.
bool derive_subkey(const SecretKey& site, std::string_view label, SecretKey& out);

// Both steps; returns RAVIXUTIL_OK, RAVIXUTIL_ERR_NO_SITE_KEY or RAVIXUTIL_ERR_CRYPTO.
std::int32_t site_subkey(std::string_view label, SecretKey& out);

}  // namespace vant::security
