// What the Windows sources of the platform layer give the host programs
// (vantctl): host names, temporary files, input files, the environment, the
// program's own files and the refused child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/host_name.h"
#include "platform/input_file.h"
#include "platform/program_files.h"
#include "platform/temp_file.h"

namespace vp = vant::platform;

TEST(HostProgram, Ipv4AddressesAreToldFromNames) {
    struct Case {
        // Each text paired with whether it must count as an IPv4 address: a part above 255, three
        // parts, a host name, an empty text and a trailing space are all refused.
        const char* text;
        bool address;
    } cases[] = {{"127.0.0.1", true}, {"10.20.30.40", true}, {"256.1.1.1", false}, {"1.2.3", false},
                 {"localhost", false}, {"", false}, {"127.0.0.1 ", false}};
    // The quotes in the message make the empty and trailing-space cases visible.
    for (const auto& c : cases) EXPECT_EQ(vp::is_ipv4_address(c.text), c.address) << "'" << c.text << "'";
}

TEST(HostProgram, LocalhostResolvesToLoopback) {
    std::string address, reason;
    ASSERT_TRUE(vp::resolve_ipv4("localhost", address, reason)) << reason;
    // Only the "127." prefix is checked, so any loopback address passes.
    EXPECT_EQ(address.rfind("127.", 0), 0u) << address;
}

TEST(HostProgram, TemporaryFileHoldsItsBytesUntilRemoved) {
    // The explicit length keeps the embedded NUL bytes; CR LF, lone LF, 0x1a and NUL must all come
    // back unchanged, so no text-mode translation may happen.
    const std::string contents("a\r\nb\n\x1a\0end", 11);
    const std::string path = vp::write_temporary_file("vct", contents);
    ASSERT_FALSE(path.empty());
    std::string back, error;
    ASSERT_TRUE(vp::read_input_file(path, back, error, 1024)) << error;
    EXPECT_EQ(back, contents);
    // A limit below the size refuses the file, naming it.
    EXPECT_FALSE(vp::read_input_file(path, back, error, 4));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    vp::remove_temporary_file(path);
    // Reading after removal fails with "cannot open", showing the file is really gone.
    EXPECT_FALSE(vp::read_input_file(path, back, error, 1024));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST(HostProgram, FolderIsNoInputFile) {
    std::string back, error;
    // The program's own folder serves as a path that is surely a directory.
    EXPECT_FALSE(vp::read_input_file(vp::program_folder(), back, error, 1024));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

TEST(HostProgram, EnvironmentSetIsSeenByGetenv) {
    ASSERT_TRUE(vp::set_environment("VANT_HOST_PROGRAM_TEST", "on,1"));
    const char* value = std::getenv("VANT_HOST_PROGRAM_TEST");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "on,1");
}

TEST(HostProgram, OwnFilesAreNamedTheWindowsWay) {
    const std::string folder = vp::program_folder();
    EXPECT_NE(folder, ".");
    EXPECT_EQ(vp::program_path(folder, "vantpanel"), folder + "\\vantpanel.exe");
    // The address of a function in this program, so the module found is this test's own
    // executable.
    const std::string self = vp::module_file_of(reinterpret_cast<const void*>(&vp::program_folder));
    ASSERT_GE(self.size(), 4u);
    EXPECT_EQ(self.substr(self.size() - 4), ".exe") << self;
    EXPECT_EQ(self.rfind(folder, 0), 0u) << self;
}

TEST(HostProgram, StartingTheEmulatorIsRefusedWithTheReason) {
    vp::ChildProcess child;
    std::string error;
    // On Windows, start refuses and names the platform it needs.
    EXPECT_FALSE(child.start(vp::program_path(vp::program_folder(), "vantpanel"), {"--tcp", "0"}, error));
    EXPECT_NE(error.find("Linux only"), std::string::npos) << error;
    EXPECT_FALSE(child.running());
    // A child that never started stops with -1.
    EXPECT_EQ(child.stop(), -1);
}
