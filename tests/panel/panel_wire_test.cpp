// The vantpanel process at the wire: its start-up contract, and a small
// host speaking the frame codec over TCP, UDP, the USB link and the
// pseudo-terminal serial line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "test_data.h"
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "panel_host.h"
#include "panel_process.h"
#include "vantsdk/portix.h"
#include "vantsdk/ravixutils.h"

namespace fs = std::filesystem;
using vant::test::bytes_of;
using vant::test::file_request;
using vant::test::PanelHost;
using vant::test::PanelProcess;
using vant::test::text_of;
using Clock = std::chrono::steady_clock;

namespace {

// One medium to a running panel, as a PanelHost's send/receive pair.
class Medium {
public:
    enum class Kind { stream, datagram };

    // Opens a connected TCP socket and sets TCP_NODELAY, so small request frames go out at once
    // instead of being held back to be merged with later writes.
    static std::unique_ptr<Medium> tcp(const std::string& host, uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connect_to(fd, host, port);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return std::unique_ptr<Medium>(new Medium(fd, Kind::stream));
    }
    // The UDP socket is connected, so plain write sends to the panel's port and read only takes
    // datagrams from it; each read then returns exactly one datagram.
    static std::unique_ptr<Medium> udp(const std::string& host, uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        connect_to(fd, host, port);
        return std::unique_ptr<Medium>(new Medium(fd, Kind::datagram));
    }
    // The panel's pseudo-terminal is opened without becoming the controlling terminal and is put
    // in raw mode, so no frame byte is translated, echoed or held back waiting for a line end.
    static std::unique_ptr<Medium> serial(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + path);
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        return std::unique_ptr<Medium>(new Medium(fd, Kind::stream));
    }
    // The Medium owns its descriptor and closes it when destroyed; the constructor is private, so
    // a Medium is made only through the three factories.
    ~Medium() { ::close(fd_); }

    // Loops because write may accept fewer bytes than asked, as a stream socket or terminal can; a
    // zero or negative count throws instead of retrying.
    void write_bytes(std::span<const uint8_t> bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("write failed");
            done += static_cast<size_t>(n);
        }
    }
    void send(const vant::wire::Frame& f) { write_bytes(vant::wire::encode_frame(f)); }

    // Returns the next frame, or nullopt once the timeout passes or read reports end or error. For
    // a stream, the decoder is asked first, so a second frame that came in the same read as the
    // first is returned without waiting on poll. For example, with 500 ms and nothing arriving,
    // poll waits the rest of the time and returns 0; the next pass computes left as 0 or less and
    // returns nullopt.
    std::optional<vant::wire::Frame> receive(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        std::vector<uint8_t> buffer(70000);
        for (;;) {
            if (kind_ == Kind::stream) {
                if (auto f = decoder_.next()) return f;
            }
            // Recomputed on each pass, so every poll, whether it fails or times out, waits only
            // for what remains of one overall deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            // A read of zero means the peer closed the stream, and it is handled like a timeout.
            if (n <= 0) return std::nullopt;
            const std::span<const uint8_t> got(buffer.data(), static_cast<size_t>(n));
            if (kind_ == Kind::datagram) {
                // A datagram that does not decode as a frame is dropped, and the loop waits for
                // another.
                if (auto f = vant::wire::decode_datagram(got)) return f;
            } else {
                decoder_.feed(got);
            }
        }
    }

    // Both lambdas capture this, so the Medium must outlive the PanelHost it returns; every test
    // keeps the unique_ptr alive beside its host.
    PanelHost host() {
        return PanelHost([this](const vant::wire::Frame& f) { send(f); },
                         [this](std::chrono::milliseconds t) { return receive(t); });
    }

private:
    Medium(int fd, Kind kind) : fd_(fd), kind_(kind) {}
    // Expects dotted IPv4 text for host; htons puts the port in network byte order, and a failed
    // connect throws.
    static void connect_to(int fd, const std::string& host, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
    }
    int fd_;
    Kind kind_;
    // Keeps bytes between receive calls, so a frame split over several reads is put back together;
    // datagram media never feed it.
    vant::wire::Decoder decoder_;
};

std::string temp_dir() { return vant::test::make_temp_dir("panel-wire"); }

using vant::test::random_bytes;

// Builds repetitive text: byte i is character i % 31 of the 31-byte line, raised by (i >> 16) % 7.
// For example, at i = 70000, i >> 16 is 1, so every character is one higher, and the shift cycles
// through seven values each 65536 bytes. The tests expect this data to be sent compressed.
std::vector<uint8_t> compressible_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>("door 1 opened by card 12345678\n"[i % 31] + (i >> 16) % 7);
    return v;
}

