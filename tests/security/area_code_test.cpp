// Area codes: the documented transform for valid regions, refusal with an
// empty output for everything else, and no read or write past the bounds.
#include "area_code.h"
#include "vantsdk/portix.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vant::zone;

// The transform as the documentation states it, computed independently.
std::string expected_code(const std::string& region)
{
    std::string up = region;
    for (char& c : up)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(up.data()), up.size(), digest);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", digest[0], digest[1], digest[2], digest[3]);
    return up + "-" + hex;
}

struct AreaCase {
    const char* name;
    std::string text;
    int result;
};

class AreaCodeTable : public testing::TestWithParam<AreaCase> {};

TEST_P(AreaCodeTable, GivesTheDocumentedCodeOrAnEmptyRefusal)
{
    const AreaCase& c = GetParam();
    // The caller's 64-byte area plus a guard that must stay untouched.
    std::vector<char> out(kAreaCodeSize + 16, 'x');
    const int rc = Create_AreaCode_String(c.text.c_str(), out.data());
    EXPECT_EQ(rc, c.result);
    if (c.result == kAreaOk) {
        const std::string code(out.data());
        EXPECT_EQ(code, expected_code(c.text));
        EXPECT_LE(code.size(), 63u);
    } else {
        EXPECT_EQ(out[0], '\0');
    }
    for (std::size_t i = kAreaCodeSize; i < out.size(); ++i)
        ASSERT_EQ(out[i], 'x') << "write past the 64-byte area at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Regions, AreaCodeTable,
    testing::Values(AreaCase{"Upper", "CN-EAST", kAreaOk}, AreaCase{"Lower", "cn-east", kAreaOk},
                    AreaCase{"OneChar", "7", kAreaOk}, AreaCase{"Longest", std::string(kAreaRegionMax, 'z'), kAreaOk},
                    AreaCase{"Empty", "", kAreaErrEmpty},
                    AreaCase{"OneTooLong", std::string(kAreaRegionMax + 1, 'A'), kAreaErrTooLong},
                    AreaCase{"FarTooLong", std::string(300, 'A'), kAreaErrTooLong},
                    AreaCase{"ControlByte", "\x01" "AB", kAreaErrCharacter},
                    AreaCase{"Blank", "A B", kAreaErrCharacter}, AreaCase{"Comma", "A,B", kAreaErrCharacter},
                    AreaCase{"Equals", "A=B", kAreaErrCharacter}, AreaCase{"Delete", "AB\x7f", kAreaErrCharacter},
                    AreaCase{"HighByte", "AB\xc3\xa9", kAreaErrCharacter},
                    AreaCase{"TrailingLineBreak", "AB\r\n", kAreaErrCharacter}),
    [](const testing::TestParamInfo<AreaCase>& info) { return info.param.name; });

TEST(AreaCode, CaseDoesNotChangeTheCodeAndTheValueIsPinned)
{
    char a[kAreaCodeSize] = {};
    char b[kAreaCodeSize] = {};
    ASSERT_EQ(Create_AreaCode_String("Eu-West-2", a), kAreaOk);
    ASSERT_EQ(Create_AreaCode_String("EU-WEST-2", b), kAreaOk);
    EXPECT_STREQ(a, b);
    // A fixed vector: panels compute this value; it must not drift.
    char c[kAreaCodeSize] = {};
    ASSERT_EQ(Create_AreaCode_String("abc", c), kAreaOk);
    EXPECT_STREQ(c, "ABC-B5D4045C");  // SHA-256("ABC") = b5d4045c...
}

TEST(AreaCode, ReadsNoFurtherThanOneCharacterPastTheLongestRegion)
{
    // A text without NUL in an allocation just big enough for the bounded
    // scan: a read past it is an overflow under the address sanitizer.
    std::vector<char> text(kAreaRegionMax + 1, 'Q');
    char out[kAreaCodeSize] = {};
    EXPECT_EQ(Create_AreaCode_String(text.data(), out), kAreaErrTooLong);
    EXPECT_EQ(out[0], '\0');
}

TEST(AreaCode, NullArgumentsAreRefused)
{
    char out[kAreaCodeSize] = {'x'};
    EXPECT_EQ(Create_AreaCode_String(nullptr, out), kAreaErrArgument);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(Create_AreaCode_String("AB", nullptr), kAreaErrArgument);
}

}  // namespace
