// The file and charset primitives, written so that they run alike on every
// system the SDK builds for.
#include "platform/charset.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vp = vant::platform;
namespace fs = std::filesystem;

namespace {

// One conversion case: a label for SCOPED_TRACE, the GBK input bytes and the UTF-8 bytes expected.
struct CharsetCase {
    const char* name;
    std::string gbk;
    std::string utf8;
};

// Each byte that cannot start or finish a pair becomes one copy of bad, and conversion goes on
// with the next byte. A lead byte at the end is replaced, a digit after a lone lead byte is kept,
// and a valid pair after a stray 0xFF still converts.
TEST(Charset, GbkToUtf8) {
    const std::string bad = "\xEF\xBF\xBD";
    const CharsetCase cases[] = {
        {"empty", "", ""},
        {"ascii", "Door 1", "Door 1"},
        {"two hanzi", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"mixed", "A\xC3\xC5" "B", "A\xE9\x97\xA8" "B"},
        {"lead byte cut at the end", "ok\xD6", "ok" + bad},
        {"lead byte before a digit (no trail byte)", "\xD6" "1", bad + "1"},
        {"stray 0xFF then hanzi", "\xFF\xD6\xD0", bad + "\xE4\xB8\xAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vp::gbk_to_utf8(c.gbk.data(), c.gbk.size()), c.utf8);
    }
}

class HostFile : public ::testing::Test {
protected:
    // The folder name joins the test name and the process id, so different tests and concurrent
    // runs never share a folder; anything left from an earlier run is removed first.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() / (std::string("vant-host-") + info->name() + "-" +
                                               std::to_string(vp::process_id()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string path(const char* name) const { return (folder_ / name).string(); }

    // Reads through a 7-byte buffer, so the loop runs several times; for example, 11 bytes come
    // back as 7, then 4, then 0, which ends it, as does a negative result.
    static std::vector<uint8_t> read_all(const std::string& p) {
        vp::File file = vp::File::open_for_reading(p.c_str());
        EXPECT_TRUE(file.is_open()) << p;
        std::vector<uint8_t> out;
        uint8_t piece[7];
        for (int64_t n; (n = file.read_some(piece)) > 0;) out.insert(out.end(), piece, piece + n);
        return out;
    }

    fs::path folder_;
};

TEST_F(HostFile, CreateWriteReadBack) {
    // NUL, 0xFF, CR LF and 0x1A are included, so any text-mode translation would change the size
    // or the bytes read back.
    const std::vector<uint8_t> bytes = {0, 1, 2, 0xFF, '\r', '\n', 0x1A, 9, 8, 7, 6};
    vp::File::CreateResult result{};
    vp::File file = vp::File::create_new(path("a.bin").c_str(), result);
    ASSERT_EQ(result, vp::File::CreateResult::created);
    ASSERT_TRUE(file.write_all(bytes));
    ASSERT_TRUE(file.close());
    EXPECT_FALSE(file.is_open());

    vp::File reader = vp::File::open_for_reading(path("a.bin").c_str());
    ASSERT_TRUE(reader.is_open());
    ASSERT_TRUE(reader.size().has_value());
    EXPECT_EQ(*reader.size(), bytes.size());
    EXPECT_EQ(read_all(path("a.bin")), bytes);  // binary: no newline or end-of-file translation
}

TEST_F(HostFile, CreateNewLeavesAnExistingFileAlone) {
    vp::File::CreateResult result{};
    {
        vp::File first = vp::File::create_new(path("x").c_str(), result);
        ASSERT_EQ(result, vp::File::CreateResult::created);
        const uint8_t one[] = {'1'};
        ASSERT_TRUE(first.write_all(one));
    }
    vp::File second = vp::File::create_new(path("x").c_str(), result);
    EXPECT_EQ(result, vp::File::CreateResult::exists);
    EXPECT_FALSE(second.is_open());
    EXPECT_EQ(read_all(path("x")), std::vector<uint8_t>{'1'});

    // A missing parent folder reports failed, not exists.
    vp::File none = vp::File::create_new(path("no-such-folder/x").c_str(), result);
    EXPECT_EQ(result, vp::File::CreateResult::failed);
    EXPECT_FALSE(none.is_open());
}

TEST_F(HostFile, MissingFilesAndFoldersDoNotOpen) {
    EXPECT_FALSE(vp::File::open_for_reading(path("missing").c_str()).is_open());
    EXPECT_FALSE(vp::File::open_for_reading(folder_.string().c_str()).is_open());
    EXPECT_FALSE(vp::File::open_for_reading(nullptr).is_open());
}

TEST_F(HostFile, ReplaceOverwritesAndRemoveDeletes) {
    vp::File::CreateResult result{};
    for (const char* name : {"old", "new"}) {
        vp::File f = vp::File::create_new(path(name).c_str(), result);
        ASSERT_EQ(result, vp::File::CreateResult::created);
        ASSERT_TRUE(f.write_all({reinterpret_cast<const uint8_t*>(name), 3}));
    }
    // replace_file(source, target) moves new over old, so new disappears and old holds new's three
    // bytes; with a missing source it returns false, and remove_file returns false once the file
    // is already gone.
    ASSERT_TRUE(vp::replace_file(path("new").c_str(), path("old").c_str()));
    EXPECT_FALSE(fs::exists(path("new")));
    EXPECT_EQ(read_all(path("old")), (std::vector<uint8_t>{'n', 'e', 'w'}));

    EXPECT_FALSE(vp::replace_file(path("gone").c_str(), path("old").c_str()));
    EXPECT_TRUE(vp::remove_file(path("old").c_str()));
    EXPECT_FALSE(fs::exists(path("old")));
    EXPECT_FALSE(vp::remove_file(path("old").c_str()));
}

}  // namespace