// The temporary ofstream is closed and flushed at the end of the statement, so the file is
// complete before the panel starts.
void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Reads the whole file in binary mode; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs vantpanel to its end; returns the exit status and what it printed.
int run_panel(const std::vector<std::string>& args, std::string* out) {
    // Each argument is wrapped in single quotes, so text with spaces, such as the area name below,
    // reaches vantpanel as one argument; 2>&1 puts error messages into out as well.
    std::string command = PanelProcess::binary_path();
    for (const auto& a : args) command += " '" + a + "'";
    command += " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out->append(buffer, n);
    const int status = ::pclose(p);
    // Gives the program's exit code, or -1 if popen failed or the process ended by a signal
    // instead of exiting.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fills a zeroed buffer through the SDK from the password and returns the text up to the first
// zero byte.
std::string comm_key(const std::string& password) {
    char key[RAVIXUTIL_COMMKEY_SIZE] = {};
    RavixUtil_MakeCommKey(password.c_str(), key);
    return key;
}

}  // namespace

// Starts all four media with password authentication and port 0 for each, so the system picks the
// ports; the password is given through the environment, not the arguments. The start-up lines must
// come in the order tcp, udp, usb, serial.
TEST(PanelProcessContract, PrintsEveryEndpointThenReadyAndExitsZeroOnSignals) {
    auto panel = PanelProcess::start({"--tcp", "0", "--udp", "0", "--usb", "0", "--serial", "--auth", "password"},
                                     {{"VANTPANEL_PASSWORD", "do-not-log-me"}});
    const auto& lines = panel->endpoint_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("tcp 127.0.0.1:", 0), 0u);
    EXPECT_EQ(lines[1].rfind("udp 127.0.0.1:", 0), 0u);
    EXPECT_EQ(lines[2].rfind("usb 127.0.0.1:", 0), 0u);
    EXPECT_EQ(lines[3].rfind("serial /dev/", 0), 0u);
    EXPECT_NE(panel->tcp_port(), 0);
    EXPECT_NE(panel->udp_port(), 0);
    EXPECT_NE(panel->usb_port(), 0);
    EXPECT_NE(panel->tcp_port(), panel->usb_port());

    // A refused and an accepted login; neither leaves the password in the log.
    auto tcp = Medium::tcp(panel->host(), panel->tcp_port());
    auto h = tcp->host();
    // Command 118 without a password gets 205 and with it gets 200; command 3 then sets a new
    // password. Waiting for the log line makes sure the change is done before the log is searched
    // for either password.
    EXPECT_EQ(h.exchange(118).code, 205);
    EXPECT_EQ(h.exchange(118, "do-not-log-me").code, 200);
    EXPECT_EQ(h.exchange(3, "ComPwd=new-secret-too").code, 200);
    ASSERT_TRUE(panel->wait_for_log("password changed"));
    EXPECT_EQ(panel->stop(), 0);
    EXPECT_EQ(panel->log().find("do-not-log-me"), std::string::npos);
    EXPECT_EQ(panel->log().find("new-secret-too"), std::string::npos);

    // An interrupt signal must also end the panel with status 0.
    auto interrupted = PanelProcess::start({"--tcp", "0"});
    ::kill(interrupted->pid(), SIGINT);
    EXPECT_EQ(interrupted->stop(), 0);
}

// Expected exit statuses are 0 for help, 2 for an unknown --auth value and 1 for an area name
// containing spaces; start throws when the schema path does not exist.
TEST(PanelProcessContract, HelpAndUsageErrors) {
    std::string out;
    EXPECT_EQ(run_panel({"--help"}, &out), 0);
    EXPECT_NE(out.find("--fault drop=N"), std::string::npos);
    out.clear();
    EXPECT_EQ(run_panel({"--tcp", "0", "--auth", "nonsense"}, &out), 2);
    EXPECT_NE(out.find("--auth"), std::string::npos);
    out.clear();
    EXPECT_EQ(run_panel({"--tcp", "0", "--area", "no spaces allowed"}, &out), 1);
    EXPECT_THROW(PanelProcess::start({"--tcp", "0", "--schema", "/nonexistent/schema"}), std::runtime_error);
}

