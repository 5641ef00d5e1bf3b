// vantctl as a person or a script uses it: exit codes, text and JSON output,
// against a vantpanel started for the test and against a closed port.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "panel_process.h"
#include "vantctl_runner.h"
#include "vantsdk/vantsdk.h"

namespace {

using vantctl_test::ToolRun;
using vantctl_test::vantctl;

// A loopback port that nothing listens on.
int closed_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string connect_text(uint16_t port, const std::string& password = "") {
    return "protocol=TCP,ipaddress=127.0.0.1,port=" + std::to_string(port) + ",timeout=3000,sendpause=0,passwd=" +
           password;
}

TEST(Vantctl, UsageErrorsExitTwo) {
    EXPECT_EQ(vantctl({"--help"}).status, 0);
    EXPECT_NE(vantctl({"--help"}).out.find("usage:"), std::string::npos);
    EXPECT_EQ(vantctl({"param", "--help"}).status, 0);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"nosuch"}, {"--format", "xml", "info"}, {"param"}, {"param", "get", "a,b"},
             {"param", "set", "novalue"}, {"control", "x"}, {"--connect", "protocol=tcp", "info"}, {"info"}}) {
        ToolRun r = vantctl(args, {"VANTCTL_CONNECT="});
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

TEST(Vantctl, UnreachablePanelFailsQuicklyWithCode) {
    ToolRun r = vantctl({"--format", "json", "--connect", connect_text(static_cast<uint16_t>(closed_port())), "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"code\": -10061"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("refused"), std::string::npos) << r.out;
    // The meaning comes from the SDK's one table of codes.
    EXPECT_NE(r.out.find(VantErrorText(-10061)), std::string::npos) << r.out;
}

TEST(Vantctl, TalksToAPanel) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0", "--auth", "password"},
                                                 {{"VANTPANEL_PASSWORD", "right"}});
    std::string good = connect_text(panel->tcp_port(), "right");

    ToolRun info = vantctl({"--format", "json", "--connect", good, "info"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"tables\": \""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("user"), std::string::npos) << info.out;

    ToolRun set = vantctl({"--connect", good, "param", "set", "LockOpenDelay=9"});
    EXPECT_EQ(set.status, 0) << set.err;
    ToolRun get = vantctl({"--format", "csv", "param", "get", "LockOpenDelay"}, {"VANTCTL_CONNECT=" + good});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "name,value\nLockOpenDelay,9\n");

    ToolRun control = vantctl({"--format", "json", "--connect", good, "control", "1", "1", "1", "5", "0"});
    EXPECT_EQ(control.status, 0) << control.err;
    EXPECT_NE(control.out.find("\"code\": 0"), std::string::npos);

    ToolRun refused = vantctl({"--format", "json", "--connect", connect_text(panel->tcp_port(), "wrong"), "info"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("\"code\": -"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("wrong"), std::string::npos);  // the password is never echoed

    // A new password from standard input, never from the command line.
    ToolRun change = vantctl({"--connect", good, "passwd"}, {}, "newer\n");
    EXPECT_EQ(change.status, 0) << change.err;
    EXPECT_EQ(change.out.find("newer"), std::string::npos);
    EXPECT_EQ(vantctl({"--connect", good, "info"}).status, 1);
    EXPECT_EQ(vantctl({"--connect", connect_text(panel->tcp_port(), "newer"), "info"}).status, 0);
}

}  // namespace
