// The five real-time record layouts in both text forms, from hand-built
// records; the common procedure's buffer rules; the device-time text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "allocation_count.h"  // this program counts its allocations
#include "common/device_time.h"
#include "events/line_writer.h"
#include "events/rt_records.h"

namespace {

using namespace vant::events;
using Bytes = std::vector<uint8_t>;

// Hand-built record bytes, little-endian, field by field.
struct RecordBuilder {
    // Bytes appended so far, in call order; each builder call adds its field's bytes and returns
    // the builder so that calls chain.
    Bytes b;
    RecordBuilder& u8(uint8_t v) { b.push_back(v); return *this; }
    // Writes the lowest byte first, so 0x04030201 becomes 01 02 03 04, which is little-endian
    // order.
    RecordBuilder& u32(uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); return *this; }
    RecordBuilder& u64(uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); return *this; }
    // Always writes exactly field bytes. The string's characters come first, then zero bytes pad
    // the field. A string as long as the field leaves no NUL, and a longer string is cut at the
    // field width.
    RecordBuilder& text(const std::string& s, size_t field) {
        for (size_t i = 0; i < field; ++i) b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        return *this;
    }
};

// The fields that follow the card and pin in every layout, listed in the order the records store
// them.
struct Tail { uint8_t verify, addr, event, inout; uint32_t time; };

// Builds a 16-byte record: 4-byte card, 4-byte pin, four single bytes and a 4-byte time. The
// cut-text test depends on this 16-byte size.
Bytes basic(uint32_t card, uint32_t pin, Tail t) {
    return RecordBuilder{}.u32(card).u32(pin).u8(t.verify).u8(t.addr).u8(t.event).u8(t.inout).u32(t.time).b;
}
// Builds a 20-byte record because the card takes 8 bytes.
Bytes card8(uint64_t card, uint32_t pin, Tail t) {
    return RecordBuilder{}.u64(card).u32(pin).u8(t.verify).u8(t.addr).u8(t.event).u8(t.inout).u32(t.time).b;
}
// Builds a 36-byte record: a 4-byte card, then the pin as a 24-byte text field.
Bytes access(uint32_t card, const std::string& pin, Tail t) {
    return RecordBuilder{}.u32(card).text(pin, 24).u8(t.verify).u8(t.addr).u8(t.event).u8(t.inout).u32(t.time).b;
}
// Builds a 36-byte record with the fields the other way round: the card is the 24-byte text field
// and the pin is a 4-byte number.
Bytes access2(const std::string& card, uint32_t pin, Tail t) {
    return RecordBuilder{}.text(card, 24).u32(pin).u8(t.verify).u8(t.addr).u8(t.event).u8(t.inout).u32(t.time).b;
}
// Builds a 67-byte record: the 36-byte access record, then a result byte, a 4-byte length, a
// 25-byte workcode text and a reserve byte.
Bytes realtime(uint32_t card, const std::string& pin, Tail t, uint8_t result, uint32_t length,
               const std::string& workcode, uint8_t reserve) {
    return RecordBuilder{}.u32(card).text(pin, 24).u8(t.verify).u8(t.addr).u8(t.event).u8(t.inout).u32(t.time)
        .u8(result).u32(length).text(workcode, 25).u8(reserve).b;
}

// Runs the common procedure on a copy of the records in a buffer of buffer_size.
struct Converted {
    // Return value of records_to_text: a record count, or a negative code.
    int32_t result;
    std::vector<char> buffer;
    // Reads up to the first NUL, or the whole buffer when there is none. Cut outputs with no
    // terminator are therefore compared through the raw buffer instead.
    std::string text() const { return std::string(buffer.data(), strnlen(buffer.data(), buffer.size())); }
};
Converted run(Layout layout, TextForm form, const Bytes& reply, size_t buffer_size) {
    // Pre-fills the buffer with '#' so the tests can see which bytes the conversion left
    // untouched.
    Converted r{0, std::vector<char>(buffer_size, '#')};
    // The records go at the start of the same buffer that receives the text, so the conversion
    // works in place. An empty reply skips the copy.
    if (!reply.empty()) std::memcpy(r.buffer.data(), reply.data(), reply.size());
    // Passes the reply length and the full buffer size separately. The procedure must not write
    // past buffer_size.
    r.result = records_to_text(layout, form, reinterpret_cast<uint8_t*>(r.buffer.data()), reply.size(), buffer_size);
    return r;
}

