// What vantctl writes besides its rows: json and json-array alike for every
// command, the progress line (on a terminal only), and errors that say what
// failed, where, and what to do.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "panel_process.h"
#include "test_data.h"
#include "vantctl_runner.h"

namespace {

using vantctl_test::json_lines;
using vantctl_test::json_of;
using vantctl_test::ToolRun;
using vantctl_test::vantctl;
namespace fs = std::filesystem;

// A private folder for the input files of one test.
struct Folder : vant::test::TempFolder {
    Folder() : TempFolder("vantctl-output") {}
};

std::string connect_text(uint16_t port, const std::string& password = "") {
    return "protocol=TCP,ipaddress=127.0.0.1,port=" + std::to_string(port) + ",timeout=3000,sendpause=0,passwd=" +
           password;
}


// Runs vantctl with standard error on a pseudo-terminal (as a person at a
// terminal sees it) and standard output on a pipe; returns what each got.
ToolRun on_terminal(const std::vector<std::string>& args) {
    const std::string program = std::string(std::getenv("VANTSDK_BUILD_DIR")) + "/bin/vantctl";
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(slave, 2);
        close(master);
        close(out[0]);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(slave);
    close(out[1]);
    return vantctl_test::collect_run(pid, out[0], master);
}

// Every command that prints rows prints the same rows with --format json (one
// object per line) and --format json-array (one array), each read by a strict
// parser; errors never reach standard output.
TEST(VantctlOutput, JsonLinesAndJsonArrayAgreeForEveryCommand) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0"});
    const std::string good = connect_text(panel->tcp_port());
    Folder files;
    ASSERT_EQ(vantctl({"-c", good, "table", "set", "user", files.write("u.csv", "Pin,CardNo,Name\n1,5,Ada\n2,6,Grace\n")})
                  .status,
              0);
    const std::string image = files.write("image.txt", "Width:2\nHeight:1\nImage:AP8=\n");
    const std::vector<std::vector<std::string>> commands = {
        {"info"},
        // Set first: a panel returns no value for a parameter it does not hold, which fails the get.
        {"param", "set", "LockOpenDelay=4"},
        {"param", "get", "LockOpenDelay", "TFEM"},
        {"table", "list"},
        {"table", "get", "user"},
        {"table", "count", "user"},
        {"control", "1", "1", "1", "5", "0"},
        {"file", "put", "a.bin", image},
        {"bmp", image, files.file("a.bmp")},
    };
    for (const auto& command : commands) {
        std::vector<std::string> lines_args = {"-c", good, "--format", "json"};
        lines_args.insert(lines_args.end(), command.begin(), command.end());
        std::vector<std::string> array_args = {"-c", good, "--format", "json-array"};
        array_args.insert(array_args.end(), command.begin(), command.end());
        const ToolRun lines = vantctl(lines_args);
        const ToolRun array = vantctl(array_args);
        ASSERT_EQ(lines.status, 0) << command[0] << lines.err;
        ASSERT_EQ(array.status, 0) << command[0] << array.err;
        nlohmann::ordered_json from_lines = nlohmann::ordered_json::array();
        for (const auto& row : json_lines(lines.out)) from_lines.push_back(row);
        EXPECT_FALSE(from_lines.empty()) << command[0];
        nlohmann::ordered_json whole;
        ASSERT_NO_THROW(whole = nlohmann::ordered_json::parse(array.out)) << command[0] << ": " << array.out;
        ASSERT_TRUE(whole.is_array()) << array.out;
        // A file transfer's time and rate differ between two runs; the rest agrees.
        for (auto* rows : {&from_lines, &whole})
            for (auto& row : *rows) {
                row.erase("seconds");
                row.erase("bytes_per_second");
            }
        EXPECT_EQ(whole, from_lines) << command[0];
    }
    // The events each poll finds: a control operation queues the same ones each time.
    for (const std::string format : {"json", "json-array"}) {
        ASSERT_EQ(vantctl({"-c", good, "control", "1", "1", "1", "5", "0"}).status, 0);
        const ToolRun events = vantctl({"-c", good, "--format", format, "events"});
        ASSERT_EQ(events.status, 0) << events.err;
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        if (format == "json") {
            for (const auto& row : json_lines(events.out)) rows.push_back(row);
        } else {
            ASSERT_NO_THROW(rows = nlohmann::ordered_json::parse(events.out)) << events.out;
        }
        ASSERT_FALSE(rows.empty()) << events.out;
        for (const auto& row : rows) EXPECT_TRUE(row.contains("type")) << row.dump();
    }
    // A failure: the error object on standard error, and the array still closed.
    const ToolRun failed = vantctl({"-c", good, "--format", "json-array", "table", "get", "nosuch"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(nlohmann::json::parse(failed.out), nlohmann::json::array());
    EXPECT_LT(json_of(failed.err)["code"].get<int>(), 0) << failed.err;
}

// Progress of a transfer on standard error: drawn on a terminal, never when
// standard error is piped, never with --quiet.
TEST(VantctlOutput, ProgressOnATerminalOnly) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0"});
    const std::string good = connect_text(panel->tcp_port());
    Folder files;
    const std::string data = files.write("big.bin", std::string(200000, 'x'));
    const std::string rows = files.write("rows.csv", "Pin,Name\n1,Ada\n2,Grace\n");

    const ToolRun put = on_terminal({"-c", good, "file", "put", "big.bin", data});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_NE(put.err.find("writing file big.bin: 200.0 kB..."), std::string::npos) << put.err;
    const ToolRun set = on_terminal({"-c", good, "table", "set", "user", rows});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.err.find("writing table user: 2 rows..."), std::string::npos) << set.err;
    const ToolRun get = on_terminal({"-c", good, "-f", "json", "table", "get", "user"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_NE(get.err.find("reading table user..."), std::string::npos) << get.err;
    EXPECT_EQ(json_lines(get.out).size(), 2u);  // the rows stay apart from the progress
    // The line is cleared when the transfer ends.
    EXPECT_EQ(get.err.substr(get.err.size() - 4), "\r\033[K") << get.err;

    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-c", good, "--quiet", "file", "put", "big.bin", data},
             {"-c", good, "-q", "table", "set", "user", rows},
             {"-c", good, "-f", "json", "table", "get", "user", "--quiet"}}) {
        const ToolRun quiet = on_terminal(args);
        EXPECT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(quiet.err, "") << args[3];
    }
    // Piped: nothing on standard error.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-c", good, "file", "put", "big.bin", data},
             {"-c", good, "-f", "json", "file", "get", "big.bin", "-o", files.file("back.bin")},
             {"-c", good, "table", "set", "user", rows},
             {"-c", good, "-f", "json", "table", "get", "user"}}) {
        const ToolRun piped = vantctl(args);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, "") << args[3] << " " << args[4];
    }
}

