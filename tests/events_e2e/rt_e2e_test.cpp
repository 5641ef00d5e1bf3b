// The four polling exports against a vantpanel over loopback TCP. Events are
// scripted through the panel's standard input (--control stdin), so every
// record is exact; the time 86400 is 2000-01-02 00:00:00.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "panel_process.h"
#include "vantsdk/vantsdk.h"

namespace {

using vant::test::PanelProcess;

// Opens a connection on construction and closes it on destruction. When the connection fails, h
// stays null and error holds the code that ConnectExt reported.
struct Handle {
    explicit Handle(const PanelProcess& panel, const std::string& timeout = "5000") {
        // Builds the connect text from the host and TCP port that the started panel reports. The
        // timeout is in milliseconds and can be raised per test.
        const std::string text = "protocol=TCP,ipaddress=" + panel.host() + ",port=" + std::to_string(panel.tcp_port()) +
                                 ",sendpause=0,timeout=" + timeout;
        h = ConnectExt(text.c_str(), &error);
    }
    ~Handle() {
        // Disconnects only a handle that was actually opened.
        if (h) Disconnect(h);
    }
    void* h = nullptr;
    int32_t error = 0;
};

struct Poll {
    int32_t result;
    std::string text;
};

// Runs one polling export. The buffer has one extra byte past size, and that byte is set to NUL,
// so the text stays bounded even when the export fills all size bytes without a terminator. The
// text stops at the first NUL.
Poll poll(int32_t (*fn)(void*, char*, int32_t), void* h, int32_t size = 4096) {
    std::vector<char> buf(static_cast<size_t>(size) + 1, '#');
    const int32_t r = fn(h, buf.data(), size);
    buf[static_cast<size_t>(size)] = '\0';
    return {r, std::string(buf.data())};
}

// Scripts the panel and waits until it has taken the lines.
void script(PanelProcess& panel, const std::string& lines, int expected_acks) {
    // Counts the panel's control acknowledgements in its log. Moving one character past each match
    // keeps the search going.
    const auto count = [&] {
        const std::string log = panel.log();
        int n = 0;
        for (size_t at = 0; (at = log.find("vantpanel: control: ", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    // Takes the count before writing, so acknowledgements of earlier lines do not satisfy the
    // wait.
    const int before = count();
    ASSERT_TRUE(panel.write_input(lines));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Checks every 2 ms for up to 10 s. The assertion below prints the panel log if the
    // acknowledgements never come.
    while (count() < before + expected_acks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(count(), before + expected_acks) << panel.log();
}

const std::string kDay1 = "2000-01-02 00:00:00";

// Each panel schema gets the same event and door state. The door state comes out the same except
// that transaction8Bcard shows relay=00 and realtimelog has no rtstate line at all.
TEST(EventsE2E, EveryLayoutTheSchemaChooses) {
    const struct {
        const char* rtlog;
        std::string event_plain;
        std::string event_tagged;
        std::string state_tagged;  // empty: the layout has no door-state records
    } cases[] = {
        {"none", kDay1 + ",7,1234,1,5,0,9\r\n",
         "type=rtlog\ttime=" + kDay1 + "\tpin=7\tcardno=1234\teventaddr=1\tevent=5\tinoutstatus=0\tverifytype=9\r\n",
         "type=rtstate\ttime=" + kDay1 + "\tsensor=E7\trelay=11\talarm=01020384\r\n"},
        {"accessrtlog", kDay1 + ",7,1234,1,5,0,9\r\n",
         "type=rtlog\ttime=" + kDay1 + "\tpin=7\tcardno=1234\teventaddr=1\tevent=5\tinoutstatus=0\tverifytype=9\r\n",
         "type=rtstate\ttime=" + kDay1 + "\tsensor=E7\trelay=11\talarm=01020384\r\n"},
        {"accessrtlog2", kDay1 + ",7,1234,1,5,0,9\r\n",
         "type=rtlog\ttime=" + kDay1 + "\tpin=7\tcardno=1234\teventaddr=1\tevent=5\tinoutstatus=0\tverifytype=9\r\n",
         "type=rtstate\ttime=" + kDay1 + "\tsensor=E7\trelay=11\talarm=01020384\r\n"},
        {"transaction8Bcard", kDay1 + ",7,1234,1,5,0,9\r\n",
         "type=rtlog\ttime=" + kDay1 + "\tpin=7\tcardno=1234\teventaddr=1\tevent=5\tinoutstatus=0\tverifytype=9\r\n",
         "type=rtstate\ttime=" + kDay1 + "\tsensor=E7\trelay=00\talarm=01020384\r\n"},
        {"realtimelog", "1234,7,9,1,5,0," + kDay1 + ",0,0,,0\r\n",
         "type=rtlog\tcardno=1234\tpin=7\tverifytype=9\teventaddr=1\tevent=5\tinoutstatus=0\ttime=" + kDay1 +
             "\tresult=0\tlength=0\tworkcodenum=\treserve=0\r\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtlog);
        auto panel = PanelProcess::start({"--tcp", "0", "--rtlog", c.rtlog, "--control", "stdin"});
        Handle d(*panel);
        ASSERT_NE(d.h, nullptr) << d.error;
        const std::string event = "event door=1 event=5 card=1234 pin=7 verify=9 time=86400\n";
        const std::string state = "doorstate sensor=E7 relay=11 alarm=01020384 time=86400\n";
        // The first poll takes the lone event in the plain form, which leaves the queue empty for
        // the next step.
        script(*panel, event, 1);
        EXPECT_EQ(poll(GetRTLog, d.h).text, c.event_plain);
        // Two lines are written, so two acknowledgements are awaited before polling.
        script(*panel, event + state, 2);
        Poll tagged = poll(GetRTLogExt, d.h);
        // Without door-state records only the event is counted.
        EXPECT_EQ(tagged.result, c.state_tagged.empty() ? 1 : 2);
        EXPECT_EQ(tagged.text, c.event_tagged + c.state_tagged);
        // Nothing left: the next poll is empty.
        Poll empty = poll(VantGetRTLog, d.h, 64);
        EXPECT_EQ(empty.result, 0);
        EXPECT_EQ(empty.text, "");
    }
}

// Event 6 names the card as linkid and the verify value as linkevent, while event 0 keeps cardno
// and verifytype. Both show the full 64-bit card.
TEST(EventsE2E, EightByteCardsAndLinkage) {
    auto panel = PanelProcess::start({"--tcp", "0", "--rtlog", "transaction8Bcard", "--control", "stdin"});
    Handle d(*panel);
    ASSERT_NE(d.h, nullptr) << d.error;
    script(*panel,
           "event door=2 event=6 card=1099511627781 pin=3 verify=4 inout=1 time=86400\n"
           "event door=2 event=0 card=1099511627781 pin=3 verify=4 inout=1 time=86400\n",
           2);
    Poll p = poll(GetRTLogExt, d.h);
    EXPECT_EQ(p.result, 2);
    EXPECT_EQ(p.text, "type=rtlog\ttime=" + kDay1 +
                          "\tpin=3\tlinkid=1099511627781\teventaddr=2\tevent=6\tinoutstatus=1\tlinkevent=4\r\n"
                          "type=rtlog\ttime=" + kDay1 +
                          "\tpin=3\tcardno=1099511627781\teventaddr=2\tevent=0\tinoutstatus=1\tverifytype=4\r\n");
}

TEST(EventsE2E, TextLogPanels) {
    // A text-log panel: its door state arrives in an answer of its own, so three polls are needed
    // for three entries.
    auto panel = PanelProcess::start({"--tcp", "0", "--logfmt", "--control", "stdin"});
    Handle d(*panel);
    ASSERT_NE(d.h, nullptr) << d.error;
    script(*panel,
           "event door=1 event=5 card=1234 pin=7 verify=9 time=86400\n"
           "doorstate sensor=E7 relay=11 alarm=01020304 time=86400\n"
           "event door=3 event=0 card=99 pin=1 verify=1 time=86400\n",
           3);
    // A door-state line is alone in its answer.
    Poll first = poll(GetRTLogExt, d.h);
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(first.text, "type=rtlog\ttime=" + kDay1 +
                              "\tpin=7\tcardno=1234\teventaddr=1\tevent=5\tinoutstatus=0\tverifytype=9\r\n");
    Poll state = poll(GetRTLogExt, d.h);
    EXPECT_EQ(state.result, 1);
    // Per the expectation, this door-state answer ends without "\r\n", unlike the event lines.
    EXPECT_EQ(state.text, "type=rtstate\ttime=" + kDay1 + "\tsensor=E7\trelay=11\talarm=01020304");
    Poll last = poll(GetRTLogExt, d.h);
    EXPECT_EQ(last.result, 1);
    EXPECT_EQ(last.text, "type=rtlog\ttime=" + kDay1 + "\tpin=1\tcardno=99\teventaddr=3\tevent=0\tinoutstatus=0\tverifytype=1\r\n");
    Poll none = poll(GetRTLogExt, d.h);
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.text, "");
}

TEST(EventsE2E, RawAnswersAndBatches) {
    // Each poll gets at most 2 entries, and the queue holds 3.
    auto panel = PanelProcess::start({"--tcp", "0", "--rtlog", "accessrtlog", "--control", "stdin", "--rt-batch", "2",
                                      "--rt-queue", "3"});
    Handle d(*panel);
    ASSERT_NE(d.h, nullptr) << d.error;
    // 17 bytes: not a whole number of records, left in the buffer.
    script(*panel, "raw 0102030405060708090A0B0C0D0E0F1011\n", 1);
    std::vector<char> buf(64, '#');
    // The 17-byte answer is refused with -104. The expected buffer holds those bytes followed by a
    // NUL.
    EXPECT_EQ(GetRTLog(d.h, buf.data(), 64), -104);
    EXPECT_EQ(std::string(buf.data(), 18), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\0", 18));
    // A full-width pin text without NUL, time 0.
    script(*panel, "raw 05000000" + std::string(48, '4') + "0901050000000000\n", 1);
    Poll raw = poll(GetRTLog, d.h);
    EXPECT_EQ(raw.result, 1);
    EXPECT_EQ(raw.text, "2000-01-01 00:00:00," + std::string(24, 'D') + ",5,1,5,0,9\r\n");
    // Four events into a queue of three: the oldest goes; polls take two at a time.
    script(*panel,
           "event card=1 time=86400\nevent card=2 time=86400\nevent card=3 time=86400\nevent card=4 time=86400\n", 4);
    // The fourth event pushed out card 1. The first poll returns two entries (cards 2 and 3) and
    // the second returns the remaining one.
    EXPECT_EQ(poll(GetRTLog, d.h).text, kDay1 + ",0,2,0,0,0,0\r\n" + kDay1 + ",0,3,0,0,0,0\r\n");
    EXPECT_EQ(poll(GetRTLog, d.h).text, kDay1 + ",0,4,0,0,0,0\r\n");
    EXPECT_TRUE(panel->wait_for_log("1 oldest events dropped"));
}

TEST(EventsE2E, StructuredLog) {
    auto panel = PanelProcess::start({"--tcp", "0", "--control", "stdin"});
    Handle d(*panel);
    ASSERT_NE(d.h, nullptr) << d.error;
    script(*panel, "event door=1 event=5 card=1234 pin=7 verify=9 inout=1 time=86400\n", 1);
    // The structured form starts with a header line, and its time is the raw 86400 seconds rather
    // than a date.
    Poll p = poll(GetStructRTLog, d.h);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.text, "Cardno,Pin,Verified,DoorID,EventType,InOutState,Time_second\r\n1234,7,9,1,5,1,86400\r\n");
    // A block of the "user" table (id 1) does not match the "transaction" line: 0, block kept.
    script(*panel, "raw 0101020104D2040000\n", 1);
    std::vector<char> buf(32, '#');
    // A result of 0 leaves the block's bytes in the buffer, as the next line checks.
    EXPECT_EQ(GetStructRTLog(d.h, buf.data(), 32), 0);
    EXPECT_EQ(std::string(buf.data(), 10), std::string("\x01\x01\x02\x01\x04\xD2\x04\x00\x00\x00", 10));
    // The events went into the "transaction" table too.
    std::vector<char> rows(4096, 0);
    // The tab-separated field list selects two columns, which come back comma-separated under a
    // header.
    EXPECT_EQ(GetDeviceData(d.h, rows.data(), 4096, "transaction", "Cardno\tEventType", "", ""), 1);
    EXPECT_EQ(std::string(rows.data()), "Cardno,EventType\r\n1234,5\r\n");
}

TEST(EventsE2E, ControlOutputOpensTheDoor) {
    auto panel = PanelProcess::start({"--tcp", "0"});
    Handle d(*panel);
    ASSERT_NE(d.h, nullptr) << d.error;
    // Opening the door's output should produce an event 8 on door 2 and a door state showing
    // relay=02.
    ASSERT_EQ(ControlDevice(d.h, 1, 2, 1, 1, 0, ""), 0);  // door 2, its relay, 1 second
    Poll p = poll(GetRTLogExt, d.h);
    EXPECT_GE(p.result, 2);  // a third entry, the relay off, only if this poll came a second late
    EXPECT_NE(p.text.find("\teventaddr=2\tevent=8\t"), std::string::npos) << p.text;
    EXPECT_NE(p.text.find("type=rtstate\t"), std::string::npos) << p.text;
    EXPECT_NE(p.text.find("\tsensor=55\trelay=02\talarm=00000000\r\n"), std::string::npos) << p.text;
    // After the second the relay goes off again.
    std::string later;
    // Polls every 50 ms for up to 10 s, gathering text until relay=00 appears.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (later.find("relay=00") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        later += poll(GetRTLogExt, d.h).text;
    }
    EXPECT_NE(later.find("\tsensor=55\trelay=00\talarm=00000000\r\n"), std::string::npos) << later;
}

TEST(EventsE2E, EventsOfItsOwn) {
    // The panel makes its own events, with a fixed seed so each run makes the same events.
    auto panel = PanelProcess::start({"--tcp", "0", "--events", "200", "--seed", "7"});
    Handle d(*panel);
    ASSERT_NE(d.h, nullptr) << d.error;
    int32_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (total < 20 && std::chrono::steady_clock::now() < deadline) {
        // A 64 KiB buffer, so no entry's text is cut.
        Poll p = poll(GetRTLogExt, d.h, 65536);
        ASSERT_GE(p.result, 0);
        // Every entry's line is there (the buffer is large enough).
        size_t lines = 0;
        // Each entry in this form ends in "\r\n", so the count of line ends must equal the result.
        for (size_t at = 0; (at = p.text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
        EXPECT_EQ(lines, static_cast<size_t>(p.result));
        total += p.result;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(total, 20);
}

// One slow test: the handle's lock is held by a poll the panel answers
// 16 s late, so a VantGetRTLog on another thread gives up after 15 s.
TEST(EventsE2E, VantGetRTLogGivesUpOnABusyHandle) {
    auto panel = PanelProcess::start({"--tcp", "0", "--control", "stdin"});
    // A 30 s timeout, so the slow poll is still waiting when the 16 s delay ends.
    Handle d(*panel, "30000");
    ASSERT_NE(d.h, nullptr) << d.error;
    script(*panel, "delay 16000\n", 1);
    // Starts at 1, so reading 0 afterwards shows the held poll really returned 0.
    int32_t slow = 1;
    std::thread holder([&] {
        std::vector<char> buf(256);
        slow = GetRTLog(d.h, buf.data(), 256);
    });
    // Waits for the panel to log the delay, so the holder's poll surely has the lock before the
    // second call.
    ASSERT_TRUE(panel->wait_for_log("this answer held back"));  // the slow poll holds the lock
    std::vector<char> buf(256);
    // -207 is what VantGetRTLog returns when it gives up on the busy handle.
    EXPECT_EQ(VantGetRTLog(d.h, buf.data(), 256), -207);
    holder.join();
    EXPECT_EQ(slow, 0);
}

}  // namespace