// Equals 1099511627781 in decimal, the card value the expected lines show. It does not fit in 32
// bits.
const uint64_t k2to40plus5 = (uint64_t{1} << 40) + 5;
constexpr uint32_t kMaxTime = 2147483647;  // 2066-10-25 03:14:07
constexpr uint32_t kNegTime = 0x80000000;  // reads as a negative device time
// The text for device time 0, which is the time most cases use.
const std::string kT0 = "2000-01-01 00:00:00";
const std::string kTMax = "2066-10-25 03:14:07";
// The printf form of the time 0x80000000 is "1934--8--23 -3:-14:-8", cut to 19 characters.
const std::string kTNeg = "1934--8--23 -3:-14:";

// One hand-built record, with the single line it must produce in each text form.
struct LayoutCase {
    const char* what;
    Layout layout;
    Bytes record;
    std::string plain;
    std::string tagged;
};

// Door-state records are the ones with event 255, and they become rtstate lines. Example: basic
// card 0x04030201 has bytes 01 02 03 04 and gives alarm=01020304, while verify 0x11 gives
// relay=11. In the texts, " 50462979" is the same value as pin 0x03020103 and "67305985" is card
// 0x04030201, so the text layouts give the same sensor and alarm as the binary ones. For
// realtimelog, event 255 stays an ordinary rtlog line.
std::vector<LayoutCase> layout_cases() {
    // Fills the 24-byte field with no NUL. The expected text shows all 24 characters, so reading
    // must stop at the field width and not search for a terminator.
    const std::string full24 = "ABCDEFGHIJKLMNOPQRSTUVWX";  // no NUL inside the field
    const std::string full25 = "abcdefghijklmnopqrstuvwxy";
    return {
        {"basic event 5", Layout::basic, basic(1234, 7, {9, 1, 5, 0, 0}),
         kT0 + ",7,1234,1,5,0,9\r\n",
         "type=rtlog\ttime=" + kT0 + "\tpin=7\tcardno=1234\teventaddr=1\tevent=5\tinoutstatus=0\tverifytype=9\r\n"},
        {"basic event 6 links", Layout::basic, basic(1234, 7, {9, 1, 6, 2, kMaxTime}),
         kTMax + ",7,1234,1,6,2,9\r\n",
         "type=rtlog\ttime=" + kTMax + "\tpin=7\tlinkid=1234\teventaddr=1\tevent=6\tinoutstatus=2\tlinkevent=9\r\n"},
        {"basic door state, alarm from the card", Layout::basic, basic(0x04030201, 0x03020103, {0x11, 0, 255, 0, 0}),
         kT0 + ",50462979,67305985,0,255,0,17\r\n",
         "type=rtstate\ttime=" + kT0 + "\tsensor=E7\trelay=11\talarm=01020304\r\n"},
        {"basic door state, alarm from door and in/out", Layout::basic,
         basic(0x04030201, 0x03020103, {0x11, 0x21, 255, 0, 0}),
         kT0 + ",50462979,67305985,33,255,0,17\r\n",
         "type=rtstate\ttime=" + kT0 + "\tsensor=E7\trelay=11\talarm=01020000\r\n"},
        {"basic door state, alarm from in/out alone", Layout::basic, basic(0xFFFFFFFF, 0xFFFFFFFF, {0xFF, 0, 255, 0x9A, 0}),
         kT0 + ",4294967295,4294967295,0,255,154,255\r\n",
         "type=rtstate\ttime=" + kT0 + "\tsensor=FF\trelay=FF\talarm=00000A09\r\n"},
        {"basic negative time", Layout::basic, basic(1, 2, {3, 4, 5, 6, kNegTime}),
         kTNeg + ",2,1,4,5,6,3\r\n",
         "type=rtlog\ttime=" + kTNeg + "\tpin=2\tcardno=1\teventaddr=4\tevent=5\tinoutstatus=6\tverifytype=3\r\n"},
        {"8-byte card 2^40 + 5", Layout::transaction8b, card8(k2to40plus5, 42, {1, 2, 0, 1, 86400}),
         "2000-01-02 00:00:00,42,1099511627781,2,0,1,1\r\n",
         "type=rtlog\ttime=2000-01-02 00:00:00\tpin=42\tcardno=1099511627781\teventaddr=2\tevent=0\tinoutstatus=1"
         "\tverifytype=1\r\n"},
        {"8-byte card event 6", Layout::transaction8b, card8(UINT64_MAX, 0, {4, 1, 6, 0, 0}),
         kT0 + ",0,18446744073709551615,1,6,0,4\r\n",
         "type=rtlog\ttime=" + kT0 + "\tpin=0\tlinkid=18446744073709551615\teventaddr=1\tevent=6\tinoutstatus=0"
         "\tlinkevent=4\r\n"},
        {"8-byte card door state: relay 0, alarm from the card", Layout::transaction8b,
         card8(0x1122334404030201ULL, 0x03020103, {0x11, 0x21, 255, 0x43, 0}),
         kT0 + ",50462979,1234605615071035905,33,255,67,17\r\n",
         "type=rtstate\ttime=" + kT0 + "\tsensor=E7\trelay=00\talarm=01020304\r\n"},
        {"accessrtlog padded pin", Layout::accessrtlog, access(1234, "A12", {9, 1, 5, 0, 0}),
         kT0 + ",A12,1234,1,5,0,9\r\n",
         "type=rtlog\ttime=" + kT0 + "\tpin=A12\tcardno=1234\teventaddr=1\tevent=5\tinoutstatus=0\tverifytype=9\r\n"},
        {"accessrtlog full-width pin, event 6", Layout::accessrtlog, access(77, full24, {3, 2, 6, 1, 0}),
         kT0 + "," + full24 + ",77,2,6,1,3\r\n",
         "type=rtlog\ttime=" + kT0 + "\tpin=" + full24 + "\tlinkid=77\teventaddr=2\tevent=6\tinoutstatus=1\tlinkevent=3\r\n"},
        {"accessrtlog door state, sensor from the pin text", Layout::accessrtlog,
         access(0x04030201, " 50462979", {0x11, 0, 255, 0, 0}),
         kT0 + ", 50462979,67305985,0,255,0,17\r\n",
         "type=rtstate\ttime=" + kT0 + "\tsensor=E7\trelay=11\talarm=01020304\r\n"},
        {"accessrtlog door state, pin text beyond 32 bits saturates", Layout::accessrtlog,
         access(0, "99999999999", {0, 0x10, 255, 0x01, 0}),
         kT0 + ",99999999999,0,16,255,1,0\r\n",
         // 2147483647 = 0x7FFFFFFF: bytes FF FF FF 7F give 3, 3, 3, 3
         "type=rtstate\ttime=" + kT0 + "\tsensor=FF\trelay=00\talarm=00010100\r\n"},
        {"accessrtlog2 padded card text", Layout::accessrtlog2, access2("1234", 7, {9, 1, 5, 0, 0}),
         kT0 + ",7,1234,1,5,0,9\r\n",
         "type=rtlog\ttime=" + kT0 + "\tpin=7\tcardno=1234\teventaddr=1\tevent=5\tinoutstatus=0\tverifytype=9\r\n"},
        {"accessrtlog2 full-width card, event 6", Layout::accessrtlog2, access2(full24, 7, {9, 1, 6, 0, 0}),
         kT0 + ",7," + full24 + ",1,6,0,9\r\n",
         "type=rtlog\ttime=" + kT0 + "\tpin=7\tlinkid=" + full24 + "\teventaddr=1\tevent=6\tinoutstatus=0\tlinkevent=9\r\n"},
        {"accessrtlog2 door state, alarm from the card text", Layout::accessrtlog2,
         access2("67305985", 0x03020103, {0x11, 0, 255, 0, 0}),
         kT0 + ",50462979,67305985,0,255,0,17\r\n",
         "type=rtstate\ttime=" + kT0 + "\tsensor=E7\trelay=11\talarm=01020304\r\n"},
        {"accessrtlog2 door state, card text beyond 32 bits saturates", Layout::accessrtlog2,
         access2("-99999999999", 0, {0, 0, 255, 0, 0}),
         kT0 + ",0,-99999999999,0,255,0,0\r\n",
         // -2147483648 = 0x80000000
         "type=rtstate\ttime=" + kT0 + "\tsensor=00\trelay=00\talarm=00000080\r\n"},
        {"realtimelog, length shown signed", Layout::realtimelog,
         realtime(4000000000u, "P1", {15, 1, 6, 1, kMaxTime}, 200, 0xFFFFFFFF, "WC", 9),
         "4000000000,P1,15,1,6,1," + kTMax + ",200,-1,WC,9\r\n",
         "type=rtlog\tcardno=4000000000\tpin=P1\tverifytype=15\teventaddr=1\tevent=6\tinoutstatus=1\ttime=" + kTMax +
             "\tresult=200\tlength=-1\tworkcodenum=WC\treserve=9\r\n"},
        {"realtimelog event 255 is an event, full-width texts", Layout::realtimelog,
         realtime(1, full24, {0, 0, 255, 0, 0}, 0, 2147483647u, full25, 0),
         "1," + full24 + ",0,0,255,0," + kT0 + ",0,2147483647," + full25 + ",0\r\n",
         "type=rtlog\tcardno=1\tpin=" + full24 + "\tverifytype=0\teventaddr=0\tevent=255\tinoutstatus=0\ttime=" + kT0 +
             "\tresult=0\tlength=2147483647\tworkcodenum=" + full25 + "\treserve=0\r\n"},
    };
}

