// Panel files end to end: GetDeviceFileData, GetDeviceFileDataToPath and
// SetDeviceFileData against vantpanel over loopback TCP, with the panel's
// files folder in a temporary folder the test reads and writes directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file_fixture.h"
#include "panel_process.h"
#include "table_fixture.h"

namespace vant::test {
namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

class PanelFiles : public ::testing::Test {
protected:
    virtual std::vector<std::string> extra_flags() const { return {}; }
    void SetUp() override {
        std::vector<std::string> flags = {"--tcp", "0", "--files", folder_.path()};
        for (const auto& f : extra_flags()) flags.push_back(f);
        panel_ = PanelProcess::start(flags);
        const std::string text = "protocol=TCP,ipaddress=" + panel_->host() + ",port=" +
                                 std::to_string(panel_->tcp_port()) + ",sendpause=0,timeout=10000,passwd=";
        int32_t error = 0;
        handle_ = ConnectExt(text.c_str(), &error);
        ASSERT_NE(handle_, nullptr) << "ConnectExt: " << error;
    }
    void TearDown() override {
        if (handle_) Disconnect(handle_);
    }

    int32_t put(const std::string& name, const std::vector<uint8_t>& data) {
        static const char kNothing = 0;  // no bytes, but never a null pointer
        return SetDeviceFileData(handle_, name.c_str(), data.empty() ? &kNothing : reinterpret_cast<const char*>(data.data()),
                                 static_cast<int32_t>(data.size()), "");
    }
    struct Got {
        int32_t result;
        int32_t size;
        std::vector<uint8_t> bytes;
    };
    Got get(const std::string& name, int32_t capacity) {
        std::vector<uint8_t> buffer(static_cast<size_t>(capacity) + 16, 0);
        Got g{0, capacity, {}};
        g.result = GetDeviceFileData(handle_, reinterpret_cast<char*>(buffer.data()), &g.size, name.c_str(), "");
        if (g.result >= 0) g.bytes.assign(buffer.begin(), buffer.begin() + g.size);
        return g;
    }

    TempDir folder_;
    TempDir host_;
    std::unique_ptr<PanelProcess> panel_;
    void* handle_ = nullptr;
};

TEST_F(PanelFiles, RoundTripsOfEverySize) {
    // TCP packets are 5120 bytes: 5112 request bytes and more go up in chunks.
    const std::vector<std::pair<const char*, size_t>> sizes = {
        {"empty", 0},
        {"one chunk", 1000},
        {"PackageSize - 9 request", 5120 - 9 - 7},
        {"PackageSize - 8 request", 5120 - 8 - 7},
        {"many chunks", 300000},
        {"8 MiB", 8u << 20},
    };
    uint32_t seed = 1;
    for (const auto& [what, size] : sizes) {
        SCOPED_TRACE(what);
        const auto data = random_bytes(size, seed++);
        ASSERT_GE(put("r.bin", data), 0);
        EXPECT_EQ(read_file_bytes(folder_.file("r.bin")), data);
        // Exactly the file's size, and with room to spare.
        for (int32_t capacity : {static_cast<int32_t>(size) < 7 ? 7 : static_cast<int32_t>(size),
                                 static_cast<int32_t>(size) + 100000}) {
            const Got g = get("r.bin", capacity);
            ASSERT_GE(g.result, 0);
            EXPECT_EQ(g.size, static_cast<int32_t>(size));
            EXPECT_TRUE(g.bytes == data);
        }
    }
}

TEST_F(PanelFiles, TooSmallABufferLeavesTheSizeAlone) {
    // A reply sent in one frame and an announced one.
    for (size_t size : {size_t{1000}, size_t{200000}}) {
        SCOPED_TRACE(size);
        write_file_bytes(folder_.file("big.bin"), random_bytes(size, 7));
        for (int32_t capacity : {static_cast<int32_t>(size) - 1, static_cast<int32_t>(size) - 4, 100}) {
            const Got g = get("big.bin", capacity);
            EXPECT_EQ(g.result, -112);
            EXPECT_EQ(g.size, capacity);
        }
        EXPECT_GE(get("big.bin", static_cast<int32_t>(size)).result, 0);
    }
    // The request itself must fit: a 10-byte name needs 11 bytes.
    write_file_bytes(folder_.file("0123456789"), {1});
    EXPECT_EQ(get("0123456789", 10).result, -112);
    EXPECT_EQ(get("0123456789", 11).result, 0);
}

TEST_F(PanelFiles, NamesUpTo255Characters) {
    const std::string name255(255, 'n');
    const std::vector<uint8_t> data = {1, 2, 3};
    ASSERT_EQ(put(name255, data), 0);
    EXPECT_EQ(read_file_bytes(folder_.file(name255)), data);
    EXPECT_EQ(get(name255, 300).bytes, data);

    // 256 characters would wrap the length byte: refused before sending.
    const std::string name256(256, 'n');
    // The panel logs a read after it has answered: wait for that line before
    // taking the log as it stands.
    ASSERT_TRUE(panel_->wait_for_log("file read, 3 bytes"));
    const std::string log_before = panel_->log();
    EXPECT_EQ(put(name256, data), -112);
    EXPECT_EQ(get(name256, 1000).result, -112);
    EXPECT_EQ(GetDeviceFileDataToPath(handle_, name256.c_str(), host_.file("x").c_str(), ""), -112);
    EXPECT_EQ(panel_->log(), log_before);
    EXPECT_EQ(read_file_bytes(folder_.file(name255)), data);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1);
}

