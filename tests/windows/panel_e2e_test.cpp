// The SDK as a host program uses it, against vantpanel processes that
// scripts/test-windows.sh started on loopback: the same program is built for
// Linux and for Windows (run under Wine), and the script compares what the
// two wrote into VANT_E2E_OUT. Only the public C API and the standard
// library are used here, so nothing of it depends on the system.
//
// Environment (set by the script):
//   VANT_E2E_HOST         the panels' address (127.0.0.1)
//   VANT_E2E_TCP/UDP/USB  ports of the open panel's endpoints
//   VANT_E2E_AUTH         mode:port,... panels with password VANT_E2E_SECRET
//   VANT_E2E_DISCOVERY    the discovery port of the panel that answers searches
//   VANT_E2E_SERIAL       the COM port wired to a panel's serial line (optional)
//   VANT_E2E_OUT          folder for the results the script compares
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A setting the script must give; the test fails naming it when it is missing.
std::string required(const char* name) {
    std::string value = env(name);
    EXPECT_FALSE(value.empty()) << name << " is not set: run this program through scripts/test-windows.sh";
    return value;
}

struct Session {
    explicit Session(const std::string& text) : text(text) { handle = ConnectExt(text.c_str(), &error); }
    ~Session() {
        if (handle) Disconnect(handle);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    std::string text;
    void* handle = nullptr;
    int32_t error = 0;
};

std::string link_text(const std::string& protocol, const std::string& port, const std::string& password = "") {
    std::string text = "protocol=" + protocol + ",ipaddress=" + required("VANT_E2E_HOST") + ",port=" + port +
                       ",sendpause=0,timeout=8000,passwd=" + password;
    return text;
}

void write_result(const std::string& name, const std::string& bytes) {
    const std::string folder = required("VANT_E2E_OUT");
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << folder << "/" << name;
}

// A parameter written and read back, then the door opened: the event that
// opening leaves arrives in the real-time log.
void exercise_session(void* handle, const std::string& what) {
    SCOPED_TRACE(what);
    const std::string value = "WinCheck=" + what.substr(0, what.find(','));
    ASSERT_EQ(SetDeviceParam(handle, value.c_str()), 0);
    char buffer[256] = {};
    ASSERT_EQ(GetDeviceParam(handle, buffer, sizeof buffer, "WinCheck"), 0);
    EXPECT_EQ(std::string(buffer), value);

    ASSERT_EQ(ControlDevice(handle, 1, 1, 1, 5, 0, ""), 0);  // door 1, its relay, 5 s
    std::string events;
    for (int attempt = 0; attempt < 50 && events.find("type=rtlog") == std::string::npos; ++attempt) {
        std::vector<char> poll(4096, '\0');
        const int32_t n = GetRTLogExt(handle, poll.data(), static_cast<int32_t>(poll.size() - 1));
        ASSERT_GE(n, 0);
        events += poll.data();
        if (events.find("type=rtlog") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(events.find("type=rtlog"), std::string::npos) << events;
    EXPECT_NE(events.find("eventaddr=1\tevent=8\t"), std::string::npos) << events;  // a remote opening of door 1
}

TEST(PanelE2E, EachTransportConnectsSetsParametersAndSeesTheDoorOpen) {
    const struct {
        const char* protocol;
        const char* port_variable;
    } links[] = {{"TCP", "VANT_E2E_TCP"}, {"UDP", "VANT_E2E_UDP"}, {"USB", "VANT_E2E_USB"}};
    for (const auto& link : links) {
        Session session(link_text(link.protocol, required(link.port_variable)));
        ASSERT_NE(session.handle, nullptr) << session.text << ": " << session.error;
        exercise_session(session.handle, link.protocol);
    }
}

TEST(PanelE2E, EachAuthenticationModeLogsInWithTheRightPasswordOnly) {
    const std::string secret = required("VANT_E2E_SECRET");
    const std::string list = required("VANT_E2E_AUTH");
    int modes = 0;
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, end - at);
        at = end + 1;
        const size_t colon = item.find(':');
        ASSERT_NE(colon, std::string::npos) << item;
        const std::string mode = item.substr(0, colon), port = item.substr(colon + 1);
        SCOPED_TRACE(mode);
        ++modes;
        {
            Session right(link_text("TCP", port, secret));
            ASSERT_NE(right.handle, nullptr) << right.text << ": " << right.error;
            char buffer[256] = {};
            EXPECT_EQ(GetDeviceParam(right.handle, buffer, sizeof buffer, "~SerialNumber"), 0);
        }
        Session wrong(link_text("TCP", port, secret + "-not"));
        EXPECT_EQ(wrong.handle, nullptr);
        EXPECT_LT(wrong.error, 0);
    }
    EXPECT_GE(modes, 1);
}

// 100,000 users written in one call and read back: the text read back goes
// to the results, where the script holds it against the Linux SDK's.
TEST(PanelE2E, OneHundredThousandUsersRoundTrip) {
    Session session(link_text("TCP", required("VANT_E2E_TCP")));
    ASSERT_NE(session.handle, nullptr) << session.error;
    constexpr int kUsers = 100000;
    std::string rows;
    rows.reserve(kUsers * 48);
    for (int i = 1; i <= kUsers; ++i)
        rows += "Pin=" + std::to_string(i) + "\tCardNo=" + std::to_string(100000000 + i * 7) + "\tName=user " +
                std::to_string(i) + "\r\n";
    ASSERT_EQ(SetDeviceData(session.handle, "user", rows.c_str(), ""), 0);
    EXPECT_EQ(GetDeviceDataCount(session.handle, "user", "", ""), kUsers);

    std::vector<char> buffer(32 << 20, '\0');
    const int32_t n = GetDeviceData(session.handle, buffer.data(), static_cast<int32_t>(buffer.size() - 1), "user",
                                    "Pin\tCardNo\tName", "", "");
    ASSERT_EQ(n, kUsers);
    const std::string text = buffer.data();
    // The header line, then one line per user in the order written.
    size_t lines = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(kUsers) + 1);
    EXPECT_NE(text.find("\r\n100000,100700000,user 100000\r\n"), std::string::npos);
    write_result("users.txt", text);