TEST(RtRecords, EveryLayoutInBothForms) {
    for (const auto& c : layout_cases()) {
        SCOPED_TRACE(c.what);
        // The hand-built record must match the library's size for its layout; otherwise the reply
        // would not be a whole number of records.
        ASSERT_EQ(c.record.size(), record_size(c.layout));
        // Two records back to back: the second follows the first's line end.
        Bytes reply = c.record;
        // A doubled reply checks that the second record's line is written right after the first
        // line's "\r\n", and that the count is 2.
        reply.insert(reply.end(), c.record.begin(), c.record.end());
        Converted plain = run(c.layout, TextForm::plain, reply, 1024);
        EXPECT_EQ(plain.result, 2);
        EXPECT_EQ(plain.text(), c.plain + c.plain);
        Converted tagged = run(c.layout, TextForm::tagged, reply, 1024);
        EXPECT_EQ(tagged.result, 2);
        EXPECT_EQ(tagged.text(), c.tagged + c.tagged);
        // The rest of the buffer is cleared.
        for (size_t i = tagged.text().size(); i < tagged.buffer.size(); ++i) ASSERT_EQ(tagged.buffer[i], 0) << i;
    }
}

// The single set of values is written by encode_record into each layout and read back in the plain
// form.
TEST(RtRecords, EncodedRecordsReadBack) {
    RecordValues v;
    v.card = k2to40plus5;
    v.pin = 31;
    v.verify_type = 4;
    v.event_addr = 2;
    v.event = 8;
    v.inout = 1;
    // 86400 seconds past time 0 gives 2000-01-02 00:00:00 in the expected lines.
    v.time = 86400;
    const struct {
        Layout layout;
        std::string plain;
    } cases[] = {
        {Layout::basic, "2000-01-02 00:00:00,31,5,2,8,1,4\r\n"},
        {Layout::transaction8b, "2000-01-02 00:00:00,31,1099511627781,2,8,1,4\r\n"},
        {Layout::accessrtlog, "2000-01-02 00:00:00,31,5,2,8,1,4\r\n"},
        {Layout::accessrtlog2, "2000-01-02 00:00:00,31,5,2,8,1,4\r\n"},
        {Layout::realtimelog, "5,31,4,2,8,1,2000-01-02 00:00:00,0,0,,0\r\n"},
    };
    // The 32-bit layouts show the card 2^40 + 5 as 5, its low 32 bits, while transaction8b shows
    // all of it. The realtimelog line shows result, length, workcode and reserve as 0, empty and
    // 0, so encode_record must write over the 0xEE fill.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(layout_name(c.layout)));
        // The 0xEE fill would show up in the text in any field that encode_record left unwritten.
        Bytes record(record_size(c.layout), 0xEE);
        encode_record(c.layout, v, record);
        EXPECT_EQ(run(c.layout, TextForm::plain, record, 512).text(), c.plain);
    }
}

