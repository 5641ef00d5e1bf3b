// The held "NewRecord" read against vantpanel: rows stay pending until they
// are settled; settled as delivered they are never reported again, let go
// (or left unsettled when the connection ends, or replaced by a second read)
// they are reported again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "panel_process.h"
#include "vantsdk/vantsdk.h"

namespace {

using vant::test::PanelProcess;

// Waits until the panel has logged `count` control events in all.
bool wait_for_events(const vant::test::PanelProcess& panel, size_t count) {
    return panel.wait_for_log("control: event queued", std::chrono::seconds(20), count);
}

class HeldNewRecords : public ::testing::Test {
protected:
    void SetUp() override {
        panel_ = PanelProcess::start({"--tcp", "0", "--control", "stdin"});
        for (int card = 1; card <= 3; ++card)
            ASSERT_TRUE(panel_->write_input("event door=1 event=0 card=" + std::to_string(card) + "\n"));
        ASSERT_TRUE(wait_for_events(*panel_, 3));
    }
    void* open() {
        const std::string text = "protocol=TCP,ipaddress=" + panel_->host() + ",port=" +
                                 std::to_string(panel_->tcp_port()) + ",timeout=4000,passwd=";
        int32_t error = 0;
        void* h = ConnectExt(text.c_str(), &error);
        EXPECT_NE(h, nullptr) << error;
        return h;
    }
    // Rows of a held read, and the text.
    int32_t held_read(void* h, std::string* text = nullptr) {
        std::string buffer(65536, '\0');
        const int32_t n = VantGetNewDeviceData(h, buffer.data(), static_cast<int32_t>(buffer.size()), "transaction",
                                               "Cardno", "");
        if (text) *text = buffer.substr(0, buffer.find('\0'));
        return n;
    }
    std::unique_ptr<PanelProcess> panel_;
};

TEST_F(HeldNewRecords, SettledAsDeliveredAreNotReportedAgain) {
    void* h = open();
    std::string text;
    ASSERT_EQ(held_read(h, &text), 3);
    EXPECT_EQ(text, "Cardno\r\n1\r\n2\r\n3\r\n");
    ASSERT_EQ(VantSettleNewDeviceData(h, "transaction", 1), 0);
    EXPECT_EQ(held_read(h), 0);
    ASSERT_TRUE(panel_->write_input("event door=1 event=0 card=4\n"));
    ASSERT_TRUE(wait_for_events(*panel_, 4));
    ASSERT_EQ(held_read(h, &text), 1);
    EXPECT_EQ(text, "Cardno\r\n4\r\n");
    Disconnect(h);
}

// Each way a read can end without being marked: its rows come back whole.
TEST_F(HeldNewRecords, UnmarkedReadsReportTheirRowsAgain) {
    enum class End { let_go, second_read, disconnect };
    const std::pair<End, const char*> cases[] = {
        {End::let_go, "let go"}, {End::second_read, "replaced by a second read"}, {End::disconnect, "connection ended"}};
    for (const auto& [end, what] : cases) {
        SCOPED_TRACE(what);
        void* h = open();
        ASSERT_EQ(held_read(h), 3);
        if (end == End::let_go) {
            EXPECT_EQ(VantSettleNewDeviceData(h, "transaction", 0), 0);
        }
        if (end == End::disconnect) {
            Disconnect(h);
            h = open();
        }
        std::string text;
        ASSERT_EQ(held_read(h, &text), 3);
        EXPECT_EQ(text, "Cardno\r\n1\r\n2\r\n3\r\n");
        ASSERT_EQ(VantSettleNewDeviceData(h, "transaction", 0), 0);
        Disconnect(h);
    }
}

TEST_F(HeldNewRecords, RefusesWhatItCannotDo) {
    void* h = open();
    char small[8];
    // Too small a buffer: -112, and the rows are not left pending (nor marked).
    EXPECT_EQ(VantGetNewDeviceData(h, small, sizeof small, "transaction", "*", ""), -112);
    EXPECT_EQ(held_read(h), 3);
    EXPECT_EQ(VantSettleNewDeviceData(h, "nosuchtable", 1), -100);
    EXPECT_EQ(VantGetNewDeviceData(h, small, sizeof small, "nosuchtable", "*", ""), -100);
    EXPECT_EQ(VantGetNewDeviceData(h, nullptr, 0, "transaction", "*", ""), -106);
    EXPECT_EQ(VantSettleNewDeviceData(nullptr, "transaction", 1), -206);
    EXPECT_EQ(VantGetNewDeviceData(nullptr, small, sizeof small, "transaction", "*", ""), -206);
    Disconnect(h);
}

}  // namespace
