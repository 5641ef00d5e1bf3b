// vantctl's inputs and outputs: output paths written into what is there,
// input paths that are no readable file, closed standard streams (vantctl and
// vantpanel), filters that get, count and delete check alike, offline files
// that are cut, and event polls that stop at a failed output.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "panel_process.h"
#include "vantctl_runner.h"
#include "test_data.h"

namespace {

namespace fs = std::filesystem;
using vant::test::PanelProcess;
using vantctl_test::ToolRun;
using vantctl_test::vantctl;

std::string connect_text(const PanelProcess& panel) {
    return "protocol=TCP,ipaddress=127.0.0.1,port=" + std::to_string(panel.tcp_port()) +
           ",timeout=3000,sendpause=0,passwd=";
}

std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

mode_t mode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

size_t lines_of(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// A private folder, removed with everything in it.
struct TempDir : vant::test::TempFolder {
    TempDir() : TempFolder("vantctl-io") {}
};

// A panel serving the files of a folder, with 50 users.
class VantctlIo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(files_.path().empty());
        panel_ = PanelProcess::start({"--tcp", "0", "--files", files_.path()});
        std::string csv = "Pin,CardNo,Group,Name\n";
        for (int k = 1; k <= 50; ++k)
            csv += std::to_string(k) + "," + std::to_string(1000 + k) + "," + std::to_string(k % 3) + ",User " +
                   std::to_string(k) + "\n";
        const ToolRun set = run({"table", "set", "user", "-"}, csv);
        ASSERT_EQ(set.status, 0) << set.err;
    }
    ToolRun run(std::vector<std::string> args, const std::string& input = "", const std::string& out_path = "") {
        args.insert(args.begin(), {"--connect", connect_text(*panel_)});
        return vantctl(args, {}, input, out_path);
    }

    TempDir files_;  // the panel's
    TempDir host_;
    std::unique_ptr<PanelProcess> panel_;
};

