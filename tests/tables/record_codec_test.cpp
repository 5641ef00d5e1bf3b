// The record codec in both directions, on the internal interface.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/byte_buffer.h"
#include "common/result_code.h"
#include "platform/debug.h"
#include "tables/record_codec.h"
#include "tables/schema.h"

namespace vant::tables {
namespace {

using Bytes = std::vector<uint8_t>;

// Each line gives a table's name and id, then its fields as name, type letter and id. user has one
// field per letter the cases use, plus Group. virtual has two fields that encode to no bytes (see
// NoByteFieldsEndAfterTheHeader). odd has a field id of 200, which a block's field id byte cannot
// carry.
const char* const kSchema =
    "user=1,CardNo=i1,Pin=S2,Name=s3,Photo=B4,Tag=b5,Big=L6,small=l7,Note=x8,Group=i9\r\n"
    "door=2,DoorId=i1,Label=S2\r\n"
    "virtual=3,A=x1,B=I2\r\n"
    "odd=4,Ok=i1,Far=i200\r\n";

// What block_to_text gave: result is the number of records on success, or a negative code.
struct Outcome {
    int32_t result;
    std::string text;  // the text appended (empty on failure)
};

// Decodes a block with a fresh schema into a growing buffer that starts at 16 bytes. The text is
// returned only on success, so failing cases compare against an empty text.
Outcome to_text(const Bytes& block, uint64_t max_text = kMaxResultText, const char* schema = kSchema) {
    Schema s(schema);
    auto out = ByteBuffer::create(16);
    int32_t r = block_to_text(s, block, *out, max_text);
    if (r < 0) return {r, {}};
    return {r, std::string(reinterpret_cast<const char*>(out->data()), out->size())};
}

// What lines_to_block gave: result is the block's length on success or a negative code, and block
// holds the bytes written.
struct Encoded {
    int32_t result;
    Bytes block;
};

// Encodes record lines for the named table. The defaults let most cases pass only the lines.
Encoded to_block(std::string_view lines, const char* table = "user", uint64_t max_block = kMaxRecordBlock,
                 const char* schema = kSchema) {
    Schema s(schema);
    auto out = ByteBuffer::create(16);
    int32_t r = lines_to_block(s, table, lines, *out, max_block);
    if (r < 0) return {r, {}};
    // A non-negative result must equal the bytes written, which lets other cases take the result
    // as the block length.
    EXPECT_EQ(static_cast<uint32_t>(r), out->size());
    return {r, Bytes(out->data(), out->data() + out->size())};
}

// Joins byte pieces in order, to build an expected block from a header and value bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// One field of type `letter` in table user, by name and id.
struct OneField {
    const char* name;
    uint8_t id;
};
// Maps a type letter to the user field of that type. Any other letter, x included, lands on Note,
// the x field.
OneField field_of(char letter) {
    switch (letter) {
        case 'i': return {"CardNo", 1};
        case 'S': return {"Pin", 2};
        case 's': return {"Name", 3};
        case 'B': return {"Photo", 4};
        case 'b': return {"Tag", 5};
        case 'L': return {"Big", 6};
        case 'l': return {"small", 7};
        default: return {"Note", 8};
    }
}

// Each value: its record-line text, the bytes it encodes to, and the text it
// decodes to again.
struct ValueCase {
    char letter;
    std::string line_value;
    // The value bytes after the field's header. A number is a count byte, then its bytes low
    // first. An s or b value has one length byte, an S or B value two, low byte first, and then
    // the bytes.
    Bytes encoded;
    std::string text;
};

TEST(RecordCodec, ValuesByTypeLetter) {
    const std::string s255(255, 'q');
    // A 255-byte s value: its length byte, 255, then the text.
    Bytes s255_bytes{255};
    s255_bytes.insert(s255_bytes.end(), s255.begin(), s255.end());
    // Numbers keep only their significant bytes, low first, behind a count: 123456789 is
    // 0x075BCD15, so 4 then 15 CD 5B 07. A number stops at its first non-digit. A negative i
    // spelling wraps to 32 bits, so -1 reads back as 4294967295, while l wraps to 64 bits. B and b
    // carry the decoded Base64 bytes and decode back to Base64, so "QQ==" is the one byte 'A'.
    const ValueCase cases[] = {
        {'i', "0", {0}, "0"},
        {'i', "", {0}, "0"},
        {'i', "255", {1, 255}, "255"},
        {'i', "256", {2, 0, 1}, "256"},
        {'i', "65536", {3, 0, 0, 1}, "65536"},
        {'i', "16777216", {4, 0, 0, 0, 1}, "16777216"},
        {'i', "-1", {4, 255, 255, 255, 255}, "4294967295"},
        {'i', "4294967295", {4, 255, 255, 255, 255}, "4294967295"},
        {'i', "2147483648", {4, 0, 0, 0, 0x80}, "2147483648"},
        {'i', " 12ab", {1, 12}, "12"},
        {'L', "0", {0}, "0"},
        {'L', "255", {1, 255}, "255"},
        {'L', "256", {2, 0, 1}, "256"},
        {'L', "4294967295", {4, 255, 255, 255, 255}, "4294967295"},
        {'L', "4294967296", {5, 0, 0, 0, 0, 1}, "4294967296"},
        {'L', "1099511627776", {6, 0, 0, 0, 0, 0, 1}, "1099511627776"},
        {'L', "72057594037927936", {8, 0, 0, 0, 0, 0, 0, 0, 1}, "72057594037927936"},
        {'l', "18446744073709551615", {8, 255, 255, 255, 255, 255, 255, 255, 255}, "18446744073709551615"},
        {'l', "-1", {8, 255, 255, 255, 255, 255, 255, 255, 255}, "18446744073709551615"},
        {'i', "007", {1, 7}, "7"},
        {'i', "+5", {1, 5}, "5"},
        {'i', "123456789", {4, 0x15, 0xCD, 0x5B, 0x07}, "123456789"},
        {'i', "1234567:", {3, 0x87, 0xD6, 0x12}, "1234567"},  // ':' follows '9'
        {'i', "1234567/", {3, 0x87, 0xD6, 0x12}, "1234567"},  // '/' precedes '0'
        {'L', "12345678a", {3, 0x4E, 0x61, 0xBC}, "12345678"},
        {'L', "0000000000000000000000042", {1, 42}, "42"},  // leading zeros past 19 digits
        {'L', "9999999999999999999", {8, 0xFF, 0xFF, 0xE7, 0x89, 0x04, 0x23, 0xC7, 0x8A}, "9999999999999999999"},
        {'l', "12345678901234567890", {8, 0xD2, 0x0A, 0x1F, 0xEB, 0x8C, 0xA9, 0x54, 0xAB}, "12345678901234567890"},
        {'s', "12345678", {8, '1', '2', '3', '4', '5', '6', '7', '8'}, "12345678"},
        // Control characters other than a tab or a line break stay in a text.
        {'S', "ab\x01" "cdefgh\x0b" "ij\x0c" "klmnop",
         {19, 0, 'a', 'b', 1, 'c', 'd', 'e', 'f', 'g', 'h', 11, 'i', 'j', 12, 'k', 'l', 'm', 'n', 'o', 'p'},
         "ab\x01" "cdefgh\x0b" "ij\x0c" "klmnop"},
        {'S', "", {0, 0}, ""},
        {'S', "a,b=c d", {7, 0, 'a', ',', 'b', '=', 'c', ' ', 'd'}, "a,b=c d"},
        {'s', "xyz", {3, 'x', 'y', 'z'}, "xyz"},
        {'s', s255, s255_bytes, s255},
        {'B', "AAEC", {3, 0, 0, 1, 2}, "AAEC"},
        {'B', "", {0, 0}, ""},
        {'B', "QQ==", {1, 0, 'A'}, "QQ=="},
        {'b', "QUI=", {2, 'A', 'B'}, "QUI="},
        {'b', "Q UI =", {2, 'A', 'B'}, "QUI="},  // blanks inside Base64 are skipped
        {'x', "anything", {}, ""},
    };
    for (const ValueCase& c : cases) {
        // Labels any failure with the letter and the line value, since many cases share a letter.
        SCOPED_TRACE(std::string(1, c.letter) + " [" + c.line_value + "]");
        const OneField f = field_of(c.letter);
        // One item per line, such as "CardNo=255".
        Encoded e = to_block(std::string(f.name) + "=" + c.line_value);
        ASSERT_GE(e.result, 0);
        // Every block here starts with table id 1, a field count of 1 and the field's id, then the
        // value bytes.
        EXPECT_EQ(e.block, cat({{1, 1, f.id}, c.encoded}));

        if (c.encoded.empty()) continue;  // a lone field without bytes: see NoByteFields
        Outcome o = to_text(e.block);
        EXPECT_EQ(o.result, 1);
        // Decoding gives the field names as a header line, then one line per record, each ending
        // in CR LF.
        EXPECT_EQ(o.text, std::string(f.name) + "\r\n" + c.text + "\r\n");
    }
}

TEST(RecordCodec, ValueLimitsAndBadValues) {
    const std::string s256(256, 'q');
    const std::string S65535(65535, 'Q'), S65536(65536, 'Q');
    // Builds the Base64 text of n bytes of 0x5A, so the decoded length is exactly n, whatever the
    // text's own length.
    auto b64 = [](size_t n) {
        Bytes raw(n, 0x5A);
        std::string t(base64::encoded_size(static_cast<uint32_t>(n)), '\0');
        base64::encode_unterminated(raw, t.data());
        return t;
    };
    struct Case {
        std::string line;
        int32_t result;  // block length, or the code
    };
    // A success gives the block length: two bytes for the table id and field count, one field id,
    // the length field and the data. Tag at 255 bytes gives 2 + 1 + 1 + 255 = 259, and one byte
    // more than a length field can hold is refused.
    const Case cases[] = {
        {"Name=" + s256, rc::BAD_VALUE},               // s: 1-byte length
        {"Pin=" + S65535, 2 + 1 + 2 + 65535},       // S at its limit
        {"Pin=" + S65536, rc::BAD_VALUE},
        {"Tag=" + b64(255), 2 + 1 + 1 + 255},       // b at its limit
        {"Tag=" + b64(256), rc::BAD_VALUE},
        {"Photo=" + b64(65535), 2 + 1 + 2 + 65535}, // B at its limit
        {"Photo=" + b64(65536), rc::BAD_VALUE},
        {"Photo=QUJD*", rc::NOT_PARSABLE},                 // not Base64
        {"Tag=QUJ", rc::NOT_PARSABLE},                     // an incomplete group would be dropped
        {"Tag=QQ==QQ==", rc::NOT_PARSABLE},                // data after the padding
    };
    for (const Case& c : cases) {
        Encoded e = to_block(c.line);
        // Only the first 40 characters go into a failure message, as some lines run to tens of
        // thousands of characters.
        EXPECT_EQ(e.result, c.result) << c.line.substr(0, 40);
    }
}

// Numbers without a digit or beyond their type are refused (-105); with the
// rule for rows written to a panel, so are texts that the result text could
// not carry back, and the trace names the field.
TEST(RecordCodec, ValuesStoredAsWrittenOrRefused) {
    std::vector<std::string> traces;
    // Collects every trace into traces. The sink captures the vector by reference, so it is
    // detached before the test returns.
    platform::set_trace_sink([&](std::string_view t) { traces.emplace_back(t); });
    // Lengths add a table id, a field count and one id byte per field, then the values. "Pin=a
    // b=c" is 3 + 2 + 5: two length bytes and five characters. The Name and CardNo line is 4 + 1 +
    // 11 + 2.
    const struct {
        std::string line;
        // Which texts the encoder takes. Under kReadableBack a text holding a comma is refused,
        // while kAny takes it.
        TextValues rule;
        int32_t result;  // block length, or the code
        // The field that the single trace must name. nullptr skips the trace check.
        const char* traced_field;
    } cases[] = {
        {"CardNo=abc", TextValues::kAny, rc::BAD_VALUE, "CardNo"},
        {"CardNo=4294967296", TextValues::kAny, rc::BAD_VALUE, "CardNo"},
        {"Group=-", TextValues::kAny, rc::BAD_VALUE, "Group"},
        {"Big=18446744073709551616", TextValues::kAny, rc::BAD_VALUE, "Big"},
        {"small= x", TextValues::kAny, rc::BAD_VALUE, "small"},
        {"CardNo=4294967295", TextValues::kAny, 3 + 5, nullptr},
        {"Pin=a,b", TextValues::kAny, 3 + 5, nullptr},
        {"Pin=a,b", TextValues::kReadableBack, rc::BAD_VALUE, "Pin"},
        {"Name=x,", TextValues::kReadableBack, rc::BAD_VALUE, "Name"},
        {"Pin=a b=c", TextValues::kReadableBack, 3 + 2 + 5, nullptr},
        {"Pin=abcdefghij,k", TextValues::kAny, 3 + 2 + 12, nullptr},
        {"Pin=abcdefghij,k", TextValues::kReadableBack, rc::BAD_VALUE, "Pin"},
        {"Name=abc\x01" "defgh,ij\tCardNo=1", TextValues::kReadableBack, rc::BAD_VALUE, "Name"},
        {"Name=abc\x01" "defghij\tCardNo=1", TextValues::kReadableBack, 4 + 1 + 11 + 2, nullptr},
        {"Photo=QQ==", TextValues::kReadableBack, 3 + 3, nullptr},  // Base64 never holds ","
    };
    const Schema s(kSchema);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        traces.clear();
        auto out = ByteBuffer::create(16);
        // The overload that takes the table itself plus a text rule. Dereferencing table_by_name's
        // result relies on user being in kSchema.
        EXPECT_EQ(lines_to_block(*s.table_by_name("user"), c.line, *out, kMaxRecordBlock, c.rule), c.result);
        if (c.traced_field) {
            // A refusal leaves exactly one trace, and it holds "field <name>:".
            ASSERT_EQ(traces.size(), 1u);
            EXPECT_NE(traces[0].find(std::string("field ") + c.traced_field + ":"), std::string::npos) << traces[0];
        }
    }
    // Detaches the sink, so later traces no longer reach the vector, whose life ends with this
    // test.
    platform::set_trace_sink({});
}

TEST(RecordCodec, LongValuesAreWrittenWhole) {
    // A value text past 4095 characters is neither cut nor refused.
    const std::string pin(5000, 'p');
    // i * 7 wraps modulo 256, so the bytes vary and their Base64 text is not one repeated
    // character.
    Bytes photo(4000);
    for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<uint8_t>(i * 7);
    std::string photo_text(base64::encoded_size(4000), '\0');
    base64::encode_unterminated(photo, photo_text.data());

    // Both items on one line, joined by a tab, give one record.
    Encoded e = to_block("Pin=" + pin + "\tPhoto=" + photo_text);
    ASSERT_GT(e.result, 0);
    Outcome o = to_text(e.block);
    EXPECT_EQ(o.result, 1);
    // Fields come out in line order. Photo comes back as the same Base64 text it was written with,
    // after Pin and a comma.
    EXPECT_EQ(o.text, "Pin,Photo\r\n" + pin + "," + photo_text + "\r\n");
}

TEST(RecordCodec, ShortLengthByteAboveSignedRangeDecodes) {
    // An s or b value of 128..255 bytes, as lines_to_block writes it, reads back.
    const std::string name(200, 'n');
    Encoded e = to_block("Name=" + name);
    ASSERT_GT(e.result, 0);
    // Byte 3 is the length: byte 0 is the table id, 1 the field count, 2 the field id.
    EXPECT_EQ(e.block[3], 200);
    EXPECT_EQ(to_text(e.block).text, "Name\r\n" + name + "\r\n");
}

TEST(RecordCodec, StringValueStopsAtNul) {
    // Table door, one field, Label (S), with length bytes 5 and 0, then "ab", a NUL and "cd". A
    // result of one record shows that "cd" is passed over with the value, not read as a further
    // record.
    Outcome o = to_text({2, 1, 2, 5, 0, 'a', 'b', 0, 'c', 'd'});
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.text, "Label\r\nab\r\n");
}

