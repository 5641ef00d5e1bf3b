// vantctl as a person or a script uses it: exit codes, text and JSON output,
// against a vantpanel started for the test and against a closed port.
#include <algorithm>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "panel_process.h"
#include "vantctl_runner.h"
#include "vantsdk/vantsdk.h"

namespace {

using vantctl_test::ToolRun;
using vantctl_test::vantctl;
using vantctl_test::json_lines;
using vantctl_test::json_of;

// A loopback port that nothing listens on.
int closed_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string connect_text(uint16_t port, const std::string& password = "") {
    return "protocol=TCP,ipaddress=127.0.0.1,port=" + std::to_string(port) + ",timeout=3000,sendpause=0,passwd=" +
           password;
}

TEST(Vantctl, UsageErrorsExitTwo) {
    EXPECT_EQ(vantctl({"--help"}).status, 0);
    EXPECT_NE(vantctl({"--help"}).out.find("usage:"), std::string::npos);
    EXPECT_EQ(vantctl({"param", "--help"}).status, 0);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"nosuch"}, {"--format", "xml", "info"}, {"param"}, {"param", "get", "a,b"},
             {"param", "set", "novalue"}, {"control", "x"}, {"--connect", "protocol=tcp", "info"}, {"info"}}) {
        ToolRun r = vantctl(args, {"VANTCTL_CONNECT="});
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

TEST(Vantctl, UnreachablePanelFailsQuicklyWithCode) {
    ToolRun r = vantctl({"--format", "json", "--connect", connect_text(static_cast<uint16_t>(closed_port())), "info"});
    EXPECT_EQ(r.status, 1);
    // The error is one JSON object on standard error, never among the rows.
    EXPECT_EQ(r.out, "");
    const auto error = json_of(r.err);
    EXPECT_EQ(error["code"], -10061) << r.err;
    const std::string message = error.value("message", "");
    EXPECT_NE(message.find("refused"), std::string::npos) << r.err;
    // The meaning comes from the SDK's one table of codes.
    EXPECT_NE(message.find(VantErrorText(-10061)), std::string::npos) << r.err;
}

TEST(Vantctl, TalksToAPanel) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0", "--auth", "password"},
                                                 {{"VANTPANEL_PASSWORD", "right"}});
    std::string good = connect_text(panel->tcp_port(), "right");

    ToolRun info = vantctl({"--format", "json", "--connect", good, "info"});
    EXPECT_EQ(info.status, 0) << info.err;
    // Plain keys, typed values: booleans, numbers and the tables as an array.
    const auto record = json_of(info.out);
    ASSERT_TRUE(record.contains("tables")) << info.out;
    ASSERT_TRUE(record["tables"].is_array()) << info.out;
    EXPECT_NE(std::find(record["tables"].begin(), record["tables"].end(), "user"), record["tables"].end()) << info.out;
    EXPECT_TRUE(record["derived_key"].is_boolean()) << info.out;
    EXPECT_TRUE(record["wifi"].is_boolean()) << info.out;
    EXPECT_EQ(record["timeout_ms"], 3000) << info.out;

    ToolRun set = vantctl({"--connect", good, "param", "set", "LockOpenDelay=9"});
    EXPECT_EQ(set.status, 0) << set.err;
    ToolRun get = vantctl({"--format", "csv", "param", "get", "LockOpenDelay"}, {"VANTCTL_CONNECT=" + good});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "name,value\nLockOpenDelay,9\n");

    ToolRun control = vantctl({"--format", "json", "--connect", good, "control", "1", "1", "1", "5", "0"});
    EXPECT_EQ(control.status, 0) << control.err;
    EXPECT_EQ(json_of(control.out)["code"], 0) << control.out;

    ToolRun refused = vantctl({"--format", "json", "--connect", connect_text(panel->tcp_port(), "wrong"), "info"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_LT(json_of(refused.err)["code"].get<int>(), 0) << refused.err;
    EXPECT_EQ(refused.err.find("wrong"), std::string::npos);  // the password is never echoed

    // A new password from standard input, never from the command line.
    ToolRun change = vantctl({"--connect", good, "passwd"}, {}, "newer\n");
    EXPECT_EQ(change.status, 0) << change.err;
    EXPECT_EQ(change.out.find("newer"), std::string::npos);
    EXPECT_EQ(vantctl({"--connect", good, "info"}).status, 1);
    EXPECT_EQ(vantctl({"--connect", connect_text(panel->tcp_port(), "newer"), "info"}).status, 0);
}

// Output that does not reach standard output (a full disk) is a failure of
// every command, with a message, never a silent exit 0.
TEST(Vantctl, OutputThatCannotBeWrittenFails) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto panel = vant::test::PanelProcess::start({"--tcp", "0"});
    const std::string good = connect_text(panel->tcp_port());
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"},
             {"param", "--help"},
             {"--connect", good, "info"},
             {"--connect", good, "param", "get", "DeviceName"},
             {"--connect", good, "param", "set", "LockOpenDelay=4"},
             {"--connect", good, "control", "1", "1", "1", "5", "0"},
             {"--connect", good, "table", "list"},
             {"--connect", good, "table", "get", "user"},
             {"--connect", good, "--format", "csv", "table", "count", "user"}}) {
        ToolRun r = vantctl(args, {}, "", "/dev/full");
        EXPECT_EQ(r.status, 1) << args.back() << r.err;
        EXPECT_NE(r.err.find("cannot write the output (No space left on device)"), std::string::npos)
            << args.back() << r.err;
        // Said once, not again at exit.
        EXPECT_EQ(r.err.find("cannot write the output", r.err.find("cannot write the output") + 1),
                  std::string::npos)
            << r.err;
    }
}