TEST_F(VantctlIo, OutputPathsAreWrittenIntoNeverReplaced) {
    const std::string data(100000, 'd');
    put(files_.file("data.bin"), data);
    auto get = [&](const std::string& out) { return run({"file", "get", "data.bin", "-o", out}); };

    // A device like /dev/null (made here where permitted): written into, still a device.
    if (mknod(host_.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        const ToolRun r = get(host_.file("null"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(S_ISCHR(mode_of(host_.file("null"))));
    }
    // A FIFO with a reader: the reader gets the file, the FIFO stays.
    ASSERT_EQ(mkfifo(host_.file("fifo").c_str(), 0600), 0);
    auto reader = std::async(std::launch::async, [&] { return slurp(host_.file("fifo")); });
    ToolRun r = get(host_.file("fifo"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reader.get(), data);
    EXPECT_TRUE(S_ISFIFO(mode_of(host_.file("fifo"))));
    // A symbolic link: its target gets the file, the link stays.
    put(host_.file("target"), "old");
    ASSERT_EQ(symlink("target", host_.file("link").c_str()), 0);
    r = get(host_.file("link"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(mode_of(host_.file("link"))));
    EXPECT_EQ(slurp(host_.file("target")), data);
    // An existing file keeps its mode; a read-only one is refused unless root may write it.
    put(host_.file("ro"), "keep");
    ASSERT_EQ(chmod(host_.file("ro").c_str(), 0444), 0);
    r = get(host_.file("ro"));
    EXPECT_EQ(mode_of(host_.file("ro")) & 0777, 0444u);
    if (geteuid() == 0) {
        EXPECT_EQ(r.status, 0) << r.err;
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(slurp(host_.file("ro")), "keep");
        EXPECT_NE(r.err.find("cannot write " + host_.file("ro")), std::string::npos) << r.err;
    }
    // A path in a missing folder: the path and the reason.
    r = get(host_.file("none/x"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot create " + host_.file("none/x") + ": No such file or directory"), std::string::npos)
        << r.err;
    // The SDK's own file writes follow the same rule: a bitmap into a FIFO.
    put(host_.file("image.txt"), "Width: 3\nHeight: 2\nImage:AQIDAPr7/AA=");
    ASSERT_EQ(mkfifo(host_.file("bmp-fifo").c_str(), 0600), 0);
    auto bmp_reader = std::async(std::launch::async, [&] { return slurp(host_.file("bmp-fifo")); });
    r = vantctl({"bmp", host_.file("image.txt"), host_.file("bmp-fifo")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bmp_reader.get().size(), 1086u);
    EXPECT_TRUE(S_ISFIFO(mode_of(host_.file("bmp-fifo"))));
}

// Every file argument that is no readable file: exit 1, the path and the
// reason, never an abort; nothing reaches the panel.
TEST(VantctlInputs, PathsThatAreNoReadableFiles) {
    TempDir dir;
    const std::string d = dir.path(), missing = dir.file("missing");
    // A closed port: a command that got as far as connecting would say so.
    const std::string nowhere = "protocol=TCP,ipaddress=127.0.0.1,port=1,timeout=500,passwd=";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"table", "set", "user", d}, d + " is a folder, not a file"},
        {{"table", "delete", "user", d}, d + " is a folder, not a file"},
        {{"table", "set", "user", missing}, "cannot open " + missing + ": No such file or directory"},
        {{"table", "decode", d, d}, d + " is a folder, not a file"},
        {{"backup", "decode", d}, d + " is a folder, not a file"},
        {{"eventlog", "decode", d}, d + " is a folder, not a file"},
        {{"bmp", d, dir.file("out.bmp")}, d + " is a folder, not a file"},
        {{"file", "put", "x", d}, d + " is a folder, not a file"},
        {{"file", "put", "x", "/proc/self/mem"}, "cannot read /proc/self/mem: Input/output error"},
    };
    for (auto& c : cases) {
        c.args.insert(c.args.begin(), {"--connect", nowhere});
        const ToolRun r = vantctl(c.args);
        EXPECT_EQ(r.status, 1) << c.args[2] << " " << c.args[3] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("connect"), std::string::npos) << r.err;
    }
}

// A child with one standard descriptor closed; its standard output and error
// (those left open) go to files.
struct Closed {
    pid_t pid = -1;
    Closed(const std::string& program, const std::vector<std::string>& args, int closed, const std::string& out) {
        // Everything the child needs is made before the fork (only plain calls after it).
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid = fork();
        if (pid != 0) return;
        const int sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, 0);
        dup2(sink, 1);
        dup2(sink, 2);
        close(sink);
        close(nothing);
        close(closed);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Where descriptor fd leads once the child holds a socket (it has opened
    // what it opens first); empty when none came within 20 s.
    std::string target_once_connected(int fd) const {
        const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
        for (int tries = 0; tries < 2000; ++tries) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir, ec)) {
                std::error_code link_ec;
                if (fs::read_symlink(e.path(), link_ec).string().rfind("socket:", 0) == 0)
                    return fs::read_symlink(dir + std::to_string(fd), link_ec).string();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    // SIGTERM, then the exit status (-1 for a signal).
    int stop() const {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// vantctl and vantpanel give a closed standard descriptor to /dev/null before
// they open anything, so their sockets never take its number.
TEST_F(VantctlIo, ClosedStandardStreamsNeverBecomeASocket) {
    const std::string build = std::getenv("VANTSDK_BUILD_DIR");
    for (int closed = 0; closed <= 2; ++closed) {
        const Closed tool(build + "/bin/vantctl",
                          {"--connect", connect_text(*panel_), "events", "--follow", "--interval", "60000"}, closed,
                          host_.file("tool.out"));
        EXPECT_EQ(tool.target_once_connected(closed), "/dev/null") << "vantctl, descriptor " << closed;
        tool.stop();
        if (closed == 1) continue;  // the panel stops then: below
        const Closed panel(PanelProcess::binary_path(), {"--tcp", "0"}, closed, host_.file("panel.out"));
        EXPECT_EQ(panel.target_once_connected(closed), "/dev/null") << "vantpanel, descriptor " << closed;
        panel.stop();
    }
    // A panel that cannot tell its endpoints on standard output stops with exit 1.
    const Closed mute(PanelProcess::binary_path(), {"--tcp", "0"}, 1, host_.file("mute.out"));
    int mute_status = 0;
    ASSERT_EQ(waitpid(mute.pid, &mute_status, 0), mute.pid);
    EXPECT_TRUE(WIFEXITED(mute_status) && WEXITSTATUS(mute_status) == 1) << slurp(host_.file("mute.out"));
    EXPECT_NE(slurp(host_.file("mute.out")).find("cannot write the endpoints and 'ready' to standard output"),
              std::string::npos)
        << slurp(host_.file("mute.out"));
    // Rows for a closed standard output fail the first write, as coreutils do.
    const Closed get(build + "/bin/vantctl", {"--connect", connect_text(*panel_), "table", "get", "user"}, 1,
                     host_.file("get.out"));
    int status = 0;
    ASSERT_EQ(waitpid(get.pid, &status, 0), get.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << slurp(host_.file("get.out"));
    EXPECT_NE(slurp(host_.file("get.out")).find("cannot write the output"), std::string::npos)
        << slurp(host_.file("get.out"));
}

// get, count and delete refuse the same filters with the same reason, and
// nothing is counted or deleted for them.
TEST_F(VantctlIo, FiltersAreCheckedAlikeForGetCountAndDelete) {
    struct Case {
        std::string where;
        std::string says;
    } cases[] = {
        {"=5", "--where: a filter needs a field name before '='"},
        {"NoSuch=1", "(code -101)"},
        {"Pin=1\t", "no tabs or line breaks"},
    };
    for (const auto& c : cases) {
        for (const char* verb : {"get", "count"}) {
            const ToolRun r = run({"table", verb, "user", "--where", c.where});
            EXPECT_NE(r.status, 0) << verb << " " << c.where;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << verb << " " << c.where << ": " << r.err;
            EXPECT_EQ(r.out, "") << verb << " " << c.where;
        }
    }
    put(host_.file("nameless.csv"), "Pin,\n1,5\n");
    const ToolRun nameless = run({"table", "delete", "user", host_.file("nameless.csv")});
    EXPECT_EQ(nameless.status, 1);
    EXPECT_NE(nameless.err.find("column name '' cannot be a field name"), std::string::npos) << nameless.err;
    put(host_.file("gone.csv"), "NoSuch\n1\n");
    const ToolRun r = run({"table", "delete", "user", host_.file("gone.csv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(code -101)"), std::string::npos) << r.err;
    const ToolRun count = run({"--format", "csv", "table", "count", "user"});
    EXPECT_EQ(count.out, "name,value\ntable,user\ncount,50\n") << count.err;
}

// A cut offline file: the rows that decoded are written, then the cut is
// named on standard error with exit 1.
TEST_F(VantctlIo, CutOfflineFilesAreNamed) {
    const std::string vbak = host_.file("user.vbak");
    ASSERT_EQ(run({"file", "get", "user.vbak", "-o", vbak}).status, 0);
    ToolRun whole = vantctl({"--format", "csv", "backup", "decode", vbak});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(lines_of(whole.out), 51u);  // header and 50 rows
    const std::string full = slurp(vbak);
    for (size_t cut : {size_t{1}, full.size() / 2}) {
        put(host_.file("cut.vbak"), full.substr(0, full.size() - cut));
        const ToolRun r = vantctl({"--format", "csv", "backup", "decode", host_.file("cut.vbak")});
        EXPECT_EQ(r.status, 1) << cut;
        EXPECT_NE(r.err.find("backup decode " + host_.file("cut.vbak") + ": the file is cut"), std::string::npos)
            << r.err;
        EXPECT_GT(lines_of(r.out), 1u) << "the rows that decoded are written";
        EXPECT_LT(lines_of(r.out), 51u);
    }
    put(host_.file("cut.vbak"), full.substr(0, 20));
    ToolRun header = vantctl({"backup", "decode", host_.file("cut.vbak")});
    EXPECT_EQ(header.status, 1);
    EXPECT_NE(header.err.find(": the file is cut: it ends inside its header (20 bytes)"), std::string::npos)
        << header.err;

    ASSERT_EQ(run({"table", "set", "transaction", "-"},
                  "Cardno,Pin,Verified,DoorID,EventType,InOutState,Time_second\n1,1,1,1,0,0,100\n2,2,1,1,0,0,200\n")
                  .status,
              0);
    const std::string log = host_.file("attlog.dat");
    ASSERT_EQ(run({"file", "get", "attlog.dat", "-o", log}).status, 0);
    const std::string events = slurp(log);
    ASSERT_EQ(events.size() % 16, 0u);
    put(host_.file("cut.dat"), events.substr(0, events.size() - 4));
    const ToolRun r = vantctl({"--format", "csv", "eventlog", "decode", host_.file("cut.dat")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it ends 12 byte(s) into a record of 16 bytes"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.out), events.size() / 16);  // the header and every whole record but the cut one
}

TEST_F(VantctlIo, EventsStopAtTheFirstFailedOutput) {
    const ToolRun both = run({"events", "--plain", "--struct"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--plain and --struct"), std::string::npos) << both.err;
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto panel = PanelProcess::start({"--tcp", "0", "--events", "50"});
    const std::string program = std::string(std::getenv("VANTSDK_BUILD_DIR")) + "/bin/vantctl";
    const std::string connect = connect_text(*panel), err_path = host_.file("events.err");
    const pid_t pid = fork();
    if (pid == 0) {
        const int full = open("/dev/full", O_WRONLY);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(full, 1);
        dup2(err, 2);
        execl(program.c_str(), "vantctl", "--connect", connect.c_str(), "events", "--follow", "--interval", "100",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Bounded: a tool that keeps polling is stopped after 30 s and fails the test.
    int status = 0;
    for (int tries = 0; tries < 3000 && waitpid(pid, &status, WNOHANG) == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "events kept polling into a full output: " << slurp(host_.file("events.err"));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << slurp(host_.file("events.err"));
    const std::string err = slurp(host_.file("events.err"));
    EXPECT_NE(err.find("cannot write the output (No space left on device); stopped before the next poll"),
              std::string::npos)
        << err;
}

// A slow poll is announced like every other wait.
TEST_F(VantctlIo, SlowPollsAreAnnounced) {
    auto panel = PanelProcess::start({"--tcp", "0", "--control", "stdin"});
    ASSERT_TRUE(panel->write_input("delay 1500\n"));
    ASSERT_TRUE(panel->wait_for_log("control: "));
    const ToolRun r = vantctl({"--connect", connect_text(*panel), "events"}, {"VANTCTL_WAIT_NOTICE_MS=300"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("(polling events; up to 9 s before the first chunk, then up to 9 s for each chunk when "
                         "replies are lost)"),
              std::string::npos)
        << r.err;
}

}  // namespace
