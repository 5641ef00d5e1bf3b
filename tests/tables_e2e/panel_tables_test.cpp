// The emulator's table commands in-process, driven through their handlers
// with blocks built byte by byte: refusals of what does not fit the schema
// or the layout, values kept exactly (bytes a record line cannot carry
// included), damaged requests never crashing, and "NewRecord" marks per
// session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/byte_buffer.h"
#include "panel/commands.h"
#include "panel/options.h"
#include "panel/panel.h"
#include "tables/record_codec.h"

using namespace vant::panel;
using vant::tables::RawValue;
using vant::tables::ValueKind;
using Bytes = std::vector<uint8_t>;

namespace {

// Each line names a table and its id, then its fields as name=letter plus id. Tables 12, 13 and 14
// exist only to be refused: a quote in the name, a name starting like SQLite's own tables, and two
// fields that differ only in case. Field Odd on table 30 has the letter x, which the tests treat
// as carrying no value.
constexpr const char* kSchema =
    "user=1,Pin=s2,CardNo=i1,Name=s7\r\n"
    "kinds=30,Key=s1,Num=i2,Big=L3,Text=S4,Blob=B5,Small=b6,Tiny=l7,Odd=x8\r\n"
    "transaction=5,Cardno=i1,Pin=s2,Time_second=i7\r\n"
    "bad\"name=12,x=i1\r\n"
    "sqlite_stat9=13,x=i1\r\n"
    "twice=14,a=i1,A=i2\r\n";

// Each test gets a fresh schema file and a Panel built from the parsed options. Handlers are
// called in-process, so no socket is opened.
class PanelTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/panel-tables-schema-XXXXXX";
        // mkstemp creates a uniquely named file. Its descriptor is closed at once because the
        // schema is written through an ofstream.
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        schema_path_ = name;
        std::ofstream(schema_path_, std::ios::binary) << kSchema;
        std::vector<const char*> args{"vantpanel", "--schema", schema_path_.c_str(), "--tcp", "0"};
        auto r = parse_options(static_cast<int>(args.size()), args.data(), nullptr);
        ASSERT_EQ(r.status, ParseResult::Status::run) << r.message;
        panel_ = std::make_unique<Panel>(r.options);
    }
    void TearDown() override { std::filesystem::remove(schema_path_); }

    // Looks the handler up by command code and calls it directly. The session number defaults to
    // 1; only the NewRecord test varies it, to show that marks are kept per session.
    Reply run(uint16_t code, const Bytes& request, uint32_t session = 1) {
        const CommandSpec* entry = find_command(code);
        EXPECT_NE(entry, nullptr) << code;
        CommandContext context{*panel_, session, Medium::tcp};
        return entry->handler(context, request);
    }
    // The record block of record lines, by the SDK's codec.
    Bytes block_of(const char* table, const std::string& lines) {
        auto buffer = vant::ByteBuffer::create(4096);
        // Converts tab-separated record lines into a binary block. A negative result means the
        // codec refused the lines.
        const int32_t n = vant::tables::lines_to_block(panel_->schema(), table, lines, *buffer);
        EXPECT_GE(n, 0) << lines;
        return Bytes(buffer->data(), buffer->data() + buffer->size());
    }
    // The rows a read returns, as result text.
    std::string read_text(const Bytes& request, uint32_t session = 1) {
        // Command 8 is the read. A refusal becomes "refused " followed by its error byte, or -1 if
        // the reply has no data, so string comparisons show which error came back.
        Reply r = run(8, request, session);
        if (r.code != 200) return "refused " + std::to_string(r.data.empty() ? -1 : r.data[0]);
        auto text = vant::ByteBuffer::create(4096);
        // Renders the reply block as a header of field names and then CR LF rows, for example
        // "Pin,Name\r\n1,Ada\r\n".
        const int32_t n = vant::tables::block_to_text(panel_->schema(), r.data, *text);
        if (n < 0) return "undecodable " + std::to_string(n);
        return std::string(reinterpret_cast<const char*>(text->data()), text->size());
    }

    std::string schema_path_;
    std::unique_ptr<Panel> panel_;
};

