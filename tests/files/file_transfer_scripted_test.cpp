// The panel-file operations against a panel played through the scripted
// transport: the request bytes, the time-outs, refusals and socket errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_panel.h"
#include "scripted_connection.h"
#include "platform/debug.h"
#include "scripted_port.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace {

using api_test::FakePanel;
using api_test::read_timeout_after;

// Command codes of a panel-file write and read; FilePanel and the tests look requests up by these
// in the fake panel's request log.
constexpr uint16_t kSetFile = 22;
constexpr uint16_t kGetFile = 23;

// Answers 23 with a file of its own; everything else as the fake panel.
struct FilePanel {
    // Answers every command except an unrefused 23, and holds the request log and refusal map the
    // tests read and set.
    FakePanel panel;
    // The bytes every answered read returns; the tests expect these 8 bytes back.
    std::string file = "contents";
    // Static so it can be passed as a plain callback; context must point at the FilePanel handed
    // to connect_to.
    static void respond(void* context, uint16_t command, const uint8_t* payload, int32_t length,
                        const uint8_t* header) {
        auto* self = static_cast<FilePanel*>(context);
        // A read the test has marked in panel.refuse falls through to FakePanel::respond, so
        // refusals apply to reads as to any other command.
        if (command == kGetFile && !self->panel.refuse.count(kGetFile)) {
            // Logged the same way FakePanel logs, so a read request can be checked byte for byte.
            self->panel.requests[command].emplace_back(reinterpret_cast<const char*>(payload),
                                                       static_cast<size_t>(length));
            // The third argument is whether the request carried a session header.
            self->panel.reply(CMD_ACK_OK, self->file, header != nullptr);
            return;
        }
        FakePanel::respond(&self->panel, command, payload, length, header);
    }
};

class FilesScripted : public api_test::ScriptedConnectionTest {
protected:
    void SetUp() override {
        ScriptedConnectionTest::SetUp();
        // Every command now reaches FilePanel::respond with panel_ as context, so panel_ must
        // outlive the connection.
        connect_to(&FilePanel::respond, &panel_);
    }
    FilePanel panel_;
};

// The fake panel records the exact bytes of each request under its command, so the tests below can
// compare them with what the SDK built.
TEST_F(FilesScripted, ReadRequestIsTheLengthByteAndTheName) {
    std::vector<char> buffer(100, '#');
    int32_t size = 100;
    ASSERT_EQ(GetDeviceFileData(handle_, buffer.data(), &size, "0123456789", "opts"), 0);
    ASSERT_EQ(panel_.panel.requests[kGetFile].size(), 1u);
    // One length byte, 0x0a for the 10-character name, then the name with no terminator; the
    // options text "opts" is not sent.
    EXPECT_EQ(panel_.panel.requests[kGetFile][0], std::string("\x0a") + "0123456789");
    // A one-packet read waits five times the connection's time-out.
    EXPECT_EQ(read_timeout_after(kGetFile), 5 * 2000);
    // On success size drops from the 100 given to the file's length.
    EXPECT_EQ(size, 8);
    EXPECT_EQ(std::string(buffer.data(), 8), "contents");
}

TEST_F(FilesScripted, WriteRequestIsTheLengthByteTheNameAndTheData) {
    ASSERT_EQ(SetDeviceFileData(handle_, "", "\x01\x02\x03", 3, nullptr), 0);
    ASSERT_EQ(panel_.panel.requests[kSetFile].size(), 1u);
    // An empty name still sends its length byte, 0, ahead of the three data bytes.
    EXPECT_EQ(panel_.panel.requests[kSetFile][0], std::string("\0\x01\x02\x03", 4));
    // One packet: five times the time-out plus a millisecond per byte.
    EXPECT_EQ(read_timeout_after(kSetFile), 5 * 2000 + 4);
}

TEST_F(FilesScripted, RefusalsAreNeverSuccess) {
    struct Case {
        uint16_t command;
        int error_byte;
        int32_t result;
    };
    // A zero error byte still yields -1, never 0, so a refusal cannot read as success; 0xF0 comes
    // back as -16.
    for (const Case c : {Case{kGetFile, 23, -23}, Case{kGetFile, 0, -1}, Case{kSetFile, 28, -28},
                         Case{kSetFile, 0, -1}, Case{kGetFile, 0xF0, -16}}) {
        SCOPED_TRACE(c.error_byte);
        panel_.panel.refuse[c.command] = c.error_byte;
        std::vector<char> buffer(64);
        int32_t size = 64;
        const int32_t result = c.command == kGetFile ? GetDeviceFileData(handle_, buffer.data(), &size, "a", "")
                                                     : SetDeviceFileData(handle_, "a", "xyz", 3, "");
        EXPECT_EQ(result, c.result);
        // A refusal leaves *size as the caller gave it.
        EXPECT_EQ(size, 64);
        // Cleared so the next case starts with nothing refused.
        panel_.panel.refuse.clear();
    }
}

TEST_F(FilesScripted, SocketErrorsAreMinusTwo) {
    // Queues a failing result for the next send; both socket error codes come back as -2.
    scripted_queue_send_result(-10054);
    std::vector<char> buffer(64);
    int32_t size = 64;
    EXPECT_EQ(GetDeviceFileData(handle_, buffer.data(), &size, "a", ""), -2);
    EXPECT_EQ(size, 64);
    scripted_queue_send_result(-10053);
    EXPECT_EQ(SetDeviceFileData(handle_, "a", "x", 1, ""), -2);
}

TEST_F(FilesScripted, RequestAtTheStartOfTheBufferAndTraceTexts) {
    std::string trace;
    vant::platform::set_trace_sink([&](std::string_view text) { trace += text; });
    std::vector<char> buffer(20, '#');
    // The buffer holds 20 bytes but the caller admits only 5.
    int32_t size = 5;  // the 8-byte file does not fit
    EXPECT_EQ(GetDeviceFileData(handle_, buffer.data(), &size, "abcd", ""), -112);
    EXPECT_EQ(size, 5);
    // The request is built in the caller's buffer, so after the refusal it still holds the length
    // byte 4 and "abcd".
    EXPECT_EQ(std::string(buffer.data(), 5), "\x04" "abcd");
    // A 256-character name does not fit the length byte and is refused with -112 before anything
    // is sent.
    EXPECT_EQ(SetDeviceFileData(handle_, std::string(256, 'n').c_str(), "x", 1, ""), -112);
    // Resets the sink before the captured string goes out of scope.
    vant::platform::set_trace_sink({});
    EXPECT_NE(trace.find("fun=Process_GetDeviceFileData,threadid="), std::string::npos) << trace;
    EXPECT_NE(trace.find("fun=Process_SetDeviceFileData,threadid="), std::string::npos) << trace;
    EXPECT_NE(trace.find("error code=-112\r\n"), std::string::npos) << trace;
    // No file operation writes the last error.
    EXPECT_EQ(VantLastError(), 0);
}

}  // namespace
