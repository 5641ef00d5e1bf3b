// The connection API, parameters, control and the communication password
// against a vantpanel over loopback TCP.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "panel_process.h"
#include "vantsdk/vantsdk.h"

namespace {

using vant::test::PanelProcess;

std::string connect_text(const PanelProcess& panel, const std::string& password = "",
                         const std::string& extra = "timeout=3000") {
    return "protocol=TCP,ipaddress=" + panel.host() + ",port=" + std::to_string(panel.tcp_port()) +
           ",sendpause=0," + extra + ",passwd=" + password;
}

struct Handle {
    explicit Handle(const std::string& text) { h = ConnectExt(text.c_str(), &error); }
    ~Handle() {
        if (h) Disconnect(h);
    }
    void* h = nullptr;
    int32_t error = 0;
};

std::string info(void* h) {
    char buf[256] = {};
    GetDeviceConnectionInfo(h, buf, sizeof buf);
    return buf;
}

TEST(ApiE2E, ParameterRoundTripWithManyNames) {
    auto panel = PanelProcess::start({"--tcp", "0"});
    Handle c(connect_text(*panel));
    ASSERT_NE(c.h, nullptr) << c.error;
    std::string set, names, expected;
    for (int i = 0; i < 25; ++i) {
        std::string name = "Custom" + std::to_string(i);
        set += (i ? "," : "") + name + "=" + std::to_string(i * 7);
        names += (i ? "," : "") + name;
        expected += (i ? "," : "") + name + "=" + std::to_string(i * 7);
    }
    ASSERT_EQ(SetDeviceParam(c.h, set.c_str()), 0);
    std::vector<char> buf(4096, '#');
    ASSERT_EQ(GetDeviceParam(c.h, buf.data(), 4096, names.c_str()), 0);
    EXPECT_EQ(std::string(buf.data()), expected);
}

// A parameter reply near the buffer's size: the session header never takes
// room from the reply, so a reply of the whole capacity arrives whole, and
// one byte more is refused instead of arriving cut.
TEST(ApiE2E, ParameterReplyUpToTheBufferArrivesWholeAndBeyondItIsRefused) {
    auto panel = PanelProcess::start({"--tcp", "0"});
    Handle c(connect_text(*panel));
    ASSERT_NE(c.h, nullptr) << c.error;
    constexpr int32_t kBufferSize = 49;  // 48 bytes of reply and the terminator
    const struct {
        size_t reply_length;
        int32_t result;
    } cases[] = {{44, 0}, {47, 0}, {48, 0}, {49, -112}, {60, -112}};
    for (const auto& k : cases) {
        const std::string expected = "Fit=" + std::string(k.reply_length - 4, 'x');
        ASSERT_EQ(SetDeviceParam(c.h, expected.c_str()), 0);
        std::vector<char> buf(kBufferSize + 8, '#');
        EXPECT_EQ(GetDeviceParam(c.h, buf.data(), kBufferSize, "Fit"), k.result) << k.reply_length;
        if (k.result == 0) {
            EXPECT_EQ(std::string(buf.data()), expected) << k.reply_length;
        } else {
            EXPECT_EQ(buf[0], '\0') << k.reply_length;  // nothing of the cut reply is shown
        }
        for (size_t i = kBufferSize; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << k.reply_length << " at " << i;
    }
}

TEST(ApiE2E, LogFormatAndLinkFromThePanel) {
    struct {
        std::vector<std::string> flags;
        std::string info;
    } cases[] = {
        {{"--rtlog", "accessrtlog2", "--logfmt"}, "LogFormat=3,LogFmt=1,TFEM=0,Timeout=3000"},
        {{"--rtlog", "realtimelog"}, "LogFormat=1,LogFmt=0,TFEM=0,Timeout=3000"},
        {{"--rtlog", "none", "--param", "TFEM=1"}, "LogFormat=0,LogFmt=0,TFEM=1,Timeout=3000"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--tcp", "0"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        auto panel = PanelProcess::start(args);
        Handle h(connect_text(*panel));
        ASSERT_NE(h.h, nullptr) << h.error;
        EXPECT_EQ(info(h.h), c.info);
    }
}

TEST(ApiE2E, WifiPanelsWithAndWithoutPackSize) {
    for (bool pack_size : {true, false}) {
        std::vector<std::string> args{"--tcp", "0", "--wifi"};
        if (pack_size) args.insert(args.end(), {"--param", "WIFIPackSize=1200", "--param", "gettimeout=20000"});
        auto panel = PanelProcess::start(args);
        Handle c(connect_text(*panel));
        ASSERT_NE(c.h, nullptr) << c.error;
        char buf[256] = {};
        ASSERT_EQ(GetDeviceParam(c.h, buf, sizeof buf, "CMPT"), 0);
        EXPECT_NE(std::strstr(buf, "WIFI"), nullptr);
        // The schema still arrives whole through the smaller packets.
        std::vector<char> schema(8192);
        EXPECT_GT(GetDeviceDescription(c.h, schema.data(), 8192), 100);
    }
}

TEST(ApiE2E, ControlOperationsAndTheLongOne) {
    auto panel = PanelProcess::start({"--tcp", "0"});
    Handle c(connect_text(*panel, "", "timeout=2500"));
    ASSERT_NE(c.h, nullptr) << c.error;
    EXPECT_EQ(ControlDevice(c.h, 1, 1, 1, 5, 0, ""), 0);
    EXPECT_TRUE(panel->wait_for_log("control output (1) 1,1,5,0"));
    EXPECT_NE(ControlDevice(c.h, 99, 0, 0, 0, 0, ""), 0);  // an operation the panel lacks
    // Operation 103 answers after 4 s here: longer than the 2500 ms time-out,
    // within the 10000 ms the operation is given.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ControlDevice(c.h, 103, 4, 0, 0, 0, ""), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3900));
}

TEST(ApiE2E, PasswordChangeThenReconnect) {
    for (bool tfem : {false, true}) {
        // A panel that derives its password logs sessions in with the derived key.
        std::vector<std::string> args{"--tcp", "0", "--auth", tfem ? "derived" : "password"};
        if (tfem) args.insert(args.end(), {"--param", "TFEM=1"});
        auto panel = PanelProcess::start(args, {{"VANTPANEL_PASSWORD", "old-one"}});
        {
            Handle c(connect_text(*panel, "old-one"));
            ASSERT_NE(c.h, nullptr) << c.error;
            if (tfem) {
                EXPECT_EQ(SetDeviceParam(c.h, "LockOpenDelay=3,ComPwd=x"), -11);
            }
            ASSERT_EQ(SetDeviceCommPwd(c.h, "new-one"), 0);
        }
        Handle old_password(connect_text(*panel, "old-one"));
        EXPECT_EQ(old_password.h, nullptr);
        EXPECT_LT(old_password.error, 0);
        Handle new_password(connect_text(*panel, "new-one"));
        EXPECT_NE(new_password.h, nullptr) << new_password.error << " tfem " << tfem;
    }
}

TEST(ApiE2E, WrongPasswordRefused) {
    auto panel = PanelProcess::start({"--tcp", "0", "--auth", "password"}, {{"VANTPANEL_PASSWORD", "right"}});
    Handle c(connect_text(*panel, "wrong"));
    EXPECT_EQ(c.h, nullptr);
    EXPECT_LT(c.error, 0);
    EXPECT_EQ(VantLastError(), c.error < -10000 && c.error >= -10061 ? -2 : c.error);
}

}  // namespace

// The progress of chunked transfers: told on the calling thread after each
// chunk, never backwards, ending at the total; gone once removed.
struct ProgressLog {
    std::thread::id caller = std::this_thread::get_id();
    bool other_thread = false;
    std::vector<std::pair<int64_t, int64_t>> calls;
    static void record(void* context, int64_t done, int64_t total) {
        auto* log = static_cast<ProgressLog*>(context);
        if (std::this_thread::get_id() != log->caller) log->other_thread = true;
        log->calls.emplace_back(done, total);
    }
    // The calls of one transfer: done rises to the total, which stays the same.
    void expect_one_transfer(const char* what) const {
        ASSERT_GT(calls.size(), 1u) << what;
        EXPECT_FALSE(other_thread) << what;
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].second, calls.back().second) << what << " call " << i;
            EXPECT_GT(calls[i].first, i ? calls[i - 1].first : 0) << what << " call " << i;
        }
        EXPECT_EQ(calls.back().first, calls.back().second) << what;
    }
};