// Grows the buffer by exactly value_size and then writes in place, so successive calls lay the
// values out back to back.
void append(Bytes& out, ValueKind kind, const RawValue& v) {
    const size_t at = out.size();
    out.resize(at + vant::tables::value_size(kind, v));
    vant::tables::write_value(kind, v, out.data() + at);
}
// The RawValue only points into s. When a temporary string is passed, it lives until the end of
// the enclosing append call, which is long enough.
RawValue text_value(const std::string& s) { return RawValue{0, {reinterpret_cast<const uint8_t*>(s.data()), s.size()}}; }
RawValue number_value(uint64_t x) { return RawValue{x, {}}; }

// From these cases, a write block is a table id, a field count, the field ids, and then the values
// of each record. Errors are 21 for layout, 30 for the table, 31 for a field, 32 for a missing
// key, and 33 for a condition the table cannot take.
TEST_F(PanelTablesTest, RequestsThatDoNotFitTheSchemaOrTheLayoutAreRefused) {
    // One row is written first so the final read can show that no refused request changed the
    // table.
    ASSERT_EQ(run(7, block_of("user", "Pin=1\tName=Ada")).code, 200);
    const struct {
        uint16_t code;
        Bytes request;
        uint8_t error;
        const char* what;
    } cases[] = {
        {7, {}, 21, "empty"},
        {7, {1}, 21, "no field count"},
        {7, {1, 0x80}, 21, "field count that reads as negative"},
        {7, {1, 3, 2, 1}, 21, "fewer field ids than counted"},
        {7, {99, 1, 1, 0}, 30, "unknown table id"},
        {7, {0, 1, 1, 0}, 30, "table id 0"},
        {7, {12, 1, 1, 0}, 30, "a table whose name SQL cannot take"},
        {7, {13, 1, 1, 0}, 30, "a table named like SQLite's own"},
        {7, {14, 1, 1, 0}, 30, "a table naming a field twice"},
        {7, {1, 1, 99, 0}, 31, "unknown field id"},
        {7, {1, 2, 2, 1, 1, '1'}, 21, "record cut between fields"},
        {7, {1, 1, 2, 5, 'a'}, 21, "length past the end"},
        {7, {1, 1, 1, 5, 1, 2, 3, 4, 5}, 21, "i value of five bytes"},
        {7, {1, 1, 1, 1, 5}, 32, "keyed write without the key"},
        {7, {1, 2, 2, 2, 1, 'a', 1, 'b'}, 21, "a field given twice"},
        {9, {99, 0}, 30, "delete: unknown table"},
        {9, {1, 1, 2, 3, 'a'}, 21, "delete: length past the end"},
        {10, {99, 0}, 30, "count: unknown table"},
        {10, {1, 1, 77}, 31, "count: unknown field"},
        {8, {}, 21, "read: empty"},
        {8, {99, 1, 1, 0, 0}, 30, "read: unknown table"},
        {8, {1, 0, 0, 0}, 21, "read: no field"},
        {8, {1, 1, 99, 0, 0}, 31, "read: unknown field"},
        {8, {1, 1, 1, 2, 0}, 21, "read: options 2"},
        {8, {1, 1, 1, 1, 0, 0}, 21, "read: options 1, 0"},
        {8, {1, 1, 1, 0}, 21, "read: no condition count"},
        {8, {1, 1, 1, 0, 2, 1}, 21, "read: fewer condition ids than counted"},
        {8, {1, 1, 1, 0, 1, 1}, 21, "read: condition without its value"},
        {8, {1, 1, 1, 0, 1, 2, 5, 'a'}, 21, "read: condition value past the end"},
        {8, {1, 1, 1, 0, 0, 7}, 21, "read: bytes after the conditions"},
        {8, {1, 1, 1, 0, 1, 9, 1, 5}, 33, "read: time bound on a table without Time_second"},
        {8, {1, 1, 1, 0, 1, 3, 1, 5}, 31, "read: condition on an unknown field"},
        {8, {30, 1, 1, 0, 1, 6}, 33, "read: condition on a b field (no value bytes)"},
        {8, {30, 1, 1, 0, 1, 8}, 33, "read: condition on a field of another letter"},
        {25, {}, 21, "mark without a table id"},
        {26, {5, 5}, 21, "release with two bytes"},
    };
    // Every refusal must be reply code 201 carrying exactly one byte, the error.
    for (const auto& c : cases) {
        Reply r = run(c.code, c.request);
        EXPECT_EQ(r.code, 201) << c.what;
        EXPECT_EQ(r.data, Bytes{c.error}) << c.what;
    }
    // Nothing refused changed the table.
    EXPECT_EQ(read_text({1, 2, 2, 7, 0, 0}), "Pin,Name\r\n1,Ada\r\n");
}