// Each medium: open with a password, read parameters and the schema, move a
// file both ways.
TEST(PanelMedia, EveryMediumOpensReadsAndMovesFiles) {
    const std::string dir = temp_dir();
    const auto payload = compressible_bytes(600000);
    write_file(dir + "/down.bin", payload);
    auto panel = PanelProcess::start({"--tcp", "0", "--udp", "0", "--usb", "0", "--serial", "--auth", "password",
                                      "--password", "pw", "--files", dir});
    // package_size is the upload chunk size given to upload for each medium.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Medium>()> open;
        uint32_t package_size;
    };
    const std::vector<Case> cases = {
        {"tcp", [&] { return Medium::tcp(panel->host(), panel->tcp_port()); }, 5120},
        {"udp", [&] { return Medium::udp(panel->host(), panel->udp_port()); }, 2048},
        {"usb", [&] { return Medium::tcp(panel->host(), panel->usb_port()); }, 1024},
        {"serial", [&] { return Medium::serial(panel->serial_path()); }, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto medium = c.open();
        auto h = medium->host();
        // Each newly opened medium is refused before the password is sent, so the login holds for
        // that connection only.
        EXPECT_EQ(h.exchange(118).code, 205);
        ASSERT_EQ(h.exchange(118, "pw").code, 200);
        EXPECT_EQ(text_of(h.exchange(4, "TFEM,CMPT").payload), "TFEM=0,CMPT=LAN");
        auto schema = h.read_bulk(6, {});
        EXPECT_EQ(schema.code, 200);
        EXPECT_NE(text_of(schema.data).find("transaction=5,"), std::string::npos);

        // The 600000-byte repetitive file must come down announced, compressed, with a matching
        // CRC, and byte for byte equal.
        auto down = h.read_bulk(23, file_request("down.bin"));
        EXPECT_TRUE(down.announced);
        EXPECT_TRUE(down.compressed);
        EXPECT_TRUE(down.crc_ok);
        EXPECT_EQ(down.data, payload);

        // Seed 5 makes the data the same on every run, and each medium uploads under its own name,
        // so no case overwrites another case's result.
        const auto up = random_bytes(100000, 5);
        const std::string name = std::string("up-") + c.name;
        // Only the usb case passes true as the fourth argument, chosen by comparing the name.
        EXPECT_EQ(h.upload(22, file_request(name, up), c.package_size, std::string(c.name) == "usb").code, 200);
        EXPECT_EQ(read_file(dir + "/" + name), up);
        EXPECT_EQ(h.exchange(2).code, 200);
    }
    EXPECT_EQ(panel->stop(), 0);
    fs::remove_all(dir);
}

TEST(PanelMedia, SerialLineAnswersOnlyItsOwnAddressAndBroadcasts) {
    auto panel = PanelProcess::start({"--serial", "--address", "7"});
    auto line = Medium::serial(panel->serial_path());
    auto h = line->host();
    // The short timeout only limits the wait for the reply that must not come; it is raised before
    // the addresses that are answered.
    h.timeout = std::chrono::milliseconds(300);
    h.address = 8;  // another panel's address: ignored
    EXPECT_THROW(h.exchange(118), std::runtime_error);
    h.timeout = std::chrono::milliseconds(5000);
    // The broadcast values 255 and 0 are answered as well as the panel's own 7.
    for (uint8_t address : {uint8_t{7}, uint8_t{255}, uint8_t{0}}) {
        h.address = address;
        auto r = h.exchange(118);
        EXPECT_EQ(r.code, 200);
        EXPECT_EQ(r.address, 7);  // the panel answers with its own address
    }
}

TEST(PanelMedia, StreamFramesSplitAndMergedAreAnsweredInOrder) {
    auto panel = PanelProcess::start({"--tcp", "0"});
    auto tcp = Medium::tcp(panel->host(), panel->tcp_port());
    auto h = tcp->host();
    ASSERT_EQ(h.exchange(118).code, 200);
    // Two requests in one write, then one request a byte at a time, with garbage before it.
    auto a = h.make_request(4, bytes_of("TFEM"));
    auto b = a;
    b.session->replay_id = static_cast<uint16_t>(a.session->replay_id + 1);
    b.payload = bytes_of("CMPT");
    auto both = vant::wire::encode_frame(a);
    const auto second = vant::wire::encode_frame(b);
    both.insert(both.end(), second.begin(), second.end());
    // Both frames go out in one write, so the panel must separate them; the replies are checked in
    // the order a, then b.
    tcp->write_bytes(both);
    EXPECT_EQ(text_of(h.await_reply(a).payload), "TFEM=0");
    EXPECT_EQ(text_of(h.await_reply(b).payload), "CMPT=LAN");
    auto c = h.make_request(4, bytes_of("LockCount"));
    auto bytes = vant::wire::encode_frame(c);
    // Three bytes put before the frame must be skipped by the panel; the frame then arrives one
    // byte per write.
    bytes.insert(bytes.begin(), {0x00, 0xA5, 0x13});
    for (uint8_t byte : bytes) tcp->write_bytes(std::span<const uint8_t>(&byte, 1));
    EXPECT_EQ(text_of(h.await_reply(c).payload), "LockCount=4");
}

