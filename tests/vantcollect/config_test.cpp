// The configuration file's checks, the password kept out of the panels
// topic, and the JSON records with their event ids.
#include <gtest/gtest.h>

#include <string>

#include "config.h"
#include "event_record.h"

namespace {

using namespace vantcollect;

// TOML text for the first test: two panels, Kafka properties whose values are a string, a boolean
// and an integer, and a first panel whose connect text carries a password.
constexpr const char* kGood = R"(
[kafka]
bootstrap_servers = "127.0.0.1:9092"
[kafka.properties]
"security.protocol" = "ssl"
"socket.keepalive.enable" = true
"message.max.bytes" = 2000000
[topics]
panels = "p"
events = "e"
[poll]
interval_ms = 250
[[panel]]
id = "gate-1"
connect = "protocol=TCP,ipaddress=127.0.0.1,port=4370,passwd=s3cret"
[[panel]]
id = "gate-2"
connect = "protocol=UDP,ipaddress=127.0.0.2,port=4370"
)";

// Property values of every accepted type come back as strings ("true", "2000000"), and group_id,
// which the text never sets, is expected to default to "vantcollect".
TEST(CollectorConfig, ReadsEveryPart) {
    std::string error;
    // parse_config yields a value that tests false on refusal and fills error; "c.toml" is only
    // the name put into messages.
    auto c = parse_config(kGood, "c.toml", error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->bootstrap_servers, "127.0.0.1:9092");
    EXPECT_EQ(c->properties.at("security.protocol"), "ssl");
    EXPECT_EQ(c->properties.at("socket.keepalive.enable"), "true");
    EXPECT_EQ(c->properties.at("message.max.bytes"), "2000000");
    EXPECT_EQ(c->panels_topic, "p");
    EXPECT_EQ(c->events_topic, "e");
    EXPECT_EQ(c->interval_ms, 250);
    EXPECT_EQ(c->group_id, "vantcollect");
    ASSERT_EQ(c->panels.size(), 2u);
    EXPECT_EQ(c->panels[1].id, "gate-2");
}

// Every case must be refused with an error that contains the expected text and begins with the
// file name.
TEST(CollectorConfig, RefusalsNameTheKey) {
    const std::string base = "[kafka]\nbootstrap_servers = \"b:1\"\n";
    struct Case {
        std::string text, expected;
    };
    // Interval 0 falls below the 10..3600000 range, the duplicate id is reported at the second
    // panel's index, and malformed TOML is reported with the file name and line ("c.toml:1:").
    const Case cases[] = {
        {"[kafka]\n", "kafka.bootstrap_servers: missing"},
        {"[kafka]\nbootstrap_servers = 5\n", "kafka.bootstrap_servers: must be a string"},
        {base + "[poll]\ninterval_ms = 0\n", "poll.interval_ms: must be 10..3600000"},
        {base + "[poll]\ninterval_ms = \"fast\"\n", "poll.interval_ms: must be an integer"},
        {base + "[topics]\nevents = \"\"\n", "topics.events: must not be empty"},
        {base + "[kafka.properties]\nx = 1.5\n", "kafka.properties.x: must be a string, an integer or a boolean"},
        {base + "[[panel]]\nid = \"a\"\n", "panel[0].connect: missing"},
        {base + "[[panel]]\nid = \"a\"\nconnect = \"x\"\n[[panel]]\nid = \"a\"\nconnect = \"y\"\n",
         "panel[1].id: \"a\" is listed twice"},
        {"[kafka\n", "c.toml:1:"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_config(c.text, "c.toml", error)) << c.text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        // rfind with position 0 only matches at the start, so this checks that the message begins
        // with the file name.
        EXPECT_EQ(error.rfind("c.toml", 0), 0u) << error;
    }
}

