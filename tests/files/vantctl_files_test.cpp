// vantctl file, backup, eventlog and bmp against a vantpanel: files both
// ways intact (standard input and output included, a file larger than the
// first read area), the emulator's user.vbak decoded to the rows a table
// read gives, event logs as typed JSON, bitmaps, and errors that name the
// file and the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "file_fixture.h"
#include "panel_process.h"
#include "vantctl_runner.h"

namespace vant::test {
namespace {

using vantctl_test::ToolRun;
using vantctl_test::vantctl;

// Any byte values, NUL included, held in a std::string; the same seed always gives the same text.
std::string random_text(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

class VantctlFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // "--tcp 0" is given here, and the connection text below uses whatever port tcp_port()
        // reports.
        panel_ = PanelProcess::start({"--tcp", "0", "--files", folder_.path()});
        connect_ = "protocol=TCP,ipaddress=127.0.0.1,port=" + std::to_string(panel_->tcp_port()) +
                   ",timeout=5000,sendpause=0,passwd=";
    }
    // Every run gets the connection and output format first; input is fed to vantctl's standard
    // input.
    ToolRun run(std::vector<std::string> args, const std::string& format = "text", const std::string& input = "") {
        args.insert(args.begin(), {"--connect", connect_, "--format", format});
        return vantctl(args, {}, input);
    }
    std::string slurp(const std::string& path) {
        const auto b = read_file_bytes(path);
        return std::string(b.begin(), b.end());
    }

