// What vantctl says when something is wrong, run as a user would: each case
// gets a message that names its own cause (the column, the key, the byte, the
// names the panel left out), and nothing passes without a word.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "panel_process.h"
#include "test_data.h"
#include "vantctl_runner.h"

namespace {

namespace fs = std::filesystem;

// A private folder for the input files of one test.
struct Folder : vant::test::TempFolder {
    Folder() : TempFolder("vantctl-causes") {}
};

using vantctl_test::json_lines;
using vantctl_test::json_of;
using vantctl_test::ToolRun;
using vantctl_test::vantctl;


std::string connect_text(uint16_t port) {
    return "protocol=TCP,ipaddress=127.0.0.1,port=" + std::to_string(port) + ",timeout=5000,sendpause=0,passwd=";
}

struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;      // on standard error
    std::vector<std::string> not_said;  // on standard error
};

void expect_cases(const std::vector<Case>& cases, const std::vector<std::string>& before = {}) {
    for (const auto& c : cases) {
        std::vector<std::string> args = before;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = vantctl(args, {"VANTCTL_CONNECT="});
        std::string named;
        for (const auto& a : c.args) named += a + " ";
        EXPECT_EQ(r.status, c.status) << named << r.err;
        for (const auto& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << named << r.err;
        for (const auto& s : c.not_said) EXPECT_EQ(r.err.find(s), std::string::npos) << named << r.err;
    }
}

// Numbers of the connection text that the SDK would refuse with its catch-all
// -106 are usage errors that name the key and its range; nothing is opened.
TEST(VantctlCauses, ConnectionTextNumbersNameTheirKey) {
    const std::string tcp = "protocol=TCP,ipaddress=127.0.0.1,";
    std::vector<Case> cases;
    for (const std::string port : {"0", "65536", "70000", "abc"})
        cases.push_back({{"-c", tcp + "port=" + port, "info"},
                         2,
                         {"port=" + port + " is no port number: give a number from 1 to 65535"},
                         {"-106"}});
    cases.push_back({{"-c", tcp + "port=4370,timeout=abc", "info"},
                     2,
                     {"timeout=abc is no time-out: give the milliseconds, a number from 1 to 600000"},
                     {"-106"}});
    expect_cases(cases);
}

// Rows refused with what is wrong with them: the byte that is not text, the
// column or key named twice, the field over its length, the key column the
// panel asked for; a JSON array as json-array writes it is read.
TEST(VantctlCauses, TableInputNamesWhatIsWrong) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0"});
    const std::string connect = connect_text(panel->tcp_port());
    Folder files;
    ASSERT_EQ(vantctl({"-c", connect, "table", "set", "user", files.write("one.csv", "Pin,Name\n1,Ada\n")}).status, 0);
    const std::vector<Case> cases = {
        {{"table", "set", "user", files.write("binary.csv", std::string("\x00\x01\x02\x03\x04", 5))},
         2,
         {"binary.csv: line 1, byte 1 (0x00): a control character", "nothing sent"},
         {"wrote"}},
        {{"table", "set", "user", files.write("latin1.csv", "Pin,Name\n2,Andr\xe9\n")},
         2,
         {"line 2, byte 16 (0xE9): not UTF-8"},
         {}},
        {{"table", "set", "user", files.write("twice.csv", "Pin,Pin\n2,3\n")},
         2,
         {"twice.csv: column Pin is named twice (columns 1 and 2)"},
         {"-21", "unknown result code"}},
        {{"table", "delete", "user", files.write("twice.jsonl", "{\"Pin\": \"2\", \"Pin\": \"3\"}\n")},
         2,
         {"line 1: the key Pin is given twice in one object"},
         {}},
        {{"table", "set", "user", files.write("long.csv", "Pin,Name\n2,Ada\n3," + std::string(300, 'x') + "\n")},
         1,
         {"row 2, Name: a text of 300 bytes is longer than the 255 bytes a field of type s holds", "nothing sent"},
         {"-105"}},
        {{"table", "set", "user", files.write("nokey.csv", "CardNo,Name\n5,Ada\n")},
         1,
         {"nokey.csv has no column Pin (the first field of user", "key field", "code -32"},
         {"unknown result code"}},
        {{"table", "set", "user", files.write("nope.csv", "Pin,Nope\n2,1\n")},
         1,
         {"nope.csv: column 'Nope' is not a field of table user (its fields: Pin, ", "nothing sent", "(code -101)"},
         {"ModifyPassword", "schema does not list"}},
        {{"table", "delete", "user", files.write("nope.jsonl", "{\"Nope\": \"1\"}\n")},
         1,
         {"nope.jsonl: column 'Nope' is not a field of table user", "nothing sent"},
         {"ModifyPassword", "schema does not list"}},
        {{"table", "set", "nosuch", files.write("two.csv", "Pin,Name\n2,Ada\n")},
         1,
         {"the panel has no table 'nosuch' (its tables: user, ", "nothing sent", "(code -100)"},
         {"null text"}},
        {{"table", "get", "nosuch"}, 1, {"the panel has no table 'nosuch'", "vantctl table list"}, {"null text"}},
        {{"table", "count", "nosuch"}, 1, {"the panel has no table 'nosuch'"}, {"null text"}},
    };
    expect_cases(cases, {"-c", connect});
    // Nothing of the refused rows reached the panel.
    EXPECT_EQ(vantctl({"-c", connect, "-f", "csv", "table", "count", "user"}).out, "name,value\ntable,user\ncount,1\n");

    // vantctl reads its own json-array output back.
    ToolRun array = vantctl({"-c", connect, "-f", "json-array", "table", "get", "user", "--fields", "Pin,Name"});
    ASSERT_EQ(array.status, 0) << array.err;
    const std::string saved = files.write("rows.json", array.out);
    ASSERT_EQ(vantctl({"-c", connect, "table", "delete", "user", saved}).status, 0);
    ToolRun back = vantctl({"-c", connect, "table", "set", "user", saved});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "wrote 1 row(s) to user\n");
    EXPECT_EQ(vantctl({"-c", connect, "-f", "csv", "table", "get", "user", "--fields", "Pin,Name"}).out,
              "Pin,Name\n1,Ada\n");
    ToolRun nested = vantctl({"-c", connect, "table", "set", "user", files.write("nested.json", "[{\"Pin\": \"1\"}, 5]")});
    EXPECT_EQ(nested.status, 2);
    EXPECT_NE(nested.err.find("array item 2: not a JSON object but a number"), std::string::npos) << nested.err;
}