TEST_F(PanelFiles, ThroughAPathUpTo65536Bytes) {
    const auto data = random_bytes(65536, 3);
    write_file_bytes(folder_.file("a.bin"), data);
    write_file_bytes(folder_.file("b.bin"), random_bytes(65537, 4));
    const std::string a = host_.file("a.out"), b = host_.file("b.out");
    EXPECT_GE(GetDeviceFileDataToPath(handle_, "a.bin", a.c_str(), ""), 0);
    EXPECT_EQ(read_file_bytes(a), data);
    EXPECT_EQ(GetDeviceFileDataToPath(handle_, "b.bin", b.c_str(), ""), -112);
    EXPECT_FALSE(std::filesystem::exists(b));

    // An unwritable path: -1, and nothing left behind.
    EXPECT_EQ(GetDeviceFileDataToPath(handle_, "a.bin", host_.file("no-folder/a.out").c_str(), ""), -1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host_.path()), {}), 1);
    // A missing panel file creates nothing either.
    EXPECT_LT(GetDeviceFileDataToPath(handle_, "missing", host_.file("m.out").c_str(), ""), 0);
    EXPECT_FALSE(std::filesystem::exists(host_.file("m.out")));
}

TEST_F(PanelFiles, RefusalsAreNegative) {
    EXPECT_EQ(get("missing", 100).result, -23);          // no such file
    EXPECT_EQ(put("../escape", {1}), -22);                // a name that leaves the folder
    EXPECT_EQ(put("", {1, 2, 3}), -22);                   // an empty name: 0, d0, d1, d2 is refused by this panel
    EXPECT_FALSE(std::filesystem::exists(folder_.path() + "/../escape"));
}

TEST_F(PanelFiles, ArgumentsAreChecked) {
    char buffer[64];
    int32_t size = sizeof buffer;
    EXPECT_EQ(GetDeviceFileData(handle_, buffer, &size, nullptr, ""), -100);
    EXPECT_EQ(GetDeviceFileData(handle_, nullptr, &size, "a", ""), -100);
    EXPECT_EQ(GetDeviceFileData(handle_, buffer, nullptr, "a", ""), -100);
    EXPECT_EQ(GetDeviceFileDataToPath(handle_, nullptr, host_.file("a").c_str(), ""), -100);
    EXPECT_EQ(SetDeviceFileData(handle_, nullptr, "x", 1, ""), -100);
    EXPECT_EQ(SetDeviceFileData(handle_, "a", nullptr, 1, ""), -100);
    EXPECT_EQ(SetDeviceFileData(handle_, "a", "x", -1, ""), -100);
    EXPECT_LT(GetDeviceFileData(nullptr, buffer, &size, "a", ""), 0);
    EXPECT_LT(SetDeviceFileData(nullptr, "a", "x", 1, ""), 0);
    EXPECT_EQ(size, static_cast<int32_t>(sizeof buffer));
    // A write request over 33,554,432 bytes is refused before sending.
    std::vector<char> huge(33554432 - 1, 'h');
    EXPECT_EQ(SetDeviceFileData(handle_, "ab", huge.data(), static_cast<int32_t>(huge.size()), ""), -112);
    EXPECT_FALSE(std::filesystem::exists(folder_.file("ab")));
}

class SmallPanelFiles : public PanelFiles {
protected:
    std::vector<std::string> extra_flags() const override { return {"--max-file", "1000"}; }
};

TEST_F(SmallPanelFiles, WritesOverTheLimitAreRefused) {
    EXPECT_EQ(put("a.bin", random_bytes(1000, 1)), 0);
    EXPECT_EQ(put("b.bin", random_bytes(1001, 2)), -28);      // one packet
    EXPECT_EQ(put("c.bin", random_bytes(100000, 3)), -28);    // chunked: refused when it is bound
    EXPECT_EQ(read_file_bytes(folder_.file("a.bin")), random_bytes(1000, 1));
    EXPECT_FALSE(std::filesystem::exists(folder_.file("b.bin")));
    EXPECT_FALSE(std::filesystem::exists(folder_.file("c.bin")));
}

