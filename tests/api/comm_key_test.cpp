// When the security helper cannot derive the comm key, the session open and
// SetDeviceCommPwd fail with -120 and never send an empty key. The helper's
// RavixUtil_MakeCommKey is interposed by this program: it fails on request
// and otherwise hands the call to the real one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_panel.h"
#include "scripted_connection.h"
#include "scripted_port.h"
#include "vantsdk/ravixutils.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace {
bool key_fails = false;
}  // namespace

extern "C" int32_t RavixUtil_MakeCommKey(const char* password, char* key) {
    if (key_fails) return RAVIXUTIL_ERR_CRYPTO;  // the key left empty, as the helper does
    using Fn = int32_t (*)(const char*, char*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "RavixUtil_MakeCommKey"));
    return real ? real(password, key) : RAVIXUTIL_ERR_CRYPTO;
}

namespace {

using api_test::FakePanel;
using api_test::sent_commands;

class CommKeyTest : public api_test::ScriptedConnectionTest {
protected:
    void SetUp() override {
        key_fails = false;
        ScriptedConnectionTest::SetUp();
    }
    void TearDown() override {
        key_fails = false;
        ScriptedConnectionTest::TearDown();
    }
    FakePanel panel_;
};

TEST_F(CommKeyTest, SessionOpenWithDerivedKeyFailsWhenTheKeyCannotBeMade) {
    // The panel asks for a derived key (reply 210 to 118, no area code).
    const uint8_t derived[] = {0, 0};
    scripted_queue_reply(CMD_ACK_DERIVED_KEY, derived, 2, SCRIPTED_ECHO_HEADER, 0, 0);
    key_fails = true;
    int32_t error = 0;
    handle_ = ConnectExt("protocol=TCP,ipaddress=127.0.0.1,timeout=500,sendpause=0,passwd=secret", &error);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(error, ERR_COMM_KEY);
    EXPECT_EQ(TALVEN_LASTERROR(), ERR_COMM_KEY);
    // Only the session open went out: no authentication with an empty key.
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{CMD_OPEN_SESSION}));
    EXPECT_EQ(scripted_open_handles(), 0);
}

TEST_F(CommKeyTest, SetDeviceCommPwdFailsWhenTheKeyCannotBeMade) {
    panel_.schema = "user=1,CardNo=i1\r\n";
    panel_.params["TFEM"] = "1";
    scripted_set_responder(&FakePanel::respond, &panel_);
    int32_t error = 0;
    handle_ = ConnectExt("protocol=TCP,ipaddress=127.0.0.1,timeout=500,sendpause=0", &error);
    ASSERT_NE(handle_, nullptr) << error;
    key_fails = true;
    EXPECT_EQ(SetDeviceCommPwd(handle_, "new-one"), ERR_COMM_KEY);
    EXPECT_TRUE(panel_.set_requests.empty());
    // With the key made, the derived key (never the password) is sent.
    key_fails = false;
    EXPECT_EQ(SetDeviceCommPwd(handle_, "new-one"), 0);
    ASSERT_EQ(panel_.set_requests.size(), 1u);
    EXPECT_EQ(panel_.set_requests[0].rfind("ComPwd=", 0), 0u);
    EXPECT_GT(panel_.set_requests[0].size(), std::string("ComPwd=").size());
    EXPECT_EQ(panel_.set_requests[0].find("new-one"), std::string::npos);
}

}  // namespace