// param get of a name the panel does not know: the names it left out, exit 1,
// after the values it returned.
TEST(VantctlCauses, ParamGetNamesWhatThePanelLeftOut) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0"});
    const std::string connect = connect_text(panel->tcp_port());
    ToolRun r = vantctl({"-c", connect, "-f", "csv", "param", "get", "DeviceName", "NoSuchName", "Nor.This"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("name,value\nDeviceName,"), 0u) << r.out;
    EXPECT_NE(r.err.find("param get: the panel returned no value for 'NoSuchName', 'Nor.This'"), std::string::npos)
        << r.err;
    ToolRun known = vantctl({"-c", connect, "param", "get", "DeviceName"});
    EXPECT_EQ(known.status, 0) << known.err;
    EXPECT_EQ(known.err, "");
}

// --quiet leaves standard error to errors: no record or byte counts.
TEST(VantctlCauses, QuietDropsTheCounts) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0"});
    const std::string connect = connect_text(panel->tcp_port());
    Folder files;
    ASSERT_EQ(vantctl({"-c", connect, "table", "set", "user", files.write("one.csv", "Pin,Name\n1,Ada\n")}).status, 0);
    const std::string payload = files.write("payload.bin", std::string(5000, 'p'));
    struct Count {
        std::vector<std::string> args;
        std::string count;  // what a run without --quiet says
    };
    const std::vector<Count> counts = {
        {{"table", "get", "user"}, "1 record(s)"},
        {{"file", "put", "payload.bin", payload}, "wrote payload.bin: 5000 bytes"},
        {{"file", "get", "payload.bin", "-o", "-"}, "read payload.bin: 5000 bytes"},
        {{"eventlog", "decode", files.write("attlog.dat", std::string(32, '\x01'))}, "2 record(s)"},
    };
    for (const auto& c : counts) {
        std::vector<std::string> loud = {"-c", connect};
        loud.insert(loud.end(), c.args.begin(), c.args.end());
        std::vector<std::string> quiet = loud;
        quiet.insert(quiet.begin(), "-q");
        const ToolRun said = vantctl(loud);
        EXPECT_EQ(said.status, 0) << c.count << said.err;
        EXPECT_NE((said.out + said.err).find(c.count), std::string::npos) << said.out << said.err;
        const ToolRun r = vantctl(quiet);
        EXPECT_EQ(r.status, 0) << c.count << r.err;
        EXPECT_EQ(r.err, "") << c.count;
        EXPECT_EQ(r.out.find(c.count), std::string::npos) << c.count << r.out;
    }
}