TEST(RtRecords, LogFormatSelectsTheLayout) {
    EXPECT_EQ(layout_of_log_format(1), Layout::realtimelog);
    EXPECT_EQ(layout_of_log_format(2), Layout::accessrtlog);
    EXPECT_EQ(layout_of_log_format(3), Layout::accessrtlog2);
    EXPECT_EQ(layout_of_log_format(4), Layout::transaction8b);
    // Any value other than 1 to 4 selects basic, including zero, negatives and the int32 minimum.
    for (int32_t other : {0, -1, 5, 255, INT32_MIN}) EXPECT_EQ(layout_of_log_format(other), Layout::basic) << other;
}

TEST(RtRecords, RepliesThatAreNoWholeNumberOfRecordsLeaveTheBuffer) {
    for (Layout layout : kAllLayouts) {
        SCOPED_TRACE(std::string(layout_name(layout)));
        const size_t size = record_size(layout);
        // Covers one byte over, one byte short, and two records plus three bytes. Each length
        // leaves a remainder, so each must be refused.
        for (size_t length : {size + 1, size - 1, 2 * size + 3}) {
            Bytes reply(length, 0x5A);
            Converted r = run(layout, TextForm::tagged, reply, 512);
            // On -104 the buffer still holds the reply bytes unchanged, and the '#' just past them
            // shows nothing was written beyond.
            EXPECT_EQ(r.result, -104);
            EXPECT_EQ(std::memcmp(r.buffer.data(), reply.data(), length), 0);
            EXPECT_EQ(r.buffer[length], '#');
        }
    }
    // The basic layout's 17-byte reply.
    EXPECT_EQ(run(Layout::basic, TextForm::plain, Bytes(17, 1), 64).result, -104);
}

