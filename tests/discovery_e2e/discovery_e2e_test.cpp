// The search and network-change functions against vantpanel over loopback:
// every local address gets a worker, so the answers of each panel arrive
// once per worker and are merged for real. Broadcasts go only to
// 127.255.255.255 on a port the panel reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "panel_process.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace {

constexpr const char* kSiteKey = "4d6f636b2d736974652d6b65792d666f722d74657374732d6f6e6c792d2d2d21";
constexpr const char* kLoopbackBroadcast = "127.255.255.255";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

class DiscoveryE2e : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VANTSDK_DISCOVERY_READ_MS", "250", 1);
        setenv("VANTSDK_SITE_KEY", kSiteKey, 1);
        TALVEN_ClearDeviceListCache();
    }
    void TearDown() override {
        panel_.reset();
        unsetenv("VANTSDK_DISCOVERY_PORT");
        unsetenv("VANTSDK_SITE_KEY");
        TALVEN_ClearDeviceListCache();
    }

    void start(std::vector<std::string> args, vant::test::PanelProcess::Env env = {}) {
        args.insert(args.begin(), {"--discovery", "0"});
        env.emplace_back("VANTSDK_SITE_KEY", kSiteKey);
        panel_ = vant::test::PanelProcess::start(args, env);
        ASSERT_NE(panel_->discovery_port(), 0);
        setenv("VANTSDK_DISCOVERY_PORT", std::to_string(panel_->discovery_port()).c_str(), 1);
    }

    // SearchDevice over loopback; the lines it listed.
    std::vector<std::string> search(int32_t* result = nullptr) {
        std::string buffer(1 << 20, '\x7f');
        const int32_t r = SearchDevice("UDP", kLoopbackBroadcast, buffer.data());
        if (result) *result = r;
        const auto end = buffer.find('\0');
        EXPECT_NE(end, std::string::npos) << "the result is NUL-terminated";
        return r > 0 ? lines_of(buffer.substr(0, end)) : std::vector<std::string>{};
    }

    std::unique_ptr<vant::test::PanelProcess> panel_;
};

TEST_F(DiscoveryE2e, SearchListsEveryPanelOnceAlthoughEveryWorkerHearsThem) {
    start({"--panels", "3", "--answer-jitter", "20"});
    int32_t result = 0;
    const auto lines = search(&result);
    ASSERT_EQ(result, 3) << panel_->log();
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 1; i <= 3; ++i) {
        const std::string mac = "MAC=02:56:50:00:00:0" + std::to_string(i);
        const std::string ip = "IP=127.0.0." + std::to_string(i + 1) + ",";
        int found = 0;
        for (const auto& l : lines)
            if (l.find(mac) != std::string::npos && l.find(ip) != std::string::npos) ++found;
        EXPECT_EQ(found, 1) << mac;
    }
}

TEST_F(DiscoveryE2e, NoPanelGivesMinus2AndLeavesTheRequest) {
    start({});
    setenv("VANTSDK_DISCOVERY_PORT", "9", 1);  // nothing listens there
    std::string buffer(4096, '\x7f');
    EXPECT_EQ(SearchDevice("UDP", kLoopbackBroadcast, buffer.data()), -2);
    EXPECT_STREQ(buffer.c_str(), "CallSecurityDevice");
}

TEST_F(DiscoveryE2e, ExtendedSearchIsAnsweredWithTheExtendedDescription) {
    start({"--panels", "2"});
    std::string buffer(1 << 16, '\0');
    EXPECT_EQ(SearchDeviceEx("Ethernet", kLoopbackBroadcast, "extended", buffer.data()), 2);
    for (const auto& l : lines_of(buffer.c_str())) EXPECT_NE(l.find("Extended=1"), std::string::npos) << l;
}

TEST_F(DiscoveryE2e, AddressChangeMovesThePanelAndTheNextSearchReportsIt) {
    start({"--panels", "2"});
    ASSERT_EQ(search().size(), 2u);
    EXPECT_EQ(ModifyIPAddress("UDP", kLoopbackBroadcast,
                              "MAC=02:56:50:00:00:02,IP=127.0.0.50,NetMask=255.255.0.0,SRCIPAddress=127.0.0.3"),
              0)
        << panel_->log();
    const auto lines = search();
    ASSERT_EQ(lines.size(), 2u);
    bool moved = false;
    for (const auto& l : lines)
        if (l.find("MAC=02:56:50:00:00:02,IP=127.0.0.50,NetMask=255.255.0.0,") == 0) moved = true;
    EXPECT_TRUE(moved) << lines[0] << "\n" << lines[1];

    // An address the panel cannot take is refused with -1 and changes nothing.
    EXPECT_EQ(ModifyIPAddress("UDP", kLoopbackBroadcast, "MAC=02:56:50:00:00:01,IP=203.0.113.77"), -1);
    // A request naming the old address as its source is no longer this panel's.
    EXPECT_EQ(ModifyIPAddress("UDP", kLoopbackBroadcast, "MAC=02:56:50:00:00:02,IP=127.0.0.51,SRCIPAddress=127.0.0.3"),
              -2);
}

