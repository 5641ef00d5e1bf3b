// Replies that come later than the host waits for: against a panel that
// answers every request after a delay longer than the handle's time-out, a
// read either gets the answer to its own request or fails with -2. It never
// returns the bytes of an earlier request's late reply.
#include <gtest/gtest.h>

#include <string>

#include "panel_process.h"
#include "vantsdk/vantsdk.h"

namespace {

using vant::test::PanelProcess;

TEST(LateReplies, CountAndParameterReadsNeverTakeAnotherRequestsReply) {
    // Every reply waits 150 ms; the connection itself waits long enough.
    auto panel = PanelProcess::start({"--tcp", "0", "--fault", "delay=150"});
    const std::string text = "protocol=TCP,ipaddress=" + panel->host() + ",port=" + std::to_string(panel->tcp_port()) +
                             ",sendpause=0,timeout=2000,passwd=";
    int32_t error = 0;
    void* h = ConnectExt(text.c_str(), &error);
    ASSERT_NE(h, nullptr) << error;
    ASSERT_EQ(SetDeviceData(h, "user", "Pin=1\tCardNo=11\r\nPin=2\tCardNo=12\r\nPin=3\tCardNo=13", ""), 0);
    ASSERT_EQ(GetDeviceDataCount(h, "user", "", ""), 3);

    // Now each read gives up before its reply comes: the replies (and those of
    // the retries) arrive late and must be recognised as belonging to an
    // earlier request. Before, the count took the bytes "Devi" of a parameter.
    ASSERT_EQ(SetParameters(h, "timeout=100"), 0);
    for (int round = 0; round < 3; ++round) {
        const int32_t count = GetDeviceDataCount(h, "user", "", "");
        EXPECT_TRUE(count == 3 || count == -2) << "round " << round << ": count " << count;
        char buf[128] = {};
        const int32_t r = GetDeviceParam(h, buf, sizeof buf, "DeviceName");
        if (r == 0) {
            EXPECT_EQ(std::string(buf).rfind("DeviceName=", 0), 0u) << "round " << round << ": " << buf;
        } else {
            EXPECT_EQ(r, -2) << "round " << round;
            EXPECT_STREQ(buf, "") << "round " << round;
        }
    }
    EXPECT_EQ(Disconnect(h), 0);
}

}  // namespace