TEST(RecordCodec, BlockShapes) {
    struct Case {
        const char* what;
        Bytes block;
        int32_t result;
        std::string text;
    };
    // In "two records" the header lists CardNo and Pin, then the records 7 with "x" and 0 with
    // "yz". A block that ends between fields still counts its partial last record and leaves its
    // text unfinished. A bad value anywhere fails the whole block with no text, as "bad value
    // after a good record" shows: its second record's length 7 has no bytes behind it.
    const Case cases[] = {
        {"header only", {1, 2, 1, 2}, 0, "CardNo,Pin\r\n"},
        {"two records", {1, 2, 1, 2, 1, 7, 1, 0, 'x', 0, 2, 0, 'y', 'z'}, 2, "CardNo,Pin\r\n7,x\r\n0,yz\r\n"},
        {"cut between fields", {1, 3, 1, 9, 2, 1, 1, 1, 2, 1, 0, 'a', 1, 4}, 2,
         "CardNo,Group,Pin\r\n1,2,a\r\n4,"},
        {"no-byte field inside", {1, 3, 1, 8, 9, 1, 5, 1, 6}, 1, "CardNo,Note,Group\r\n5,,6\r\n"},
        {"empty block", {}, rc::BAD_VALUE, ""},
        {"table id alone", {1}, rc::BAD_VALUE, ""},
        {"shorter than its header", {1, 3, 1, 2}, rc::BAD_VALUE, ""},
        {"unknown table", {9, 1, 1}, rc::UNKNOWN_TABLE_ID, ""},
        {"table id byte above 127", {0x81, 1, 1}, rc::UNKNOWN_TABLE_ID, ""},
        {"no fields", {1, 0}, rc::NO_FIELDS, ""},
        {"field count above 127", {1, 0x80, 1}, rc::NO_FIELDS, ""},
        {"unknown field", {1, 1, 10}, rc::UNKNOWN_FIELD_ID, ""},
        {"field id byte above 127", {4, 2, 1, 200}, rc::UNKNOWN_FIELD_ID, ""},
        {"S length past the end", {2, 1, 2, 10, 0, 'a', 'b', 'c'}, rc::BAD_VALUE, ""},
        {"S length cut", {2, 1, 2, 1}, rc::BAD_VALUE, ""},
        {"i longer than 4", {1, 1, 1, 5, 1, 2, 3, 4, 5}, rc::BAD_VALUE, ""},
        {"i length byte signed", {1, 1, 1, 0xFF, 1}, rc::BAD_VALUE, ""},
        {"i bytes missing", {1, 1, 1, 4, 1, 2}, rc::BAD_VALUE, ""},
        {"L longer than 8", {1, 1, 6, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1}, rc::BAD_VALUE, ""},
        {"s past the end", {1, 1, 3, 200, 'a'}, rc::BAD_VALUE, ""},
        {"bad value after a good record", {1, 1, 1, 1, 1, 7}, rc::BAD_VALUE, ""},
    };
    for (const Case& c : cases) {
        Outcome o = to_text(c.block);
        // The text is checked too. It is empty for every failure, since to_text drops it.
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.text, c.text) << c.what;
    }
}

