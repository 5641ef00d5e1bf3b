/*
 * Holds a session's secret and checks what hosts send against it. Credentials keeps the plain
 * password (while it is known) and its derived comm key under one mutex. Checks compare in
 * constant time, and any change zeroes the old secrets before replacing them. parse_auth_text
 * splits an authentication text at its last ",area=".
 */
#include "panel/auth.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "vantsdk/ravixutils.h"

namespace vant::panel {
namespace {

// Compares in a time that does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b) {
    // A length mismatch sets diff at once, and the loop runs over the longer text with zeros past
    // the shorter one, so a prefix never matches.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

void wipe(std::string& s) {
    // Writes through volatile so the zeroing is not dropped as a dead store before clear.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

}  // namespace

std::string Credentials::make_key(const std::string& password) {
    // One zeroed byte past the key size ends the text even when the helper fills every key byte.
    std::vector<char> key(RAVIXUTIL_COMMKEY_SIZE + 1, 0);
    if (RavixUtil_MakeCommKey(password.c_str(), key.data()) != RAVIXUTIL_OK) return {};
    std::string out(key.data());
    std::fill(key.begin(), key.end(), 0);
    return out;
}

bool Credentials::is_key_text(std::string_view text) {
    if (text.size() != RAVIXUTIL_COMMKEY_LENGTH) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

Credentials::Credentials(const std::string& password) : password_(password), key_(make_key(password)) {
    if (key_.empty()) throw std::runtime_error("the security helper could not derive the comm key");
}

bool Credentials::check_password(std::string_view given) const {
    {
        std::lock_guard lock(mutex_);
        // The lock is released before deriving, since check_key takes the same mutex again.
        if (password_) return same_secret(*password_, given);
    }
    // After a change in key form only the key is known: a password is right
    // when it derives that key.
    std::string copy(given);
    std::string derived = make_key(copy);
    const bool ok = check_key(derived);
    wipe(copy);
    wipe(derived);
    return ok;
}

bool Credentials::check_key(std::string_view given) const {
    std::lock_guard lock(mutex_);
    return !key_.empty() && same_secret(key_, given);
}

std::string Credentials::key_text() const {
    std::lock_guard lock(mutex_);
    return key_;
}

bool Credentials::change(std::string_view value, bool derived_form) {
    if (derived_form) {
        // A key form is taken only with the key length and characters A-Z, a-z, 0-9, '-' and '_';
        // the password is then forgotten.
        if (!is_key_text(value)) return false;
        std::lock_guard lock(mutex_);
        if (password_) wipe(*password_);
        password_.reset();
        wipe(key_);
        key_ = std::string(value);
        return true;
    }
    std::string password(value);
    // Derived before locking; a failing helper leaves both secrets unchanged.
    std::string key = make_key(password);
    if (key.empty()) return false;
    std::lock_guard lock(mutex_);
    if (password_) wipe(*password_);
    wipe(key_);
    password_ = std::move(password);
    key_ = std::move(key);
    return true;
}

std::optional<AuthText> parse_auth_text(std::string_view text) {
    constexpr std::string_view kKey = "commKey=";
    constexpr std::string_view kArea = ",area=";
    if (text.substr(0, kKey.size()) != kKey) return std::nullopt;
    const auto at = text.rfind(kArea);
    // "commKey=a,area=b,area=c" gives the key "a,area=b" and the area "c"; "commKey=,area=x" gives
    // an empty key.
    if (at == std::string_view::npos || at < kKey.size()) return std::nullopt;
    AuthText out;
    out.key = std::string(text.substr(kKey.size(), at - kKey.size()));
    out.area = std::string(text.substr(at + kArea.size()));
    return out;
}

}  // namespace vant::panel