// The header selects table 30 with fields 1 to 7 in schema order, leaving out Odd. The kinds map
// to the letters: s Text8, i Int32, L Int64, S Text16, B Bytes16, b Bytes8, l Int64.
TEST_F(PanelTablesTest, ValuesComeBackExactly) {
    // Every byte value in texts and blobs (tab, CR, LF, comma and NUL
    // included, which record lines cannot carry), the largest numbers.
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
    // The text holds a NUL, so its length of 11 is given explicitly. 65535 and 255 are the longest
    // values a two-byte and a one-byte length can state.
    const std::string text("a,b\tc\r\nd\0e", 11), long_blob(65535, '\x7f'), short_blob(255, '\x01');
    Bytes header{30, 7, 1, 2, 3, 4, 5, 6, 7};
    Bytes rows;
    append(rows, ValueKind::Text8, text_value("k1"));
    append(rows, ValueKind::Int32, number_value(4294967295u));
    append(rows, ValueKind::Int64, number_value(UINT64_MAX));
    append(rows, ValueKind::Text16, text_value(text));
    append(rows, ValueKind::Bytes16, text_value(all_bytes));
    append(rows, ValueKind::Bytes8, text_value(short_blob));
    // Tiny gets only the top bit set, the value a signed reading would take as the most negative.
    append(rows, ValueKind::Int64, number_value(uint64_t{1} << 63));
    append(rows, ValueKind::Text8, text_value("k2"));
    append(rows, ValueKind::Int32, number_value(0));
    append(rows, ValueKind::Int64, number_value(0));
    append(rows, ValueKind::Text16, text_value(""));
    append(rows, ValueKind::Bytes16, text_value(long_blob));
    append(rows, ValueKind::Bytes8, text_value(""));
    append(rows, ValueKind::Int64, number_value(1));
    Bytes block = header;
    block.insert(block.end(), rows.begin(), rows.end());
    ASSERT_EQ(run(7, block).code, 200);

    // Read in the same field order: the very same block comes back.
    Reply r = run(8, {30, 7, 1, 2, 3, 4, 5, 6, 7, 0, 0});
    ASSERT_EQ(r.code, 200);
    EXPECT_TRUE(r.data == block) << r.data.size() << " bytes, written " << block.size();

    // Conditions find values exactly: the largest L, a text with a comma and a tab.
    Bytes by_big{30, 1, 1, 0, 1, 3, 8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(read_text(by_big), "Key\r\nk1\r\n");
    // The Text16 length takes two bytes, low byte first: 11 is sent as 11, 0.
    Bytes by_text{30, 1, 1, 0, 1, 4, static_cast<uint8_t>(text.size()), 0};
    by_text.insert(by_text.end(), text.begin(), text.end());
    EXPECT_EQ(read_text(by_text), "Key\r\nk1\r\n");
    // A field of another letter carries nothing and is answered without bytes.
    Reply odd = run(8, {30, 2, 8, 1, 0, 0});
    ASSERT_EQ(odd.code, 200);
    EXPECT_EQ(odd.data, (Bytes{30, 2, 8, 1, 2, 'k', '1', 2, 'k', '2'}));
}

// Each round takes a valid request and applies one to three random edits: overwriting a byte,
// truncating, inserting a byte, or flipping a byte's top bit. The answer must still be 200, or 201
// with one byte. The fixed seed makes a failing round repeat.
TEST_F(PanelTablesTest, DamagedRequestsAreAnsweredNeverCrash) {
    ASSERT_EQ(run(7, block_of("user", "Pin=1\tCardNo=7\tName=Ada\r\nPin=2\tCardNo=8\tName=Bo")).code, 200);
    const std::vector<std::pair<uint16_t, Bytes>> valid = {
        {7, block_of("user", "Pin=3\tCardNo=9\tName=Cy\r\nPin=4\tCardNo=10\tName=Di")},
        {9, block_of("user", "Pin=9\tName=x")},
        {10, block_of("user", "CardNo=7\tName=Ada\r\nCardNo=8\tName=x")},
        {8, Bytes{1, 3, 2, 1, 7, 1, 1, 2, 1, 7, 1, 7, 3, 'A', 'd', 'a'}},
        {8, Bytes{30, 2, 5, 3, 0, 2, 5, 3, 4, 0, 'Y', 'W', 'J', 'j', 8, 1, 2, 3, 4, 5, 6, 7, 8}},
        {7, Bytes{5, 3, 1, 2, 7, 4, 1, 2, 3, 4, 1, 'p', 1, 9}},
    };
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        // The structured binding copies the entry, so edits never pile up across rounds.
        auto [code, request] = valid[static_cast<size_t>(round) % valid.size()];
        const int edits = 1 + static_cast<int>(random() % 3);
        // The loop stops when the request is empty, because each edit takes a remainder by the
        // request's size.
        for (int e = 0; e < edits && !request.empty(); ++e) {
            switch (random() % 4) {
                case 0: request[random() % request.size()] = static_cast<uint8_t>(random()); break;
                // random() % size is always below the size, so this always removes at least the
                // last byte.
                case 1: request.resize(random() % request.size()); break;
                case 2: request.insert(request.begin() + static_cast<long>(random() % (request.size() + 1)),
                                       static_cast<uint8_t>(random())); break;
                default: request[random() % request.size()] ^= 0x80; break;
            }
        }
        Reply r = run(code, request);
        ASSERT_TRUE(r.code == 200 || (r.code == 201 && r.data.size() == 1)) << "round " << round;
    }
}