// A zero-length reply converts zero records, and the whole buffer is set to zero rather than only
// a terminator.
TEST(RtRecords, EmptyReplyClearsTheBuffer) {
    for (Layout layout : kAllLayouts) {
        Converted r = run(layout, TextForm::plain, {}, 100);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.buffer, std::vector<char>(100, 0));
    }
}

// Text cut at buffer_size: no terminator, every record still counted, the
// cut at the same byte whatever the size, either side of the fixed area.
TEST(RtRecords, TextCutAtBufferSizeCountsEveryRecord) {
    const Bytes one = basic(1234, 7, {9, 1, 5, 0, 0});
    // 19 characters of time plus 16 of fields and line end.
    const std::string line = kT0 + ",7,1234,1,5,0,9\r\n";  // 35 characters
    for (size_t buffer_size : {size_t{40}, size_t{69}, size_t{70}, size_t{32767}, size_t{32768}, size_t{32769},
                               size_t{40000}}) {
        SCOPED_TRACE(buffer_size);
        // Fills the buffer with whole 16-byte records. For example, 40 bytes holds 2 records,
        // whose 70 characters of text are cut at 40.
        const size_t count = buffer_size / 16;  // as many records as the buffer holds
        Bytes reply;
        for (size_t i = 0; i < count; ++i) reply.insert(reply.end(), one.begin(), one.end());
        Converted r = run(Layout::basic, TextForm::plain, reply, buffer_size);
        EXPECT_EQ(r.result, static_cast<int32_t>(count));
        std::string expected;
        for (size_t i = 0; i < count; ++i) expected += line;
        // Each 16-byte record grows to 35 characters, so the text always overruns and the cut is
        // always exercised.
        ASSERT_GT(expected.size(), buffer_size);
        // The whole buffer is compared, so no NUL may appear anywhere in it and the cut must fall
        // exactly at buffer_size.
        EXPECT_EQ(std::string(r.buffer.data(), r.buffer.size()), expected.substr(0, buffer_size));
    }
}