TEST(RecordCodec, NoByteFieldsEndAfterTheHeader) {
    // Records that consume nothing would loop forever: header line, no records.
    Outcome o = to_text({3, 2, 1, 2, 0, 0, 0, 0});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.text, "A,B\r\n");

    // Two records of no-byte fields encode to the header alone: four bytes.
    Encoded e = to_block("A=1\tB=2\nA=3\tB=4", "virtual");
    EXPECT_EQ(e.block, (Bytes{3, 2, 1, 2}));
}

TEST(RecordCodec, TextLimit) {
    const Bytes block{1, 1, 1, 1, 5, 1, 6};  // "CardNo\r\n5\r\n6\r\n" is 14 characters
    // A limit equal to the text's 14 characters is enough, and 13 is refused.
    EXPECT_EQ(to_text(block, 14).result, 2);
    EXPECT_EQ(to_text(block, 13).result, rc::TOO_LONG);

    // A text that outgrows the working chunk many times over stops at the limit.
    Bytes big{2, 1, 2};
    for (int r = 0; r < 40; ++r) {
        big.push_back(0xFF);
        big.push_back(0xFF);
        big.insert(big.end(), 65535, 'v');
    }
    // 40 records of 65535 characters plus CR LF pass one million characters, so this limit refuses
    // them.
    EXPECT_EQ(to_text(big, 1000000).result, rc::TOO_LONG);
    Outcome whole = to_text(big);
    EXPECT_EQ(whole.result, 40);
    // "Label\r\n" is 7 characters, then 40 lines of 65537.
    EXPECT_EQ(whole.text.size(), 7 + 40 * 65537u);
}