// The text of a whole read of a table, as GetDeviceData gives it.
std::string table_text(void* handle, const char* table, const char* fields = "*") {
    std::vector<char> buffer(8 << 20, '\0');
    const int32_t n = GetDeviceData(handle, buffer.data(), static_cast<int32_t>(buffer.size() - 1), table, fields, "", "");
    EXPECT_GE(n, 0) << table;
    return buffer.data();
}

std::vector<uint8_t> fetch(void* handle, const char* name) {
    std::vector<uint8_t> buffer(8 << 20);
    int32_t size = static_cast<int32_t>(buffer.size());
    EXPECT_GE(GetDeviceFileData(handle, reinterpret_cast<char*>(buffer.data()), &size, name, ""), 0) << name;
    buffer.resize(static_cast<size_t>(size));
    return buffer;
}

std::string decode(int32_t (*process)(const char*, int32_t, char*, int32_t), const std::vector<uint8_t>& file,
                   int32_t expected_records) {
    std::vector<char> out(16 << 20, '\0');
    EXPECT_EQ(process(reinterpret_cast<const char*>(file.data()), static_cast<int32_t>(file.size()), out.data(),
                      static_cast<int32_t>(out.size() - 1)),
              expected_records);
    return out.data();
}

// Drops the first n lines of a text.
std::string without_lines(const std::string& text, int n) {
    size_t at = 0;
    for (int k = 0; k < n && at != std::string::npos; ++k) {
        at = text.find("\r\n", at);
        if (at != std::string::npos) at += 2;
    }
    return at == std::string::npos ? std::string() : text.substr(at);
}

TEST_F(PanelFiles, GeneratedBackupFilesDecodeToTheTableRows) {
    // 2,000 users: the backup files are larger than one reply and come in chunks.
    const auto users = make_users(2000);
    ASSERT_GE(SetDeviceData(handle_, "user", user_lines(users).c_str(), ""), 0);
    const std::string rows = table_text(handle_, "user");
    ASSERT_EQ(rows, user_text(users));

    const std::vector<uint8_t> vbak = fetch(handle_, "user.vbak");
    EXPECT_GT(vbak.size(), 65528u);  // more than one TCP chunk of the emulator
    const std::string versioned = decode(ProcessBackupDataExt, vbak, 2000);
    EXPECT_EQ(versioned.substr(0, versioned.find("\r\n")), "user,vantpanel backup\tVer 1");
    EXPECT_EQ(without_lines(versioned, 1).substr(0, 6), "user\r\n");
    EXPECT_EQ(without_lines(versioned, 2), rows);

    // The plain file: the header line, then the same rows.
    const std::string plain = decode(ProcessBackupData, fetch(handle_, "user.bak"), 2000);
    EXPECT_EQ(without_lines(plain, 1), without_lines(rows, 1));

    // A table without rows, and names that are no table.
    EXPECT_EQ(decode(ProcessBackupDataExt, fetch(handle_, "holiday.vbak"), 0),
              "holiday,vantpanel backup\tVer 1\r\nholiday\r\nHoliday,HolidayType,Loop\r\n");
    std::vector<char> buffer(100);
    int32_t size = 100;
    EXPECT_EQ(GetDeviceFileData(handle_, buffer.data(), &size, "nosuchtable.bak", ""), -23);
    EXPECT_EQ(GetDeviceFileData(handle_, buffer.data(), &size, ".vbak", ""), -23);
}

TEST_F(PanelFiles, GeneratedEventLogDecodesToTheEventRows) {
    std::string lines;
    for (uint32_t k = 0; k < 300; ++k) {
        lines += "Cardno=" + std::to_string(4294967295u - k) + "\tPin=" + std::to_string(k * 7) +
                 "\tVerified=" + std::to_string(k % 200) + "\tDoorID=" + std::to_string(k % 4 + 1) +
                 "\tEventType=" + std::to_string(k % 256) + "\tInOutState=" + std::to_string(k % 2) +
                 "\tTime_second=" + std::to_string(600000000u + k) + "\r\n";
    }
    ASSERT_GE(SetDeviceData(handle_, "transaction", lines.c_str(), ""), 0);
    const std::string path = host_.file("attlog.dat");
    ASSERT_GE(GetDeviceFileDataToPath(handle_, "attlog.dat", path.c_str(), ""), 0);
    EXPECT_EQ(read_file_bytes(path).size(), 300u * 16);
    std::vector<char> out(1 << 20, '\0');
    ASSERT_EQ(GetAttLogFileData(path.c_str(), out.data(), static_cast<int32_t>(out.size() - 1)), 300);
    const std::string rows =
        table_text(handle_, "transaction", "Cardno\tPin\tVerified\tDoorID\tEventType\tInOutState\tTime_second");
    EXPECT_EQ(std::string(out.data()), without_lines(rows, 1));
}

}  // namespace
}  // namespace vant::test