// A transfer that lasts: the line drawn each second counts the bytes moved
// of the total, with the rate and the time left.
TEST(VantctlOutput, ProgressCountsTheBytesOfASlowTransfer) {
    // A file of 200 KiB read in 200 chunks of 1 KiB, each reply held back
    // 15 ms: about 3 s.
    Folder files;
    fs::create_directories(files.file("panel"));
    std::ofstream(files.file("panel/big.bin"), std::ios::binary) << std::string(204800, 'x');
    auto panel = vant::test::PanelProcess::start({"--tcp", "0", "--chunk", "1028", "--compress", "off", "--fault",
                                                  "delay=15", "--files", files.file("panel")});
    const ToolRun get =
        on_terminal({"-c", connect_text(panel->tcp_port()), "file", "get", "big.bin", "-o", files.file("back.bin")});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_NE(get.err.find(" of 204.8 kB ("), std::string::npos) << get.err;
    EXPECT_NE(get.err.find("kB/s, "), std::string::npos) << get.err;
    EXPECT_NE(get.err.find(" s left"), std::string::npos) << get.err;
}

// Each error names what failed and where, and says what to do.
TEST(VantctlOutput, ErrorsSayWhatWhereAndWhatToDo) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0", "--auth", "password"}, {{"VANTPANEL_PASSWORD", "right"}});
    const std::string address = "127.0.0.1:" + std::to_string(panel->tcp_port());
    const std::string good = connect_text(panel->tcp_port(), "right");
    Folder files;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> says;  // what, where, what to do
    };
    const std::vector<Case> cases = {
        // The link: a wrong password, refused by the panel at its address.
        {{"-c", connect_text(panel->tcp_port(), "wrong"), "info"},
         {"panel at " + address + ": connect: ", "check the password in passwd= of the connection text"}},
        // A panel's refusal: a control operation it lacks.
        {{"-c", good, "control", "250"},
         {"panel at " + address + ": control: ", "check the operation number and its parameters"}},
        // A table the panel lacks.
        {{"-c", good, "table", "count", "nosuch"}, {"panel at " + address + ": table count nosuch: ", "vantctl table list"}},
        // A file the panel lacks.
        {{"-c", good, "file", "get", "none.bin", "-o", files.file("none")},
         {"file get none.bin: the panel has no such file (code -23)", "check the file name"}},
        // Refused input: the row, the field and the reason, then nothing sent.
        {{"-c", good, "table", "set", "user", files.write("bad.csv", "Pin,CardNo\n1,abc\n")},
         {"table set user: ", "row 1, CardNo: 'abc' is not a plain unsigned decimal", "(nothing sent)"}},
        // Refused words: the usage line and where the help is.
        {{"-c", good, "param", "set", "LockOpenDelay"},
         {"param set: 'LockOpenDelay' is not NAME=VALUE", "usage: vantctl", "(vantctl param set --help for more)"}},
        // No panel named.
        {{"info"}, {"no panel named: give --connect TEXT or set VANTCTL_CONNECT"}},
    };
    for (const auto& c : cases) {
        const ToolRun r = vantctl(c.args, {"VANTCTL_CONNECT="});
        EXPECT_NE(r.status, 0) << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
        for (const auto& part : c.says) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    }
    // The link down: the address and what to check, in json as "advice".
    ToolRun gone = vantctl({"-f", "json", "-c", connect_text(1), "info"});
    EXPECT_EQ(gone.status, 1);
    const auto error = json_of(gone.err);
    EXPECT_NE(error.value("message", "").find("panel at 127.0.0.1:1: connect: "), std::string::npos) << gone.err;
    EXPECT_NE(error.value("advice", "").find("check that the panel is on and reachable"), std::string::npos)
        << gone.err;
}

}  // namespace