TEST(RecordCodec, ExternalBufferTooSmall) {
    Schema s(kSchema);
    uint8_t area[8];
    // A fixed 8-byte area that cannot grow, while the text "CardNo\r\n5\r\n" needs 11.
    auto out = ByteBuffer::wrap(area, sizeof area);
    EXPECT_EQ(block_to_text(s, Bytes{1, 1, 1, 1, 5}, *out), rc::TOO_LONG);
}

TEST(RecordCodec, InPlaceLeavesBufferOnFailure) {
    Schema s(kSchema);
    // A 7-byte block of two CardNo records, then nine filler bytes that show which bytes the
    // conversion touches.
    Bytes buffer{1, 1, 1, 1, 5, 1, 6, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const Bytes before = buffer;
    // Capacity 13 is one short of the 14-character text. It is refused, with every byte, the block
    // included, as before.
    EXPECT_EQ(block_to_text_in_place(s, buffer.data(), 7, 13), rc::TOO_LONG);
    EXPECT_EQ(buffer, before);
    // With capacity 14 the text overwrites the block from its start.
    EXPECT_EQ(block_to_text_in_place(s, buffer.data(), 7, 14), 2);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 14), "CardNo\r\n5\r\n6\r\n");
    // Bytes past the capacity stay as they were.
    EXPECT_EQ(buffer[14], 0xEE);
    EXPECT_EQ(buffer[15], 0xEE);
}

