// The security helper: known answers computed independently with the crypto
// library, round trips, and refusal of everything tampered, truncated, sealed
// under another site key, or too big for its buffer.
#include "vantsdk/ravixutils.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Sixty-four hex digits, which is 32 bytes once decoded.
constexpr const char* kSiteKeyA = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Upper-case digits, so the helper is also exercised with upper-case hex in the site key.
constexpr const char* kSiteKeyB = "F0E1D2C3B4A5968778695A4B3C2D1E0F00112233445566778899AABBCCDDEEFF";
// Used as the nonce for signatures and as the associated data when opening requests.
constexpr const char* kNonce = "n0nce-Of-Panel_1";

// ---- independent reference computations -----------------------------------

std::string b64url(const Bytes& in)
{
    // Four characters per started group of three bytes, plus one for the terminator
    // EVP_EncodeBlock writes.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    // base64url here is unpadded: trailing '=' is removed and '+' and '/' are mapped to '-' and
    // '_'.
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

Bytes b64url_decode(std::string text)
{
    for (char& c : text)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    std::size_t pad = 0;
    // Restores the padding EVP_DecodeBlock needs; pad counts the '=' added, for example two for a
    // 38-character text.
    while (text.size() % 4 != 0) {
        text += '=';
        ++pad;
    }
    Bytes out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    EXPECT_GE(n, 0);
    // EVP_DecodeBlock emits three bytes per four characters, padding included, so the padded
    // positions are removed here.
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

Bytes hex_bytes(const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// HKDF expand only: the site key is used directly as the pseudorandom key and the label as the
// info, giving one 32-byte subkey per label.
Bytes hkdf_expand(const char* site_hex, const std::string& label)
{
    const Bytes prk = hex_bytes(site_hex);
    Bytes out(32);
    std::size_t len = out.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_mode(ctx, EVP_PKEY_HKDEF_MODE_EXPAND_ONLY), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_key(ctx, prk.data(), static_cast<int>(prk.size())), 1);
    EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(label.data()),
                                          static_cast<int>(label.size())),
              1);
    EXPECT_EQ(EVP_PKEY_derive(ctx, out.data(), &len), 1);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// iv | cipher text | tag, AES-256-GCM.
Bytes gcm_seal(const Bytes& key, const Bytes& plain, const std::string& aad)
{
    // Twelve IV bytes, then the cipher text, then a sixteen-byte tag.
    Bytes out(12 + plain.size() + 16);
    // A fixed IV, 0xA0 to 0xAB, so these reference seals are reproducible.
    for (int i = 0; i < 12; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<unsigned char>(0xA0 + i);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), out.data()), 1);
    // The associated data is passed only when present; an empty string adds nothing.
    if (!aad.empty())
        EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size()));
    if (!plain.empty())
        EVP_EncryptUpdate(ctx, out.data() + 12, &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + 12 + plain.size(), &n);
    // The tag is written directly after the cipher text, completing the layout.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

std::optional<Bytes> gcm_open(const Bytes& key, const Bytes& sealed, const std::string& aad)
{
    // Twenty-eight bytes is the IV plus the tag, the smallest text that can hold a sealed message.
    if (sealed.size() < 28)
        return std::nullopt;
    // Sixteen bytes of slack beyond the cipher text length so the final decryption call always has
    // room to write.
    Bytes plain(sealed.size() - 28 + 16);
    Bytes tag(sealed.end() - 16, sealed.end());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data());
    EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                      static_cast<int>(aad.size()));
    EVP_DecryptUpdate(ctx, plain.data(), &n, sealed.data() + 12, static_cast<int>(sealed.size() - 28));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    // Fails when the tag does not match the key, IV, associated data and cipher text; the plain
    // text is then discarded.
    const bool ok = EVP_DecryptFinal_ex(ctx, plain.data() + n, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    // Keeps only the cipher-text-sized part.
    plain.resize(sealed.size() - 28);
    return plain;
}

// Letters, digits, '-' and '_' only; an empty text passes.
bool all_base64url(const std::string& s)
{
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    return true;
}

// Every single-character change of a base64url text, to another alphabet character.
std::vector<std::string> every_one_character_change(const std::string& text)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string t = text;
        // 'A' becomes 'B' and every other character becomes 'A', so each variant differs from the
        // original at exactly one position and stays within the alphabet.
        t[i] = t[i] == 'A' ? 'B' : 'A';
        out.push_back(t);
    }
    return out;
}

// ---- fixtures -----------------------------------------------------------------

class SiteKey : public testing::Test {
protected:
    // Each fixture test starts with site key A, and TearDown removes it so later tests start
    // without a site key.
    void SetUp() override { use_site_key(kSiteKeyA); }
    void TearDown() override { unsetenv("VANTSDK_SITE_KEY"); }
    // Overwrites any earlier value, so a test can switch keys in the middle.
    static void use_site_key(const char* hex) { ASSERT_EQ(setenv("VANTSDK_SITE_KEY", hex, 1), 0); }
};