// Command 25 marks and command 26 releases the rows of a session's last NewRecord read of a table.
// A mark naming another table, or given without a fresh read, marks nothing.
TEST_F(PanelTablesTest, NewRecordMarksBelongToTheSessionThatRead) {
    ASSERT_EQ(run(7, block_of("transaction", "Pin=a\tTime_second=1\r\nPin=b\tTime_second=2")).code, 200);
    // Table 5, one field (Pin), option bytes 1 and 1, and no conditions.
    const Bytes new_read{5, 1, 2, 1, 1, 0};
    // Two sessions read the same new rows; the one that lets them go marks nothing.
    EXPECT_EQ(read_text(new_read, 1), "Pin\r\na\r\nb\r\n");
    EXPECT_EQ(read_text(new_read, 2), "Pin\r\na\r\nb\r\n");
    ASSERT_EQ(run(26, {5}, 1).code, 200);
    EXPECT_EQ(read_text(new_read, 3), "Pin\r\na\r\nb\r\n");
    ASSERT_EQ(run(26, {5}, 3).code, 200);
    // A mark for another table marks nothing (and ends the pending read).
    ASSERT_EQ(run(25, {1}, 2).code, 200);
    EXPECT_EQ(read_text(new_read, 1), "Pin\r\na\r\nb\r\n");
    ASSERT_EQ(run(25, {5}, 1).code, 200);
    // Session 1's mark covered a and b, so session 2 now gets only the header.
    EXPECT_EQ(read_text(new_read, 2), "Pin\r\n");
    // A second mark without a new read marks nothing more.
    ASSERT_EQ(run(7, block_of("transaction", "Pin=c\tTime_second=3")).code, 200);
    ASSERT_EQ(run(25, {5}, 1).code, 200);
    EXPECT_EQ(read_text(new_read, 2), "Pin\r\nc\r\n");
    // A deleted row's mark goes with it; a row written later is new.
    ASSERT_EQ(run(25, {5}, 2).code, 200);
    ASSERT_EQ(run(9, block_of("transaction", "Pin=c")).code, 200);
    ASSERT_EQ(run(7, block_of("transaction", "Pin=d\tTime_second=4")).code, 200);
    EXPECT_EQ(read_text(new_read, 1), "Pin\r\nd\r\n");
}

// On table 5, which has no fields 8 or 9, condition 8 is an inclusive lower bound and condition 9
// an inclusive upper bound on Time_second.
TEST_F(PanelTablesTest, TimeBoundsAreAnInclusiveRangeOnTimeSecond) {
    ASSERT_EQ(run(7, block_of("transaction", "Pin=a\tTime_second=10\r\nPin=b\tTime_second=20\r\nPin=c\tTime_second=30"))
                  .code,
              200);
    // Bounds 20 to 30 keep b (20) and c (30), so both ends are included.
    EXPECT_EQ(read_text({5, 1, 2, 0, 2, 8, 9, 1, 20, 1, 30}), "Pin\r\nb\r\nc\r\n");
    EXPECT_EQ(read_text({5, 1, 2, 0, 1, 9, 1, 10}), "Pin\r\na\r\n");
    EXPECT_EQ(read_text({5, 1, 2, 0, 1, 8, 1, 31}), "Pin\r\n");
}

}  // namespace
