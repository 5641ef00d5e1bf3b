// 100,000 users written with SetDeviceData (a chunked upload) and read back
// with GetDeviceData (an announced, compressed reply) from a vantpanel over
// loopback TCP, compared field by field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_fixture.h"

namespace {

using namespace vant::test;

TEST(TablesRoundTrip, HundredThousandUsersFieldByField) {
    constexpr size_t kUsers = 100000;
    // The write and the read each wait for the panel's whole answer.
    PanelConnection c({}, 60000);
    ASSERT_NE(c.handle(), nullptr) << c.error();
    const auto users = make_users(kUsers);
    const std::string lines = user_lines(users);
    ASSERT_GT(lines.size(), 65536u * 4);  // far more than one packet
    ASSERT_EQ(SetDeviceData(c.handle(), "user", lines.c_str(), ""), 0);
    ASSERT_EQ(GetDeviceDataCount(c.handle(), "user", "", ""), static_cast<int32_t>(kUsers));

    auto r = c.read("user", "*", "");
    ASSERT_EQ(r.result, static_cast<int32_t>(kUsers));
    const auto got = text_lines(r.text);
    ASSERT_EQ(got.size(), kUsers + 1);
    EXPECT_EQ(got[0], kUserHeader);
    const auto names = split_commas(kUserHeader);
    size_t mismatches = 0;
    for (size_t i = 0; i < kUsers && mismatches < 10; ++i) {
        const auto fields = split_commas(got[i + 1]);
        const auto expected = user_fields(users[i]);
        if (fields.size() != expected.size()) {
            ADD_FAILURE() << "row " << i << " has " << fields.size() << " fields: " << got[i + 1];
            ++mismatches;
            continue;
        }
        for (size_t k = 0; k < expected.size(); ++k) {
            if (fields[k] != expected[k]) {
                ADD_FAILURE() << "row " << i << " field " << names[k] << ": '" << fields[k] << "', expected '"
                              << expected[k] << "'";
                ++mismatches;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // One write of every row: the block went up as one upload.
    EXPECT_NE(c.panel().log().find("100000 row(s) written"), std::string::npos) << c.panel().log();
}

}  // namespace