// Lines that do not fit the fixed work area: a buffer above 32768 bytes
// keeps them all, one of 32768 keeps exactly 32768 bytes.
TEST(RtRecords, WorkAreaEitherSideOfTheFixedSize) {
    const Bytes one = realtime(1, "PIN", {1, 1, 1, 1, 0}, 1, 1, "W", 1);
    std::string line;
    {
        // The tagged line of one record is taken from the converter itself. The test then only
        // checks that 400 copies are joined and cut correctly.
        Converted r = run(Layout::realtimelog, TextForm::tagged, one, 512);
        line = r.text();
    }
    // 400 records take 26800 bytes of reply, which fits every buffer size tried here.
    const size_t count = 400;  // 400 x 67 bytes of reply, about 400 x 140 of text
    Bytes reply;
    for (size_t i = 0; i < count; ++i) reply.insert(reply.end(), one.begin(), one.end());
    std::string all;
    for (size_t i = 0; i < count; ++i) all += line;
    ASSERT_GT(all.size(), 40000u);
    // Ten bytes of spare room, so the full text ends in a terminator that text() stops at.
    Converted big = run(Layout::realtimelog, TextForm::tagged, reply, all.size() + 10);
    EXPECT_EQ(big.result, 400);
    EXPECT_EQ(big.text(), all);
    // The text runs past 32768 bytes, but all 400 records are still counted and the first 32768
    // bytes must match exactly.
    Converted fixed = run(Layout::realtimelog, TextForm::tagged, reply, 32768);
    EXPECT_EQ(fixed.result, 400);
    EXPECT_EQ(std::string(fixed.buffer.data(), 32768), all.substr(0, 32768));
}

// The fast date writer agrees with the shared device-time text everywhere.
TEST(RtRecords, DeviceTimeTextMatchesTheSharedForm) {
    // A fixed seed, so every run checks the same random times.
    std::mt19937 random(14);
    // Covers the minute and day edges, the int32 maximum, 2^31 (the first value that reads as
    // negative), the uint32 maximum, and the uint32 maximum less 59.
    std::vector<uint32_t> times = {0, 1, 59, 60, 86399, 86400, 31u * 86400, 12u * 31 * 86400, 2147483647u,
                                   2147483648u, 4294967295u, 4294967236u};
    for (int i = 0; i < 20000; ++i) times.push_back(random());
    for (uint32_t t : times) {
        char shared[vant::kDeviceTimeTextSize];
        // The shared writer takes a signed time, so values from 2^31 up reach it as negatives. The
        // fast writer must give the same cut negative text for them.
        const int32_t n = vant::device_time_to_text(static_cast<int32_t>(t), shared, sizeof shared);
        // Room for a whole line, more than any time text can need.
        char fast[kMaxLineLength];
        const size_t m = write_device_time(t, fast);
        ASSERT_EQ(std::string(fast, m), std::string(shared, static_cast<size_t>(n))) << t;
    }
}

}  // namespace

// Allocation count of the hot path: none for buffers up to 32 KiB (the
// program's allocation functions count their calls).
using vant::test::allocations;

namespace {

TEST(RtRecords, NoAllocationUpTo32KiB) {
    for (Layout layout : kAllLayouts) {
        SCOPED_TRACE(std::string(layout_name(layout)));
        const size_t size = record_size(layout);
        // The sizes reach up to 32768 bytes, the largest buffer that must convert without
        // allocating.
        for (size_t buffer_size : {size_t{64}, size_t{4096}, size_t{32768}}) {
            std::vector<uint8_t> buffer(buffer_size, 0);
            // Fills the buffer with as many whole records as it holds. The i*7 bytes vary the
            // contents, including some door-state records.
            const size_t count = buffer_size / size;
            for (size_t i = 0; i < count * size; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
            for (TextForm form : {TextForm::plain, TextForm::tagged}) {
                // The counter is read just around the call, so allocations made by the test itself
                // do not count.
                const long before = allocations.load();
                const int32_t r = records_to_text(layout, form, buffer.data(), count * size, buffer_size);
                EXPECT_EQ(allocations.load() - before, 0) << buffer_size;
                EXPECT_EQ(r, static_cast<int32_t>(count));
            }
        }
    }
    // Above 32 KiB the one work area is the only allocation.
    std::vector<uint8_t> big(40000, 0);
    // 32000 bytes are 2000 basic records, whose text needs a work area. The 40000-byte buffer is
    // over 32 KiB, so exactly one allocation is expected.
    const long before = allocations.load();
    EXPECT_EQ(records_to_text(Layout::basic, TextForm::plain, big.data(), 32000, big.size()), 2000);
    EXPECT_EQ(allocations.load() - before, 1);
}

}  // namespace
