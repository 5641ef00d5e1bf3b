// The text log of "logfmt" panels and the structured log's schema check and
// conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "events/logfmt_text.h"
#include "events/struct_log.h"

namespace {

using namespace vant::events;

// Tests that two converters rewrite a panel's log reply in place inside the caller's buffer.
// logfmt_to_text turns the text reply of logfmt panels into tagged lines, and struct_log_to_text
// checks a binary block against a schema text and turns it into comma-separated text. Each case
// copies its reply to the front of a buffer pre-filled with a marker byte, so the checks can tell
// what was written, what was cleared and what was left as it was.
struct Out {
    int32_t result;
    std::vector<char> buffer;
    std::string text() const { return std::string(buffer.data(), strnlen(buffer.data(), buffer.size())); }
};

// The reply is converted where it lies: its length and the whole buffer size are passed, and
// text() stops at the first NUL or at the buffer's end.
Out logfmt(const std::string& reply, size_t buffer_size = 256) {
    Out o{0, std::vector<char>(buffer_size, '#')};
    if (!reply.empty()) std::memcpy(o.buffer.data(), reply.data(), reply.size());
    o.result = logfmt_to_text(reinterpret_cast<uint8_t*>(o.buffer.data()), reply.size(), buffer_size);
    return o;
}

// Each of "\r\n", "\n" and "\r" ends a line, so "b\r\rc" gives an empty line between b and c. A
// single line holding "sensor" becomes an rtstate line without the trailing "\r\n"; once there are
// two lines, every line is an rtlog.
TEST(LogfmtText, LinesBecomeTaggedLines) {
    const struct {
        std::string reply;
        int32_t count;
        std::string text;
    } cases[] = {
        {"", 0, ""},
        {"time=1\tpin=2", 1, "type=rtlog\ttime=1\tpin=2\r\n"},
        {"time=1\tpin=2\r\n", 1, "type=rtlog\ttime=1\tpin=2\r\n"},
        {"a\nb\r\rc\n\rd", 5, "type=rtlog\ta\r\ntype=rtlog\tb\r\ntype=rtlog\t\r\ntype=rtlog\tc\r\ntype=rtlog\td\r\n"},
        {"a\r\n\r\nb\r\n", 3, "type=rtlog\ta\r\ntype=rtlog\t\r\ntype=rtlog\tb\r\n"},
        {"time=1\tsensor=01\trelay=00", 1, "type=rtstate\ttime=1\tsensor=01\trelay=00"},
        {"time=1\tsensor=01\r\n", 1, "type=rtstate\ttime=1\tsensor=01"},
        // Two lines, one with "sensor": both are events.
        {"sensor=1\r\nx=2", 2, "type=rtlog\tsensor=1\r\ntype=rtlog\tx=2\r\n"},
        // The text ends at its first NUL.
        {std::string("a=1\r\nb=2\0c=3\r\n", 14), 2, "type=rtlog\ta=1\r\ntype=rtlog\tb=2\r\n"},
        {std::string("\0sensor", 7), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Out o = logfmt(c.reply);
        EXPECT_EQ(o.result, c.count);
        EXPECT_EQ(o.text(), c.text);
        // The converter clears every byte after its text, so no '#' of the fill survives.
        for (size_t i = c.text.size(); i < o.buffer.size(); ++i) ASSERT_EQ(o.buffer[i], 0) << i;
    }
}

// The three lines would need 3 * 16 = 48 bytes. The count is still 3, but only the first 20 bytes
// are written and no NUL follows them.
TEST(LogfmtText, TextCutAtBufferSizeWithoutTerminator) {
    // The reply fills the buffer exactly; its text is longer and cut.
    const std::string reply = "e=1\r\ne=2\r\ne=3\r\n";  // 15 bytes
    Out o = logfmt(reply, 20);
    EXPECT_EQ(o.result, 3);
    EXPECT_EQ(std::string(o.buffer.data(), 20), std::string("type=rtlog\te=1\r\ntype", 20));
    // A reply without NUL that fills the whole buffer is read up to its length only.
    Out full = logfmt("sensor=1", 8);
    EXPECT_EQ(full.result, 1);
    EXPECT_EQ(std::string(full.buffer.data(), 8), "type=rts");
}

constexpr char kSchema[] =
    "user=1,CardNo=i1,Pin=s2\r\n"
    "Transaction=9,Cardno=i1\r\n"              // not "transaction": case counts
    "transaction=x,Cardno=i1\r\n"              // not the block's id
    "transaction=5,Cardno=i1,Pin=s2,Time_second=i7,Big=L40\r\n";

struct StructCase {
    const char* what;
    std::vector<uint8_t> reply;
    int32_t result;
    std::string text;  // empty: the reply stays as it was
};

std::vector<uint8_t> block(std::initializer_list<uint8_t> b) { return b; }

// In the matching block, 5 is the table id, 3 is the field count and 1, 2, 7 are the field ids.
// Length-prefixed values follow: {1,10}, {2,'a','b'} and {1,9} give the row "10,ab,9", and a value
// of length 0 prints as 0.
TEST(StructLog, SchemaCheckAndConversion) {
    const StructCase cases[] = {
        {"empty reply", {}, 0, ""},
        {"matching block", block({5, 3, 1, 2, 7, 1, 10, 2, 'a', 'b', 1, 9, 1, 11, 1, 'c', 0}), 2,
         "Cardno,Pin,Time_second\r\n10,ab,9\r\n11,c,0\r\n"},
        {"header only", block({5, 1, 40}), 0, "Big\r\n"},
        {"table id of another line", block({9, 1, 1, 1, 5}), 0, ""},
        {"table id of no line", block({6, 1, 1, 1, 5}), 0, ""},
        {"field id not in the line", block({5, 2, 1, 3, 1, 5, 1, 6}), 0, ""},
        {"only the table id", block({5}), -105, ""},
        {"shorter than its field ids", block({5, 3, 1, 2}), -105, ""},
        {"codec refuses a bad value", block({5, 1, 1, 9, 1}), -105, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buffer(256, 0xEE);
        if (!c.reply.empty()) std::memcpy(buffer.data(), c.reply.data(), c.reply.size());
        const std::vector<uint8_t> before = buffer;
        EXPECT_EQ(struct_log_to_text(kSchema, buffer.data(), c.reply.size(), buffer.size()), c.result);
        // An empty expected text means the call must leave every byte as it was, the 0xEE fill
        // included.
        if (c.text.empty()) {
            EXPECT_EQ(buffer, before);
        } else {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), c.text.size()), c.text);
        }
    }
}

// The buffer is exactly as long as the reply, so the ten values cannot fit as text: the call gives
// -112 and leaves the reply as it was.
TEST(StructLog, TextLongerThanTheBufferLeavesIt) {
    std::vector<uint8_t> reply = {5, 1, 1};
    for (int i = 0; i < 10; ++i) reply.insert(reply.end(), {4, 0xFF, 0xFF, 0xFF, 0xFF});
    std::vector<uint8_t> buffer = reply;  // buffer_size is the reply's length: the text needs more
    EXPECT_EQ(struct_log_to_text(kSchema, buffer.data(), reply.size(), buffer.size()), -112);
    EXPECT_EQ(buffer, reply);
}

}  // namespace