// An output area of a stated size followed by a guard that must stay untouched.
class Guarded {
public:
    // The first size bytes start as fill; the 32 bytes after them are set to 0x5a and checked
    // later to catch writes past the stated size.
    explicit Guarded(std::size_t size, char fill = 'x') : size_(size), bytes_(size + kGuard, fill)
    {
        for (std::size_t i = size; i < bytes_.size(); ++i)
            bytes_[i] = '\x5a';
    }
    char* data() { return bytes_.data(); }
    // Reads up to the first NUL but never past size_, so an area without a terminator reads as its
    // whole contents and the guard is never included.
    std::string text() const { return std::string(bytes_.data(), strnlen(bytes_.data(), size_)); }
    bool guard_intact() const
    {
        for (std::size_t i = size_; i < bytes_.size(); ++i)
            if (bytes_[i] != '\x5a')
                return false;
        return true;
    }

private:
    static constexpr std::size_t kGuard = 32;
    std::size_t size_;
    std::vector<char> bytes_;
};

// ---- comm key -------------------------------------------------------------------

TEST(CommKey, IsPbkdf2OfThePasswordWithTheDocumentedSaltAndCost)
{
    // Clearing the site key shows that the comm key is derived without it.
    unsetenv("VANTSDK_SITE_KEY");  // needs no site key
    // Covers empty, a single digit, punctuation, 300 bytes and bytes that are not valid UTF-8.
    const std::vector<std::string> passwords = {"", "0", "123456", "pass word,with=odd;chars",
                                                std::string(300, 'p'), "\xc3\xa9t\xc3\xa9\xff"};
    for (const std::string& pw : passwords) {
        Bytes derived(32);
        // Reference: PBKDF2-HMAC-SHA256 of the password with the 18-byte salt
        // "vantsdk/commkey/v1", 4096 iterations and 32 output bytes.
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(pw.data(), static_cast<int>(pw.size()),
                                    reinterpret_cast<const unsigned char*>("vantsdk/commkey/v1"), 18, 4096,
                                    EVP_sha256(), 32, derived.data()),
                  1);
        Guarded key(RAVIXUTIL_COMMKEY_SIZE, '\0');
        EXPECT_EQ(RavixUtil_MakeCommKey(pw.c_str(), key.data()), RAVIXUTIL_OK);
        // Thirty-two bytes encode to 43 unpadded base64url characters, which must equal
        // RAVIXUTIL_COMMKEY_LENGTH.
        EXPECT_EQ(key.text(), b64url(derived)) << "password of " << pw.size() << " bytes";
        EXPECT_EQ(key.text().size(), static_cast<std::size_t>(RAVIXUTIL_COMMKEY_LENGTH));
        EXPECT_TRUE(key.guard_intact());
    }
    // A fixed vector, so that the value cannot drift unnoticed with the code.
    char key[RAVIXUTIL_COMMKEY_SIZE] = {};
    ASSERT_EQ(RavixUtil_MakeCommKey("123456", key), RAVIXUTIL_OK);
    EXPECT_STREQ(key, "wQEaKQTBafijuGs67ZsCX5SOSuWz-TLENlaKsCi1osc");  // Python hashlib.pbkdf2_hmac
}

TEST(CommKey, NullPasswordCountsAsEmptyAndNullBufferIsRefused)
{
    char from_null[RAVIXUTIL_COMMKEY_SIZE] = {};
    char from_empty[RAVIXUTIL_COMMKEY_SIZE] = {};
    // A null password must give the same key as "", while a null output buffer is an argument
    // error.
    EXPECT_EQ(RavixUtil_MakeCommKey(nullptr, from_null), RAVIXUTIL_OK);
    EXPECT_EQ(RavixUtil_MakeCommKey("", from_empty), RAVIXUTIL_OK);
    EXPECT_STREQ(from_null, from_empty);
    EXPECT_EQ(RavixUtil_MakeCommKey("x", nullptr), RAVIXUTIL_ERR_ARGUMENT);
}

// ---- signature ------------------------------------------------------------------

