// The four table operations against a vantpanel over loopback TCP: users
// written and read back equal, filters on every value type, field lists,
// "NewRecord" reporting each event once, counts, deletes by selection,
// buffers too small, and the event table appending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "table_fixture.h"

namespace {

using vant::test::PanelConnection;

std::string b64(const std::string& bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    out.resize(static_cast<size_t>(base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 static_cast<uint32_t>(bytes.size()), out.data())));
    return out;
}

// A schema file with a table of every value type (and a user table).
class SchemaFile {
public:
    explicit SchemaFile(const std::string& text) {
        char name[] = "/tmp/tables-e2e-schema-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp");
        close(fd);
        path_ = name;
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~SchemaFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

constexpr const char* kKindsSchema =
    "kinds=30,Key=s1,Num=i2,Big=L3,Text=S4,Blob=B5,Small=b6,Tiny=l7,Time_second=i10\r\n"
    "user=1,Pin=s2,CardNo=i1,Name=s7\r\n";

TEST(TablesE2E, TenThousandUsersReadBackEqual) {
    PanelConnection c;
    ASSERT_NE(c.handle(), nullptr) << c.error();
    const auto users = vant::test::make_users(10000);
    ASSERT_EQ(SetDeviceData(c.handle(), "user", vant::test::user_lines(users).c_str(), ""), 0);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "", ""), 10000);
    auto r = c.read("user", "*", "");
    ASSERT_EQ(r.result, 10000);
    EXPECT_TRUE(r.text == vant::test::user_text(users)) << r.text.substr(0, 400);
    // Table names match without regard to case.
    EXPECT_EQ(c.read("USER", "Pin", "Pin=77").text, "Pin\r\n77\r\n");
}

TEST(TablesE2E, FiltersOnEveryValueType) {
    SchemaFile schema(kKindsSchema);
    PanelConnection c({"--schema", schema.path()});
    ASSERT_NE(c.handle(), nullptr) << c.error();
    const std::string blob2 = b64(std::string("\x00\xff\x10,\r\n", 6)), blob3 = b64("abc");
    const std::string rows =
        "Key=k1\tNum=0\tBig=0\tText=\tBlob=\tSmall=\tTiny=0\tTime_second=10\r\n"
        "Key=k2\tNum=4294967295\tBig=18446744073709551615\tText=hello world\tBlob=" + blob2 +
        "\tSmall=AQI=\tTiny=5\tTime_second=100\r\n"
        "Key=k3\tNum=256\tBig=4294967296\tText=x y\tBlob=" + blob3 + "\tSmall=\tTiny=255\tTime_second=200\r\n";
    ASSERT_EQ(SetDeviceData(c.handle(), "kinds", rows.c_str(), ""), 0);
    const std::string k1 = "k1,0,0,,,,0,10\r\n";
    const std::string k2 = "k2,4294967295,18446744073709551615,hello world," + blob2 + ",AQI=,5,100\r\n";
    const std::string k3 = "k3,256,4294967296,x y," + blob3 + ",,255,200\r\n";
    const std::string header = "Key,Num,Big,Text,Blob,Small,Tiny,Time_second\r\n";
    EXPECT_EQ(c.read("kinds", "*", "").text, header + k1 + k2 + k3);

    struct Case {
        std::string filter, expected;
    } cases[] = {
        {"Key=k3", k3},
        {"Num=0", k1},
        {"Num=4294967295", k2},
        {"Num=-1", k2},  // the host sends -1 as the four bytes of 4294967295
        {"Num=256", k3},
        {"Big=18446744073709551615", k2},
        {"Big=4294967296", k3},
        {"Big=0", k1},
        {"Text=hello world", k2},
        {"Text=", k1},
        {"Blob=" + blob2, k2},
        {"Blob=" + blob3, k3},
        {"Blob=not base64!", ""},
        {"Tiny=255", k3},
        {"Num=256\tKey=k3", k3},
        {"Num=256\tKey=k2", ""},
        {"Start_second=100", k2 + k3},
        {"End_second=100", k1 + k2},
        {"Start_second=11\tEnd_second=199", k2},
        {"Key=nobody", ""},
    };
    for (const auto& t : cases) {
        auto r = c.read("kinds", "*", t.filter.c_str());
        int expected_rows = static_cast<int>(vant::test::text_lines(t.expected).size());
        EXPECT_EQ(r.result, expected_rows) << t.filter;
        EXPECT_EQ(r.text, header + t.expected) << t.filter;
    }
    // A name that is neither a field nor a time bound is refused by the host.
    EXPECT_EQ(c.read("kinds", "*", "Nope=1").result, -101);
}