// The conversion straight into the buffer through a kept block area gives
// what the in-place one gives, success or failure, and the area is reused:
// it grows for a larger block only.
TEST(RecordCodec, ConversionOverTheBufferMatchesInPlace) {
    Schema s(kSchema);
    const Bytes block{1, 1, 1, 1, 5, 1, 6};
    struct Case { const char* what; uint64_t capacity; };
    // One area serves every call, so its reuse can be checked after the loop.
    std::vector<uint8_t> area;
    // Capacities 13, 14 and 16 lie around the text's 14 characters. 5 is smaller than the 7-byte
    // block itself.
    for (const Case& c : {Case{"too small by one", 13}, Case{"exactly the text", 14}, Case{"room to spare", 16},
                          Case{"smaller than the block", 5}}) {
        SCOPED_TRACE(c.what);
        Bytes in_place = block, over = block;
        in_place.resize(16, 0xEE);
        over.resize(16, 0xEE);
        // The in-place result is the reference for the conversion over the buffer.
        const int32_t expected = block_to_text_in_place(s, in_place.data(), block.size(), c.capacity);
        EXPECT_EQ(block_to_text_over(s, over.data(), block.size(), c.capacity, area), expected);
        if (expected >= 0) {
            EXPECT_EQ(over, in_place);
        } else {
            EXPECT_EQ(Bytes(over.begin(), over.begin() + 7), block);  // the block is back
        }
    }
    // After all four calls the area holds exactly the 7 bytes of the largest block.
    ASSERT_EQ(area.size(), block.size());
    const uint8_t* kept = area.data();
    Bytes shorter{1, 1, 1, 1, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A 5-byte block fits the kept area. It is converted, and the area's storage stays where it
    // was.
    EXPECT_EQ(block_to_text_over(s, shorter.data(), 5, 16, area), 1);
    EXPECT_EQ(std::string(shorter.begin(), shorter.begin() + 11), "CardNo\r\n7\r\n");
    EXPECT_EQ(area.data(), kept);
    // A block naming a field the table lacks: refused, the block back in place.
    Bytes unknown{1, 1, 0x63, 1, 7, 0xEE, 0xEE, 0xEE};
    const Bytes before = unknown;
    EXPECT_LT(block_to_text_over(s, unknown.data(), 5, 8, area), 0);
    EXPECT_EQ(Bytes(unknown.begin(), unknown.begin() + 5), Bytes(before.begin(), before.begin() + 5));
}

// The value bytes of a number as a block carries it: its significant bytes.
Bytes number_bytes(uint64_t x) {
    Bytes b{0};
    for (; x != 0; x >>= 8) b.push_back(static_cast<uint8_t>(x));
    b[0] = static_cast<uint8_t>(b.size() - 1);
    return b;
}

// What every conversion gives for a block: the text through a growing
// buffer, over the caller's buffer through a kept area, and in place.
void expect_text_everywhere(const Bytes& block, int32_t records, const std::string& text) {
    Outcome o = to_text(block);
    EXPECT_EQ(o.result, records);
    EXPECT_EQ(o.text, text);
    Schema s(kSchema);
    std::vector<uint8_t> area;
    Bytes over = block, in_place = block;
    // Room for whichever is larger, block or text, plus 8 filler bytes of 0xEE.
    over.resize(std::max(block.size(), text.size()) + 8, 0xEE);
    in_place.resize(over.size(), 0xEE);
    // Both conversions get the whole buffer as capacity.
    EXPECT_EQ(block_to_text_over(s, over.data(), block.size(), over.size(), area), records);
    EXPECT_EQ(block_to_text_in_place(s, in_place.data(), block.size(), in_place.size()), records);
    EXPECT_EQ(std::string(over.begin(), over.begin() + static_cast<std::ptrdiff_t>(text.size())), text);
    // The whole buffers, filler included, must match.
    EXPECT_EQ(over, in_place);
}

// Numbers on both sides of every power of ten, as i values and as L values.
TEST(RecordCodec, NumbersAroundPowersOfTen) {
    // Values at and next to the ends of the 32-bit and 64-bit ranges.
    std::vector<uint64_t> values{0, 4294967295u, 4294967296u, UINT64_MAX, UINT64_MAX - 1};
    uint64_t power = 1;
    // d from 0 to 19 covers 10^0 to 10^19, the largest power of ten below 2^64. At d = 0, power -
    // 1 is 0.
    for (int d = 0; d < 20; ++d, power *= 10) {
        values.push_back(power - 1);
        values.push_back(power);
        values.push_back(power + 1);
    }
    Bytes block{1, 2, 1, 6};  // CardNo (i), Big (L)
    std::string text = "CardNo,Big\r\n";
    for (uint64_t v : values) {
        // An i field holds 32 bits, so a larger value puts its high half there: 4294967296 gives
        // 1, and UINT64_MAX gives 4294967295.
        const uint64_t as_i = v > UINT32_MAX ? v >> 32 : v;
        // Each value adds one record: CardNo's bytes, then Big's.
        block = cat({block, number_bytes(as_i), number_bytes(v)});
        text += std::to_string(as_i) + "," + std::to_string(v) + "\r\n";
    }
    SCOPED_TRACE("numbers");
    expect_text_everywhere(block, static_cast<int32_t>(values.size()), text);
}

// String values of 0 to 40 bytes with a NUL at or near every word boundary,
// some far from the block's end and the last ones right at it.
TEST(RecordCodec, StringsEndAtTheirFirstNul) {
    for (const bool wide : {false, true}) {
        // Table door with Label (S, two-byte length), or table user with only Name (s, one-byte
        // length).
        Bytes block = wide ? Bytes{2, 1, 2} : Bytes{1, 1, 3};  // Label (S) or Name (s)
        std::string text = wide ? "Label\r\n" : "Name\r\n";
        int32_t records = 0;
        for (size_t len = 0; len <= 40; ++len) {
            // NUL positions around the 8- and 16-byte boundaries, at the last byte, and at len,
            // which means no NUL. For len 0, len - 1 wraps and is skipped with every position
            // above len.
            for (const size_t nul : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16},
                                     size_t{17}, len - 1, len}) {
                if (nul > len) continue;
                std::string value(len, '\0');
                // The letters shift with len, so values of different lengths differ.
                for (size_t i = 0; i < len; ++i) value[i] = static_cast<char>('a' + (i + len) % 26);
                if (nul < len) value[nul] = '\0';
                // len is at most 40, so one byte holds it. S adds a high byte of 0.
                block.push_back(static_cast<uint8_t>(len));
                if (wide) block.push_back(0);
                block.insert(block.end(), value.begin(), value.end());
                // c_str stops at the first NUL, which is the text that decoding must give.
                text += std::string(value.c_str()) + "\r\n";
                ++records;
            }
        }
        SCOPED_TRACE(wide ? "S" : "s");
        expect_text_everywhere(block, records, text);
    }
}