std::string reference_signature(const char* site_hex, const std::string& nonce, const std::string& key,
                                const std::string& request)
{
    const Bytes subkey = hkdf_expand(site_hex, "vantsdk/signature/v1");
    std::string message;
    // Each of nonce, key and request is preceded by its length as four big-endian bytes, so
    // "ab","c" and "a","bc" give different messages despite the same concatenation.
    for (const std::string* part : {&nonce, &key, &request}) {
        const auto n = static_cast<std::uint32_t>(part->size());
        message += static_cast<char>(n >> 24);
        message += static_cast<char>(n >> 16);
        message += static_cast<char>(n >> 8);
        message += static_cast<char>(n);
        message += *part;
    }
    unsigned char mac[32];
    unsigned int len = 0;
    // HMAC-SHA256 under the subkey derived with the label "vantsdk/signature/v1".
    HMAC(EVP_sha256(), subkey.data(), 32, reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
         &len);
    std::string hex;
    char two[3];
    // Sixty-four lower-case hex digits.
    for (unsigned char b : mac) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

TEST_F(SiteKey, SignatureIsHmacOfTheLengthPrefixedTextsUnderTheSignatureSubkey)
{
    char key[RAVIXUTIL_COMMKEY_SIZE] = {};
    // The comm key is used as the key text of the signature, as a client would use it.
    ASSERT_EQ(RavixUtil_MakeCommKey("4321", key), RAVIXUTIL_OK);
    const std::string request = "MAC=00:17:61:aa:bb:cc,IPAddress=127.0.0.9";
    Guarded sig(RAVIXUTIL_SIGNATURE_SIZE, '\0');
    ASSERT_EQ(RavixUtil_MakeSignature(kNonce, key, request.c_str(), sig.data()), RAVIXUTIL_OK);
    EXPECT_EQ(sig.text(), reference_signature(kSiteKeyA, kNonce, key, request));
    EXPECT_TRUE(sig.guard_intact());

    EXPECT_EQ(RavixUtil_VerifySignature(kNonce, key, request.c_str(), sig.text().c_str()), RAVIXUTIL_OK);
    // Verification must accept upper-case hex digits as well as the lower-case ones it produces.
    std::string upper = sig.text();
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(RavixUtil_VerifySignature(kNonce, key, request.c_str(), upper.c_str()), RAVIXUTIL_OK);
}

TEST_F(SiteKey, SignatureRejectsEveryChangeOfTextOrSignature)
{
    char sig[RAVIXUTIL_SIGNATURE_SIZE] = {};
    // The fields are chosen so that "a","bc" below joins to the same bytes.
    ASSERT_EQ(RavixUtil_MakeSignature("ab", "c", "request", sig), RAVIXUTIL_OK);
    const std::string good = sig;

    struct Case {
        std::string nonce, key, request, signature;
    };
    std::vector<Case> cases = {
        {"ab", "c", "request", good + "0"},                 // one digit too many
        {"ab", "c", "request", good.substr(0, 63)},         // one too few
        {"ab", "c", "request", ""},                         //
        {"ab", "c", "request", "g" + good.substr(1)},       // not hex
        {"a", "bc", "request", good},                       // same bytes, other split
        {"ab", "c", "request ", good},                      // other request
        {"ab", "c", "Request", good},                       //
        {"aB", "c", "request", good},                       // other nonce
        {"ab", "C", "request", good},                       // other key
    };
    // Changes each hex digit in turn, '0' to '1' and any other digit to '0', so every position is
    // covered.
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string flipped = good;
        flipped[i] = flipped[i] == '0' ? '1' : '0';
        cases.push_back({"ab", "c", "request", flipped});
    }
    for (const Case& c : cases)
        EXPECT_EQ(RavixUtil_VerifySignature(c.nonce.c_str(), c.key.c_str(), c.request.c_str(), c.signature.c_str()),
                  RAVIXUTIL_ERR_REJECTED)
            << c.nonce << "|" << c.key << "|" << c.request << "|" << c.signature;

    // The unchanged signature fails under another site key, so the key takes part in verification.
    use_site_key(kSiteKeyB);
    EXPECT_EQ(RavixUtil_VerifySignature("ab", "c", "request", good.c_str()), RAVIXUTIL_ERR_REJECTED);
}

// ---- request cipher ----------------------------------------------------------------

std::int32_t caller_size(std::size_t length)
{
    // A generous caller buffer: triple the plain text plus the 16-byte tag, with a fixed margin.
    return static_cast<std::int32_t>((length + 16) * 3 + 1024);
}

std::string encrypt(const std::string& plain, const char* nonce = kNonce)
{
    std::vector<char> out(static_cast<std::size_t>(caller_size(plain.size())), '\0');
    EXPECT_EQ(RavixUtil_AESEncrypt(nonce, plain.data(), static_cast<std::int32_t>(plain.size()), out.data(),
                                   static_cast<std::int32_t>(out.size())),
              RAVIXUTIL_OK);
    // Returns the text up to the terminator the helper writes.
    return out.data();
}