TEST(TablesE2E, StarAndNamedFieldsWithAnUnknownName) {
    PanelConnection c;
    ASSERT_NE(c.handle(), nullptr) << c.error();
    ASSERT_EQ(SetDeviceData(c.handle(), "user", "Pin=7\tCardNo=77\tName=Ada\tGroup=3", ""), 0);
    auto all = c.read("user", "*", "");
    EXPECT_EQ(all.result, 1);
    EXPECT_EQ(all.text, std::string(vant::test::kUserHeader) + "\r\n7,77,,3,0,0,Ada,0,0\r\n");
    // Requested order kept, the unknown name skipped, a field asked twice given twice.
    auto named = c.read("user", "Name\tNoSuchField\tCardNo\tName", "");
    EXPECT_EQ(named.result, 1);
    EXPECT_EQ(named.text, "Name,CardNo,Name\r\nAda,77,Ada\r\n");
    // Field names match the schema with regard to case: "cardno" is unknown.
    EXPECT_EQ(c.read("user", "cardno\tPin", "").text, "Pin\r\n7\r\n");
}

TEST(TablesE2E, NewRecordReportsEachEventExactlyOnce) {
    PanelConnection c;
    ASSERT_NE(c.handle(), nullptr) << c.error();
    auto events = [](int from, int to) {
        std::string lines;
        for (int i = from; i < to; ++i)
            lines += "Cardno=" + std::to_string(1000 + i) + "\tPin=" + std::to_string(i) + "\tVerified=1\tDoorID=" +
                     std::to_string(i % 4 + 1) + "\tEventType=0\tInOutState=0\tTime_second=" +
                     std::to_string(600000000 + i) + "\r\n";
        return lines;
    };
    auto pins = [](const std::string& text) {
        std::string out;
        auto lines = vant::test::text_lines(text);
        for (size_t i = 1; i < lines.size(); ++i) out += (i > 1 ? " " : "") + lines[i];
        return out;
    };
    ASSERT_EQ(SetDeviceData(c.handle(), "transaction", events(0, 5).c_str(), ""), 0);
    auto first = c.read("transaction", "Pin", "", "NewRecord");
    EXPECT_EQ(first.result, 5);
    EXPECT_EQ(pins(first.text), "0 1 2 3 4");
    auto again = c.read("transaction", "Pin", "", "newrecord");
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.text, "Pin\r\n");

    ASSERT_EQ(SetDeviceData(c.handle(), "transaction", events(5, 8).c_str(), ""), 0);
    auto more = c.read("transaction", "Pin", "", "NewRecord");
    EXPECT_EQ(more.result, 3);
    EXPECT_EQ(pins(more.text), "5 6 7");

    // A read that fails on the host's side is not marked: the rows come again.
    // The block does not fit 40 bytes; then it fits 50 but its text does not.
    ASSERT_EQ(SetDeviceData(c.handle(), "transaction", events(8, 10).c_str(), ""), 0);
    EXPECT_LT(c.read("transaction", "*", "", "NewRecord", 40).result, 0);
    EXPECT_EQ(c.read("transaction", "*", "", "NewRecord", 50).result, -112);
    auto retried = c.read("transaction", "Pin", "", "NewRecord");
    EXPECT_EQ(retried.result, 2);
    EXPECT_EQ(pins(retried.text), "8 9");

    // Filters apply to new records too; rows passed over stay new.
    ASSERT_EQ(SetDeviceData(c.handle(), "transaction", events(10, 14).c_str(), ""), 0);
    EXPECT_EQ(pins(c.read("transaction", "Pin", "DoorID=3", "NewRecord").text), "10");
    EXPECT_EQ(pins(c.read("transaction", "Pin", "", "NewRecord").text), "11 12 13");
    EXPECT_EQ(c.read("transaction", "Pin", "", "NewRecord").result, 0);

    // A plain read still reports everything.
    EXPECT_EQ(c.read("transaction", "Pin", "").result, 14);
}

