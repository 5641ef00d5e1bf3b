// vantctl search, setip and setpass against vantpanel's discovery port on
// loopback (127.255.255.255 only).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "panel_process.h"
#include "vantctl_runner.h"

using vantctl_test::vantctl;

namespace {

// The whole NAME=value text goes into each vantctl run's environment; the panel gets only the
// value, since substr(17) drops the 17 characters of "VANTSDK_SITE_KEY=", so the tool and the
// panel share one key.
constexpr const char* kSiteKey = "VANTSDK_SITE_KEY=5e1f0c2b7a9d4e3f8a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f";

// Runs one vantpanel per test with its discovery port open, and keeps the environment that points
// vantctl's broadcasts at that port.
class VantctlDiscovery : public ::testing::Test {
protected:
    // Must be called before any vantctl run, because env_ is only filled once the panel has
    // started and reported the port it bound.
    void start(std::vector<std::string> args, vant::test::PanelProcess::Env env = {}) {
        // Port 0 lets the panel pick a free discovery port; discovery_port() reads back the one it
        // took.
        args.insert(args.begin(), {"--discovery", "0"});
        env.emplace_back("VANTSDK_SITE_KEY", std::string(kSiteKey).substr(17));
        panel_ = vant::test::PanelProcess::start(args, env);
        // Built after start because the port number is not known before; every vantctl call in
        // these tests passes env_.
        env_ = {"VANTSDK_DISCOVERY_PORT=" + std::to_string(panel_->discovery_port()), "VANTSDK_DISCOVERY_READ_MS=250",
                kSiteKey};
    }
    // The panels a search lists, one JSON object per line; the same as
    // --format json-array gives as one array.
    nlohmann::json search_json() {
        // Each panel comes as one JSON object on its own line.
        const auto lines = vantctl({"--format", "json", "search", "--address", "127.255.255.255"}, env_);
        EXPECT_EQ(lines.status, 0) << lines.err;
        nlohmann::json panels = nlohmann::json::array();
        // Re-parsing each line's dump makes it a plain nlohmann::json, so it compares equal to the
        // array parsed below.
        for (const auto& line : vantctl_test::json_lines(lines.out)) panels.push_back(nlohmann::json::parse(line.dump()));
        const auto array = vantctl({"--format", "json-array", "search", "--address", "127.255.255.255"}, env_);
        EXPECT_EQ(array.status, 0) << array.err;
        // Both formats must list the same panels in the same order, or the test fails here.
        EXPECT_EQ(nlohmann::json::parse(array.out), panels) << array.out;
        return panels;
    }

    std::unique_ptr<vant::test::PanelProcess> panel_;
    std::vector<std::string> env_;
};

TEST_F(VantctlDiscovery, SearchListsThePanelsAsTextCsvAndTypedJson) {
    start({"--panels", "2"});
    const auto text = vantctl({"search", "--address", "127.255.255.255"}, env_);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("127.0.0.2  02:56:50:00:00:01  255.0.0.0"), std::string::npos) << text.out;
    const auto csv = vantctl({"--format", "csv", "search", "--address", "127.255.255.255"}, env_);
    EXPECT_NE(csv.out.find("ip,mac,netmask,gateway,secured\n"), std::string::npos) << csv.out;
    // The second panel as CSV: secured is written as "no".
    EXPECT_NE(csv.out.find("127.0.0.3,02:56:50:00:00:02,255.0.0.0,127.0.0.1,no\n"), std::string::npos) << csv.out;
    const auto json = search_json();
    EXPECT_EQ(json.size(), 2u) << json.dump();
    EXPECT_EQ(json[0]["secured"], false);  // a JSON boolean, not a text
}

// Without --address vantctl stops with usage status 2 before it sends any broadcast.
TEST_F(VantctlDiscovery, SearchWithoutAnAddressBroadcastsNothing) {
    start({});
    const auto r = vantctl({"search"}, env_);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--address"), std::string::npos);
}