TEST_F(DiscoveryE2e, PlainPanelChecksThePasswordOfTheRequest) {
    start({"--panels", "1"}, {{"VANTPANEL_PASSWORD", "s3cret"}});
    EXPECT_EQ(ModifyIPAddressEx("UDP", kLoopbackBroadcast, "MAC=02:56:50:00:00:01,IP=127.0.0.60", "wrong"), -97);
    EXPECT_EQ(ModifyIPAddressEx("UDP", kLoopbackBroadcast, "MAC=02:56:50:00:00:01,IP=127.0.0.60,Reboot=1", "s3cret"),
              0)
        << panel_->log();
    const auto lines = search();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("IP=127.0.0.60,"), std::string::npos);
}

TEST_F(DiscoveryE2e, SecuredPanelsFillTheCacheAndTakeANewPasswordOnlyThen) {
    start({"--panels", "2", "--secured", "--pwchange"}, {{"VANTPANEL_PASSWORD", "old-pw"}});
    // No search yet: the panel is not known as secured.
    EXPECT_EQ(ModifyPassword("UDP", kLoopbackBroadcast, "02:56:50:00:00:01", "old-pw", "new-pw"), -13);

    const auto lines = search();
    ASSERT_EQ(lines.size(), 2u) << panel_->log();
    for (const auto& l : lines) {
        EXPECT_EQ(l.rfind("MAC=02:56:50:00:00:0", 0), 0u) << l;  // opened, not the sealed text
        EXPECT_NE(l.find("Secured=1"), std::string::npos) << l;
    }
    // A secured panel refuses a plain request, and a wrong current password.
    EXPECT_EQ(ModifyIPAddressEx("UDP", kLoopbackBroadcast, "MAC=02:56:50:00:00:01,IP=127.0.0.70", nullptr), -14);
    EXPECT_EQ(ModifyPassword("UDP", kLoopbackBroadcast, "02:56:50:00:00:01", "not-it", "new-pw"), -101);
    EXPECT_EQ(ModifyPassword("UDP", kLoopbackBroadcast, "02:56:50:00:00:01", "old-pw", "new-pw"), 0)
        << panel_->log();

    // The new password holds: a sealed address change signed with the old one
    // is refused, with the new one taken (each after a search for a fresh nonce).
    ASSERT_EQ(search().size(), 2u);
    EXPECT_EQ(ModifyIPAddressEx("UDP", kLoopbackBroadcast, "MAC=02:56:50:00:00:01,IP=127.0.0.70", "old-pw"), -97);
    ASSERT_EQ(search().size(), 2u);
    EXPECT_EQ(ModifyIPAddressEx("UDP", kLoopbackBroadcast, "MAC=02:56:50:00:00:01,IP=127.0.0.70", "new-pw"), 0);
    bool moved = false;
    for (const auto& l : search())
        if (l.find("MAC=02:56:50:00:00:01,IP=127.0.0.70,") == 0) moved = true;
    EXPECT_TRUE(moved);
}

TEST_F(DiscoveryE2e, SearchDevice2KeepsTheCacheForItsWord) {
    start({"--panels", "1", "--secured"});
    std::string buffer(1 << 16, '\0');
    ASSERT_EQ(SearchDevice2("UDP", kLoopbackBroadcast, "CallsecurityDevicePsG", buffer.data()), 1);
    // Another search with the same word keeps the entry (the panel is still cached):
    ASSERT_EQ(SearchDevice2("UDP", kLoopbackBroadcast, "CallsecurityDevicePsG", buffer.data()), 1);
    EXPECT_EQ(ModifyIPAddressEx("UDP", kLoopbackBroadcast, "MAC=02:56:50:00:00:01,ComPwd=x", "pw"), -13);
    // Any other request empties it first; a search that hears nothing leaves it empty.
    setenv("VANTSDK_DISCOVERY_PORT", "9", 1);
    ASSERT_EQ(SearchDevice2("UDP", kLoopbackBroadcast, "other", buffer.data()), -2);
    EXPECT_EQ(ModifyIPAddressEx("UDP", kLoopbackBroadcast, "MAC=02:56:50:00:00:01,ComPwd=x", "pw"), -2);
}

TEST_F(DiscoveryE2e, SerialLineSearchAndAddressChange) {
    start({"--serial", "--panels", "1"});
    ASSERT_FALSE(panel_->serial_path().empty());
    std::string buffer(1 << 16, '\x7f');
    EXPECT_EQ(SearchDevice("RS232", panel_->serial_path().c_str(), buffer.data()), 1) << panel_->log();
    // The lines reach the host, NUL-terminated.
    EXPECT_EQ(buffer.rfind("MAC=02:56:50:00:00:01,IP=127.0.0.2,", 0), 0u) << buffer.substr(0, 80);
    EXPECT_NE(buffer.find("\r\n"), std::string::npos);
    EXPECT_EQ(buffer[buffer.find("\r\n") + 2], '\0');

    // The host's request travels over the line.
    EXPECT_EQ(ModifyIPAddress("RS485", panel_->serial_path().c_str(), "MAC=02:56:50:00:00:01,IP=127.0.0.80"), 0);
    EXPECT_EQ(SearchDevice2("SerialPort", panel_->serial_path().c_str(), "ignored", buffer.data()), 1);
    EXPECT_EQ(buffer.rfind("MAC=02:56:50:00:00:01,IP=127.0.0.80,", 0), 0u) << buffer.substr(0, 80);
    // A change naming another panel is not answered.
    EXPECT_EQ(ModifyIPAddress("RS232", panel_->serial_path().c_str(), "MAC=02:56:50:00:00:09,IP=127.0.0.81"), -2);
}

}  // namespace