// A file put over what one request carries is refused before connecting,
// with the real limit; the help says it, and how to drop the upload pause.
TEST(VantctlCauses, FilePutStatesItsLimitAndThePause) {
    Folder files;
    const std::string big = files.write("big.bin", std::string(33554432 - 1 - 6, 'b'));
    const std::string over = files.write("over.bin", std::string(33554432 - 6, 'b'));
    // Nothing listens on port 1: a put that got past the check would fail to connect.
    const std::string nowhere = "protocol=TCP,ipaddress=127.0.0.1,port=1,timeout=500,passwd=";
    ToolRun refused = vantctl({"-c", nowhere, "file", "put", "a.data", over});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("holds 33554426 bytes; a put of the name a.data takes at most 33554425 "
                               "(33554432 - 1 - the name's length); nothing sent"),
              std::string::npos)
        << refused.err;
    ToolRun fits = vantctl({"-c", nowhere, "file", "put", "a.data", big});
    EXPECT_EQ(fits.status, 1);
    EXPECT_EQ(fits.err.find("nothing sent"), std::string::npos) << fits.err;
    EXPECT_NE(fits.err.find("connect"), std::string::npos) << fits.err;
    for (const std::vector<std::string>& help : {std::vector<std::string>{"file", "--help"}, {"file", "put", "--help"}}) {
        const ToolRun r = vantctl(help);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("33,554,432 - 1 - the"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("pauses 20 ms after each chunk"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("sendpause=0 in the connection text removes the pause"), std::string::npos) << r.out;
    }
}

// Offline files: a damaged backup is no connection fault; a plain backup read
// without --plain says that its columns are the event table's.
TEST(VantctlCauses, BackupDecodeNamesTheFileFault) {
    Folder files;
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // A versioned file whose field text length is 0.
    const std::string versioned = std::string("\x04user\x06x\tVer 1", 12) + le32(4) + le32(0);
    // A plain file of table user: a record of one 4-byte number, value 7.
    const std::string plain = std::string("\x04user\x01x", 7) + le32(4) + std::string("\x01i\x04\x00", 4) + le32(7);
    const std::string damaged = files.write("damaged.vbak", versioned);
    const std::string user = files.write("user.bak", plain);
    const std::vector<Case> cases = {
        {{"backup", "decode", damaged}, 1, {"damaged.vbak", "record size or field list is impossible", "backup file"},
         {"connecting", "--timeout"}},
        {{"backup", "decode", user},
         1,
         {"user.bak is a plain backup file of table user", "the event table's", "--plain"},
         {}},
    };
    expect_cases(cases);
    ToolRun with_plain = vantctl({"-f", "csv", "backup", "decode", user, "--plain"});
    EXPECT_EQ(with_plain.status, 0) << with_plain.err;
    EXPECT_EQ(with_plain.out, "field1\n7\n");
}

// A description that arrives damaged while connecting (a CRC-32 that does not
// match, a chunk for another offset) is named as such with its own code; it is
// no slow panel, so no --timeout advice.
TEST(VantctlCauses, DamagedDescriptionIsNoTimeout) {
    struct Fault {
        std::vector<std::string> panel;
        std::string code;
    };
    const std::vector<Fault> faults = {
        {{"--fault", "crc", "--chunk", "64"}, "(code -9)"},
        {{"--fault", "offset", "--chunk", "64"}, "(code -109)"},
    };
    for (const auto& f : faults) {
        std::vector<std::string> args = {"--tcp", "0"};
        args.insert(args.end(), f.panel.begin(), f.panel.end());
        auto panel = vant::test::PanelProcess::start(args);
        const ToolRun r = vantctl({"-c", connect_text(panel->tcp_port()), "info"}, {"VANTCTL_CONNECT="});
        EXPECT_EQ(r.status, 1) << f.code << r.err;
        EXPECT_NE(r.err.find("description arrived damaged"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(f.code), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("--timeout"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("-107"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// In JSON, a value that could not be read is null, never an empty text.
TEST(VantctlCauses, UnknownValuesAreNullInJson) {
    Folder files;
    const std::string schema = files.write("schema.txt", "user=1,Pin=s2,CardNo=i1,Photo=B3\r\n");
    // Table 1, fields Pin, CardNo, Photo; one record cut before Photo, then one whole.
    const std::string cut = files.write("cut.bin", std::string("\x01\x03\x02\x01\x03" "\x01" "7" "\x01\x2a", 9));
    ToolRun json = vantctl({"--format", "json", "table", "decode", schema, cut});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json_of(json.out), (nlohmann::ordered_json{{"Pin", "7"}, {"CardNo", 42}, {"Photo", nullptr}})) << json.out;
    const std::string empty = files.write("empty.bin", std::string("\x01\x03\x02\x01\x03" "\x01" "7" "\x01\x2a\x00\x00", 11));
    ToolRun whole = vantctl({"--format", "json", "table", "decode", schema, empty});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(json_of(whole.out), (nlohmann::ordered_json{{"Pin", "7"}, {"CardNo", 42}, {"Photo", ""}})) << whole.out;
}

}  // namespace