    // The panel's files folder, which the tests read and write directly.
    TempDir folder_;
    // The host side: inputs for put and outputs of get and decode.
    TempDir host_;
    std::unique_ptr<PanelProcess> panel_;
    std::string connect_;
};

TEST_F(VantctlFiles, FilesMoveBothWaysIntact) {
    // 3 MiB: larger than the first read area, so get reads it a second time.
    const std::string big = random_text(3u << 20, 5);
    const std::string in = host_.file("big.in");
    write_file_bytes(in, std::vector<uint8_t>(big.begin(), big.end()));
    ToolRun put = run({"file", "put", "big.bin", in});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_NE(put.out.find("wrote big.bin: 3145728 bytes"), std::string::npos) << put.out;
    EXPECT_EQ(slurp(folder_.file("big.bin")), big);

    const std::string out = host_.file("big.out");
    ToolRun get = run({"file", "get", "big.bin", "-o", out});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(slurp(out), big);

    // Standard input and output; JSON reports typed numbers.
    const std::string small = random_text(5000, 6);
    // "-" as the source reads the file from standard input.
    put = run({"file", "put", "small.bin", "-"}, "json", small);
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_NE(put.out.find("\"bytes\":5000"), std::string::npos) << put.out;
    // "-o -" writes the file to standard output, so the read report goes to standard error
    // instead.
    get = run({"file", "get", "small.bin", "-o", "-"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, small);
    EXPECT_NE(get.err.find("read small.bin: 5000 bytes"), std::string::npos) << get.err;

    // An empty file.
    put = run({"file", "put", "empty.bin", "-"});
    ASSERT_EQ(put.status, 0) << put.err;
    get = run({"file", "get", "empty.bin", "-o", "-"});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.out, "");
}

TEST_F(VantctlFiles, ErrorsNameTheFileAndTheReason) {
    // A refusal from the panel exits 1 and leaves no output file on the host.
    ToolRun r = run({"file", "get", "missing.bin", "-o", host_.file("m")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.bin: the panel has no such file (code -23)"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(host_.file("m")));

    write_file_bytes(folder_.file("x.bin"), {1, 2});
    // The panel file exists; only the host path cannot be created.
    r = run({"file", "get", "x.bin", "-o", host_.file("no-folder/x")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot create " + host_.file("no-folder/x")), std::string::npos) << r.err;

    r = run({"file", "put", "y.bin", host_.file("absent")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open " + host_.file("absent")), std::string::npos) << r.err;

    // The panel itself refuses a name leaving its folder; that is a run failure, status 1.
    r = run({"file", "put", "../y.bin", "-"}, "text", "abc");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("refused the file name"), std::string::npos) << r.err;

    // Usage errors exit 2, unlike the run failures above.
    EXPECT_EQ(run({"file", "get"}).status, 2);
    EXPECT_EQ(run({"file", "get", "../x"}).status, 2);  // no -o: the name is no place on the host
}

TEST_F(VantctlFiles, BackupOfTheUserTableDecodesToItsRows) {
    const std::string users = host_.file("users.csv");
    // Nine user columns; each row below fills them in that order.
    std::string csv = "Pin,CardNo,Password,Group,StartTime,EndTime,Name,SuperAuthorize,Disable\n";
    for (int k = 1; k <= 50; ++k)
        csv += std::to_string(k) + "," + std::to_string(4294967295u - k) + ",pw" + std::to_string(k) + "," +
               std::to_string(k % 4) + ",20240101,20301231,User " + std::to_string(k) + ",0,1\n";
    write_file_bytes(users, std::vector<uint8_t>(csv.begin(), csv.end()));
    ToolRun r = run({"table", "set", "user", users});
    ASSERT_EQ(r.status, 0) << r.err;
    // The table read as CSV is what the decoded backup must match exactly.
    const ToolRun rows = run({"table", "get", "user"}, "csv");
    ASSERT_EQ(rows.status, 0) << rows.err;

    const std::string vbak = host_.file("user.vbak");
    ASSERT_EQ(run({"file", "get", "user.vbak", "-o", vbak}).status, 0);
    // Decoding works on the host file alone, so no --connect is given.
    ToolRun decoded = vantctl({"--format", "csv", "backup", "decode", vbak});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, rows.out);

    // JSON keeps the texts as texts.
    decoded = vantctl({"--format", "json", "backup", "decode", vbak});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    // Pin and CardNo appear as quoted strings, not numbers.
    EXPECT_NE(decoded.out.find("{\"Pin\":\"1\",\"CardNo\":\"4294967294\""), std::string::npos) << decoded.out;

    // The plain form: the same values, columns numbered.
    const std::string bak = host_.file("user.bak");
    ASSERT_EQ(run({"file", "get", "user.bak", "-o", bak}).status, 0);
    decoded = vantctl({"--format", "csv", "backup", "decode", bak, "--plain"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    // Compares from the first newline on: the plain form's header line differs, its rows must not.
    EXPECT_EQ(decoded.out.substr(decoded.out.find('\n')), rows.out.substr(rows.out.find('\n')));

    // A cut file: the reason and the file.
    auto bytes = read_file_bytes(vbak);
    // Keeps only the first 20 bytes, so the file ends mid-way.
    bytes.resize(20);
    write_file_bytes(host_.file("cut.vbak"), bytes);
    r = vantctl({"backup", "decode", host_.file("cut.vbak")});
    EXPECT_EQ(r.status, 1);
    // The message names the command and the path of the cut file.
    EXPECT_NE(r.err.find("backup decode " + host_.file("cut.vbak")), std::string::npos) << r.err;
}

TEST_F(VantctlFiles, EventLogAsTypedJson) {
    const std::string events = host_.file("events.csv");
    // One row of largest and one of zero values, to check both ends of the typed output.
    const std::string csv =
        "Cardno,Pin,Verified,DoorID,EventType,InOutState,Time_second\n"
        "4294967295,12,1,2,200,1,651234567\n"
        "0,0,0,0,0,0,0\n";
    write_file_bytes(events, std::vector<uint8_t>(csv.begin(), csv.end()));
    ASSERT_EQ(run({"table", "set", "transaction", events}).status, 0);
    const std::string log = host_.file("attlog.dat");
    ASSERT_EQ(run({"file", "get", "attlog.dat", "-o", log}).status, 0);
    const ToolRun r = vantctl({"--format", "json", "eventlog", "decode", log});
    ASSERT_EQ(r.status, 0) << r.err;
    // One JSON object per line, numbers unquoted, Cardno up to 4294967295 intact.
    EXPECT_EQ(r.out,
              "{\"Cardno\":4294967295,\"Pin\":12,\"Verified\":1,\"DoorID\":2,\"EventType\":200,\"InOutState\":1,"
              "\"Time_second\":651234567}\n"
              "{\"Cardno\":0,\"Pin\":0,\"Verified\":0,\"DoorID\":0,\"EventType\":0,\"InOutState\":0,\"Time_second\":0}\n");
    const ToolRun missing = vantctl({"eventlog", "decode", host_.file("none.dat")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open " + host_.file("none.dat")), std::string::npos) << missing.err;
}

TEST_F(VantctlFiles, BitmapFromAnImageText) {
    const std::string text = host_.file("image.txt");
    // A 3 by 2 image whose pixels are given as base64 text.
    const std::string image = "Width: 3\nHeight: 2\nImage:AQIDAPr7/AA=";
    write_file_bytes(text, std::vector<uint8_t>(image.begin(), image.end()));
    ToolRun r = vantctl({"bmp", text, host_.file("a.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the size of the written bitmap is checked.
    EXPECT_EQ(read_file_bytes(host_.file("a.bmp")).size(), 1086u);

    // A zero width gives no usable image, and the message names the input file.
    write_file_bytes(text, {'W', 'i', 'd', 't', 'h', ':', '0'});
    r = vantctl({"bmp", text, host_.file("b.bmp")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(text + ": no usable image"), std::string::npos) << r.err;
    // The good image is written back, so the last failure can only be the output path.
    write_file_bytes(text, std::vector<uint8_t>(image.begin(), image.end()));
    r = vantctl({"bmp", text, host_.file("no-folder/c.bmp")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write " + host_.file("no-folder/c.bmp")), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vant::test