TEST(TablesE2E, CountWithAndWithoutFilter) {
    PanelConnection c;
    ASSERT_NE(c.handle(), nullptr) << c.error();
    const auto users = vant::test::make_users(100);
    ASSERT_EQ(SetDeviceData(c.handle(), "user", vant::test::user_lines(users).c_str(), ""), 0);
    int group1 = 0, group2 = 0, both = 0;
    for (const auto& u : users) {
        group1 += u.group == "1";
        group2 += u.group == "2";
        both += u.group == "2" && u.super == "0";
    }
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "", ""), 100);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", nullptr, ""), 100);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "Group=1", ""), group1);
    // Several filter lines: rows that any line selects, each once.
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "Group=1\r\nGroup=2\r\nGroup=1", ""), group1 + group2);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "Group=2\tSuperAuthorize=0", ""), both);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "Pin=nobody", ""), 0);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "NoSuch=1", ""), -101);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "transaction", "", ""), 0);
    // A filter that names no field is refused by the count as by the read,
    // never taken as "every row".
    std::vector<char> rows(1 << 20);
    for (const char* filter : {"=5", "Group=1\t=5", "NoSuch=1"}) {
        EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", filter, ""), -101) << filter;
        EXPECT_EQ(GetDeviceData(c.handle(), rows.data(), static_cast<int32_t>(rows.size()), "user", "*", filter, ""),
                  -101)
            << filter;
    }
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "Group=1\r\n=5", ""), -101);  // on any line
}

TEST(TablesE2E, DeleteBySelection) {
    PanelConnection c;
    ASSERT_NE(c.handle(), nullptr) << c.error();
    const auto users = vant::test::make_users(50);
    ASSERT_EQ(SetDeviceData(c.handle(), "user", vant::test::user_lines(users).c_str(), ""), 0);
    ASSERT_EQ(DeleteDeviceData(c.handle(), "user", "Pin=3\r\nPin=5\r\nPin=nobody", ""), 0);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "", ""), 48);
    EXPECT_EQ(c.read("user", "Pin", "Pin=3").result, 0);
    EXPECT_EQ(c.read("user", "Pin", "Pin=4").result, 1);

    // A selection of two fields deletes only the rows where both match.
    int group0 = 0, group0_super1 = 0;
    for (const auto& u : users) {
        if (u.pin == "3" || u.pin == "5") continue;
        group0 += u.group == "0";
        group0_super1 += u.group == "0" && u.super == "1";
    }
    ASSERT_EQ(DeleteDeviceData(c.handle(), "user", "Group=0\tSuperAuthorize=1", ""), 0);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "Group=0", ""), group0 - group0_super1);
    // No selection deletes nothing.
    const int before = GetDeviceDataCount(c.handle(), "user", "", "");
    ASSERT_EQ(DeleteDeviceData(c.handle(), "user", "", ""), 0);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "", ""), before);
    ASSERT_EQ(DeleteDeviceData(c.handle(), "user", "Group=0", ""), 0);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "Group=0", ""), 0);
}