TEST(ApiE2E, ProgressOfChunkedTransfers) {
    // Small chunks and no compression, so that every transfer below takes many.
    auto panel = PanelProcess::start({"--tcp", "0", "--chunk", "4096", "--compress", "off"});
    Handle c(connect_text(*panel));
    ASSERT_NE(c.h, nullptr) << c.error;
    EXPECT_EQ(VantSetProgress(nullptr, &ProgressLog::record, nullptr), -206);

    ProgressLog log;
    ASSERT_EQ(VantSetProgress(c.h, &ProgressLog::record, &log), 0);
    std::string rows;
    for (int i = 1; i <= 3000; ++i) rows += "Pin=" + std::to_string(i) + "\tName=user number " + std::to_string(i) + "\r\n";
    ASSERT_EQ(SetDeviceData(c.h, "user", rows.c_str(), ""), 0);
    log.expect_one_transfer("SetDeviceData");

    log.calls.clear();
    std::vector<char> buffer(1 << 20);
    ASSERT_GT(GetDeviceData(c.h, buffer.data(), static_cast<int32_t>(buffer.size()), "user", "*", "", ""), 0);
    log.expect_one_transfer("GetDeviceData");

    log.calls.clear();
    const std::string file(100000, 'f');
    ASSERT_EQ(SetDeviceFileData(c.h, "progress.bin", file.data(), static_cast<int32_t>(file.size()), ""), 0);
    log.expect_one_transfer("SetDeviceFileData");
    EXPECT_EQ(log.calls.back().first, static_cast<int64_t>(file.size()) + 1 + 12);  // with its length byte and name

    // Removed: the next transfer tells nothing.
    ASSERT_EQ(VantSetProgress(c.h, nullptr, nullptr), 0);
    log.calls.clear();
    ASSERT_GT(GetDeviceData(c.h, buffer.data(), static_cast<int32_t>(buffer.size()), "user", "*", "", ""), 0);
    EXPECT_TRUE(log.calls.empty());
}