// without_password drops the passwd item wherever it sits, together with its comma, even when its
// value is empty; password_of returns the value, or an empty string when there is no passwd item.
TEST(CollectorConfig, PasswordStaysOutOfTheTopicText) {
    const std::pair<const char*, const char*> cases[] = {
        {"protocol=TCP,ipaddress=1.2.3.4,passwd=x,port=1", "protocol=TCP,ipaddress=1.2.3.4,port=1"},
        {"passwd=,protocol=UDP", "protocol=UDP"},
        {"protocol=TCP", "protocol=TCP"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(without_password(in), out) << in;
    EXPECT_EQ(password_of("protocol=TCP,passwd=s3cret,port=1"), "s3cret");
    EXPECT_EQ(password_of("protocol=TCP"), "");
}

// The four-field row doesn't match the seven-column header, so it is counted in skipped and
// dropped. Time_second 86400 becomes "2000-01-02 00:00:00", one day after 2000-01-01 00:00:00.
// Numeric columns become numbers, but pin stays a string.
TEST(CollectorRecords, TableRowsBecomeTypedRecords) {
    const std::string text =
        "Cardno,Pin,Verified,DoorID,EventType,InOutState,Time_second\r\n"
        "1234,7,1,2,0,1,86400\r\n"
        "1234,7,1,2,0,1,86400\r\n"
        "55,8,1,2\r\n";
    size_t skipped = 0;
    auto records = records_from_table_text(text, {"gate-1", "02:00:00:00:00:01"}, &skipped);
    EXPECT_EQ(skipped, 1u);
    ASSERT_EQ(records.size(), 2u);
    const auto& r = records[0];
    EXPECT_EQ(r.at("panel"), "gate-1");
    EXPECT_EQ(r.at("mac"), "02:00:00:00:00:01");
    EXPECT_EQ(r.at("source"), "log");
    EXPECT_EQ(r.at("card"), 1234);
    EXPECT_EQ(r.at("pin"), "7");
    EXPECT_EQ(r.at("verify"), 1);
    EXPECT_EQ(r.at("door"), 2);
    EXPECT_EQ(r.at("event"), 0);
    EXPECT_EQ(r.at("inout"), 1);
    EXPECT_EQ(r.at("time"), "2000-01-02 00:00:00");
    // Two identical rows of one read are two events; a re-read gives the same ids.
    EXPECT_NE(records[0].at("event_id"), records[1].at("event_id"));
    // nullptr is accepted for the skip count, and an empty mac becomes JSON null. The mac differs
    // between the two reads, yet the ids match, so the ids don't depend on it.
    auto again = records_from_table_text(text, {"gate-1", ""}, nullptr);
    EXPECT_EQ(again[0].at("event_id"), records[0].at("event_id"));
    EXPECT_EQ(again[1].at("event_id"), records[1].at("event_id"));
    EXPECT_TRUE(again[0].at("mac").is_null());
}

// Live text is tab-separated key=value lines. An rtlog line becomes an event record, an rtstate
// line becomes a record with event 255 that keeps sensor and alarm as strings, and any other type
// is skipped.
TEST(CollectorRecords, LiveLinesCarryTheirTableRowsId) {
    const std::string live =
        "type=rtlog\ttime=2000-01-02 00:00:00\tpin=7\tcardno=1234\teventaddr=2\tevent=0\tinoutstatus=1\tverifytype=1\r\n"
        "type=rtstate\ttime=2000-01-02 00:00:01\tsensor=E7\trelay=11\talarm=01020304\r\n"
        "type=other\tx=1\r\n";
    size_t skipped = 0;
    auto records = records_from_live_text(live, {"gate-1", ""}, &skipped);
    EXPECT_EQ(skipped, 1u);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at("source"), "live");
    EXPECT_EQ(records[0].at("door"), 2);
    EXPECT_EQ(records[1].at("event"), 255);
    EXPECT_EQ(records[1].at("sensor"), "E7");
    EXPECT_EQ(records[1].at("alarm"), "01020304");
    auto table = records_from_table_text("Cardno,Pin,Verified,DoorID,EventType,InOutState,Time_second\r\n"
                                         "1234,7,1,2,0,1,86400\r\n",
                                         {"gate-1", ""}, nullptr);
    // The live rtlog line and the table row describe the same card, pin, door, event and time, so
    // both paths must give one event_id; at(0) fails the test instead of reading past an empty
    // result.
    EXPECT_EQ(records[0].at("event_id"), table.at(0).at("event_id"));
}

}  // namespace