TEST_F(SiteKey, RequestRoundTripsAndOpensWithTheDocumentedLayout)
{
    // The request subkey is derived independently with the label "vantsdk/request/v1".
    const Bytes subkey = hkdf_expand(kSiteKeyA, "vantsdk/request/v1");
    // Sizes on both sides of one and several 16-byte AES blocks, plus lengths above 65535.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 255u, 4096u, 70000u}) {
        std::string plain(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
            plain[i] = static_cast<char>(i * 7 + 1);  // includes NUL and high bytes
        const std::string data = encrypt(plain);
        EXPECT_TRUE(all_base64url(data));
        // Unpadded base64url of 28 + length bytes: length 0 gives (4 * 28 + 2) / 3 = 38
        // characters, length 1 gives 39.
        EXPECT_EQ(data.size(), (4 * (length + 28) + 2) / 3) << length;

        // One byte beyond the plain text for the terminator; the 'x' fill shows that it is
        // written.
        std::vector<char> back(length + 1, 'x');
        ASSERT_EQ(RavixUtil_AESDecrypt(kNonce, data.c_str(), back.data(), static_cast<std::int32_t>(back.size())),
                  static_cast<std::int32_t>(length));
        EXPECT_EQ(std::string(back.data(), length), plain);
        EXPECT_EQ(back[length], '\0');

        // iv | cipher text | tag under the request subkey, the nonce as associated data.
        const auto opened = gcm_open(subkey, b64url_decode(data), kNonce);
        ASSERT_TRUE(opened.has_value()) << length;
        EXPECT_EQ(std::string(opened->begin(), opened->end()), plain);
    }
    // A fresh IV each time: the same request never gives the same text twice.
    EXPECT_NE(encrypt("ComPwd=abc"), encrypt("ComPwd=abc"));
}

TEST_F(SiteKey, RequestThatWasChangedDoesNotOpen)
{
    // The text is chosen to fit the 256-byte output below.
    const std::string data = encrypt("MAC=00:17:61:aa:bb:cc,IPAddress=127.0.0.9,signature=00");
    std::vector<std::string> bad = every_one_character_change(data);
    for (std::size_t n = 0; n < data.size(); ++n)
        bad.push_back(data.substr(0, n));  // every truncation
    // A trailing character, a trailing group, characters outside the alphabet, a '=' in place of
    // character 8, and a text of the right length with no content.
    bad.insert(bad.end(), {data + "A", data + "AAAA", "!!!!", data.substr(0, 8) + "=" + data.substr(9),
                           std::string(data.size(), 'A')});
    char plain[256];
    for (const std::string& d : bad) {
        // Refilled each time so the NUL check shows that every failed decrypt clears the output.
        std::memset(plain, 'x', sizeof plain);
        EXPECT_EQ(RavixUtil_AESDecrypt(kNonce, d.c_str(), plain, sizeof plain), RAVIXUTIL_ERR_REJECTED) << d;
        EXPECT_EQ(plain[0], '\0');
    }
    // Other nonce, other site key.
    EXPECT_EQ(RavixUtil_AESDecrypt("other-nonce", data.c_str(), plain, sizeof plain), RAVIXUTIL_ERR_REJECTED);
    use_site_key(kSiteKeyB);
    EXPECT_EQ(RavixUtil_AESDecrypt(kNonce, data.c_str(), plain, sizeof plain), RAVIXUTIL_ERR_REJECTED);
    EXPECT_EQ(plain[0], '\0');
}