TEST(TablesE2E, SmallBuffersGiveMinus112) {
    PanelConnection c;
    ASSERT_NE(c.handle(), nullptr) << c.error();
    ASSERT_EQ(SetDeviceData(c.handle(), "user", "Pin=1\tName=Ada Lovelace\r\nPin=2\tName=Grace Hopper", ""), 0);
    // The request itself does not fit: nothing is sent, the buffer is untouched.
    std::vector<char> buf(64, '#');
    EXPECT_EQ(GetDeviceData(c.handle(), buf.data(), 5, "user", "*", "", ""), -112);
    EXPECT_EQ(std::string(buf.data(), 64), std::string(64, '#'));
    // The block fits, its text does not: the buffer keeps the block as received.
    // Block: id 1, 2 fields (2, 7), records "1" "Ada Lovelace", "2" "Grace Hopper": 34 bytes.
    std::fill(buf.begin(), buf.end(), '#');
    EXPECT_EQ(GetDeviceData(c.handle(), buf.data(), 40, "user", "Pin\tName", "", ""), -112);
    EXPECT_EQ(std::string(buf.data(), 6), std::string("\x01\x02\x02\x07\x01" "1", 6));
    // The block itself does not fit: it arrives cut at the buffer's end and
    // is never taken for a result.
    EXPECT_LT(GetDeviceData(c.handle(), buf.data(), 20, "user", "Pin\tName", "", ""), 0);
    // Enough room: "Pin,Name\r\n1,Ada Lovelace\r\n2,Grace Hopper\r\n" is 42 characters.
    std::vector<char> fit(43, '\0');
    EXPECT_EQ(GetDeviceData(c.handle(), fit.data(), 42, "user", "Pin\tName", "", ""), 2);
    EXPECT_EQ(std::string(fit.data()), "Pin,Name\r\n1,Ada Lovelace\r\n2,Grace Hopper\r\n");
    // A large answer (announced and fetched in chunks) larger than the buffer.
    ASSERT_EQ(SetDeviceData(c.handle(), "user", vant::test::user_lines(vant::test::make_users(3000)).c_str(), ""), 0);
    std::vector<char> medium(70000);
    EXPECT_EQ(GetDeviceData(c.handle(), medium.data(), static_cast<int32_t>(medium.size()), "user", "*", "", ""), -112);
}

TEST(TablesE2E, KeyedTablesUpsertAndTheEventTableAppends) {
    PanelConnection c;
    ASSERT_NE(c.handle(), nullptr) << c.error();
    ASSERT_EQ(SetDeviceData(c.handle(), "user", "Pin=1\tCardNo=5\tName=Ada", ""), 0);
    // The same key again: one row, the given fields replaced, the others kept.
    ASSERT_EQ(SetDeviceData(c.handle(), "user", "Pin=1\tName=Bob\r\nPin=2\tName=Cy", ""), 0);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "", ""), 2);
    EXPECT_EQ(c.read("user", "Pin\tCardNo\tName", "Pin=1").text, "Pin,CardNo,Name\r\n1,5,Bob\r\n");
    // A keyed write without its key is refused, and writes nothing.
    EXPECT_LT(SetDeviceData(c.handle(), "user", "CardNo=9\tName=Nobody", ""), 0);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "", ""), 2);

    const char* event = "Cardno=42\tPin=1\tVerified=1\tDoorID=1\tEventType=0\tInOutState=0\tTime_second=123";
    ASSERT_EQ(SetDeviceData(c.handle(), "transaction", event, ""), 0);
    ASSERT_EQ(SetDeviceData(c.handle(), "transaction", event, ""), 0);
    EXPECT_EQ(GetDeviceDataCount(c.handle(), "transaction", "", ""), 2);
    EXPECT_EQ(c.read("transaction", "Cardno\tTime_second", "").text, "Cardno,Time_second\r\n42,123\r\n42,123\r\n");
}

TEST(TablesE2E, TablesOutliveTheConnectionInADatabaseFile) {
    const std::string dir = std::filesystem::temp_directory_path() / ("tables-e2e-db-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string db = dir + "/panel.db";
    {
        PanelConnection c({"--db", db});
        ASSERT_NE(c.handle(), nullptr) << c.error();
        ASSERT_EQ(SetDeviceData(c.handle(), "user", "Pin=9\tName=Kept", ""), 0);
        ASSERT_EQ(SetDeviceData(c.handle(), "transaction", "Pin=9\tTime_second=1", ""), 0);
        EXPECT_EQ(c.read("transaction", "Pin", "", "NewRecord").result, 1);
    }
    {
        PanelConnection c({"--db", db});
        ASSERT_NE(c.handle(), nullptr) << c.error();
        EXPECT_EQ(c.read("user", "Pin\tName", "").text, "Pin,Name\r\n9,Kept\r\n");
        EXPECT_EQ(c.read("transaction", "Pin", "", "NewRecord").result, 0);  // marked before
        // A key written again updates the row it had, across runs too.
        ASSERT_EQ(SetDeviceData(c.handle(), "user", "Pin=9\tName=Again", ""), 0);
        EXPECT_EQ(GetDeviceDataCount(c.handle(), "user", "", ""), 1);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
