// The SDK's protocol layer (the exported TALVEN_ functions) against the
// vantpanel process over TCP, UDP, the USB link and the pseudo-terminal:
// every authentication path, single commands, 8 MiB each way, and each
// fault switch showing the retry or error path with nothing lost or misread;
// connections that open no session, or fall silent, are closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_data.h"
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <utility>

#include "panel_process.h"
#include "vantsdk/ravixutils.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace fs = std::filesystem;
using vant::test::PanelProcess;

namespace {

struct Options {
    explicit Options(const std::string& text) : list(TALVEN_NEWOPTIONS(text.c_str(), ",")) {}
    ~Options() { TALVEN_FREEOPTIONS(list); }
    void* list;
};

// An open protocol session, closed at the end of its scope.
struct Session {
    void* handle = nullptr;
    int32_t error = 0;
    Session() = default;
    Session(const Session&) = delete;
    ~Session() {
        if (handle) TALVEN_CLOSE(handle);
    }
    explicit operator bool() const { return handle != nullptr; }
};

enum class Transport { tcp, udp, usb, serial };

const char* transport_name(Transport t) {
    switch (t) {
        case Transport::tcp: return "tcp";
        case Transport::udp: return "udp";
        case Transport::usb: return "usb";
        case Transport::serial: return "serial";
    }
    return "?";
}

void open(Session& s, const PanelProcess& panel, Transport t, const std::string& password,
          const std::string& options = "timeout=3000,sendpause=0") {
    Options o(options);
    switch (t) {
        case Transport::tcp:
            s.handle = TALVEN_INITExt("ravixtcp.dll", panel.host().c_str(), panel.tcp_port(), 0, 0, o.list,
                                      password.c_str(), &s.error);
            break;
        case Transport::udp:
            s.handle = TALVEN_INITExt("ravixudp.dll", panel.host().c_str(), panel.udp_port(), 0, 0, o.list,
                                      password.c_str(), &s.error);
            break;
        case Transport::usb:
            s.handle = TALVEN_INITExt("ravixusb.dll", panel.host().c_str(), panel.usb_port(), 0, 0, o.list,
                                      password.c_str(), &s.error);
            break;
        case Transport::serial:
            s.handle = TALVEN_INITExt("ravixrs.dll", panel.serial_path().c_str(), 1, 115200, 0, o.list,
                                      password.c_str(), &s.error);
            break;
    }
}

// One command through TALVEN_SENDCMD; the reply text in *reply.
int32_t send_text(void* session, uint16_t command, const std::string& text, std::string* reply, uint16_t* code,
                  int32_t timeout = 3000) {
    std::vector<uint8_t> buffer(4096, 0);
    std::memcpy(buffer.data(), text.data(), text.size());
    int32_t length = static_cast<int32_t>(buffer.size());
    *code = command;
    const int32_t r = TALVEN_SENDCMD(session, code, buffer.data(), &length, static_cast<int32_t>(text.size()), timeout);
    if (reply && length >= 0) reply->assign(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(length));
    return r;
}

std::vector<uint8_t> file_request(const std::string& name, const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> r(1 + name.size() + data.size());
    r[0] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), r.begin() + 1);
    std::copy(data.begin(), data.end(), r.begin() + 1 + static_cast<std::ptrdiff_t>(name.size()));
    return r;
}

// A file read through TALVEN_READCMDDATA into a buffer of `capacity` bytes.
int32_t read_file(void* session, const std::string& name, size_t capacity, std::vector<uint8_t>* out,
                  uint16_t* code) {
    std::vector<uint8_t> buffer(std::max<size_t>(capacity, name.size() + 2), 0);
    const auto request = file_request(name);
    std::memcpy(buffer.data(), request.data(), request.size());
    int32_t length = static_cast<int32_t>(capacity);
    *code = 23;
    const int32_t r =
        TALVEN_READCMDDATA(session, code, buffer.data(), &length, static_cast<int32_t>(request.size()), 15000);
    if (r >= 0 && *code == 200) out->assign(buffer.begin(), buffer.begin() + length);
    return r;
}