TEST_F(SiteKey, OutputsThatWouldNotFitAreRefusedNotCut)
{
    const std::string plain = "ComPwd=Zm9v,MAC=00:17:61:aa:bb:cc";
    const auto length = static_cast<std::int32_t>(plain.size());
    // Encoded length plus one for the terminator: 33 plain bytes plus 28 encode to 82 characters,
    // so 83.
    const auto needed = static_cast<std::int32_t>((4 * (plain.size() + 28) + 2) / 3 + 1);

    // One byte short must be refused with nothing written, not a truncated text.
    Guarded small(static_cast<std::size_t>(needed - 1));
    EXPECT_EQ(RavixUtil_AESEncrypt(kNonce, plain.c_str(), length, small.data(), needed - 1), RAVIXUTIL_ERR_TOO_SMALL);
    EXPECT_EQ(small.text(), "");
    EXPECT_TRUE(small.guard_intact());
    Guarded exact(static_cast<std::size_t>(needed));
    EXPECT_EQ(RavixUtil_AESEncrypt(kNonce, plain.c_str(), length, exact.data(), needed), RAVIXUTIL_OK);
    EXPECT_EQ(exact.text().size(), static_cast<std::size_t>(needed - 1));
    EXPECT_TRUE(exact.guard_intact());

    Guarded back_small(plain.size());
    // A buffer of exactly the plain-text length has no room for the terminator and is refused; the
    // next one, one byte larger, succeeds.
    EXPECT_EQ(RavixUtil_AESDecrypt(kNonce, exact.text().c_str(), back_small.data(), length), RAVIXUTIL_ERR_TOO_SMALL);
    EXPECT_EQ(back_small.text(), "");
    EXPECT_TRUE(back_small.guard_intact());
    Guarded back(plain.size() + 1);
    EXPECT_EQ(RavixUtil_AESDecrypt(kNonce, exact.text().c_str(), back.data(), length + 1), length);
    EXPECT_EQ(back.text(), plain);
    EXPECT_TRUE(back.guard_intact());

    Guarded reply(100);
    EXPECT_EQ(RavixUtil_SealDeviceInfo("IP=127.0.0.9", "00:17:61:aa:bb:cc", kNonce, 0, 0, 0, 1, "127.0.0.9",
                                       reply.data(), 100),
              RAVIXUTIL_ERR_TOO_SMALL);
    EXPECT_EQ(reply.text(), "");
    EXPECT_TRUE(reply.guard_intact());

    Guarded nonce(RAVIXUTIL_NONCE_LENGTH);
    // A buffer only RAVIXUTIL_NONCE_LENGTH long is refused without being written past.
    EXPECT_EQ(RavixUtil_MakeNonce(nonce.data(), RAVIXUTIL_NONCE_LENGTH), RAVIXUTIL_ERR_TOO_SMALL);
    EXPECT_TRUE(nonce.guard_intact());

    // Unusable arguments.
    char out[64];
    EXPECT_EQ(RavixUtil_AESEncrypt(kNonce, plain.c_str(), -1, out, sizeof out), RAVIXUTIL_ERR_ARGUMENT);
    EXPECT_EQ(RavixUtil_AESEncrypt(kNonce, nullptr, 5, out, sizeof out), RAVIXUTIL_ERR_ARGUMENT);
    EXPECT_EQ(RavixUtil_AESEncrypt(nullptr, plain.c_str(), length, out, sizeof out), RAVIXUTIL_ERR_ARGUMENT);
    EXPECT_EQ(RavixUtil_AESEncrypt(kNonce, plain.c_str(), length, out, 0), RAVIXUTIL_ERR_ARGUMENT);
    EXPECT_EQ(RavixUtil_AESEncrypt(kNonce, plain.c_str(), length, out, -5), RAVIXUTIL_ERR_ARGUMENT);
    EXPECT_EQ(RavixUtil_MakeSignature(nullptr, "k", "r", out), RAVIXUTIL_ERR_ARGUMENT);
    EXPECT_EQ(RavixUtil_AESDecrypt(kNonce, nullptr, out, sizeof out), RAVIXUTIL_ERR_ARGUMENT);
}

// ---- secured discovery replies -----------------------------------------------------

struct Opened {
    // The 'x' fill and the 7s let a failed open be seen to clear every output.
    Guarded info{RAVIXUTIL_INFO_SIZE, 'x'};
    Guarded mac{RAVIXUTIL_MAC_SIZE, 'x'};
    Guarded nonce{RAVIXUTIL_NONCE_SIZE, 'x'};
    Guarded ip{RAVIXUTIL_IP_SIZE, 'x'};
    std::int32_t v1 = 7, v2 = 7, v3 = 7, pwd = 7;

    std::int32_t open(const std::string& reply)
    {
        return RavixUtil_DecryptDeviceInfo(reply.c_str(), info.data(), mac.data(), nonce.data(), &v1, &v2, &v3, &pwd,
                                           ip.data());
    }
    bool guards_intact() const
    {
        return info.guard_intact() && mac.guard_intact() && nonce.guard_intact() && ip.guard_intact();
    }
    bool empty() const
    {
        return info.text().empty() && mac.text().empty() && nonce.text().empty() && ip.text().empty() && v1 == 0 &&
               v2 == 0 && v3 == 0 && pwd == 0;
    }
};

struct Panel {
    std::string info = "MAC=00:17:61:aa:bb:cc,IP=127.0.0.9,DeviceName=door-1";
    std::string mac = "00:17:61:aa:bb:cc";
    std::string nonce = kNonce;
    std::string ip = "127.0.0.9";
    // A negative value and INT32_MIN check that the signed integers round-trip.
    std::int32_t v1 = 1, v2 = -2, v3 = INT32_MIN, pwd = 1;
};

std::string seal(const Panel& p)
{
    char reply[RAVIXUTIL_SEALED_REPLY_SIZE] = {};
    const std::int32_t n = RavixUtil_SealDeviceInfo(p.info.c_str(), p.mac.c_str(), p.nonce.c_str(), p.v1, p.v2, p.v3,
                                                    p.pwd, p.ip.c_str(), reply, sizeof reply);
    // A positive return is the length of the reply text, checked against strlen.
    EXPECT_GT(n, 0);
    EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(reply));
    return reply;
}