    // The backup of the table decodes to the same users.
    std::vector<char> backup(32 << 20);
    int32_t size = static_cast<int32_t>(backup.size());
    ASSERT_GE(GetDeviceFileData(session.handle, backup.data(), &size, "user.vbak", ""), 0);
    std::vector<char> decoded(64 << 20, '\0');
    EXPECT_EQ(ProcessBackupDataExt(backup.data(), size, decoded.data(), static_cast<int32_t>(decoded.size() - 1)),
              kUsers);
    write_result("users.vbak.txt", decoded.data());
}

TEST(PanelE2E, EightMebibyteFileBothWays) {
    Session session(link_text("TCP", required("VANT_E2E_TCP")));
    ASSERT_NE(session.handle, nullptr) << session.error;
    std::vector<char> data(8 << 20);
    std::mt19937 random(22);
    for (auto& b : data) b = static_cast<char>(random());
    ASSERT_EQ(SetDeviceFileData(session.handle, "big.bin", data.data(), static_cast<int32_t>(data.size()), ""), 0);
    std::vector<char> back(data.size() + 4096);
    int32_t size = static_cast<int32_t>(back.size());
    ASSERT_GE(GetDeviceFileData(session.handle, back.data(), &size, "big.bin", ""), 0);
    ASSERT_EQ(size, static_cast<int32_t>(data.size()));
    back.resize(data.size());
    EXPECT_TRUE(back == data) << "the file read back differs from the one written";

    // Through the host's file system: a file of the largest size that path
    // takes arrives whole; the big one is refused and leaves nothing behind.
    const std::string folder = required("VANT_E2E_OUT");
    const std::vector<char> small(data.begin(), data.begin() + 65536);
    ASSERT_EQ(SetDeviceFileData(session.handle, "small.bin", small.data(), static_cast<int32_t>(small.size()), ""), 0);
    const std::string path = folder + "/small.bin";
    ASSERT_GE(GetDeviceFileDataToPath(session.handle, "small.bin", path.c_str(), ""), 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(on_disk == small) << "the file saved on the host differs";
    const std::string refused = folder + "/big.bin";
    EXPECT_EQ(GetDeviceFileDataToPath(session.handle, "big.bin", refused.c_str(), ""), -112);
    EXPECT_FALSE(std::ifstream(refused).good()) << "a refused file was left at " << refused;
}

// Discovery and the address change, with broadcasts to loopback only. The
// change goes from every local address (the variant with the panel's
// password), so that one of them is loopback's: the variant that sends only
// from the adapter it chooses sends from a network card's address, which
// under Wine leaves by that card and never reaches a loopback panel.
TEST(PanelE2E, DiscoveryFindsThePanelAndMovesItsAddress) {
    const std::string port = required("VANT_E2E_DISCOVERY");
    const std::string secret = required("VANT_E2E_SECRET");
    ASSERT_FALSE(port.empty());
    TALVEN_ClearDeviceListCache();
    std::string buffer(1 << 20, '\0');
    ASSERT_GE(SearchDevice("UDP", "127.255.255.255", buffer.data()), 1) << buffer.c_str();
    const std::string found = buffer.c_str();
    EXPECT_NE(found.find("MAC=02:56:50:00:00:01"), std::string::npos) << found;

    // A wrong password changes nothing. The code is the last local
    // address's verdict: -97 from loopback, or no answer (-2) where, as
    // under Wine, the network card's request never reaches a loopback panel.
    const char* request = "MAC=02:56:50:00:00:01,IP=127.0.0.93";
    const int32_t refused = ModifyIPAddressEx("UDP", "127.255.255.255", request, (secret + "-not").c_str());
    EXPECT_TRUE(refused == -97 || refused == -2) << refused;
    std::string unchanged(1 << 20, '\0');
    ASSERT_GE(SearchDevice("UDP", "127.255.255.255", unchanged.data()), 1);
    EXPECT_EQ(std::string(unchanged.c_str()).find("IP=127.0.0.93,"), std::string::npos) << unchanged.c_str();

    ASSERT_EQ(ModifyIPAddressEx("UDP", "127.255.255.255", request, secret.c_str()), 0);
    std::string again(1 << 20, '\0');
    ASSERT_GE(SearchDevice("UDP", "127.255.255.255", again.data()), 1);
    EXPECT_NE(std::string(again.c_str()).find("IP=127.0.0.93,"), std::string::npos) << again.c_str();
}

TEST(PanelE2E, SerialLineWhereTheSystemMapsOne) {
    const std::string port = env("VANT_E2E_SERIAL");
    if (port.empty()) GTEST_SKIP() << "no COM port is wired to a panel's serial line here";
    Session session("protocol=RS232,port=" + port + ",baudrate=115200,deviceid=1,timeout=8000,passwd=");
    ASSERT_NE(session.handle, nullptr) << session.text << ": " << session.error;
    exercise_session(session.handle, "RS232");
}

}  // namespace