int32_t write_file(void* session, const std::string& name, const std::vector<uint8_t>& data, uint16_t* code) {
    auto request = file_request(name, data);
    int32_t length = static_cast<int32_t>(request.size());
    *code = 22;
    return TALVEN_SENDCMDDATA(session, code, nullptr, &length, request.data(), static_cast<int32_t>(request.size()),
                              15000);
}

using vant::test::random_bytes;

std::vector<uint8_t> compressible_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>("card 0042 granted at door 3\n"[i % 28] + (i >> 15) % 5);
    return v;
}


void save(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int count_controls(const std::string& db) {
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* st = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(conn, "SELECT count(*) FROM _panel_control", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(conn);
    return n;
}

struct TempDir : vant::test::TempFolder {
    TempDir() : TempFolder("panel-sdk") {}
};

}  // namespace

// Every authentication path of the session open, with the right password
// and with a wrong one, which is refused with the panel's code in both the
// error out-parameter and the protocol last error.
TEST(PanelSdkAuth, EveryModeOpensAndAWrongPasswordIsRefused) {
    for (const char* mode : {"open", "password", "commkey", "commkey-98", "derived", "derived-area"}) {
        SCOPED_TRACE(mode);
        auto panel = PanelProcess::start({"--tcp", "0", "--auth", mode}, {{"VANTPANEL_PASSWORD", "right pw,x"}});
        {
            Session s;
            open(s, *panel, Transport::tcp, "right pw,x");
            ASSERT_TRUE(s) << "error " << s.error;
            EXPECT_EQ(s.error, 0);
            EXPECT_EQ(TALVEN_LASTERROR(), 0);
            std::string reply;
            uint16_t code = 0;
            EXPECT_EQ(send_text(s.handle, CMD_GET_PARAM, "TFEM", &reply, &code), 0);
            EXPECT_EQ(code, CMD_ACK_OK);
            const bool derived = std::string(mode).rfind("derived", 0) == 0;
            EXPECT_EQ(reply, derived ? "TFEM=1" : "TFEM=0");
        }
        if (std::string(mode) == "open") continue;
        Session wrong;
        open(wrong, *panel, Transport::tcp, "wrong");
        EXPECT_FALSE(wrong);
        EXPECT_EQ(wrong.error, -99);
        EXPECT_EQ(TALVEN_LASTERROR(), -99);
        EXPECT_EQ(panel->stop(), 0);
    }
}

// Single commands and a file each way over every transport.
TEST(PanelSdkTransports, EveryTransportCarriesCommandsAndBulkTransfers) {
    TempDir dir;
    const auto down = compressible_bytes(700000);
    save(dir.path() + "/down", down);
    auto panel = PanelProcess::start({"--tcp", "0", "--udp", "0", "--usb", "0", "--serial", "--auth", "password",
                                      "--password", "pw", "--files", dir.path()});
    for (Transport t : {Transport::tcp, Transport::udp, Transport::usb, Transport::serial}) {
        SCOPED_TRACE(transport_name(t));
        Session s;
        open(s, *panel, t, "pw");
        ASSERT_TRUE(s) << "error " << s.error;
        std::string reply;
        uint16_t code = 0;
        EXPECT_EQ(send_text(s.handle, CMD_GET_PARAM, "CMPT,LockCount", &reply, &code), 0);
        EXPECT_EQ(reply, "CMPT=LAN,LockCount=4");
        EXPECT_EQ(send_text(s.handle, CMD_SET_PARAM, std::string("Door1Drivertime=") + transport_name(t)[0], &reply,
                            &code),
                  0);
        EXPECT_EQ(send_text(s.handle, CMD_CONTROL, std::string("\x01\x01\x01\x03\x00", 5), &reply, &code), 0);
        // A refusal: the exchange's result is the panel's error byte.
        EXPECT_EQ(send_text(s.handle, CMD_CONTROL, std::string("\x4d\x00\x00\x00\x00", 5), &reply, &code), 25);
        EXPECT_EQ(code, CMD_ACK_ERROR);

        // The schema through the bulk read, as a connecting host reads it.
        std::vector<uint8_t> schema(4096, 0);
        int32_t length = 4095;
        code = CMD_GET_DESCRIPTION;
        EXPECT_GE(TALVEN_READCMDDATA(s.handle, &code, schema.data(), &length, 0, 30000), 0);
        EXPECT_EQ(code, CMD_ACK_OK);
        EXPECT_NE(std::string(reinterpret_cast<char*>(schema.data()), length).find("user=1,Pin=s2"), std::string::npos);

        std::vector<uint8_t> got;
        EXPECT_GE(read_file(s.handle, "down", down.size(), &got, &code), 0);
        EXPECT_EQ(code, CMD_ACK_OK);
        EXPECT_TRUE(got == down);

        // The serial line pauses before every exchange: a smaller upload there.
        const auto up = random_bytes(t == Transport::serial ? 12000 : 150000, static_cast<uint32_t>(t));
        const std::string name = std::string("up-") + transport_name(t);
        EXPECT_EQ(write_file(s.handle, name, up, &code), 0);
        EXPECT_EQ(code, CMD_ACK_OK);
        EXPECT_TRUE(load(dir.path() + "/" + name) == up);

        // A name leaving the folder is refused with the panel's error byte.
        EXPECT_EQ(read_file(s.handle, "../etc", 1000, &got, &code), 22);
        EXPECT_EQ(write_file(s.handle, "a/b", up, &code), 22);
        EXPECT_FALSE(fs::exists(dir.path() + "/a"));
    }
    EXPECT_EQ(panel->stop(), 0);
}

// 8 MiB down (compressed and not) and up over TCP, checked byte for byte.
TEST(PanelSdkBulk, EightMebibytesEachWayOverTcp) {
    TempDir dir;
    constexpr size_t kSize = 8u << 20;
    const auto noise = random_bytes(kSize, 99);
    const auto text = compressible_bytes(kSize);
    save(dir.path() + "/noise", noise);
    save(dir.path() + "/text", text);
    for (const char* compress : {"auto", "off"}) {
        SCOPED_TRACE(compress);
        auto panel = PanelProcess::start({"--tcp", "0", "--files", dir.path(), "--compress", compress});
        Session s;
        open(s, *panel, Transport::tcp, "");
        ASSERT_TRUE(s);
        uint16_t code = 0;
        std::vector<uint8_t> got;
        const int32_t r = read_file(s.handle, "text", kSize, &got, &code);
        EXPECT_GE(r, 0);
        EXPECT_EQ(code, CMD_ACK_OK);
        EXPECT_TRUE(got == text);
        got.clear();
        EXPECT_GE(read_file(s.handle, "noise", kSize, &got, &code), 0);
        EXPECT_TRUE(got == noise);
        // One byte too small a buffer: refused, and the transfer still ended.
        EXPECT_EQ(read_file(s.handle, "noise", kSize - 1, &got, &code), -112);
        std::string reply;
        EXPECT_EQ(send_text(s.handle, CMD_GET_PARAM, "LockCount", &reply, &code), 0);
        EXPECT_EQ(reply, "LockCount=4");
        if (std::string(compress) == "auto") {
            EXPECT_EQ(write_file(s.handle, "uploaded", noise, &code), 0);
            EXPECT_EQ(code, CMD_ACK_OK);
            EXPECT_TRUE(load(dir.path() + "/uploaded") == noise);
        }
        ASSERT_TRUE(panel->wait_for_log("file read"));
        EXPECT_EQ(panel->stop(), 0);
    }
}

// drop: the reply is lost, the exchange's second attempt gets it, the
// command ran once.
TEST(PanelSdkFaults, DroppedReplyIsRetriedAndRunsOnce) {
    TempDir dir;
    const std::string db = dir.path() + "/p.db";
    // Reply 1 answers 118; reply 2, to the control command, is dropped.
    auto panel = PanelProcess::start({"--tcp", "0", "--db", db, "--fault", "drop=2"});
    Session s;
    open(s, *panel, Transport::tcp, "");
    ASSERT_TRUE(s);
    std::string reply;
    uint16_t code = 0;
    EXPECT_EQ(send_text(s.handle, CMD_CONTROL, std::string("\x02\x00\x00\x00\x00", 5), &reply, &code, 400), 0);
    EXPECT_EQ(code, CMD_ACK_OK);
    EXPECT_TRUE(panel->wait_for_log("dropped"));
    EXPECT_EQ(count_controls(db), 1);
    EXPECT_EQ(send_text(s.handle, CMD_GET_PARAM, "LockCount", &reply, &code), 0);
    EXPECT_EQ(reply, "LockCount=4");
}

// delay: replies come later than the exchange's read time-out. The second
// attempt of the exchange (same ReplayID) is answered with the same reply;
// the duplicate that follows is stale for the next exchange and skipped.
TEST(PanelSdkFaults, DelayedRepliesAreRetriedAndNeverMisread) {
    TempDir dir;
    const std::string db = dir.path() + "/p.db";
    auto panel = PanelProcess::start({"--tcp", "0", "--db", db, "--fault", "delay=400"});
    Session s;
    open(s, *panel, Transport::tcp, "", "timeout=5000,sendpause=0");
    ASSERT_TRUE(s);
    std::string reply;
    uint16_t code = 0;
    EXPECT_EQ(send_text(s.handle, CMD_CONTROL, std::string("\x03\x00\x00\x00\x00", 5), &reply, &code, 300), 0);
    EXPECT_EQ(code, CMD_ACK_OK);
    EXPECT_EQ(send_text(s.handle, CMD_GET_PARAM, "CMPT", &reply, &code, 5000), 0);
    EXPECT_EQ(reply, "CMPT=LAN");
    EXPECT_EQ(send_text(s.handle, CMD_GET_PARAM, "TFEM", &reply, &code, 5000), 0);
    EXPECT_EQ(reply, "TFEM=0");
    EXPECT_EQ(count_controls(db), 1);  // retried, run once
}

// The error path of a delay: a single-shot exchange gives up (-2). Its late
// reply must not be taken for the next exchange's: the failed exchange used up
// its ReplayID, so the late reply is stale for the next request.
TEST(PanelSdkFaults, LateReplyAfterAFailedExchangeIsNotTakenForTheNext) {
    auto panel = PanelProcess::start({"--tcp", "0", "--fault", "delay=300"});
    Session s;
    open(s, *panel, Transport::tcp, "");
    ASSERT_TRUE(s);
    std::string reply;
    uint16_t code = 0;
    EXPECT_EQ(send_text(s.handle, CMD_GET_PARAM, "LockCount", &reply, &code, 0), -2);
    EXPECT_EQ(send_text(s.handle, CMD_GET_PARAM, "CMPT", &reply, &code, 5000), 0);
    EXPECT_EQ(reply, "CMPT=LAN");
}

// stale: an old reply before every reply; nothing is misread, on the open,
// single commands and a chunked read.
TEST(PanelSdkFaults, StaleRepliesAreSkipped) {
    TempDir dir;
    const auto data = compressible_bytes(1 << 20);
    save(dir.path() + "/f", data);
    auto panel = PanelProcess::start({"--tcp", "0", "--fault", "stale", "--files", dir.path(), "--auth", "password",
                                      "--password", "pw"});
    Session s;
    open(s, *panel, Transport::tcp, "pw");
    ASSERT_TRUE(s) << s.error;
    std::string reply;
    uint16_t code = 0;
    for (const char* name : {"LockCount", "CMPT", "TFEM"}) {
        EXPECT_EQ(send_text(s.handle, CMD_GET_PARAM, name, &reply, &code), 0);
        EXPECT_EQ(reply.rfind(std::string(name) + "=", 0), 0u) << reply;
    }
    std::vector<uint8_t> got;
    EXPECT_GE(read_file(s.handle, "f", data.size(), &got, &code), 0);
    EXPECT_TRUE(got == data);
    const auto up = random_bytes(200000, 4);
    EXPECT_EQ(write_file(s.handle, "u", up, &code), 0);
    EXPECT_TRUE(load(dir.path() + "/u") == up);
}

// crc: the first CRC-32 the panel reports is wrong: a read fails with -9,
// an upload is refused with -9 and writes nothing; the next ones succeed.
TEST(PanelSdkFaults, CorruptedChecksumFailsOnceAndNothingIsMisread) {
    TempDir dir;
    const auto data = compressible_bytes(1 << 20);
    save(dir.path() + "/f", data);
    {
        auto panel = PanelProcess::start({"--tcp", "0", "--fault", "crc", "--files", dir.path()});
        Session s;
        open(s, *panel, Transport::tcp, "");
        ASSERT_TRUE(s);
        uint16_t code = 0;
        std::vector<uint8_t> got;
        EXPECT_EQ(read_file(s.handle, "f", data.size(), &got, &code), -9);
        EXPECT_EQ(code, CMD_ACK_ERROR);
        EXPECT_GE(read_file(s.handle, "f", data.size(), &got, &code), 0);
        EXPECT_TRUE(got == data);
    }
    {
        auto panel = PanelProcess::start({"--tcp", "0", "--fault", "crc", "--files", dir.path()});
        Session s;
        open(s, *panel, Transport::tcp, "");
        ASSERT_TRUE(s);
        uint16_t code = 0;
        const auto up = random_bytes(300000, 8);
        EXPECT_EQ(write_file(s.handle, "u", up, &code), -9);
        EXPECT_FALSE(fs::exists(dir.path() + "/u"));
        EXPECT_EQ(write_file(s.handle, "u", up, &code), 0);
        EXPECT_TRUE(load(dir.path() + "/u") == up);
    }
}

// offset: the first chunk reply names another offset: -109, then a sound read.
TEST(PanelSdkFaults, WrongChunkOffsetFailsOnce) {
    TempDir dir;
    const auto data = random_bytes(1 << 20, 3);
    save(dir.path() + "/f", data);
    auto panel = PanelProcess::start({"--tcp", "0", "--fault", "offset", "--files", dir.path()});
    Session s;
    open(s, *panel, Transport::tcp, "");
    ASSERT_TRUE(s);
    uint16_t code = 0;
    std::vector<uint8_t> got;
    EXPECT_EQ(read_file(s.handle, "f", data.size(), &got, &code), -109);
    EXPECT_GE(read_file(s.handle, "f", data.size(), &got, &code), 0);
    EXPECT_TRUE(got == data);
}

// A password change through "ComPwd": the next session must give the new one.
TEST(PanelSdkAuth, ComPwdChangesTheNextSessionsPassword) {
    for (const char* mode : {"password", "derived-area"}) {
        SCOPED_TRACE(mode);
        auto panel = PanelProcess::start({"--tcp", "0", "--auth", mode, "--password", "old"});
        {
            Session s;
            open(s, *panel, Transport::tcp, "old");
            ASSERT_TRUE(s);
            std::string value = "new";
            if (std::string(mode) == "derived-area") {
                // A TFEM panel takes the derived key, as SetDeviceCommPwd sends it.
                char key[RAVIXUTIL_COMMKEY_SIZE] = {};
                RavixUtil_MakeCommKey("new", key);
                value = key;
            }
            std::string reply;
            uint16_t code = 0;
            EXPECT_EQ(send_text(s.handle, CMD_SET_PARAM, "ComPwd=" + value, &reply, &code), 0);
        }
        Session old_pw;
        open(old_pw, *panel, Transport::tcp, "old");
        EXPECT_FALSE(old_pw);
        EXPECT_EQ(old_pw.error, -99);
        Session new_pw;
        open(new_pw, *panel, Transport::tcp, "new");
        EXPECT_TRUE(new_pw) << new_pw.error;
    }
}

// A password change by broadcast (a secured panel with --pwchange), in every
// authentication mode: sessions then open with the new password only (an
// open panel asks none, before or after). That later changes must be signed
// with the new password is checked by the discovery end-to-end tests.
TEST(PanelSdkAuth, BroadcastPasswordChangeHoldsForSessionsInEveryMode) {
    constexpr const char* kSiteKey = "4d6f636b2d736974652d6b65792d666f722d74657374732d6f6e6c792d2d2d21";
    constexpr const char* kBroadcast = "127.255.255.255";  // loopback only
    constexpr const char* kMac = "02:56:50:00:00:01";
    setenv("VANTSDK_SITE_KEY", kSiteKey, 1);
    setenv("VANTSDK_DISCOVERY_READ_MS", "250", 1);
    struct Case {
        const char* mode;
        bool old_still_opens;
    };
    for (const Case& c : {Case{"open", true}, Case{"password", false}, Case{"commkey", false},
                          Case{"commkey-98", false}, Case{"derived", false}, Case{"derived-area", false}}) {
        SCOPED_TRACE(c.mode);
        TALVEN_ClearDeviceListCache();
        auto panel = PanelProcess::start({"--tcp", "0", "--discovery", "0", "--secured", "--pwchange", "--auth", c.mode},
                                         {{"VANTPANEL_PASSWORD", "old pw"}, {"VANTSDK_SITE_KEY", kSiteKey}});
        setenv("VANTSDK_DISCOVERY_PORT", std::to_string(panel->discovery_port()).c_str(), 1);
        std::string buffer(1 << 16, '\0');
        ASSERT_EQ(SearchDevice("UDP", kBroadcast, buffer.data()), 1) << panel->log();
        ASSERT_EQ(ModifyPassword("UDP", kBroadcast, kMac, "old pw", "new pw"), 0) << panel->log();

        Session fresh;
        open(fresh, *panel, Transport::tcp, "new pw");
        ASSERT_TRUE(fresh) << "error " << fresh.error << "\n" << panel->log();
        std::string reply;
        uint16_t code = 0;
        EXPECT_EQ(send_text(fresh.handle, CMD_GET_PARAM, "DeviceName", &reply, &code), 0);
        EXPECT_EQ(reply, "DeviceName=vantpanel");

        Session stale;
        open(stale, *panel, Transport::tcp, "old pw");
        if (c.old_still_opens) {
            EXPECT_TRUE(stale) << stale.error;
        } else {
            EXPECT_FALSE(stale);
            EXPECT_EQ(stale.error, -99);
        }
    }
    TALVEN_ClearDeviceListCache();
    unsetenv("VANTSDK_DISCOVERY_PORT");
    unsetenv("VANTSDK_SITE_KEY");
}

// A loopback TCP connection to the panel that sends nothing; closed at the end of its scope.
struct SilentConnection {
    int fd = -1;
    int connect_error = 0;  // errno of a failed connect, for the failure message
    explicit SilentConnection(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            connect_error = errno;
            ::close(fd);
            fd = -1;
        }
    }
    SilentConnection(SilentConnection&& other) noexcept
        : fd(std::exchange(other.fd, -1)), connect_error(other.connect_error) {}
    ~SilentConnection() {
        if (fd >= 0) ::close(fd);
    }
    // True when the panel has closed its side (the read sees the end or a reset).
    bool closed_by_panel() const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return false;
        char byte = 0;
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }
};