// At every capacity around a text's size: a text that fits exactly is given
// whole, one byte less is refused (-112) with the block back in place,
// whatever ends the text.
TEST(RecordCodec, TextFitsExactlyOrIsRefused) {
    struct Case {
        const char* what;
        Bytes block;
        int32_t records;
        std::string text;
    };
    // In "no-byte field last" the block runs out after 6, so the text ends "6," with no line
    // break, though Note takes no bytes. "Base64 last" decodes the b bytes 'A','B' to "QUI=" and
    // 'C' to "Qw==".
    const Case cases[] = {
        {"header only", {1, 2, 1, 2}, 0, "CardNo,Pin\r\n"},
        {"numbers", cat({{1, 2, 1, 6}, number_bytes(9), number_bytes(10), number_bytes(4294967295u),
                         number_bytes(UINT64_MAX)}),
         2, "CardNo,Big\r\n9,10\r\n4294967295,18446744073709551615\r\n"},
        {"cut after a field", {1, 3, 1, 9, 2, 1, 1, 1, 2, 1, 0, 'a', 1, 4}, 2, "CardNo,Group,Pin\r\n1,2,a\r\n4,"},
        {"no-byte field last", {1, 2, 1, 8, 1, 5, 1, 6}, 2, "CardNo,Note\r\n5,\r\n6,"},
        {"Base64 last", {1, 1, 5, 2, 'A', 'B', 1, 'C'}, 2, "Tag\r\nQUI=\r\nQw==\r\n"},
        {"text with a NUL", {2, 1, 2, 4, 0, 'a', 'b', 0, 'c', 2, 0, 'd', 'e'}, 2, "Label\r\nab\r\nde\r\n"},
    };
    Schema s(kSchema);
    std::vector<uint8_t> area;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_text_everywhere(c.block, c.records, c.text);
        // Every capacity from 0 to one past the text's size.
        for (size_t capacity = 0; capacity <= c.text.size() + 1; ++capacity) {
            SCOPED_TRACE(capacity);
            const bool fits = capacity >= c.text.size();
            const int32_t expected = fits ? c.records : rc::TOO_LONG;
            EXPECT_EQ(to_text(c.block, capacity).result, expected);
            Bytes over = c.block, in_place = c.block;
            // At least as large as the block and the capacity, plus 4 filler bytes.
            over.resize(std::max(c.block.size(), capacity) + 4, 0xEE);
            in_place.resize(over.size(), 0xEE);
            const Bytes before = in_place;
            EXPECT_EQ(block_to_text_over(s, over.data(), c.block.size(), capacity, area), expected);
            EXPECT_EQ(block_to_text_in_place(s, in_place.data(), c.block.size(), capacity), expected);
            if (fits) {
                EXPECT_EQ(over, in_place);  // the text, then the bytes after it as they were
                EXPECT_EQ(std::string(over.begin(), over.begin() + static_cast<std::ptrdiff_t>(c.text.size())), c.text);
            } else {
                // A refusal in place leaves the whole buffer as before.
                EXPECT_EQ(in_place, before);
                // Over the buffer, only the block's bytes are checked as restored.
                EXPECT_EQ(Bytes(over.begin(), over.begin() + static_cast<std::ptrdiff_t>(c.block.size())), c.block);
            }
        }
    }
}

TEST(RecordCodec, RecordLineRules) {
    struct Case {
        const char* what;
        std::string lines;
        int32_t result;  // kept when negative
        Bytes block;
    };
    // The first line fixes the fields, their order and the item count. Each later line must have
    // the same count, checked before names and values, and the same name at each named position,
    // in any case. "no lines" gives the header with a field count of 0: two bytes.
    const Case cases[] = {
        {"no lines", "", 2, {1, 0}},
        {"empty lines only", "\r\n\r\n", 2, {1, 0}},
        {"one record", "CardNo=5\tPin=ab", 0, {1, 2, 1, 2, 1, 5, 2, 0, 'a', 'b'}},
        {"names ignore case after the first line", "CardNo=5\ncardno=6", 0, {1, 1, 1, 1, 5, 1, 6}},
        {"first line ends in a tab", "CardNo=5\t\r\nCardNo=6", 0, {1, 1, 1, 1, 5, 1, 6}},
        {"empty line in the middle", "CardNo=5\r\n\r\nCardNo=6\r\n", 0, {1, 1, 1, 1, 5, 1, 6}},
        {"items without a name are counted, not encoded", "junk\tCardNo=5\t=x\nz\tCardNo=6\t=y", 0,
         {1, 1, 1, 1, 5, 1, 6}},
        {"line of unnamed items adds nothing", "CardNo=5\njunk\nCardNo=6", 0, {1, 1, 1, 1, 5, 1, 6}},
        {"value holds = and ,", "Pin=a=b,c", 0, {1, 1, 2, 5, 0, 'a', '=', 'b', ',', 'c'}},
        {"CR LF, LF CR, CR and LF all end lines", "CardNo=1\r\nCardNo=2\n\rCardNo=3\rCardNo=4\n", 0,
         {1, 1, 1, 1, 1, 1, 2, 1, 3, 1, 4}},
        {"one item more", "CardNo=5\tPin=a\nCardNo=6\tPin=b\tGroup=1", rc::ITEM_COUNT, {}},
        {"one item fewer", "CardNo=5\tPin=a\nCardNo=6", rc::ITEM_COUNT, {}},
        {"a wrong count comes before a wrong name", "CardNo=5\tPin=a\nPin=b\tCardNo=6\tGroup=1", rc::ITEM_COUNT, {}},
        {"a wrong count comes before a bad value", "CardNo=5\tPin=a\nCardNo=x\tPin=b\tGroup=1", rc::ITEM_COUNT, {}},
        {"a bad value with the right count", "CardNo=5\tPin=a\nCardNo=x\tPin=b", rc::BAD_VALUE, {}},
        {"junk items count like the first line's", "CardNo=5\tjunk\tPin=a\nCardNo=6\tz\tPin=b", 0,
         {1, 2, 1, 2, 1, 5, 1, 0, 'a', 1, 6, 1, 0, 'b'}},
        {"other order", "CardNo=5\tPin=a\nPin=b\tCardNo=6", rc::ITEM_NAME, {}},
        {"a field left out", "CardNo=5\tPin=a\nCardNo=6\tjunk", rc::ITEM_NAME, {}},
        {"a field added in place of junk", "CardNo=5\tjunk\nCardNo=6\tPin=b", rc::ITEM_NAME, {}},
        {"unknown name", "CardNo=5\tNope=1", rc::UNKNOWN_FIELD, {}},
        {"name case differs from the schema", "cardno=5", rc::UNKNOWN_FIELD, {}},
        {"name over 63 characters", std::string(64, 'C') + "=1", rc::UNKNOWN_FIELD, {}},
        {"field id beyond a byte", "Far=1", rc::UNKNOWN_FIELD, {}},
    };
    for (const Case& c : cases) {
        // Only the odd table has a field id past a byte.
        const char* table = std::string_view(c.what) == "field id beyond a byte" ? "odd" : "user";
        Encoded e = to_block(c.lines, table);
        if (c.result < 0) {
            EXPECT_EQ(e.result, c.result) << c.what;
        } else {
            EXPECT_EQ(e.block, c.block) << c.what;
            EXPECT_EQ(e.result, static_cast<int32_t>(c.block.size())) << c.what;
        }
    }
    // A table name the schema lacks.
    EXPECT_EQ(to_block("CardNo=1", "nosuch").result, rc::MISSING_ARGUMENT);
    // Five bytes: table id 1, count 1, field id 1, then the value {1, 5}.
    EXPECT_EQ(to_block("CardNo=1", "USER").result, 5);  // table names ignore case
}

