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
#include <string>
#include <vector>

#include "panel_process.h"
#include "vantctl_runner.h"

namespace {

namespace fs = std::filesystem;

using vantctl_test::ToolRun;
using vantctl_test::vantctl;

// A private folder for the input files of one test.
class Files {
public:
    Files() {
        std::string dir = (fs::temp_directory_path() / "vantctl-table-XXXXXX").string();
        if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp");
        dir_ = dir;
    }
    ~Files() { fs::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

private:
    std::string dir_;
};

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
    EXPECT_NE(json.out.find("{\"table\": \"transaction\", \"id\": \"5\", \"fields\": \"Cardno:i1 Pin:s2"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(table({"list", "extra"}).status, 2);
}

TEST_F(VantctlTable, SetFromCsvAndJsonLinesThenGetInEveryFormat) {
    const std::string csv = files_.write("users.csv",
                                         "Pin,CardNo,Name,Group\n"
                                         "1,3001001,Ada,1\r\n"
                                         "2,4294967295,\"Hopper \"\"Amazing\"\" Grace\",2\n");
    ToolRun set_csv = table({"set", "user", csv});
    ASSERT_EQ(set_csv.status, 0) << set_csv.err;
    EXPECT_EQ(set_csv.out, "wrote 2 line(s) of user\n");
    const std::string jsonl = files_.write("users.jsonl",
                                           "{\"Pin\": \"3\", \"CardNo\": 7, \"Name\": \"Zo\\u00eb\", \"Group\": \"1\"}\n"
                                           "{\"Pin\": \"4\", \"CardNo\": \"0\", \"Name\": \"\", \"Group\": 2}\n");
    ToolRun set_json = table({"set", "user", jsonl}, "json");
    ASSERT_EQ(set_json.status, 0) << set_json.err;
    EXPECT_EQ(set_json.out, "{\"code\": 0, \"message\": \"wrote 2 line(s) of user\"}\n");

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
    EXPECT_EQ(json.out, "{\"Pin\": \"2\", \"CardNo\": \"4294967295\"}\n");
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
    EXPECT_EQ(table({"count", "user", "--where", "Group=0"}, "json").out, "{\"table\": \"user\", \"count\": \"4\"}\n");

    ToolRun del = table({"delete", "user", files_.write("gone.jsonl", "{\"Pin\": \"1\"}\n{\"Pin\": \"5\"}\n")});
    ASSERT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(table({"count", "user"}, "csv").out, "name,value\ntable,user\ncount,10\n");
    ASSERT_EQ(table({"delete", "user", files_.write("group.csv", "Group\n0\n")}).status, 0);
    EXPECT_EQ(table({"get", "user", "--fields", "Pin"}, "csv").out, "Pin\n2\n4\n7\n8\n10\n11\n");
}

TEST_F(VantctlTable, ValuesThatCannotTravelAreRefused) {
    ASSERT_EQ(table({"set", "user", files_.write("one.csv", "Pin,Name\n1,Ada\n")}).status, 0);
    // A tab inside a value would split the record line: refused, nothing written.
    ToolRun tab = table({"set", "user", files_.write("tab.csv", "Pin,Name\n2,\"A\tB\"\n")});
    EXPECT_EQ(tab.status, 2);
    EXPECT_NE(tab.err.find("tab"), std::string::npos) << tab.err;
    ToolRun line_break = table({"set", "user", files_.write("lf.jsonl", "{\"Pin\": \"3\", \"Name\": \"A\\nB\"}\n")});
    EXPECT_EQ(line_break.status, 2);
    EXPECT_EQ(table({"get", "user", "--fields", "Pin\tName"}).status, 2);
    // A JSON escape that is not four hex digits is malformed input, not a crash.
    for (const char* escape : {"\\uZZZZ", "\\u12", "\\u-123"}) {
        ToolRun bad = table({"set", "user", files_.write("bad.jsonl", std::string("{\"Pin\": \"") + escape + "\"}\n")});
        EXPECT_EQ(bad.status, 2) << escape << bad.err;
        EXPECT_NE(bad.err.find("JSON"), std::string::npos) << bad.err;
    }
    EXPECT_EQ(table({"count", "user"}).out, "table  user\ncount  1\n");
    // A comma in a stored value: the read text cannot be split, and says so.
    ASSERT_EQ(table({"set", "user", files_.write("comma.csv", "Pin,Name\n4,\"Lovelace, Ada\"\n")}).status, 0);
    ToolRun shifted = table({"get", "user", "--fields", "Pin,Name"});
    EXPECT_EQ(shifted.status, 1);
    EXPECT_NE(shifted.err.find("comma"), std::string::npos) << shifted.err;
    EXPECT_EQ(shifted.out, "");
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
    EXPECT_EQ(json.out, "{\"Pin\": \"7\", \"CardNo\": \"42\", \"Photo\": \"AQID\"}\n"
                        "{\"Pin\": \"8\", \"CardNo\": \"4294967295\", \"Photo\": \"\"}\n");
    // A block of a table the schema lacks: the codec's code, exit 1.
    ToolRun other = vantctl({"table", "decode", schema, files.write("other.bin", std::string("\x09\x01\x01\x00", 4))});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("-113"), std::string::npos) << other.err;
    EXPECT_EQ(vantctl({"table", "decode", schema}).status, 2);
}

}  // namespace