void expect_opened_as(Opened& o, const Panel& p)
{
    EXPECT_EQ(o.info.text(), p.info);
    EXPECT_EQ(o.mac.text(), p.mac);
    EXPECT_EQ(o.nonce.text(), p.nonce);
    EXPECT_EQ(o.ip.text(), p.ip);
    EXPECT_EQ(o.v1, p.v1);
    EXPECT_EQ(o.v2, p.v2);
    EXPECT_EQ(o.v3, p.v3);
    EXPECT_EQ(o.pwd, p.pwd);
    EXPECT_TRUE(o.guards_intact());
}

TEST_F(SiteKey, SealedReplyRoundTripsWithFieldsUpToTheirBuffers)
{
    Panel typical;
    Panel largest;
    // Each text fills its output buffer except for the terminator.
    largest.info = std::string(RAVIXUTIL_INFO_SIZE - 1, 'i');
    largest.mac = std::string(RAVIXUTIL_MAC_SIZE - 1, 'm');
    largest.nonce = std::string(RAVIXUTIL_NONCE_SIZE - 1, 'n');
    largest.ip = std::string(RAVIXUTIL_IP_SIZE - 1, 'p');
    largest.v1 = INT32_MAX;
    largest.pwd = 0;
    for (const Panel& p : {typical, largest}) {
        const std::string reply = seal(p);
        // The reply starts with "secure=".
        ASSERT_EQ(reply.rfind("secure=", 0), 0u);
        ASSERT_LT(reply.size(), static_cast<std::size_t>(RAVIXUTIL_SEALED_REPLY_SIZE));
        // Alone, with a line break, or among other (untrusted) items.
        for (const std::string& framed : {reply, reply + "\r\n", "IP=10.9.9.9," + reply + ",Extra=1"}) {
            Opened o;
            EXPECT_EQ(o.open(framed), 1);
            expect_opened_as(o, p);
        }
    }
}

// Seals a hand-made plain text the way the documentation lays it out, under
// the discovery subkey derived independently.
std::string hand_sealed(const Bytes& plain, const char* site_hex = kSiteKeyA)
{
    // Empty associated data, the subkey derived with the label "vantsdk/discovery/v1", and the
    // fixed reference IV.
    return "secure=" + b64url(gcm_seal(hkdf_expand(site_hex, "vantsdk/discovery/v1"), plain, ""));
}

Bytes layout(std::uint8_t version, const std::string& mac, const std::string& nonce, const std::string& ip,
             const std::string& info, std::size_t info_length_field)
{
    // One version byte, then 5, 6, 7 and 1 as four little-endian 32-bit integers, which open as
    // v1, v2, v3 and pwd.
    Bytes b{version};
    for (std::int32_t v : {5, 6, 7, 1})
        for (int s = 0; s < 32; s += 8)
            b.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(v) >> s));
    for (const std::string* s : {&mac, &nonce, &ip}) {
        // Each of MAC, nonce and IP has a one-byte length prefix; longer texts would wrap here,
        // but the lengths used stay below 256.
        b.push_back(static_cast<unsigned char>(s->size()));
        b.insert(b.end(), s->begin(), s->end());
    }
    // The info length is two little-endian bytes taken from a separate argument, so cases can give
    // a length that does not match the info.
    b.push_back(static_cast<unsigned char>(info_length_field));
    b.push_back(static_cast<unsigned char>(info_length_field >> 8));
    b.insert(b.end(), info.begin(), info.end());
    return b;
}

