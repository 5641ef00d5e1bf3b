// vantctl table as a person or a script uses it against a vantpanel: list,
// set from CSV and from JSON lines, get with --fields and --where in text,
// CSV and JSON, count, delete, "--new", values that cannot be written, and
// decode of a saved record block without a panel.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "panel_process.h"
#include "test_data.h"
#include "vantctl_runner.h"

namespace {

namespace fs = std::filesystem;

// A private folder for the input files of one test.
struct Files : vant::test::TempFolder {
    Files() : TempFolder("vantctl-table") {}
};

using vantctl_test::ToolRun;
using vantctl_test::vantctl;
using vantctl_test::json_lines;
using vantctl_test::json_of;


// A panel and the arguments that reach it.
class VantctlTable : public ::testing::Test {
protected:
    void SetUp() override {
        panel_ = vant::test::PanelProcess::start({"--tcp", "0"});
        connect_ = "protocol=TCP,ipaddress=127.0.0.1,port=" + std::to_string(panel_->tcp_port()) +
                   ",timeout=5000,sendpause=0,passwd=";
    }
    ToolRun table(std::vector<std::string> args, const std::string& format = "text") {
        args.insert(args.begin(), {"--connect", connect_, "--format", format, "table"});
        return vantctl(args);
    }

    std::unique_ptr<vant::test::PanelProcess> panel_;
    std::string connect_;
    Files files_;
};

TEST_F(VantctlTable, ListShowsTablesWithTheirFields) {
    ToolRun text = table({"list"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Pin:s2 CardNo:i1"), std::string::npos) << text.out;
    ToolRun json = table({"list"}, "json");
    ASSERT_EQ(json.status, 0) << json.err;
    // One typed object per table: its id a number, its fields an array.
    bool found = false;
    for (const auto& row : json_lines(json.out)) {
        if (row["table"] != "transaction") continue;
        found = true;
        EXPECT_EQ(row["id"], 5);
        ASSERT_TRUE(row["fields"].is_array());
        ASSERT_GE(row["fields"].size(), 2u);
        EXPECT_EQ(row["fields"][0], "Cardno:i1");
        EXPECT_EQ(row["fields"][1], "Pin:s2");
    }
    EXPECT_TRUE(found) << json.out;
    EXPECT_EQ(table({"list", "extra"}).status, 2);
}

TEST_F(VantctlTable, SetFromCsvAndJsonLinesThenGetInEveryFormat) {
    const std::string csv = files_.write("users.csv",
                                         "Pin,CardNo,Name,Group\n"
                                         "1,3001001,Ada,1\r\n"
                                         "2,4294967295,\"Hopper \"\"Amazing\"\" Grace\",2\n");
    ToolRun set_csv = table({"set", "user", csv});
    ASSERT_EQ(set_csv.status, 0) << set_csv.err;
    EXPECT_EQ(set_csv.out, "wrote 2 row(s) to user\n");
    const std::string jsonl = files_.write("users.jsonl",
                                           "{\"Pin\": \"3\", \"CardNo\": 7, \"Name\": \"Zo\\u00eb\", \"Group\": \"1\"}\n"
                                           "{\"Pin\": \"4\", \"CardNo\": \"0\", \"Name\": \"\", \"Group\": 2}\n");
    ToolRun set_json = table({"set", "user", jsonl}, "json");
    ASSERT_EQ(set_json.status, 0) << set_json.err;
    EXPECT_EQ(json_of(set_json.out), (nlohmann::ordered_json{{"code", 0}, {"message", "wrote 2 row(s) to user"}}));

    ToolRun text = table({"get", "user", "--fields", "Pin,CardNo,Name", "--where", "Group=1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "Pin  CardNo   Name\n"
              "1    3001001  Ada\n"
              "3    7        Zo\xc3\xab\n");
    EXPECT_EQ(text.err, "2 record(s)\n");
    ToolRun csv_out = table({"get", "user", "--fields", "Name,Pin", "--where", "Group=2"}, "csv");
    ASSERT_EQ(csv_out.status, 0) << csv_out.err;
    EXPECT_EQ(csv_out.out, "Name,Pin\n\"Hopper \"\"Amazing\"\" Grace\",2\n,4\n");
    ToolRun json = table({"get", "user", "--fields", "Pin,CardNo", "--where", "CardNo=4294967295"}, "json");
    ASSERT_EQ(json.status, 0) << json.err;
    // Numbers of i fields as numbers, text as text.
    EXPECT_EQ(json_of(json.out), (nlohmann::ordered_json{{"Pin", "2"}, {"CardNo", 4294967295u}})) << json.out;
    // Two conditions: both hold.
    ToolRun both = table({"get", "user", "--fields", "Pin", "--where", "Group=1", "--where", "CardNo=7"}, "csv");
    EXPECT_EQ(both.out, "Pin\n3\n");
    // A field the table does not have.
    ToolRun unknown = table({"get", "user", "--where", "Nope=1"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("-101"), std::string::npos) << unknown.err;
}

TEST_F(VantctlTable, CountAndDeleteBySelection) {
    std::string rows = "Pin,Group\n";
    for (int i = 1; i <= 12; ++i) rows += std::to_string(i) + "," + std::to_string(i % 3) + "\n";
    ASSERT_EQ(table({"set", "user", files_.write("users.csv", rows)}).status, 0);
    ToolRun all = table({"count", "user"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "table  user\ncount  12\n");
    EXPECT_EQ(json_of(table({"count", "user", "--where", "Group=0"}, "json").out),
              (nlohmann::ordered_json{{"table", "user"}, {"count", 4}}));

    // The counts are rows deleted, not lines read: two lines select two rows,
    // one line selects four, a line that selects nothing deletes none.
    ToolRun del = table({"delete", "user", files_.write("gone.jsonl", "{\"Pin\": \"1\"}\n{\"Pin\": \"5\"}\n")});
    ASSERT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(del.out, "deleted 2 row(s) of user (12 before, 10 after)\n");
    EXPECT_EQ(table({"count", "user"}, "csv").out, "name,value\ntable,user\ncount,10\n");
    ToolRun group = table({"delete", "user", files_.write("group.csv", "Group\n0\n")}, "json");
    ASSERT_EQ(group.status, 0) << group.err;
    EXPECT_EQ(json_of(group.out),
              (nlohmann::ordered_json{{"code", 0}, {"message", "deleted 4 row(s) of user (10 before, 6 after)"}}));
    ToolRun none = table({"delete", "user", files_.write("none.csv", "Pin\n99\n")});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "deleted 0 row(s) of user (6 before, 6 after)\n");
    EXPECT_EQ(table({"get", "user", "--fields", "Pin"}, "csv").out, "Pin\n2\n4\n7\n8\n10\n11\n");
}

TEST_F(VantctlTable, ValuesThatCannotTravelAreRefused) {
    ASSERT_EQ(table({"set", "user", files_.write("one.csv", "Pin,Name\n1,Ada\n")}).status, 0);
    // A tab inside a value would split the record line: refused, nothing written.
    ToolRun tab = table({"set", "user", files_.write("tab.csv", "Pin,Name\n2,\"A\tB\"\n")});
    EXPECT_EQ(tab.status, 1);
    EXPECT_NE(tab.err.find("row 1, Name: a value with a tab"), std::string::npos) << tab.err;
    ToolRun line_break = table({"set", "user", files_.write("lf.jsonl", "{\"Pin\": \"3\", \"Name\": \"A\\nB\"}\n")});
    EXPECT_EQ(line_break.status, 1);
    EXPECT_NE(line_break.err.find("row 1, Name:"), std::string::npos) << line_break.err;
    EXPECT_EQ(table({"get", "user", "--fields", "Pin\tName"}).status, 2);
    // A JSON escape that is not four hex digits is malformed input, not a crash.
    for (const char* escape : {"\\uZZZZ", "\\u12", "\\u-123"}) {
        ToolRun bad = table({"set", "user", files_.write("bad.jsonl", std::string("{\"Pin\": \"") + escape + "\"}\n")});
        EXPECT_EQ(bad.status, 2) << escape << bad.err;
        EXPECT_NE(bad.err.find("JSON"), std::string::npos) << bad.err;
    }
    // A comma in a written text: the panel's read format could not carry it
    // back, so the row is refused with the rows before it.
    ToolRun comma = table({"set", "user", files_.write("comma.csv", "Pin,Name\n4,Ada\n5,\"Lovelace, Ada\"\n")});
    EXPECT_EQ(comma.status, 1);
    EXPECT_NE(comma.err.find("row 2, Name: a value with a comma"), std::string::npos) << comma.err;
    EXPECT_NE(comma.err.find("nothing sent"), std::string::npos) << comma.err;
    EXPECT_EQ(table({"count", "user"}).out, "table  user\ncount  1\n");
    // A comma in a selection is only compared, never stored.
    EXPECT_EQ(table({"delete", "user", files_.write("sel.csv", "Name\n\"Lovelace, Ada\"\n")}).status, 0);
    EXPECT_EQ(table({"count", "user"}).out, "table  user\ncount  1\n");
}

// Numbers go to the panel exactly as written, or not at all: each refusal
// names the row, the field and the reason, and no row of the file is sent.
TEST_F(VantctlTable, NumbersMustBePlainDecimalsWithinTheirType) {
    ASSERT_EQ(table({"set", "user", files_.write("zero.csv", "Pin,CardNo\n1,0\n")}).status, 0);
    struct Case {
        std::string file, content, reason;
    };
    const std::vector<Case> cases = {
        {"neg.csv", "Pin,CardNo\n2,5\n3,-1\n", "row 2, CardNo: '-1' is negative"},
        {"suffix.csv", "Pin,CardNo\n2,5\n3,12abc\n", "row 2, CardNo: '12abc' is not a plain unsigned decimal"},
        {"exp.csv", "Pin,CardNo\n2,5\n3,1e3\n", "row 2, CardNo: '1e3' is not a plain unsigned decimal"},
        {"hex.csv", "Pin,CardNo\n2,5\n3,0x10\n", "row 2, CardNo: '0x10' is not a plain unsigned decimal"},
        {"word.csv", "Pin,CardNo\n2,5\n3,abc\n", "row 2, CardNo: 'abc' is not a plain unsigned decimal"},
        {"blank.csv", "Pin,CardNo\n2,5\n3, 7\n", "row 2, CardNo: ' 7' is not a plain unsigned decimal"},
        {"empty.csv", "Pin,CardNo\n2,5\n3,\n", "row 2, CardNo: no number given"},
        {"wrap.csv", "Pin,CardNo\n2,5\n3,4294967296\n", "row 2, CardNo: '4294967296' is beyond 4294967295"},
        {"wrap1.csv", "Pin,CardNo\n2,5\n3,4294967297\n", "row 2, CardNo: '4294967297' is beyond 4294967295"},
        {"huge.csv", "Pin,Group\n2,5\n3,99999999999999999999\n", "row 2, Group: '99999999999999999999' is beyond"},
        {"half.jsonl", "{\"Pin\": \"2\", \"CardNo\": 5}\n{\"Pin\": \"3\", \"CardNo\": 1.5}\n",
         "row 2, CardNo: '1.5' is not a plain unsigned decimal"},
        {"case.csv", "Pin,cardno\n2,5\n3,x\n", "row 2, cardno: 'x' is not a plain unsigned decimal"},
    };
    for (const auto& c : cases) {
        ToolRun r = table({"set", "user", files_.write(c.file, c.content)});
        EXPECT_EQ(r.status, 1) << c.file << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.file << ": " << r.err;
    }
    EXPECT_EQ(table({"get", "user", "--fields", "Pin,CardNo"}, "csv").out, "Pin,CardNo\n1,0\n");

    // A selection by a value that is no number would select CardNo 0.
    ToolRun del = table({"delete", "user", files_.write("abc.csv", "CardNo\nabc\n")});
    EXPECT_EQ(del.status, 1);
    EXPECT_NE(del.err.find("row 1, CardNo: 'abc' is not a plain unsigned decimal"), std::string::npos) << del.err;
    ToolRun where = table({"get", "user", "--where", "CardNo=abc"});
    EXPECT_EQ(where.status, 1);
    EXPECT_NE(where.err.find("--where, CardNo: 'abc'"), std::string::npos) << where.err;
    ToolRun count = table({"count", "user", "--where", "CardNo=-1"});
    EXPECT_EQ(count.status, 1);
    EXPECT_NE(count.err.find("--where, CardNo: '-1' is negative"), std::string::npos) << count.err;
    EXPECT_EQ(table({"count", "user", "--where", "Start_second=1x"}).status, 1);
    EXPECT_EQ(table({"count", "user"}).out, "table  user\ncount  1\n");
    // The largest values of the type go through unchanged.
    ASSERT_EQ(table({"set", "user", files_.write("max.csv", "Pin,CardNo\n9,4294967295\n")}).status, 0);
    EXPECT_EQ(table({"get", "user", "--fields", "CardNo", "--where", "Pin=9"}, "csv").out, "CardNo\n4294967295\n");
}

TEST(VantctlTableWide, SixtyFourBitFieldsTakeUpTo2To64Minus1) {
    Files files;
    auto panel = vant::test::PanelProcess::start(
        {"--tcp", "0", "--schema", files.write("schema.txt", "wide=1,Id=s1,Big=L2,Small=i3\r\n")});
    const std::string connect = "protocol=TCP,ipaddress=127.0.0.1,port=" + std::to_string(panel->tcp_port()) +
                                ",timeout=5000,sendpause=0,passwd=";
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--connect", connect, "--format", "csv", "table"});
        return vantctl(args);
    };
    ToolRun max = run({"set", "wide", files.write("max.csv", "Id,Big,Small\n1,18446744073709551615,7\n")});
    ASSERT_EQ(max.status, 0) << max.err;
    EXPECT_EQ(run({"get", "wide"}).out, "Id,Big,Small\n1,18446744073709551615,7\n");
    for (const char* value : {"18446744073709551616", "-1", "1 "}) {
        ToolRun r = run({"set", "wide", files.write("bad.csv", std::string("Id,Big\n2,") + value + "\n")});
        EXPECT_EQ(r.status, 1) << value;
        EXPECT_NE(r.err.find("row 1, Big: '"), std::string::npos) << r.err;
    }
    EXPECT_NE(run({"set", "wide", files.write("bad.csv", "Id,Big\n2,18446744073709551616\n")})
                  .err.find("is beyond 18446744073709551615"),
              std::string::npos);
    EXPECT_EQ(run({"count", "wide"}).out, "name,value\ntable,wide\ncount,1\n");
}

// A field whose type a record does not carry (I: read filters only) would
// drop its value on a write: a value for it is refused, an empty one passes.
TEST(VantctlTableWide, ValueOfAFieldARecordDoesNotCarryIsRefused) {
    Files files;
    auto panel = vant::test::PanelProcess::start(
        {"--tcp", "0", "--schema", files.write("schema.txt", "flags=1,Id=s1,Mask=I2\r\n")});
    const std::string connect = "protocol=TCP,ipaddress=127.0.0.1,port=" + std::to_string(panel->tcp_port()) +
                                ",timeout=5000,sendpause=0,passwd=";
    const ToolRun refused =
        vantctl({"--connect", connect, "table", "set", "flags", files.write("a.csv", "Id,Mask\n1,5\n")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("row 1, Mask: a field of type I is not stored in a record"), std::string::npos)
        << refused.err;
    const ToolRun empty =
        vantctl({"--connect", connect, "table", "set", "flags", files.write("b.csv", "Id,Mask\n2,\n")});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(vantctl({"--connect", connect, "--format", "csv", "table", "count", "flags"}).out,
              "name,value\ntable,flags\ncount,1\n");
}

// Rows a panel already holds with a comma or a line break in a text: the
// table is still shown, each such row with a warning; values that cannot be
// told apart are shown as unknown and the exit status says so.
TEST(VantctlTableStored, RowsWithCommasOrLineBreaksAreShownWithAWarning) {
    Files files;
    const std::string db = files.write("panel.db", "");
    std::filesystem::remove(db);
    auto panel = vant::test::PanelProcess::start({"--tcp", "0", "--db", db});
    const std::string connect = "protocol=TCP,ipaddress=127.0.0.1,port=" + std::to_string(panel->tcp_port()) +
                                ",timeout=5000,sendpause=0,passwd=";
    auto table = [&](std::vector<std::string> args, const std::string& format = "csv") {
        args.insert(args.begin(), {"--connect", connect, "--format", format, "table"});
        return vantctl(args);
    };
    ASSERT_EQ(table({"set", "user", files.write("u.csv", "Pin,CardNo,Name\n1,11,Ada\n2,22,Lovelace\n3,33,Grace\n")})
                  .status,
              0);
    // Written behind the SDK's back, as an older host or the panel's keypad could have.
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, "UPDATE \"user\" SET \"Name\" = 'Lovelace, Ada' WHERE \"Pin\" = '2'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);

    // One text field: the commas can only be its own, so the row is exact.
    ToolRun one_text = table({"get", "user", "--fields", "CardNo,Name"});
    EXPECT_EQ(one_text.status, 0) << one_text.err;
    EXPECT_EQ(one_text.out, "CardNo,Name\n11,Ada\n22,\"Lovelace, Ada\"\n33,Grace\n");
    EXPECT_NE(one_text.err.find("warning: row 2: the value of Name holds a comma"), std::string::npos) << one_text.err;
    // Two text fields, but the number between them fits only one way.
    ToolRun placed = table({"get", "user", "--fields", "Pin,CardNo,Name"}, "json");
    EXPECT_EQ(placed.status, 0) << placed.err;
    bool placed_row = false;
    for (const auto& row : json_lines(placed.out))
        placed_row = placed_row || row == nlohmann::ordered_json{{"Pin", "2"}, {"CardNo", 22}, {"Name", "Lovelace, Ada"}};
    EXPECT_TRUE(placed_row) << placed.out;
    // Two text fields side by side: which one holds the comma is unknown; never a shifted value.
    ToolRun two_texts = table({"get", "user", "--fields", "Pin,Name"});
    EXPECT_EQ(two_texts.status, 1);
    EXPECT_EQ(two_texts.out, "Pin,Name\n1,Ada\n,\n3,Grace\n");
    EXPECT_NE(two_texts.err.find("row 2: Pin, Name cannot be told apart"), std::string::npos) << two_texts.err;
    EXPECT_NE(two_texts.err.find("\"2,Lovelace, Ada\""), std::string::npos) << two_texts.err;
    ToolRun text = table({"get", "user", "--fields", "Pin,Name"}, "text");
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "Pin  Name\n1    Ada\n?    ?\n3    Grace\n");

    // A line break: the row and the line after it cannot be placed.
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, "UPDATE \"user\" SET \"Name\" = 'Gra' || char(10) || 'ce' WHERE \"Pin\" = '3'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);
    ToolRun broken = table({"get", "user", "--fields", "CardNo,Name"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "CardNo,Name\n11,Ada\n22,\"Lovelace, Ada\"\n33,\n,\n");
    EXPECT_NE(broken.err.find("row 3: the value of Name may go on past a line break"), std::string::npos) << broken.err;
    EXPECT_NE(broken.err.find("row 4: its record text has 1 value(s) for 2 fields"), std::string::npos) << broken.err;
}

TEST_F(VantctlTable, NewReportsEachEventOnce) {
    ASSERT_EQ(table({"set", "transaction",
                     files_.write("events.csv", "Cardno,Pin,DoorID,Time_second\n11,1,1,100\n12,2,2,200\n")})
                  .status,
              0);
    EXPECT_EQ(table({"get", "transaction", "--fields", "Pin,Time_second", "--new"}, "csv").out,
              "Pin,Time_second\n1,100\n2,200\n");
    EXPECT_EQ(table({"get", "transaction", "--fields", "Pin", "--new"}, "csv").out, "Pin\n");
    EXPECT_EQ(table({"get", "transaction", "--fields", "Pin", "--where", "Start_second=150"}, "csv").out, "Pin\n2\n");
}

// A "--new" read marks its rows as reported: when they cannot be written out,
// vantctl says so (and they are indeed not read again).
TEST_F(VantctlTable, NewRowsThatCannotBeWrittenOutAreNamed) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    ASSERT_EQ(table({"set", "transaction", files_.write("events.csv", "Cardno,Pin,DoorID,Time_second\n11,1,1,100\n")})
                  .status,
              0);
    ToolRun lost = vantctl({"--connect", connect_, "table", "get", "transaction", "--new"}, {}, "", "/dev/full");
    EXPECT_EQ(lost.status, 1);
    EXPECT_NE(lost.err.find("table get transaction: cannot write the output (No space left on device); the 1 row(s) "
                            "read are marked as reported on the panel"),
              std::string::npos)
        << lost.err;
    EXPECT_EQ(table({"get", "transaction", "--fields", "Pin", "--new"}, "csv").out, "Pin\n");
    EXPECT_NE(table({"get", "--help"}).out.find("marks its rows as reported"), std::string::npos);
}

TEST(VantctlTableDecode, SavedBlockWithASchemaFile) {
    Files files;
    const std::string schema = files.write("schema.txt", "user=1,Pin=s2,CardNo=i1,Photo=B3\r\n");
    // Table 1, fields Pin, CardNo, Photo; records ("7", 42, 01 02 03) and ("8", 4294967295, none).
    const std::string block("\x01\x03\x02\x01\x03"
                            "\x01" "7" "\x01\x2a" "\x03\x00\x01\x02\x03"
                            "\x01" "8" "\x04\xff\xff\xff\xff" "\x00\x00",
                            23);
    const std::string path = files.write("block.bin", block);
    ToolRun text = vantctl({"table", "decode", schema, path});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Pin  CardNo      Photo\n7    42          AQID\n8    4294967295  \n");
    ToolRun json = vantctl({"--format", "json", "table", "decode", schema, path});
    const auto rows = json_lines(json.out);
    ASSERT_EQ(rows.size(), 2u) << json.out;
    EXPECT_EQ(rows[0], (nlohmann::ordered_json{{"Pin", "7"}, {"CardNo", 42}, {"Photo", "AQID"}}));
    EXPECT_EQ(rows[1], (nlohmann::ordered_json{{"Pin", "8"}, {"CardNo", 4294967295u}, {"Photo", ""}}));
    // A block of a table the schema lacks: the codec's code, exit 1.
    ToolRun other = vantctl({"table", "decode", schema, files.write("other.bin", std::string("\x09\x01\x01\x00", 4))});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("-113"), std::string::npos) << other.err;
    EXPECT_EQ(vantctl({"table", "decode", schema}).status, 2);
    // A block that stops between two fields: the missing value is unknown, not empty.
    const std::string cut = files.write("cut.bin", std::string("\x01\x03\x02\x01\x03" "\x01" "7" "\x01\x2a", 9));
    ToolRun partial = vantctl({"--format", "csv", "table", "decode", schema, cut});
    EXPECT_EQ(partial.status, 1);
    EXPECT_EQ(partial.out, "Pin,CardNo,Photo\n7,42,\n");
    EXPECT_NE(partial.err.find("row 1: the record was cut before Photo"), std::string::npos) << partial.err;
    EXPECT_EQ(vantctl({"table", "decode", schema, cut}).out, "Pin  CardNo  Photo\n7    42      ?\n");
}

}  // namespace

// A CSV written by table get reads back with table set unchanged: quotes,
// spaces and non-ASCII text; a byte-order mark is ignored; a quoted comma is
// refused with the reason (the panel's read format cannot carry it back).
TEST_F(VantctlTable, CsvRoundTripAndItsLimits) {
    const std::string rows =
        "\xEF\xBB\xBFPin,CardNo,Name\n"
        "1,11,\"say \"\"hi\"\"\"\n"
        "2,22,  two  spaces  \n"
        "3,33,Zo\xC3\xAB \xE5\xBC\xA0\xE4\xBC\x9F\n";
    ToolRun set = table({"set", "user", files_.write("in.csv", rows)});
    ASSERT_EQ(set.status, 0) << set.err;
    ToolRun first = table({"get", "user", "--fields", "Pin,CardNo,Name"}, "csv");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "Pin,CardNo,Name\n1,11,\"say \"\"hi\"\"\"\n2,22,  two  spaces  \n3,33,Zo\xC3\xAB \xE5\xBC\xA0\xE4\xBC\x9F\n");
    // Back through set after a delete of everything: the same rows come out.
    ASSERT_EQ(table({"delete", "user", files_.write("all.jsonl", "{\"Pin\": \"1\"}\n{\"Pin\": \"2\"}\n{\"Pin\": \"3\"}\n")}).status, 0);
    ASSERT_EQ(table({"count", "user"}, "json").out.find("\"count\":0") != std::string::npos, true);
    ToolRun again = table({"set", "user", files_.write("back.csv", first.out)});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(table({"get", "user", "--fields", "Pin,CardNo,Name"}, "csv").out, first.out);
    // Text tables line up by display width: "Zoë 张伟" takes 8 columns (two for each wide character).
    ToolRun text = table({"get", "user", "--fields", "Name,Pin", "--where", "Pin=3"});
    EXPECT_EQ(text.out, "Name      Pin\nZo\xC3\xAB \xE5\xBC\xA0\xE4\xBC\x9F  3\n") << text.out;

    struct Case {
        const char* file;
        std::string content;
        const char* reason;
        int status;
    };
    const std::vector<Case> refused = {
        {"comma.csv", "Pin,Name\n4,\"Lovelace, Ada\"\n", "row 1, Name", 1},
        {"quote.csv", "Pin,Name\n4,a\"b\n", "CSV record 2", 2},
        {"open.csv", "Pin,Name\n4,\"never closed\n", "CSV record 2", 2},
        {"nul.jsonl", "{\"Pin\": \"4\"}\n{\"Pin\": \"a\\u0000b\"}\n", "line 2: the value of Pin holds the character \\u0000", 2},
        {"surrogate.jsonl", "{\"Pin\": \"\\ud800\"}\n", "line 1: not a JSON object", 2},
        {"nested.jsonl", "{\"Pin\": \"4\", \"Name\": {\"a\": 1}}\n", "line 1: the value of Name is an object", 2},
        {"array.jsonl", "{\"Pin\": [4]}\n", "line 1: the value of Pin is an array", 2},
        {"trailing.jsonl", "{\"Pin\": \"4\"} x\n", "line 1: not a JSON object", 2},
        {"missing.jsonl", "{\"Pin\": \"4\", \"Name\": \"a\"}\n{\"Pin\": \"5\"}\n", "line 2: field Name is missing", 2},
    };
    for (const auto& c : refused) {
        ToolRun r = table({"set", "user", files_.write(c.file, c.content)});
        EXPECT_EQ(r.status, c.status) << c.file << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.file << ": " << r.err;
    }
    EXPECT_NE(table({"set", "user", files_.write("comma2.csv", "Pin,Name\n4,\"Lovelace, Ada\"\n")}).err.find("comma"),
              std::string::npos);
    // Keys in any order on each line.
    ToolRun any_order = table({"set", "user", files_.write("order.jsonl", "{\"Pin\": \"8\", \"CardNo\": 80}\n{\"CardNo\": 90, \"Pin\": \"9\"}\n")});
    ASSERT_EQ(any_order.status, 0) << any_order.err;
    EXPECT_EQ(table({"get", "user", "--fields", "Pin,CardNo", "--where", "Pin=9"}, "csv").out, "Pin,CardNo\n9,90\n");
}

// table get --raw writes the rows as a record block; table decode reads it
// back, with the schema text that table list --schema saves, to the same rows.
TEST_F(VantctlTable, RawBlockDecodesToTheSameRows) {
    ASSERT_EQ(table({"set", "user",
                     files_.write("users.csv", "Pin,CardNo,Name\n1,42,Ada Lovelace\n2,4294967295,Grace\n3,7,J\xc3\xbcrgen\n")})
                  .status,
              0);
    const std::string schema = files_.write("panel.schema", "");
    ToolRun saved = vantctl({"--connect", connect_, "table", "list", "--schema"}, {}, "", schema);
    ASSERT_EQ(saved.status, 0) << saved.err;
    for (const std::vector<std::string>& picked : {std::vector<std::string>{},
                                                   std::vector<std::string>{"--fields", "Name,Pin", "--where", "CardNo=7"}}) {
        const std::string block = files_.write("users.block", "");
        std::vector<std::string> get = {"--connect", connect_, "table", "get", "user", "--raw"};
        get.insert(get.end(), picked.begin(), picked.end());
        ToolRun raw = vantctl(get, {}, "", block);
        ASSERT_EQ(raw.status, 0) << raw.err;
        std::ifstream in(block, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 2u);
        // The block begins with the table's id as the panel's schema gives it.
        const auto tables = json_lines(vantctl({"--connect", connect_, "-f", "json", "table", "list"}).out);
        ASSERT_FALSE(tables.empty());
        EXPECT_EQ(static_cast<uint8_t>(bytes[0]), tables[0]["id"].get<int>());
        ToolRun decoded = vantctl({"--format", "csv", "table", "decode", schema, block});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        std::vector<std::string> read = {"get", "user"};
        read.insert(read.end(), picked.begin(), picked.end());
        ToolRun rows = table(read, "csv");
        ASSERT_EQ(rows.status, 0) << rows.err;
        EXPECT_EQ(decoded.out, rows.out);
        EXPECT_NE(rows.out.find(picked.empty() ? "J\xc3\xbcrgen" : "Name,Pin\nJ\xc3\xbcrgen,3\n"), std::string::npos)
            << rows.out;
    }
}
