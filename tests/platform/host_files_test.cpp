// The files a user names: an output is written into what is there (a device,
// a FIFO, a link's target) and replaces only a regular file; an input that is
// no readable file gives a reason; closed standard streams are reserved.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>

#include "platform/input_file.h"
#include "platform/output_file.h"
#include "platform/std_streams.h"

namespace {

namespace fs = std::filesystem;
using vant::platform::read_input_file;
using vant::platform::write_output_file;

class HostFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/vant-host-files-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void put(const std::string& p, const std::string& text, mode_t mode) {
        std::ofstream(p, std::ios::binary) << text;
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
    }
    static bool write(const std::string& p, const std::string& text, std::string& error) {
        return write_output_file(p, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error);
    }
    static mode_t mode_of(const std::string& p) {
        struct stat st {};
        EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
        return st.st_mode;
    }

    std::string dir_;
};

TEST_F(HostFiles, RegularFilesAreReplacedWholeKeepingTheirMode) {
    std::string error;
    // A new path: created.
    ASSERT_TRUE(write(path("new"), "fresh", error)) << error;
    EXPECT_EQ(slurp(path("new")), "fresh");
    // An existing file: new bytes, its permission bits as they were.
    put(path("old"), "a much longer old text", 0640);
    ASSERT_TRUE(write(path("old"), "short", error)) << error;
    EXPECT_EQ(slurp(path("old")), "short");
    EXPECT_EQ(mode_of(path("old")) & 07777, 0640u);
    // A read-only file: refused as writing into it would be (root may write it).
    put(path("ro"), "keep", 0444);
    const bool written = write(path("ro"), "lost", error);
    if (geteuid() == 0) {
        EXPECT_TRUE(written) << error;
        EXPECT_EQ(mode_of(path("ro")) & 07777, 0444u);
    } else {
        EXPECT_FALSE(written);
        EXPECT_EQ(slurp(path("ro")), "keep");
        EXPECT_NE(error.find("cannot write " + path("ro")), std::string::npos) << error;
    }
    // No temporary file is left beside them.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 3u);
}

TEST_F(HostFiles, LinksLeadToTheirTarget) {
    std::string error;
    put(path("target"), "old", 0600);
    ASSERT_EQ(symlink("target", path("link").c_str()), 0);
    ASSERT_TRUE(write(path("link"), "new", error)) << error;
    EXPECT_TRUE(S_ISLNK(mode_of(path("link"))));
    EXPECT_EQ(slurp(path("target")), "new");
    // A link to a file not there yet creates the file, and stays a link.
    ASSERT_EQ(symlink(path("later").c_str(), path("dangling").c_str()), 0);
    ASSERT_TRUE(write(path("dangling"), "made", error)) << error;
    EXPECT_TRUE(S_ISLNK(mode_of(path("dangling"))));
    EXPECT_EQ(slurp(path("later")), "made");
    // A loop of links is refused with its reason.
    ASSERT_EQ(symlink("loop-b", path("loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", path("loop-b").c_str()), 0);
    EXPECT_FALSE(write(path("loop-a"), "x", error));
    EXPECT_NE(error.find(path("loop-a")), std::string::npos) << error;
}

TEST_F(HostFiles, DevicesAndFifosAreWrittenIntoNeverReplaced) {
    std::string error;
    // A device like /dev/null, made here where permitted.
    if (mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        ASSERT_TRUE(write(path("null"), "gone", error)) << error;
        EXPECT_TRUE(S_ISCHR(mode_of(path("null"))));
    }
    // A FIFO with a reader gets every byte and stays a FIFO.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    auto reader = std::async(std::launch::async, [&] { return slurp(path("fifo")); });
    const std::string data(200000, 'x');
    ASSERT_TRUE(write(path("fifo"), data, error)) << error;
    EXPECT_EQ(reader.get(), data);
    EXPECT_TRUE(S_ISFIFO(mode_of(path("fifo"))));
}

TEST_F(HostFiles, OutputsThatCannotBeWrittenNameThePathAndTheReason) {
    struct Case {
        std::string path;
        std::string says;
    } cases[] = {
        {path("no-folder/x"), "cannot create " + path("no-folder/x") + ": No such file or directory"},
        {dir_, "cannot write " + dir_ + ": it is a folder"},
        {"", "no output file named"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(write(c.path, "x", error)) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
    }
    // A source that gives up leaves nothing behind.
    std::string error;
    EXPECT_FALSE(write_output_file(path("abandoned"), [](const auto&) { return false; }, error));
    EXPECT_FALSE(fs::exists(path("abandoned")));
}

TEST_F(HostFiles, InputsThatAreNoReadableFilesGiveAReason) {
    put(path("ok"), "text", 0600);
    struct Case {
        std::string path;
        size_t limit;
        std::string says;  // empty: read
    } cases[] = {
        {path("ok"), 100, ""},
        {dir_, 100, dir_ + " is a folder, not a file"},
        {path("absent"), 100, "cannot open " + path("absent") + ": No such file or directory"},
        {"/proc/self/mem", 100, "cannot read /proc/self/mem: Input/output error"},
        {path("ok"), 3, path("ok") + " is larger than 3 bytes"},
        {"/dev/zero", 1 << 20, "/dev/zero is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        std::string out, error;
        const bool ok = read_input_file(c.path, out, error, c.limit);
        EXPECT_EQ(ok, c.says.empty()) << c.path << ": " << error;
        if (ok) EXPECT_EQ(out, "text");
        else EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
    }
}

// In a child with descriptor `closed` closed, the reservation gives that
// number to /dev/null, read-only, and the next file opened gets a number above 2.
TEST(StandardStreams, AClosedOneIsReservedBeforeAnythingElseGetsIt) {
    for (int closed = 0; closed <= 2; ++closed) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(closed);
            if (!vant::platform::reserve_standard_streams()) _exit(10);
            char target[64] = {};
            if (readlink(("/proc/self/fd/" + std::to_string(closed)).c_str(), target, sizeof target - 1) < 0) _exit(11);
            if (std::string(target) != "/dev/null") _exit(12);
            if ((fcntl(closed, F_GETFL) & O_ACCMODE) != O_RDONLY) _exit(13);
            if (closed != 0 && ::write(closed, "x", 1) >= 0) _exit(14);  // a write fails, as on a closed stream
            const int next = open("/dev/null", O_RDONLY);
            _exit(next > 2 ? 0 : 15);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "descriptor " << closed << " closed";
    }
}

}  // namespace