// 8 MiB each way over TCP at the wire, compressed and not.
TEST(PanelBulkWire, EightMebibytesUpAndDownOverTcp) {
    const std::string dir = temp_dir();
    // 8 << 20 is 8388608 bytes. The seeded random data is expected to come down uncompressed, and
    // the repetitive text compressed.
    constexpr size_t kSize = 8u << 20;
    const auto noise = random_bytes(kSize, 11);
    const auto text = compressible_bytes(kSize);
    write_file(dir + "/noise", noise);
    write_file(dir + "/text", text);
    auto panel = PanelProcess::start({"--tcp", "0", "--files", dir});
    auto tcp = Medium::tcp(panel->host(), panel->tcp_port());
    auto h = tcp->host();
    ASSERT_EQ(h.exchange(118).code, 200);

    auto r = h.read_bulk(23, file_request("noise"));
    EXPECT_FALSE(r.compressed);
    EXPECT_TRUE(r.crc_ok);
    // == inside EXPECT_TRUE keeps a mismatch from printing two 8 MiB vectors, as EXPECT_EQ would.
    EXPECT_TRUE(r.data == noise);
    r = h.read_bulk(23, file_request("text"));
    EXPECT_TRUE(r.compressed);
    EXPECT_TRUE(r.crc_ok);
    EXPECT_TRUE(r.data == text);

    EXPECT_EQ(h.upload(22, file_request("uploaded", noise), 5120).code, 200);
    EXPECT_TRUE(read_file(dir + "/uploaded") == noise);
    EXPECT_EQ(panel->stop(), 0);
    fs::remove_all(dir);
}

TEST(PanelStoreWire, ControlCommandsAreRecordedInTheDatabaseFile) {
    const std::string dir = temp_dir();
    const std::string db = dir + "/panel.db";
    auto panel = PanelProcess::start({"--tcp", "0", "--db", db});
    auto tcp = Medium::tcp(panel->host(), panel->tcp_port());
    auto h = tcp->host();
    ASSERT_EQ(h.exchange(118).code, 200);
    // Worked example: the request 4, 1, 1, 0, 0 followed by the text hold comes back from the
    // table as operation 4, p1 1, p2 1, options hold.
    std::vector<uint8_t> request = {4, 1, 1, 0, 0};
    for (char ch : std::string("hold")) request.push_back(static_cast<uint8_t>(ch));
    ASSERT_EQ(h.exchange(5, request).code, 200);
    // Operation 200 is refused with the one-byte payload 25, and the later query shows it adds no
    // row.
    EXPECT_EQ(h.exchange(5, std::vector<uint8_t>{200, 0, 0, 0, 0}).payload, std::vector<uint8_t>{25});

    sqlite3* conn = nullptr;
    // Opened read-only with a 5000 ms busy timeout, so the query waits instead of failing while
    // the panel holds a lock.
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(conn, "SELECT operation, p1, p2, options FROM _panel_control", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 4);
    EXPECT_EQ(sqlite3_column_int(st, 1), 1);
    EXPECT_EQ(sqlite3_column_int(st, 2), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)), "hold");
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);  // the refused one is not recorded
    sqlite3_finalize(st);
    sqlite3_close(conn);
    EXPECT_EQ(panel->stop(), 0);
    fs::remove_all(dir);
}

// In derived mode, command 118 answers 210. Once the header is off, command 1 accepts only the key
// from comm_key, and afterwards TFEM reads 1.
TEST(PanelAuthWire, DerivedKeyOverUdpWithTheSecurityHelpersKey) {
    auto panel = PanelProcess::start({"--udp", "0", "--auth", "derived", "--password", "pw"});
    auto udp = Medium::udp(panel->host(), panel->udp_port());
    auto h = udp->host();
    auto r = h.exchange(118);
    EXPECT_EQ(r.code, 210);
    h.use_header = false;
    EXPECT_EQ(h.exchange(1, "pw").payload, std::vector<uint8_t>{99});  // the plain password is not the key
    EXPECT_EQ(h.exchange(1, comm_key("pw")).code, 200);
    EXPECT_EQ(text_of(h.exchange(4, "TFEM").payload), "TFEM=1");
}
