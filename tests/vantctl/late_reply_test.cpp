// vantctl against a panel whose replies come later than the time-out: every
// command either answers with this request's own data or reports that no
// answer came (exit 1, code -2); it never shows another request's data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel_process.h"
#include "vantctl_runner.h"

namespace {

using vantctl_test::ToolRun;
using vantctl_test::vantctl;

TEST(VantctlLateReplies, AnsweredOrTimedOutNeverMisread) {
    // Replies 300 ms late against a 200 ms time-out: each request's reply
    // arrives during its retry, and the retry's own duplicate arrives during
    // the next request, where it must be dropped as stale.
    auto panel = vant::test::PanelProcess::start({"--tcp", "0", "--fault", "delay=300"});
    const std::string connect = "protocol=TCP,ipaddress=" + panel->host() +
                                ",port=" + std::to_string(panel->tcp_port()) + ",timeout=200,sendpause=0,passwd=";
    const struct {
        std::vector<std::string> args;
        std::string answer;  // what a correct answer prints
    } cases[] = {
        {{"table", "count", "user"}, "count  0"},
        {{"param", "get", "DeviceName"}, "DeviceName  vantpanel"},
        {{"param", "get", "LockOpenDelay"}, "LockOpenDelay"},
        {{"control", "1", "1", "1", "1", "0"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--connect", connect};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun r = vantctl(args);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        if (r.status == 0) {
            EXPECT_NE(r.out.find(c.answer), std::string::npos) << r.out;
            // The bytes of the parameter reads made while connecting never show up as an answer.
            EXPECT_EQ(r.out.find("CMPT"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("1414548803"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("code -2"), std::string::npos) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    }
}

}  // namespace
