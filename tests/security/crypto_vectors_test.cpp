// The cryptographic primitives against published known-answer vectors, so
// that every system's build (libcrypto, CNG) is held to the same results.
#include "crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vc = vant::security::crypto;

namespace {

// Reads the text two digits at a time as one base-16 byte, so "0a1b" gives {0x0a, 0x1b}; an odd
// trailing digit is dropped and an empty text gives an empty vector.
std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// Takes the characters as raw bytes with no terminator, so "" gives a zero-length message rather
// than a single NUL byte.
std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Two lower-case digits per byte, high nibble first, so results compare directly with the
// lower-case expected texts below.
std::string hex_of(std::span<const uint8_t> data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

TEST(CryptoVectors, Sha256) {
    struct Case {
        std::string_view message, digest;
    };
    // The empty message checks that a zero-length input still hashes instead of being refused.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        uint8_t out[vc::kDigestSize] = {};
        // The vector outlives the call, since sha256 is given a view of it.
        const auto message = bytes(c.message);
        ASSERT_TRUE(vc::sha256(message, out));
        EXPECT_EQ(hex_of(out), c.digest);
    }
}

TEST(CryptoVectors, HmacSha256) {
    struct Case {
        std::vector<uint8_t> key, message;
        std::string_view mac;
    };
    // The first key is twenty bytes of 0x0b; the second is a short text key, well under the hash
    // block size.
    const Case cases[] = {
        {std::vector<uint8_t>(20, 0x0b), bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytes("Jefe"), bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    };
    for (const auto& c : cases) {
        // The MAC text is used as the trace because the keys are binary and would not print
        // readably.
        SCOPED_TRACE(c.mac);
        uint8_t out[vc::kDigestSize] = {};
        ASSERT_TRUE(vc::hmac_sha256(c.key, c.message, out));
        EXPECT_EQ(hex_of(out), c.mac);
    }
}

TEST(CryptoVectors, Pbkdf2HmacSha256) {
    struct Case {
        uint32_t iterations;
        std::string_view key;
    };
    // Password "password" and salt "salt" are fixed; iteration counts of 1, 2 and 4096 separate a
    // single HMAC from the chained rounds.
    const Case cases[] = {
        {1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iterations);
        // Thirty-two bytes is one SHA-256 output, so only the first PBKDF2 block is derived.
        uint8_t out[32] = {};
        ASSERT_TRUE(vc::pbkdf2_hmac_sha256(bytes("password"), bytes("salt"), c.iterations, out));
        EXPECT_EQ(hex_of(out), c.key);
    }
}

TEST(CryptoVectors, Aes256Gcm) {
    struct Case {
        const char* name;
        std::string_view key, iv, plain, associated, cipher, tag;
    };
    const Case cases[] = {
        {"empty", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
         "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"one zero block", "0000000000000000000000000000000000000000000000000000000000000000",
         "000000000000000000000000", "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {"with associated data", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
         "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de"
         "657ba637b39",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
         "0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = hex(c.key), iv = hex(c.iv), plain = hex(c.plain), associated = hex(c.associated);
        // One byte larger than the plain text, so data() points at real storage even when the
        // plain text is empty.
        std::vector<uint8_t> body(plain.size() + 1);
        uint8_t tag[vc::kGcmTagSize] = {};
        // The fixed-extent spans read exactly 32 key bytes and 12 IV bytes from the decoded
        // vectors, so every case's key and IV text must decode to those sizes.
        ASSERT_TRUE(vc::gcm_seal(std::span<const uint8_t, 32>(key.data(), 32), std::span<const uint8_t, 12>(iv.data(), 12),
                                 associated, plain, body.data(), tag));
        // Trims the spare byte so the comparison covers only the cipher text.
        body.resize(plain.size());
        EXPECT_EQ(hex_of(body), c.cipher);
        EXPECT_EQ(hex_of(tag), c.tag);

        // The spare byte serves the same purpose as for body: a valid pointer when the cipher text
        // is empty.
        std::vector<uint8_t> opened(body.size() + 1);
        EXPECT_TRUE(vc::gcm_open(std::span<const uint8_t, 32>(key.data(), 32), std::span<const uint8_t, 12>(iv.data(), 12),
                                 associated, body, tag, opened.data()));
        opened.resize(body.size());
        EXPECT_EQ(opened, plain);

        // One flipped bit of the tag, or of the associated data, fails the open.
        tag[0] ^= 1;
        EXPECT_FALSE(vc::gcm_open(std::span<const uint8_t, 32>(key.data(), 32), std::span<const uint8_t, 12>(iv.data(), 12),
                                  associated, body, tag, opened.data()));
        // Restores the tag so the next check fails only because of the associated data.
        tag[0] ^= 1;
        // Appending a zero byte changes the associated data's length, so this fails even in the
        // cases whose associated data starts out empty.
        auto other = associated;
        other.push_back(0);
        EXPECT_FALSE(vc::gcm_open(std::span<const uint8_t, 32>(key.data(), 32), std::span<const uint8_t, 12>(iv.data(), 12),
                                  other, body, tag, opened.data()));
    }
}

TEST(CryptoVectors, RandomBytesDifferAndCompareIsExact) {
    uint8_t a[32] = {}, b[32] = {};
    // Two separate 32-byte draws; both must report success.
    ASSERT_TRUE(vc::random_bytes(a));
    ASSERT_TRUE(vc::random_bytes(b));
    EXPECT_FALSE(vc::equal_constant_time(a, b, sizeof a));  // equal by chance: 2^-256
    // After the copy the arrays are byte-for-byte equal, so the comparison must report equality.
    std::copy(std::begin(a), std::end(a), std::begin(b));
    EXPECT_TRUE(vc::equal_constant_time(a, b, sizeof a));
    // Flipping the top bit of the last byte checks that the comparison reaches the final byte.
    b[31] ^= 0x80;
    EXPECT_FALSE(vc::equal_constant_time(a, b, sizeof a));
    // Cleansing must overwrite every byte with zero, which reads back as sixty-four '0' digits.
    vc::cleanse(a, sizeof a);
    EXPECT_EQ(hex_of(a), std::string(64, '0'));
}

}  // namespace