// A wait on the panel past the notice delay is announced once, with the
// longest it can last when replies are lost (attempts x time-out), here with
// timeout=3000 and every reply 400 ms late.
TEST(Vantctl, LongWaitsAreAnnouncedOnceWithTheirLongestTime) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0", "--fault", "delay=400"});
    const std::string good = connect_text(panel->tcp_port());
    const std::string at = "vantctl: still waiting for the panel at 127.0.0.1:" + std::to_string(panel->tcp_port());
    char dir_template[] = "/tmp/vantctl-wait-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string small = dir + "/small.csv", large = dir + "/large.csv";
    {
        std::ofstream(small) << "Pin\n1\n";
        std::string rows = "Pin,Name\n";
        for (int i = 0; i < 40; ++i) rows += std::to_string(i) + ",Person number " + std::to_string(i) + "\n";
        std::ofstream(large) << rows;
    }
    struct Case {
        std::vector<std::string> args;
        std::string what;
    };
    // An exchange reads at most 3 times (2 for 118, 1 and 123), each read
    // waiting its time-out (3 s here). Connect: 118 and 1 (2 reads each), 130
    // (3 reads), the description read (3 reads at 30 x 3 s) and three
    // parameter reads (3 reads at 3 s).
    const std::string connecting = " (connecting: session open and the panel's description; up to 318 s when replies are lost)";
    const std::vector<Case> cases = {
        {{"table", "count", "user"}, " (counting table user; up to 9 s when replies are lost)"},
        {{"table", "get", "user"},
         " (reading table user; up to 270 s before the first chunk, then up to 270 s for each chunk when replies are "
         "lost)"},
        {{"table", "get", "transaction", "--new"},
         " (reading table transaction; up to 279 s before the first chunk, then up to 270 s for each chunk when "
         "replies are lost)"},
        {{"table", "set", "user", small}, " (writing table user; up to 9 s when replies are lost)"},
        // Large enough for an upload: its closing exchange waits 3 x 600 s.
        {{"table", "set", "user", large}, " (writing table user; up to 1809 s when replies are lost)"},
        {{"table", "delete", "user", small}, " (deleting from table user; up to 360 s when replies are lost)"},
        {{"param", "get", "DeviceName"}, " (reading parameters; up to 9 s when replies are lost)"},
        {{"control", "103", "1"}, " (control operation 103; up to 30 s when replies are lost)"},
    };
    // The runs go side by side (the panel serves each connection on its own thread).
    std::vector<std::future<ToolRun>> runs;
    for (const auto& c : cases) {
        std::vector<std::string> args{"--connect", good};
        args.insert(args.end(), c.args.begin(), c.args.end());
        runs.push_back(std::async(std::launch::async, [args] { return vantctl(args, {"VANTCTL_WAIT_NOTICE_MS=100"}); }));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const ToolRun r = runs[i].get();
        EXPECT_EQ(r.status, 0) << cases[i].args[0] << r.err;
        const std::string expected = at + connecting + "\n";
        EXPECT_EQ(r.err.find(expected), 0u) << r.err;
        EXPECT_EQ(r.err.find(expected, 1), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(at + cases[i].what + "\n"), std::string::npos) << r.err;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

// Global options go before or after the command, as --name VALUE, --name=VALUE
// or their short forms; each command has its own help with examples.
TEST(VantctlOptions, GlobalOptionsAnywhereAndInEveryForm) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0"});
    const std::string good = connect_text(panel->tcp_port());
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--format", "json", "--connect", good, "info"},
             {"info", "--format", "json", "--connect", good},
             {"-f", "json", "-c", good, "info"},
             {"--format=json", "info", "--connect=" + good},
             {"info", "-fjson", "-c", good}}) {
        ToolRun r = vantctl(args, {"VANTCTL_CONNECT="});
        EXPECT_EQ(r.status, 0) << args[0] << r.err;
        EXPECT_TRUE(json_of(r.out)["tables"].is_array()) << r.out;
    }
    // json-array: one array that a strict parser reads whole.
    ToolRun array = vantctl({"-c", good, "table", "list", "--format", "json-array"});
    ASSERT_EQ(array.status, 0) << array.err;
    const auto tables = nlohmann::json::parse(array.out);
    ASSERT_TRUE(tables.is_array());
    EXPECT_GE(tables.size(), 2u);
    EXPECT_EQ(tables[0]["table"], "user");

    // --timeout sets the connection text's time-out: the SDK reports it back.
    ToolRun timed = vantctl({"-f", "json", "-c", good, "--timeout", "1234", "info"});
    ASSERT_EQ(timed.status, 0) << timed.err;
    EXPECT_EQ(json_of(timed.out)["timeout_ms"], 1234) << timed.out;
    // --quiet drops the note; --verbose turns the SDK's trace on.
    ToolRun quiet = vantctl({"-q", "-c", good, "param", "set", "LockOpenDelay=3"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    ToolRun verbose = vantctl({"-c", connect_text(panel->tcp_port(), "topsecret"), "--verbose", "param", "get", "TFEM"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_FALSE(verbose.err.empty());
    EXPECT_EQ(verbose.err.find("topsecret"), std::string::npos) << verbose.err;

    // Bad values of the global options are usage errors that name the option.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"info", "--format", "xml"}, {"--timeout", "0", "info"}, {"--timeout", "x", "info"},
             {"info", "--nosuch"}, {"table", "get", "user", "--fields"}}) {
        ToolRun r = vantctl(args, {"VANTCTL_CONNECT=" + good});
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
        EXPECT_NE(r.err.find("vantctl: "), std::string::npos) << r.err;
    }
}

TEST(VantctlOptions, VersionAndHelpPerCommand) {
    ToolRun version = vantctl({"--version"});
    ASSERT_EQ(version.status, 0) << version.err;
    char sdk[32] = {};
    GetVantSDKVersion(sdk, sizeof sdk);
    EXPECT_NE(version.out.find(std::string("vantctl ") + sdk), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("libvantsdk.so"), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("build: "), std::string::npos) << version.out;
    EXPECT_EQ(vantctl({"-V"}).out, version.out);

    for (const std::string command : {"info", "param", "control", "table", "events", "file", "search"}) {
        ToolRun help = vantctl({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_NE(help.out.find("usage: vantctl"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("Examples:"), std::string::npos) << command << help.out;
        // The global options are listed too (they work after the command).
        EXPECT_NE(help.out.find("--format"), std::string::npos) << command << help.out;
    }
    ToolRun all = vantctl({"-h"});
    for (const auto& word : {"--connect", "--format", "--quiet", "--verbose", "--timeout", "--version", "Examples:"})
        EXPECT_NE(all.out.find(word), std::string::npos) << word;
}

// Input is checked before anything is sent; each refusal names what and where.
// Words and options a command does not take are usage errors that name them,
// found before any connection is tried (none is named here).
TEST(VantctlOptions, CommandsRefuseWhatTheyDoNotTake) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {{"table", "set", "user", "rows.csv", "--where", "Pin=1"}, "table set takes no --where"},
        {{"table", "delete", "user", "rows.csv", "--new"}, "table delete takes no --new"},
        {{"table", "list", "--new"}, "table list takes no --new"},
        {{"table", "count", "user", "--fields", "Pin"}, "table count takes no --fields"},
        {{"table", "get", "user", "extra"}, "unexpected argument 'extra'"},
        {{"table", "get", "user", "--where", "Pin"}, "--where needs NAME=VALUE"},
        {{"table", "count", "user", "--where", "Pin"}, "--where needs NAME=VALUE"},
        {{"events", "stray"}, "events: unexpected argument 'stray'"},
        {{"events", "--interval", "5"}, "--interval needs 10-3600000 ms"},
        {{"events", "--buffer", "many"}, "--buffer needs a number"},
        {{"search", "--address", "127.0.0.1", "stray"}, "search: unexpected argument 'stray'"},
        {{"setip", "--address", "127.0.0.1", "--mac", "00:17:61:00:00:01"}, "setip needs --address, --mac and --ip"},
        {{"setpass", "--address", "127.0.0.1"}, "setpass needs --address and --mac"},
        {{"backup", "decode", "a.bak", "b.bak"}, "unexpected argument 'b.bak'"},
        {{"backup", "decode"}, "backup decode: FILE is required"},
        {{"backup", "open", "a.bak"}, "unknown backup command 'open' (expected decode)"},
        {{"eventlog", "decode", "a.dat", "--plain"}, "eventlog decode takes no --plain"},
        {{"info", "extra"}, "info: unexpected argument 'extra'"},
        {{"info", "--where", "Pin=1"}, "info takes no --where"},
        {{"param"}, "param needs one of get, set"},
        {{"param", "get"}, "param get: NAME is required"},
        {{"param", "get", "A", "--options", "x"}, "param get takes no --options"},
        {{"param", "set", "A=1", "--new"}, "param set takes no --new"},
        {{"param", "put", "A=1"}, "unknown param command 'put' (expected get, set)"},
        {{"control"}, "control: OP is required"},
        {{"control", "1", "2", "3", "4", "5", "6"}, "control: P: At Most 4 required but received 5"},
        {{"control", "1", "--fields", "A"}, "control takes no --fields"},
        {{"control", "1", "--options"}, "--options"},
        {{"passwd", "secret"}, "passwd: unexpected argument 'secret'"},
        {{"demo", "now"}, "demo: unexpected argument 'now'"},
        {{"demo", "--follow"}, "demo takes no --follow"},
        {{"file"}, "file needs one of get, put"},
        {{"file", "get", "a.bin", "b.bin"}, "file get: unexpected argument 'b.bin'"},
        {{"file", "get", "../a.bin"}, "give -o PATH"},
        {{"file", "put", "a.bin"}, "file put: PATH is required"},
        {{"file", "put", "a.bin", "-", "-o", "x"}, "file put takes no -o"},
        {{"bmp", "image.txt"}, "bmp: OUT is required"},
        {{"bmp", "image.txt", "a.bmp", "b.bmp"}, "bmp: unexpected argument 'b.bmp'"},
        {{"table", "decode", "schema.txt"}, "table decode: BLOCK_FILE is required"},
        {{"table", "list", "--raw"}, "table list takes no --raw"},
        {{"table", "get", "user", "--raw", "--format", "json"}, "--raw writes binary data"},
        {{"nosuch"}, "unknown command 'nosuch'"},
        {{"--nosuch", "info"}, "info takes no --nosuch"},
    };
    for (const auto& c : cases) {
        ToolRun r = vantctl(c.args, {"VANTCTL_CONNECT="});
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args[0] << " " << c.args[1] << ": " << r.err;
    }
}

TEST(VantctlChecks, InputRefusedBeforeSendingAndConnectionTexts) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0"});
    const std::string good = connect_text(panel->tcp_port());
    struct Case {
        std::vector<std::string> args;
        std::string input;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {{"param", "set", "=5"}, "", "the parameter name is empty"},
        {{"param", "set", "LockOpenDelay="}, "", "the value is empty"},
        {{"control", "1", "1", "256"}, "", "P2 is 256: each parameter is one byte, 0-255"},
        {{"control", "1", "-1"}, "", "P1 is -1"},
        {{"passwd"}, "\n", "the new password is empty"},
        {{"table", "get", "user", "--fields", "Pin,Nope"}, "", "table user has no field 'Nope' (its fields: Pin"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-c", good};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun r = vantctl(args, {}, c.input);
        EXPECT_EQ(r.status, 2) << c.args[0] << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args[0] << ": " << r.err;
    }
    // Nothing was written by the refused set.
    EXPECT_EQ(vantctl({"-c", good, "-f", "csv", "param", "get", "LockOpenDelay"}).out.find("LockOpenDelay,\n"),
              std::string::npos);

    // A host name is resolved before connecting (localhost only: tests send
    // nothing beyond the loopback network); an unknown key or a
    // lower-case protocol says what was expected.
    const std::string by_name = "protocol=TCP,ipaddress=localhost,port=" + std::to_string(panel->tcp_port()) +
                                ",timeout=3000,passwd=";
    ToolRun named = vantctl({"-c", by_name, "-f", "json", "info"});
    EXPECT_EQ(named.status, 0) << named.err;
    ToolRun unknown_key = vantctl({"-c", good + ",prot=TCP", "info"});
    EXPECT_EQ(unknown_key.status, 2);
    EXPECT_NE(unknown_key.err.find("unknown key 'prot' (expected protocol, ipaddress"), std::string::npos)
        << unknown_key.err;
    ToolRun lower = vantctl({"-c", "protocol=tcp,ipaddress=127.0.0.1,port=1", "info"});
    EXPECT_EQ(lower.status, 2);
    EXPECT_NE(lower.err.find("expected TCP, UDP, RS232, RS485 or USB, in capitals"), std::string::npos) << lower.err;
}

// --quiet silences the wait notice that a slow panel would bring.
TEST(VantctlOptions, QuietSilencesWaitNotices) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0", "--fault", "delay=300"});
    const std::string good = connect_text(panel->tcp_port());
    ToolRun loud = vantctl({"-c", good, "param", "get", "TFEM"}, {"VANTCTL_WAIT_NOTICE_MS=50"});
    EXPECT_EQ(loud.status, 0) << loud.err;
    EXPECT_NE(loud.err.find("still waiting for the panel"), std::string::npos) << loud.err;
    ToolRun quiet = vantctl({"param", "get", "TFEM", "--quiet", "-c", good}, {"VANTCTL_WAIT_NOTICE_MS=50"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_NE(quiet.out.find("TFEM"), std::string::npos);
}

// The demo runs each of its steps as a command line through the same option
// parser, against a panel of its own, and says so when every one succeeded.
TEST(VantctlDemo, EveryStepThroughTheParser) {
    ToolRun demo = vantctl({"demo"});
    EXPECT_EQ(demo.status, 0) << demo.out << demo.err;
    EXPECT_NE(demo.out.find("$ vantctl table get user --fields Pin,CardNo,Name\nPin  CardNo      Name\n1    3001001     Ada"),
              std::string::npos)
        << demo.out;
    EXPECT_NE(demo.out.find("Demo finished: every step succeeded."), std::string::npos) << demo.out;
    EXPECT_EQ(demo.out.find("demo-1234"), std::string::npos);  // the panel's password is never shown
}