TEST_F(VantctlDiscovery, SetipMovesAPanelThatTheNextSearchReports) {
    // The panel's password comes from its environment; vantctl must be given the same text on
    // standard input.
    start({"--panels", "2"}, {{"VANTPANEL_PASSWORD", "pw1"}});
    // The password comes from standard input, never from the command line.
    auto r = vantctl({"setip", "--address", "127.255.255.255", "--mac", "02:56:50:00:00:02", "--ip", "127.0.0.42",
                      "--gateway", "127.0.0.1", "--reboot"},
                     env_, "pw1\n");
    // The panel log is printed with a failure to show what the panel received.
    EXPECT_EQ(r.status, 0) << r.out << r.err << panel_->log();
    bool moved = false;
    // The move is only proven when a fresh search lists the same MAC at 127.0.0.42.
    const auto listed = search_json();
    for (const auto& p : listed)
        if (p["mac"] == "02:56:50:00:00:02" && p["ip"] == "127.0.0.42") moved = true;
    EXPECT_TRUE(moved) << listed.dump() << panel_->log();

    // A wrong password: exit 1, and the panel's code -97 appears in the output.
    r = vantctl({"setip", "--address", "127.255.255.255", "--mac", "02:56:50:00:00:01", "--ip", "127.0.0.43"}, env_,
                "wrong\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE((r.out + r.err).find("-97"), std::string::npos) << r.out << r.err;

    // No panel has this MAC, so the search finds nothing to change and the message says so.
    r = vantctl({"setip", "--address", "127.255.255.255", "--mac", "02:56:50:00:00:77", "--ip", "127.0.0.43"}, env_,
                "pw1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE((r.out + r.err).find("did not list"), std::string::npos) << r.out << r.err;
}

TEST_F(VantctlDiscovery, SetpassChangesASecuredPanelsPassword) {
    // --secured and --pwchange make the panel take a password change.
    start({"--secured", "--pwchange"}, {{"VANTPANEL_PASSWORD", "old"}});
    // Standard input holds the old password on its first line and the new one on its second.
    auto r = vantctl({"setpass", "--address", "127.255.255.255", "--mac", "02:56:50:00:00:01"}, env_, "old\nnew\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err << panel_->log();
    // The old password no longer signs a change; the new one does.
    r = vantctl({"setip", "--address", "127.255.255.255", "--mac", "02:56:50:00:00:01", "--ip", "127.0.0.44"}, env_,
                "old\n");
    // The old password must now be refused.
    EXPECT_EQ(r.status, 1) << r.out;
    r = vantctl({"setip", "--address", "127.255.255.255", "--mac", "02:56:50:00:00:01", "--ip", "127.0.0.44"}, env_,
                "new\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // With one panel, element 0 is that panel.
    EXPECT_EQ(search_json()[0]["ip"], "127.0.0.44");
}

// Each refusal of a broadcast change says its own cause: a wrong password,
// an address that is none (refused before anything is sent), a MAC that no
// panel answered for; never a table's unknown field or a connection text's
// keys, which a broadcast does not have.
TEST_F(VantctlDiscovery, RefusalsNameTheirCause) {
    start({"--secured", "--pwchange"}, {{"VANTPANEL_PASSWORD", "old"}});
    const std::vector<std::string> at = {"--address", "127.255.255.255"};
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::vector<std::string> said;
        std::vector<std::string> not_said;
    };
    const std::string mac = "02:56:50:00:00:01";
    // Status 2 marks an address refused as usage before anything is sent; status 1 marks a refusal
    // by the panel or by the search.
    const std::vector<Case> cases = {
        {{"setpass", "--mac", mac}, "wrong\nnew\n", 1, {"setpass: the panel refused the password", "VANTCTL_PASSWORD"},
         {"field name", "schema"}},
        {{"setip", "--mac", mac, "--ip", "127.0.0.44"}, "wrong\n", 1, {"setip: the panel refused the password"},
         {"sessions from this host"}},
        {{"setip", "--mac", mac, "--ip", "127.0.0"}, "old\n", 2,
         {"--ip '127.0.0' is no IPv4 address: give four numbers of 0-255 separated by dots (nothing sent)"},
         {"refused a write"}},
        {{"setip", "--mac", mac, "--ip", "127.0.0.44", "--gateway", "gw.local"}, "old\n", 2,
         {"--gateway 'gw.local' is no IPv4 address"}, {}},
        {{"setip", "--mac", mac, "--ip", "127.0.0.44", "--mask", "255.0.255.0"}, "old\n", 2,
         {"--mask '255.0.255.0' is no netmask"}, {}},
        {{"setip", "--mac", "02:56:50:00:00:77", "--ip", "127.0.0.44"}, "old\n", 1,
         {"the search of 127.255.255.255 did not list a panel with MAC 02:56:50:00:00:77 (it listed " + mac + ")",
          "--address"},
         {"ipaddress=", "port="}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, at.begin(), at.end());
        const auto r = vantctl(args, env_, c.input);
        // The verb and the last argument name the case in a failure.
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back() << ": " << r.err;
        for (const auto& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
        for (const auto& s : c.not_said) EXPECT_EQ(r.err.find(s), std::string::npos) << r.err;
    }
    // None of them changed the panel: its address and its password are as they were.
    EXPECT_EQ(search_json()[0]["ip"], "127.0.0.2");
    // "old" still signs a change, so no case changed the password; the address is set to the one
    // it already has.
    const auto right = vantctl({"setip", "--address", "127.255.255.255", "--mac", mac, "--ip", "127.0.0.2"}, env_, "old\n");
    EXPECT_EQ(right.status, 0) << right.err;
}

}  // namespace