// Names of every length against later lines that spell them alike, in
// another case, or nearly alike. Each text lies in an area of its own size,
// so that a read past its end is caught by the address checker.
TEST(RecordCodec, LaterLinesNameTheFirstLinesFields) {
    // Names of 9, 18, 16 and 3 characters, so comparisons end at different points in the text.
    const char* const schema = "names=7,LongName8=i1,AVeryLongFieldName=i2,Sixteen_chars_ab=i3,Pin=i4\r\n";
    const std::string first = "LongName8=1\tAVeryLongFieldName=2\tSixteen_chars_ab=3\tPin=4\n";
    // Table 7, four fields, ids 1 to 4.
    const Bytes header{7, 4, 1, 2, 3, 4};
    // Each value is the count byte 1 and the number.
    const Bytes first_record{1, 1, 1, 2, 1, 3, 1, 4};
    struct Case {
        const char* what;
        std::string second;
        int32_t result;  // kept when negative
        Bytes second_record;
    };
    // A later name must match the first line's whole, ignoring case. "5x" and "6 " still encode,
    // since a number stops at its first non-digit. "=8" has no leading digit and is refused.
    const Case cases[] = {
        {"spelt alike", "LongName8=5\tAVeryLongFieldName=6\tSixteen_chars_ab=7\tPin=8", 0, {1, 5, 1, 6, 1, 7, 1, 8}},
        {"another case at each name's end", "LongNamE8=5\tAVeryLongFieldNamE=6\tSixteen_chars_aB=7\tpiN=8", 0,
         {1, 5, 1, 6, 1, 7, 1, 8}},
        {"an empty value at the text's end", "LongName8=5\tAVeryLongFieldName=6\tSixteen_chars_ab=7\tPin=", 0,
         {1, 5, 1, 6, 1, 7, 0}},
        {"last byte of a nine-byte name", "LongName9=5\tAVeryLongFieldName=6\tSixteen_chars_ab=7\tPin=8",
         rc::ITEM_NAME, {}},
        {"last byte of a sixteen-byte name", "LongName8=5\tAVeryLongFieldName=6\tSixteen_chars_ac=7\tPin=8",
         rc::ITEM_NAME, {}},
        {"first byte of a long name", "LongName8=5\tBVeryLongFieldName=6\tSixteen_chars_ab=7\tPin=8", rc::ITEM_NAME,
         {}},
        {"a name one shorter", "LongName8=5\tAVeryLongFieldNam=6\tSixteen_chars_ab=7\tPin=8", rc::ITEM_NAME, {}},
        {"a name one longer", "LongName8=5\tAVeryLongFieldNamex=6\tSixteen_chars_ab=7\tPin=8", rc::ITEM_NAME, {}},
        {"a short name with more after it", "LongName8=5\tAVeryLongFieldName=6\tSixteen_chars_ab=7\tPinX=8",
         rc::ITEM_NAME, {}},
        {"a short name cut short", "LongName8=5\tAVeryLongFieldName=6\tSixteen_chars_ab=7\tPi=8", rc::ITEM_NAME,
         {}},
        {"the last name without its = at the text's end", "LongName8=5\tAVeryLongFieldName=6\tSixteen_chars_ab=7\tPin",
         rc::ITEM_NAME, {}},
        {"the last name cut at the text's end", "LongName8=5\tAVeryLongFieldName=6\tSixteen_chars_ab=7\tPi",
         rc::ITEM_NAME, {}},
        {"a number value that starts with =", "LongName8=5\tAVeryLongFieldName=6\tSixteen_chars_ab=7\tPin==8",
         rc::BAD_VALUE, {}},
        {"a number with more after its digits", "LongName8=5x\tAVeryLongFieldName=6 \tSixteen_chars_ab=7\tPin=8", 0,
         {1, 5, 1, 6, 1, 7, 1, 8}},
    };
    for (const Case& c : cases) {
        const std::string text = first + c.second;
        // A std::string keeps a terminator after its text, and the vector copy leaves none.
        const std::vector<char> exact(text.begin(), text.end());
        Encoded e = to_block(std::string_view(exact.data(), exact.size()), "names", kMaxRecordBlock, schema);
        if (c.result < 0) {
            EXPECT_EQ(e.result, c.result) << c.what;
        } else {
            EXPECT_EQ(e.block, cat({header, first_record, c.second_record})) << c.what;
        }
    }
}