TEST_F(SiteKey, SealedContentOpensOnlyWhenItKeepsTheLayoutExactly)
{
    const std::string info = "IP=127.0.0.9,MAC=aa";
    Opened good;
    ASSERT_EQ(good.open(hand_sealed(layout(1, "aa", "nn", "127.0.0.9", info, info.size()))), 1);
    EXPECT_EQ(good.info.text(), info);
    EXPECT_EQ(good.v1, 5);
    EXPECT_EQ(good.v2, 6);
    EXPECT_EQ(good.v3, 7);
    EXPECT_EQ(good.pwd, 1);

    const Bytes ok = layout(1, "aa", "nn", "127.0.0.9", info, info.size());
    Bytes trailing = ok;
    trailing.push_back(0);
    // Every case is validly sealed, so only the layout or the field contents can cause the
    // refusal.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"version 2", layout(2, "aa", "nn", "127.0.0.9", info, info.size())},
        {"info length beyond the end", layout(1, "aa", "nn", "127.0.0.9", info, info.size() + 1)},
        {"info length short of the end", layout(1, "aa", "nn", "127.0.0.9", info, info.size() - 1)},
        {"a byte after the info", trailing},
        {"cut inside the ints", Bytes(ok.begin(), ok.begin() + 9)},
        {"empty", Bytes{}},
        {"MAC over its buffer", layout(1, std::string(32, 'm'), "nn", "127.0.0.9", info, info.size())},
        {"nonce over its buffer", layout(1, "aa", std::string(32, 'n'), "127.0.0.9", info, info.size())},
        {"IP over its buffer", layout(1, "aa", "nn", std::string(64, '1'), info, info.size())},
        {"info over its buffer", layout(1, "aa", "nn", "127.0.0.9", std::string(1024, 'i'), 1024)},
        {"empty MAC", layout(1, "", "nn", "127.0.0.9", info, info.size())},
        {"empty nonce", layout(1, "aa", "", "127.0.0.9", info, info.size())},
        {"empty info", layout(1, "aa", "nn", "127.0.0.9", "", 0)},
        {"NUL in the info", layout(1, "aa", "nn", "127.0.0.9", std::string("IP=1\0X", 6), 6)},
        {"line break in the info", layout(1, "aa", "nn", "127.0.0.9", "IP=1\r\nX=2", 9)},
        {"comma in the MAC", layout(1, "a,a", "nn", "127.0.0.9", info, info.size())},
        {"'=' in the nonce", layout(1, "aa", "n=", "127.0.0.9", info, info.size())},
        {"blank in the IP", layout(1, "aa", "nn", "127.0.0.9 ", info, info.size())},
    };
    for (const auto& [name, plain] : cases) {
        Opened o;
        EXPECT_EQ(o.open(hand_sealed(plain)), 0) << name;
        EXPECT_TRUE(o.empty()) << name;
        EXPECT_TRUE(o.guards_intact()) << name;
    }
}

TEST_F(SiteKey, ReplyThatCannotBeOpenedGivesZeroAndEmptyOutputs)
{
    const std::string reply = seal(Panel{});
    // Strips the seven characters of "secure=".
    const std::string value = reply.substr(7);
    // Covers missing or empty values, a prefix glued to the name, two replies in one, a trailing
    // non-alphabet character, extra text after a line break, and an oversized value.
    std::vector<std::string> bad = {"", "MAC=00:17:61:aa:bb:cc,IP=127.0.0.9", "secure=", "secure=!!!!",
                                    "xsecure=" + value, reply + "," + reply, "secure=" + value + "@",
                                    "secure=" + value + "\r\nX", "secure=" + std::string(5000, 'A')};
    for (const std::string& changed : every_one_character_change(value))
        bad.push_back("secure=" + changed);
    // Every third truncation, to keep the case count small.
    for (std::size_t n = 0; n < value.size(); n += 3)
        bad.push_back("secure=" + value.substr(0, n));
    for (const std::string& r : bad) {
        Opened o;
        EXPECT_EQ(o.open(r), 0) << r;
        EXPECT_TRUE(o.empty()) << r;
        EXPECT_TRUE(o.guards_intact()) << r;
    }

    // Sealed under another site key.
    use_site_key(kSiteKeyB);
    Opened other;
    EXPECT_EQ(other.open(reply), 0);
    EXPECT_TRUE(other.empty());

    // A null output is refused, not written through.
    char info[RAVIXUTIL_INFO_SIZE], mac[RAVIXUTIL_MAC_SIZE], ip[RAVIXUTIL_IP_SIZE];
    std::int32_t a, b, c, d;
    use_site_key(kSiteKeyA);
    // A null output pointer makes the open return 0.
    EXPECT_EQ(RavixUtil_DecryptDeviceInfo(reply.c_str(), info, mac, nullptr, &a, &b, &c, &d, ip), 0);
    // A null reply is refused the same way.
    EXPECT_EQ(RavixUtil_DecryptDeviceInfo(nullptr, info, mac, info, &a, &b, &c, &d, ip), 0);
}

TEST_F(SiteKey, SealRefusesFieldsOutsideTheirLimits)
{
    Panel base;
    std::vector<std::pair<const char*, Panel>> cases;
    // Each case starts from a valid panel and breaks one field.
    auto add = [&](const char* name, const std::function<void(Panel&)>& change) {
        Panel p = base;
        change(p);
        cases.emplace_back(name, p);
    };
    add("empty info", [](Panel& p) { p.info.clear(); });
    add("info of 1024", [](Panel& p) { p.info.assign(1024, 'i'); });
    add("line break in info", [](Panel& p) { p.info = "IP=1\r\nX=2"; });
    add("MAC of 32", [](Panel& p) { p.mac.assign(32, 'm'); });
    add("comma in MAC", [](Panel& p) { p.mac = "aa,bb"; });
    add("'=' in nonce", [](Panel& p) { p.nonce = "abc="; });
    add("empty nonce", [](Panel& p) { p.nonce.clear(); });
    add("blank in IP", [](Panel& p) { p.ip = "127.0.0.1 "; });
    add("IP of 64", [](Panel& p) { p.ip.assign(64, '1'); });
    for (const auto& [name, p] : cases) {
        Guarded reply(RAVIXUTIL_SEALED_REPLY_SIZE);
        EXPECT_EQ(RavixUtil_SealDeviceInfo(p.info.c_str(), p.mac.c_str(), p.nonce.c_str(), 0, 0, 0, 0, p.ip.c_str(),
                                           reply.data(), RAVIXUTIL_SEALED_REPLY_SIZE),
                  RAVIXUTIL_ERR_ARGUMENT)
            << name;
        EXPECT_EQ(reply.text(), "") << name;
    }
}