// Waits (up to 10 s) until the panel has closed every one of the connections.
bool all_closed_by_panel(const std::vector<SilentConnection>& connections) {
    for (int i = 0; i < 200; ++i) {
        bool all = true;
        for (const auto& c : connections) all = all && c.closed_by_panel();
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(PanelSdkConnections, SilentConnectionsAreClosedAndLockNobodyOut) {
    // Without the open limit, 64 silent connections lock a real host out;
    // with it they are closed and the host gets in.
    for (const char* limit : {"0", "1"}) {
        SCOPED_TRACE(std::string("--open-limit ") + limit);
        // All from one address: the limit per source is lifted to the panel's own.
        auto panel =
            PanelProcess::start({"--tcp", "0", "--open-limit", limit, "--idle-limit", "0", "--per-source", "64"});
        std::vector<SilentConnection> silent;
        for (int i = 0; i < 70; ++i) silent.emplace_back(panel->tcp_port());
        for (const auto& c : silent) ASSERT_GE(c.fd, 0) << std::strerror(c.connect_error);
        Session host;
        if (std::string(limit) == "0") {
            ASSERT_TRUE(panel->wait_for_log("refused, 64 connections open")) << panel->log();
            open(host, *panel, Transport::tcp, "");
            EXPECT_FALSE(host);
            EXPECT_NE(host.error, 0);
            continue;
        }
        ASSERT_TRUE(all_closed_by_panel(silent)) << panel->log();
        EXPECT_NE(panel->log().find("closed, no session opened within 1 s"), std::string::npos) << panel->log();
        open(host, *panel, Transport::tcp, "");
        ASSERT_TRUE(host) << host.error << panel->log();
        std::string reply;
        uint16_t code = 0;
        EXPECT_EQ(send_text(host.handle, CMD_GET_PARAM, "DeviceName", &reply, &code), 0);
    }
}

// Clients from one source address that connect to the panel, send nothing
// and reconnect as soon as they are dropped (refused, or closed by the open
// limit). Runs on its own thread until stopped, 60 s at most.
class ReconnectingClients {
public:
    ReconnectingClients(const char* source, uint16_t port, int clients)
        : thread_([this, source = std::string(source), port, clients] { run(source, port, clients); }) {}
    ~ReconnectingClients() { stop(); }

    // How many times a client was dropped so far.
    uint64_t drops() const { return drops_.load(); }
    // Waits (up to 30 s) until the clients were dropped that many times.
    bool wait_for_drops(uint64_t count) const {
        for (int i = 0; i < 600 && drops() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return drops() >= count;
    }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    void run(const std::string& source, uint16_t port, int clients) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto connect_one = [&](pollfd& p) {
            p = {-1, POLLIN, 0};
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
                ::close(fd);
                return;
            }
            p.fd = fd;
        };
        std::vector<pollfd> fds(static_cast<size_t>(clients));
        for (auto& p : fds) connect_one(p);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop_.load() && std::chrono::steady_clock::now() < deadline) {
            ::poll(fds.data(), fds.size(), 50);
            for (auto& p : fds) {
                if (p.fd >= 0 && p.revents == 0) continue;
                if (p.fd >= 0) {
                    char byte = 0;
                    const ssize_t n = ::recv(p.fd, &byte, 1, MSG_DONTWAIT);
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                    ::close(p.fd);
                    drops_.fetch_add(1);
                }
                connect_one(p);
            }
        }
        for (auto& p : fds)
            if (p.fd >= 0) ::close(p.fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> drops_{0};
    std::thread thread_;
};

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(PanelSdkConnections, AHostGetsInWhileClientsFromAnotherAddressReconnectInALoop) {
    auto panel = PanelProcess::start({"--tcp", "0"});  // the default limit per source: 16
    ReconnectingClients attack("127.0.0.2", panel->tcp_port(), 250);
    // The attack fills its share and keeps being refused for over a second.
    ASSERT_TRUE(panel->wait_for_log("refused, 16 connections from 127.0.0.2 open")) << panel->log();
    ASSERT_TRUE(panel->wait_for_log("more refused since the last such line", std::chrono::seconds(30)))
        << panel->log();
    ASSERT_TRUE(attack.wait_for_drops(1000)) << attack.drops();

    Session host;  // from 127.0.0.1
    open(host, *panel, Transport::tcp, "");
    ASSERT_TRUE(host) << host.error << "\n" << panel->log().substr(0, 4000);
    std::string reply;
    uint16_t code = 0;
    EXPECT_EQ(send_text(host.handle, CMD_GET_PARAM, "DeviceName", &reply, &code), 0);
    EXPECT_EQ(reply, "DeviceName=vantpanel");
    attack.stop();

    // Refusals are logged a line at a time, the rest only counted.
    const std::string log = panel->log();
    const size_t lines = count_of(log, ": refused, ");
    EXPECT_GE(lines, 2u);
    EXPECT_LT(lines * 10, attack.drops()) << lines << " refusal lines for " << attack.drops() << " drops";
    EXPECT_EQ(count_of(log, "connections open"), 0u) << "the panel's 64 slots were never all taken";
}

TEST(PanelSdkConnections, AnOpenSessionSilentPastTheIdleLimitIsClosed) {
    auto panel = PanelProcess::start({"--tcp", "0", "--idle-limit", "1"});
    Session host;
    open(host, *panel, Transport::tcp, "");
    ASSERT_TRUE(host) << host.error;
    std::string reply;
    uint16_t code = 0;
    EXPECT_EQ(send_text(host.handle, CMD_GET_PARAM, "DeviceName", &reply, &code), 0);
    ASSERT_TRUE(panel->wait_for_log("closed, idle for 1 s")) << panel->log();
    EXPECT_LT(send_text(host.handle, CMD_GET_PARAM, "DeviceName", &reply, &code), 0);
}

TEST(PanelSdkConnections, LimitsAreCheckedOnTheCommandLine) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--open-limit", "x"}, {"--open-limit", "-1"}, {"--idle-limit", "86401"}, {"--idle-limit"},
             {"--per-source", "0"}, {"--per-source", "65"}, {"--per-source", "x"}}) {
        std::vector<std::string> all{"--tcp", "0"};
        all.insert(all.end(), args.begin(), args.end());
        EXPECT_THROW(PanelProcess::start(all), std::runtime_error) << args[0];
    }
}