TEST(RecordCodec, FieldCountLimit) {
    std::string schema = "wide=5";
    std::string line128, line127;
    // Table wide with fields f1 to f127, ids 1 to 127, all of type i.
    for (int i = 1; i <= 127; ++i) schema += ",f" + std::to_string(i) + "=i" + std::to_string(i);
    // 128 items as i % 127 + 1 runs: f2 to f127, then f1, then f2 again.
    for (int i = 1; i <= 128; ++i) line128 += (i > 1 ? "\t" : "") + std::string("f") + std::to_string(i % 127 + 1) + "=1";
    for (int i = 1; i <= 127; ++i) line127 += (i > 1 ? "\t" : "") + std::string("f") + std::to_string(i) + "=1";
    // Two header bytes, 127 field ids, and 127 values of two bytes each.
    EXPECT_EQ(to_block(line127, "wide", kMaxRecordBlock, schema.c_str()).result, 2 + 127 + 127 * 2);
    // One item past 127 is refused. The decoder likewise refuses a field count above 127 (see
    // BlockShapes).
    EXPECT_EQ(to_block(line128, "wide", kMaxRecordBlock, schema.c_str()).result, rc::NOT_PARSABLE);
}

TEST(RecordCodec, BlockLimit) {
    const std::string lines = "CardNo=1\nCardNo=2";  // block 1,1,1, 1,1, 1,2: 7 bytes
    // A limit equal to the 7-byte block is enough, and one byte less is refused.
    EXPECT_EQ(to_block(lines, "user", 7).result, 7);
    EXPECT_EQ(to_block(lines, "user", 6).result, rc::NOT_PARSABLE);
}

// Lines -> block -> text on generated records of every type letter.
TEST(RecordCodec, RoundTripGeneratedRecords) {
    // A fixed seed, so every run generates the same records.
    std::mt19937_64 rng(20240601);
    // A number below n.
    auto pick = [&](uint64_t n) { return rng() % n; };
    auto random_text = [&](size_t max_len) {
        // Lengths run from 0 to max_len. Characters run from 1 to 255, without tab, CR or LF,
        // which end items and lines. There is no NUL either, since a NUL would end the decoded
        // text.
        std::string s(pick(max_len + 1), ' ');
        for (char& c : s) {
            do c = static_cast<char>(1 + pick(255));
            while (c == '\t' || c == '\r' || c == '\n');
        }
        return s;
    };
    auto random_int = [&]() -> uint64_t {
        unsigned bytes = static_cast<unsigned>(pick(9));
        // Keeps the top bytes of a random word, so values take 0 to 8 significant bytes about
        // equally often.
        return bytes == 0 ? 0 : rng() >> (64 - 8 * bytes);
    };

    std::string lines, expected = "CardNo,Pin,Name,Photo,Tag,Big,small,Note,Group\r\n";
    const int kRecords = 300;
    for (int r = 0; r < kRecords; ++r) {
        // CardNo is an i field, so only 32 bits.
        const uint32_t card = static_cast<uint32_t>(random_int());
        // Every 50th Pin may pass 4095 characters, and every 60th Photo may reach 9000 bytes.
        const std::string pin = random_text(r % 50 == 0 ? 6000 : 40);
        const std::string name = random_text(255);
        Bytes photo(pick(r % 60 == 0 ? 9000 : 100)), tag(pick(256));
        for (auto& b : photo) b = static_cast<uint8_t>(rng());
        for (auto& b : tag) b = static_cast<uint8_t>(rng());
        std::string photo_text(base64::encoded_size(static_cast<uint32_t>(photo.size())), '\0');
        base64::encode_unterminated(photo, photo_text.data());
        std::string tag_text(base64::encoded_size(static_cast<uint32_t>(tag.size())), '\0');
        base64::encode_unterminated(tag, tag_text.data());
        const uint64_t big = random_int(), small = random_int();
        const uint32_t group = static_cast<uint32_t>(random_int());
        // Alternate name case after the first line, and negative spellings of i values.
        const bool negative = r % 7 == 3 && card != 0;
        // -(2^32 - card) wraps back to card in 32 bits: card 1 is spelt "-4294967295".
        const std::string card_text = negative ? "-" + std::to_string(0x100000000ull - card) : std::to_string(card);
        // Odd records after the first spell CardNo in capitals. Every third line ends in CR LF,
        // the others in LF.
        lines += (r > 0 && r % 2 ? "CARDNO=" : "CardNo=") + card_text + "\tPin=" + pin + "\tName=" + name +
                 "\tPhoto=" + photo_text + "\tTag=" + tag_text + "\tBig=" + std::to_string(big) +
                 "\tsmall=" + std::to_string(small) + "\tNote=ignored\tGroup=" + std::to_string(group) +
                 (r % 3 == 0 ? "\r\n" : "\n");
        // Note writes no bytes, so its column is empty between two commas.
        expected += std::to_string(card) + "," + pin + "," + name + "," + photo_text + "," + tag_text + "," +
                    std::to_string(big) + "," + std::to_string(small) + ",," + std::to_string(group) + "\r\n";
    }
    Encoded e = to_block(lines);
    ASSERT_GT(e.result, 0);
    Outcome o = to_text(e.block);
    EXPECT_EQ(o.result, kRecords);
    EXPECT_EQ(o.text, expected);
}

}  // namespace
}  // namespace vant::tables