// ---- site key setting ---------------------------------------------------------------

TEST(SiteKeySetting, MissingOrMalformedKeyIsRefusedEverywhereItIsNeeded)
{
    // The reply, request and signature are made under a valid key before the loop breaks the
    // setting.
    ASSERT_EQ(setenv("VANTSDK_SITE_KEY", kSiteKeyA, 1), 0);
    const std::string sealed_reply = seal(Panel{});
    const std::string data = encrypt("ComPwd=x");
    char sig_ok[RAVIXUTIL_SIGNATURE_SIZE] = {};
    ASSERT_EQ(RavixUtil_MakeSignature(kNonce, "k", "r", sig_ok), RAVIXUTIL_OK);

    const std::string a = kSiteKeyA;
    // Unset, empty, 63 and 65 digits, a non-hex digit, a leading blank, and a line break in place
    // of a digit.
    const std::vector<std::optional<std::string>> settings = {
        std::nullopt, "", a.substr(0, 63), a + "0", "g" + a.substr(1), " " + a.substr(1), a.substr(0, 62) + "\n0"};
    for (const auto& setting : settings) {
        if (setting)
            ASSERT_EQ(setenv("VANTSDK_SITE_KEY", setting->c_str(), 1), 0);
        else
            ASSERT_EQ(unsetenv("VANTSDK_SITE_KEY"), 0);
        const std::string shown = setting ? "\"" + *setting + "\"" : "unset";

        // The unfilled area starts as 'x', so an empty text shows that the output was cleared.
        Guarded sig(RAVIXUTIL_SIGNATURE_SIZE);
        EXPECT_EQ(RavixUtil_MakeSignature(kNonce, "k", "r", sig.data()), RAVIXUTIL_ERR_NO_SITE_KEY) << shown;
        EXPECT_EQ(sig.text(), "");
        EXPECT_EQ(RavixUtil_VerifySignature(kNonce, "k", "r", sig_ok), RAVIXUTIL_ERR_NO_SITE_KEY) << shown;
        Guarded out(1024);
        EXPECT_EQ(RavixUtil_AESEncrypt(kNonce, "abc", 3, out.data(), 1024), RAVIXUTIL_ERR_NO_SITE_KEY) << shown;
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(RavixUtil_AESDecrypt(kNonce, data.c_str(), out.data(), 1024), RAVIXUTIL_ERR_NO_SITE_KEY) << shown;
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(RavixUtil_SealDeviceInfo("IP=1", "aa", "nn", 0, 0, 0, 0, "1", out.data(), 1024),
                  RAVIXUTIL_ERR_NO_SITE_KEY)
            << shown;
        EXPECT_EQ(out.text(), "");
        Opened o;
        // Opening reports failure the same way as for a damaged reply: zero and empty outputs.
        EXPECT_EQ(o.open(sealed_reply), 0) << shown;
        EXPECT_TRUE(o.empty());
        // The comm key needs no site key.
        char key[RAVIXUTIL_COMMKEY_SIZE] = {};
        EXPECT_EQ(RavixUtil_MakeCommKey("pw", key), RAVIXUTIL_OK);
    }
    unsetenv("VANTSDK_SITE_KEY");
}

TEST(Nonce, IsFreshRandomBase64url)
{
    char a[RAVIXUTIL_NONCE_SIZE] = {};
    char b[RAVIXUTIL_NONCE_SIZE] = {};
    // Returns the nonce length, and two calls must give different nonces.
    ASSERT_EQ(RavixUtil_MakeNonce(a, sizeof a), RAVIXUTIL_NONCE_LENGTH);
    ASSERT_EQ(RavixUtil_MakeNonce(b, sizeof b), RAVIXUTIL_NONCE_LENGTH);
    EXPECT_TRUE(all_base64url(a));
    EXPECT_STRNE(a, b);
    EXPECT_EQ(RavixUtil_MakeNonce(nullptr, 32), RAVIXUTIL_ERR_ARGUMENT);
}

}  // namespace
