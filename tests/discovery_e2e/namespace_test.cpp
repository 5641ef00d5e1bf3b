// Discovery across a real link: two network namespaces made by the test and
// joined by a veth pair on 198.18.0.0/24 (a range set aside for tests). The
// panels run in one, vantctl searches from the other to that subnet's
// broadcast address. Needs root (as in CI); otherwise skipped with the reason.
// The namespaces, and with them the link, are always removed.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "panel_process.h"

namespace {

constexpr const char* kSubnetBroadcast = "198.18.0.255";

// Runs a shell command; its exit status and standard output.
struct Shell {
    int status = -1;
    std::string out;
};
Shell run(const std::string& command) {
    Shell r;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) r.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Two namespaces and the veth pair between them, removed on destruction.
class NamespacePair {
public:
    NamespacePair() : panels_("vantdisc-p" + std::to_string(::getpid())), host_("vantdisc-h" + std::to_string(::getpid())) {}
    ~NamespacePair() {
        run("ip netns del " + panels_);
        run("ip netns del " + host_);
    }
    // Builds everything; the failing step's output, or empty on success.
    std::string build() {
        const std::string steps[] = {
            "ip netns add " + panels_,
            "ip netns add " + host_,
            "ip link add vd-p" + std::to_string(::getpid() % 100000) + " netns " + panels_ + " type veth peer name vd-h" +
                std::to_string(::getpid() % 100000) + " netns " + host_,
            in_panels("ip addr add 198.18.0.2/24 broadcast 198.18.0.255 dev " + panel_link()),
            in_panels("ip addr add 198.18.0.3/24 dev " + panel_link()),
            in_panels("ip link set " + panel_link() + " up"),
            in_host("ip addr add 198.18.0.1/24 broadcast 198.18.0.255 dev " + host_link()),
            in_host("ip link set " + host_link() + " up"),
        };
        for (const auto& s : steps) {
            const Shell r = run(s);
            if (r.status != 0) return s + ": " + r.out;
        }
        return {};
    }
    std::string in_panels(const std::string& command) const { return "ip netns exec " + panels_ + " " + command; }
    std::string in_host(const std::string& command) const { return "ip netns exec " + host_ + " " + command; }
    const std::string& panels() const { return panels_; }

private:
    std::string panel_link() const { return "vd-p" + std::to_string(::getpid() % 100000); }
    std::string host_link() const { return "vd-h" + std::to_string(::getpid() % 100000); }
    std::string panels_, host_;
};

TEST(DiscoveryNamespaces, SearchAndAddressChangeAcrossAVethLink) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces (CI runs it as root)";
    if (run("ip -V").status != 0) GTEST_SKIP() << "the ip tool (iproute2) is not installed";
    NamespacePair pair;
    if (const std::string failed = pair.build(); !failed.empty())
        GTEST_SKIP() << "network namespaces cannot be made here: " << failed;

    // vantpanel inside the panels' namespace, through a launcher script.
    const std::string build = std::getenv("VANTSDK_BUILD_DIR");
    const std::string launcher = build + "/vantpanel-in-" + pair.panels();
    {
        std::ofstream script(launcher);
        script << "#!/bin/sh\nexec ip netns exec " << pair.panels() << " " << build << "/bin/vantpanel \"$@\"\n";
    }
    ::chmod(launcher.c_str(), 0700);
    setenv("VANTPANEL", launcher.c_str(), 1);
    auto panel = vant::test::PanelProcess::start(
        {"--discovery", "0", "--panels", "2", "--panel-ip", "198.18.0.2,198.18.0.3"});
    unsetenv("VANTPANEL");
    ::unlink(launcher.c_str());
    ASSERT_NE(panel->discovery_port(), 0);

    const std::string env = "env VANTSDK_DISCOVERY_PORT=" + std::to_string(panel->discovery_port()) +
                            " VANTSDK_DISCOVERY_READ_MS=250 VANTCTL_PASSWORD= VANTSDK_PLUGIN_PATH=" + build + "/lib ";
    const std::string vantctl = build + "/bin/vantctl";
    auto search = [&] {
        const Shell r = run(pair.in_host(env + vantctl + " --format json-array search --address " + kSubnetBroadcast));
        EXPECT_EQ(r.status, 0) << r.out;
        return nlohmann::json::parse(r.out, nullptr, false);
    };
    auto listed = search();
    ASSERT_FALSE(listed.is_discarded());
    ASSERT_EQ(listed.size(), 2u) << listed.dump() << panel->log();
    EXPECT_EQ(listed[0]["ip"], "198.18.0.2");
    EXPECT_EQ(listed[1]["ip"], "198.18.0.3");

    // The second panel moves to .4 once that is an address of its host.
    ASSERT_EQ(run(pair.in_panels("ip addr add 198.18.0.4/24 dev vd-p" + std::to_string(::getpid() % 100000))).status, 0);
    const Shell setip = run(pair.in_host(env + vantctl + " setip --address " + kSubnetBroadcast +
                                       " --mac 02:56:50:00:00:02 --ip 198.18.0.4 --mask 255.255.255.0"));
    EXPECT_EQ(setip.status, 0) << setip.out << panel->log();
    listed = search();
    ASSERT_EQ(listed.size(), 2u);
    bool moved = false;
    for (const auto& p : listed)
        if (p["mac"] == "02:56:50:00:00:02" && p["ip"] == "198.18.0.4") moved = true;
    EXPECT_TRUE(moved) << listed.dump();
}

}  // namespace
