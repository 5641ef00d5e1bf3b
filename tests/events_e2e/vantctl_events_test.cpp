// vantctl events against a vantpanel whose events are scripted through its
// standard input: text, CSV and typed JSON, door states in words and
// numbers, the plain and structured forms, a buffer that grows, --follow.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "panel_process.h"
#include "vantctl_runner.h"

namespace {

using vant::test::PanelProcess;
using vantctl_test::ToolRun;
using vantctl_test::vantctl;

// A fixed loopback address plus the port the panel reports.
std::string connect_text(const PanelProcess& panel) {
    return "protocol=TCP,ipaddress=127.0.0.1,port=" + std::to_string(panel.tcp_port()) + ",timeout=3000,sendpause=0";
}

// Extra panel options go after the base ones, which set the TCP port and stdin control.
std::unique_ptr<PanelProcess> scripted_panel(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--tcp", "0", "--control", "stdin"};
    args.insert(args.end(), extra.begin(), extra.end());
    return PanelProcess::start(args);
}

// Writes control lines and waits until the panel logged each.
void script(PanelProcess& panel, const std::string& lines) {
    // One acknowledgement is expected for each newline in the lines written.
    size_t expected = 0;
    for (char c : lines) expected += c == '\n';
    const auto count = [&] {
        const std::string log = panel.log();
        size_t n = 0;
        // Matches the shorter "control: " text, which also counts acknowledgements logged with the
        // longer prefix.
        for (size_t at = 0; (at = log.find("control: ", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    const size_t before = count();
    ASSERT_TRUE(panel.write_input(lines));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count() < before + expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(count(), before + expected) << panel.log();
}

const char kEventAndState[] =
    "event door=1 event=5 card=1234 pin=7 verify=9 time=86400\n"
    "doorstate sensor=E6 relay=12 alarm=01000004 time=86400\n";

// The text form spells the door state out in words, --raw shows it as hex fields, and a third run
// after the queue is drained prints "no events" with status 0.
TEST(VantctlEvents, TextShowsDoorStatesInWordsOrNumbers) {
    auto panel = scripted_panel();
    script(*panel, kEventAndState);
    ToolRun r = vantctl({"--connect", connect_text(*panel), "events"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "2000-01-02 00:00:00  door 1  event 5  card 1234  pin 7  verify 9  in/out 0\n"
              "2000-01-02 00:00:00  door 1 open, door 2 closed, door 3 open, door 4 sensor fault, relay 2 on, "
              "aux relay 1 on, door 1 alarm: forced open, door 4 alarm: tamper\n");
    script(*panel, kEventAndState);
    r = vantctl({"--connect", connect_text(*panel), "events", "--raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2000-01-02 00:00:00  sensor=E6 relay=12 alarm=01000004\n"), std::string::npos) << r.out;
    r = vantctl({"--connect", connect_text(*panel), "events"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "no events\n");
}

// In CSV, the rtstate row leaves the event columns empty, and its state text is quoted because it
// contains commas. JSON keeps the 64-bit linkid as a number and the pin as text.
TEST(VantctlEvents, CsvWithAHeaderAndTypedJson) {
    auto panel = scripted_panel({"--rtlog", "transaction8Bcard"});
    script(*panel, "event door=2 event=6 card=1099511627781 pin=3 verify=4 time=86400\n"
                   "doorstate sensor=55 relay=00 alarm=00000000 time=86400\n");
    ToolRun csv = vantctl({"--connect", connect_text(*panel), "--format", "csv", "events"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "type,time,pin,card,door,event,inout,verify,state\n"
              "rtlog,2000-01-02 00:00:00,3,1099511627781,2,6,0,4,\n"
              "rtstate,2000-01-02 00:00:00,,,,,,,\"door 1 closed, door 2 closed, door 3 closed, door 4 closed, "
              "door relays off\"\n");
    script(*panel, "event door=2 event=6 card=1099511627781 pin=3 verify=4 time=86400\n"
                   "doorstate sensor=02 relay=01 alarm=00000300 time=86400\n");
    ToolRun json = vantctl({"--connect", connect_text(*panel), "--format", "json", "events"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::istringstream lines(json.out);
    std::string line;
    std::vector<nlohmann::json> objects;
    while (std::getline(lines, line)) objects.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(objects.size(), 2u) << json.out;
    EXPECT_EQ(objects[0]["type"], "rtlog");
    EXPECT_EQ(objects[0]["linkid"].get<uint64_t>(), 1099511627781ULL);  // a number, all 64 bits
    EXPECT_EQ(objects[0]["linkevent"].get<int>(), 4);
    EXPECT_EQ(objects[0]["pin"], "3");  // a pin stays text
    EXPECT_EQ(objects[0]["time"], "2000-01-02 00:00:00");
    EXPECT_EQ(objects[1]["type"], "rtstate");
    EXPECT_EQ(objects[1]["sensor"].get<int>(), 2);
    // transaction8Bcard records show relay 0 even though the scripted relay byte was 01.
    EXPECT_EQ(objects[1]["relay"].get<int>(), 0);  // no relay byte in this layout
    EXPECT_EQ(objects[1]["alarm"], nlohmann::json({0, 0, 3, 0}));
    EXPECT_EQ(objects[1]["state"], "door 1 open, door relays off, door 3 alarm: forced open and held open");
}

// --plain keeps the same CSV columns as the tagged form for a realtimelog panel. --struct switches
// to the structured header and raw seconds.
TEST(VantctlEvents, PlainAndStructuredForms) {
    auto panel = scripted_panel({"--rtlog", "realtimelog"});
    script(*panel, "event door=1 event=5 card=1234 pin=7 verify=9 time=86400\n");
    ToolRun plain = vantctl({"--connect", connect_text(*panel), "--format", "csv", "events", "--plain"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "type,time,pin,card,door,event,inout,verify,state\nrtlog,2000-01-02 00:00:00,7,1234,1,5,0,9,\n");
    script(*panel, "event door=3 event=0 card=55 pin=2 verify=1 time=86400\n");
    ToolRun rows = vantctl({"--connect", connect_text(*panel), "--format", "csv", "events", "--struct"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    EXPECT_EQ(rows.out, "Cardno,Pin,Verified,DoorID,EventType,InOutState,Time_second\n55,2,1,3,0,0,86400\n");
}

// A basic plain line here is 33 characters, so only one fits in 48 bytes. The report counts the
// two cut entries and says the buffer grows to 96, twice 48.
TEST(VantctlEvents, ACutTextIsReportedAndTheBufferGrows) {
    auto panel = scripted_panel({"--rtlog", "none"});
    script(*panel, "event card=1 time=86400\nevent card=2 time=86400\nevent card=3 time=86400\n");
    ToolRun r = vantctl({"--connect", connect_text(*panel), "events", "--plain", "--buffer", "48"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2000-01-02 00:00:00  door 0  event 0  card 1  pin 0  verify 0  in/out 0\n");
    EXPECT_NE(r.err.find("3 entries came, the text of 2 did not fit a buffer of 48 bytes; the buffer grows to 96"),
              std::string::npos)
        << r.err;
}

// A 5-byte raw answer gives -104 and status 1. A bad --interval value or an unknown option gives
// the usage status 2.
TEST(VantctlEvents, RefusalsAndUsage) {
    auto panel = scripted_panel();
    script(*panel, "raw 0102030405\n");
    ToolRun r = vantctl({"--connect", connect_text(*panel), "events"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("code -104"), std::string::npos) << r.err;
    EXPECT_EQ(vantctl({"--connect", connect_text(*panel), "events", "--interval", "x"}).status, 2);
    EXPECT_EQ(vantctl({"--connect", connect_text(*panel), "events", "--bogus"}).status, 2);
}

// --follow against a panel making 5 events a second: lines come while it
// runs, and an interrupt ends it with status 0.
TEST(VantctlEvents, FollowPrintsEventsAsTheyCome) {
    auto panel = PanelProcess::start({"--tcp", "0", "--events", "5", "--seed", "3"});
    // vantctl is run from the directory that VANTSDK_BUILD_DIR names.
    const std::string program = std::string(std::getenv("VANTSDK_BUILD_DIR")) + "/bin/vantctl";
    const std::string connect = connect_text(*panel);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The child sends its standard output into the pipe and runs vantctl. Exit code 127 comes only
    // from an exec that failed.
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(program.c_str(), program.c_str(), "--connect", connect.c_str(), "events", "--follow", "--interval",
              "100", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Closing the parent's copy of the write end lets read report end of file once the child
    // exits.
    close(out[1]);
    std::string text;
    size_t lines = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (lines < 4 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        // Waits at most 200 ms per round, looping until 4 lines arrive or 15 s pass.
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // An interrupt must end --follow with a normal exit and status 0.
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    EXPECT_GE(lines, 4u) << text;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
