/*
 * Checks the base64 codec through the exported C functions and the vant::base64 helpers: the
 * standard vectors, round trips over every byte value, which characters the lenient decoder skips
 * or refuses, its refusal of data after a pad, and the strict decoder's refusal of incomplete
 * text.
 */
#include "common/base64.h"
#include "vantsdk/vantsdk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string encode(const std::string& in) {
    // The buffer is one longer than the encoded size and filled with '#', so the check below
    // passes only if the encoder itself wrote the NUL at position n.
    std::vector<char> out(vant::base64::encoded_size(static_cast<uint32_t>(in.size())) + 1, '#');
    int32_t n = base64_encode(reinterpret_cast<const uint8_t*>(in.data()), static_cast<uint32_t>(in.size()), out.data());
    EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
    return std::string(out.data(), static_cast<size_t>(n));
}

// Decodes through the exported function; returns the bytes, or "<-1>".
std::string decode(const char* text) {
    // Four characters decode to at most three bytes, so the text's length plus four leaves room to
    // spare.
    std::vector<uint8_t> out(std::strlen(text) + 4, 0xEE);
    int32_t n = base64_decode(text, out.data());
    if (n < 0) return "<" + std::to_string(n) + ">";
    return std::string(out.begin(), out.begin() + n);
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, coded] : vectors) {
        EXPECT_EQ(encode(plain), coded);
        EXPECT_EQ(decode(coded), plain);
    }
}

TEST(Base64, AllByteValuesRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Steps of 37 give lengths 0, 37, 74 and so on up to 222, whose remainders mod 3 are 0, 1 and
    // 2, so every padding form is hit.
    for (size_t len = 0; len <= all.size(); len += 37) {
        std::string part = all.substr(0, len);
        EXPECT_EQ(decode(encode(part).c_str()), part);
    }
    // 0xFB 0xFF splits into the 6-bit groups 62, 63 and 60, the last only partly filled, so this
    // checks the two highest alphabet characters and one pad.
    EXPECT_EQ(encode(std::string("\xfb\xff", 2)), "+/8=");
}

TEST(Base64, DecoderQuirks) {
    EXPECT_EQ(decode("Zm 9v\r\nYm\nFy"), "foobar");  // blanks, CR, LF skipped anywhere
    EXPECT_EQ(decode("Zm8="), "fo");                  // last of four is "=": 2 bytes
    EXPECT_EQ(decode("Zm9"), "");                     // incomplete group: nothing, success
    EXPECT_EQ(decode("Zm9vYm"), "foo");
    // The URL-safe '-' and '_', a tab (though blanks, CR and LF are skipped) and bytes above ASCII
    // each fail the whole decode.
    EXPECT_EQ(decode("Zm-v"), "<-1>");
    EXPECT_EQ(decode("Zm9v\tYmFy"), "<-1>");
    EXPECT_EQ(decode("Zm_v"), "<-1>");
    EXPECT_EQ(decode("Zm9v\xc3\xa9"), "<-1>");
}

TEST(Base64, DataAfterPaddingIsRefused) {
    // A "=" inside the text would otherwise shorten every later group silently.
    EXPECT_EQ(decode("Zg==Zm9v"), "<-1>");
    EXPECT_EQ(decode("Zm8=Zm9v"), "<-1>");
    EXPECT_EQ(decode("Zm=v"), "<-1>");
    EXPECT_EQ(decode("Zm8= \r\n"), "fo");  // only blanks after the pad: fine
}

TEST(Base64, StrictDecoderRefusesIncompleteText) {
    uint8_t out[16];
    EXPECT_EQ(vant::base64::decode_strict("Zm9", out), -1);
    EXPECT_EQ(vant::base64::decode_strict("Z===", out), -1);
    EXPECT_EQ(vant::base64::decode_strict("Zm9v", out), 3);
    EXPECT_EQ(vant::base64::decode_strict("", out), 0);
    // A view that ends before the text's NUL decodes only the view.
    EXPECT_EQ(vant::base64::decode(std::string_view("Zm9vYmFy", 4), out), 3);
}

TEST(Base64, EncodeEdgeCases) {
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(base64_encode(reinterpret_cast<const uint8_t*>(""), 0, out), 0);
    EXPECT_EQ(out[0], '\0');
    const uint8_t one = 0xFF;
    // 0xFF becomes the 6-bit groups 63 and 48, that is "/w", followed by two pads.
    EXPECT_EQ(base64_encode(&one, 1, out), 4);
    EXPECT_STREQ(out, "/w==");
    EXPECT_EQ(base64_encode(&one, 1, nullptr), -1);
    EXPECT_EQ(base64_decode(nullptr, reinterpret_cast<uint8_t*>(out)), -1);
}

}  // namespace
