// Schema lookups and the text scanning beneath them.
#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

#include "common/option_list.h"
#include "tables/schema.h"
#include "tables/text_scan.h"

namespace vant::tables {
namespace {

// Every line LineReader yields, in order.
std::vector<std::string> scan_lines(std::string_view text) {
    std::vector<std::string> out;
    LineReader reader(text);
    std::string_view line;
    while (reader.next(line)) out.emplace_back(line);
    return out;
}

// Every item ItemReader yields for sep. count_items must give the same number without building
// them.
std::vector<std::string> scan_items(std::string_view text, char sep) {
    std::vector<std::string> out;
    ItemReader reader(text, sep);
    std::string_view item;
    while (reader.next(item)) out.emplace_back(item);
    EXPECT_EQ(out.size(), count_items(text, sep)) << text;
    return out;
}

// The view-based splitting must agree with the option list, item for item, on
// every kind of line break, empty piece and trailing separator.
TEST(TextScan, AgreesWithOptionList) {
    // Each line-break form, empty pieces, leading and trailing separators, and '=' in keys and
    // values.
    const std::vector<std::string> texts = {
        "",          "a",         "a\r\nb",      "a\n\rb",     "a\r\rb",        "a\n\nb",
        "a\r\n\r\nb", "a\n\r\nb",  "a\r\n",       "\n",         "\r\n\r\n",      "a\rb\nc\r\nd\n\re",
        ",",         "a,,b",      "a,b,",        ",a",         "a=1,b=2,c",     "=x,y=,z",
        "a,\r\nb,,", "\t\tx\t",   "k=v=w,\tq=1", "user=1,CardNo=i1,Pin=S2\r\ndoor=2,Id=i1\n",
    };
    for (const std::string& text : texts) {
        OptionList lines;
        ASSERT_GE(lines.parse_lines(text), 0);
        std::vector<std::string> expected;
        // The option list's lines are the expected answer for LineReader.
        for (int32_t i = 0; i < lines.count(); ++i) expected.emplace_back(lines.item(i));
        EXPECT_EQ(scan_lines(text), expected) << "lines of [" << text << "]";

        for (char sep : {',', '\t'}) {
            OptionList items;
            // The separator as a one-character view.
            ASSERT_GE(items.parse(text, std::string_view(&sep, 1)), 0);
            std::vector<std::string> want;
            for (int32_t i = 0; i < items.count(); ++i) want.emplace_back(items.item(i));
            EXPECT_EQ(scan_items(text, sep), want) << "items of [" << text << "]";
            for (int32_t i = 0; i < items.count(); ++i) {
                // split_key_value must report a key exactly when the option list sees a delimiter,
                // and then give the same key and value.
                KeyValue kv = split_key_value(items.item(i));
                EXPECT_EQ(kv.has_key, items.has_delimiter(i)) << items.item(i);
                if (kv.has_key) {
                    EXPECT_EQ(kv.key, items.key_view(i));
                    EXPECT_EQ(kv.value, items.value_view(i));
                }
            }
        }
    }
}

TEST(TextScan, NumberParsing) {
    // Empty optionals: refused (no digit, or a magnitude beyond the type).
    struct Case {
        const char* text;
        std::optional<uint32_t> i_value;
        std::optional<uint64_t> l_value;
    };
    // Leading blanks and one sign are allowed, digits stop at the first non-digit, and an empty
    // text is 0. A negative value wraps, so "-4294967295" is 1 as i and 2^64 - 4294967295 as l. A
    // magnitude beyond 32 bits is refused for i, while l still takes it up to 64 bits.
    const Case cases[] = {
        {"0", 0, 0},
        {"", 0, 0},
        {"ab", std::nullopt, std::nullopt},
        {" ", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {" - 1", std::nullopt, std::nullopt},
        {"12ab", 12, 12},
        {"  +7", 7, 7},
        {"\t9", 9, 9},
        {"255", 255, 255},
        {"-1", 0xFFFFFFFFu, UINT64_MAX},
        {"-2", 0xFFFFFFFEu, UINT64_MAX - 1},
        {"2147483648", 0x80000000u, 2147483648ull},
        {"4294967295", 0xFFFFFFFFu, 4294967295ull},
        {"-4294967295", 1u, 0 - 4294967295ull},
        {"4294967296", std::nullopt, 4294967296ull},
        {"-4294967296", std::nullopt, 0 - 4294967296ull},
        {"18446744073709551615", std::nullopt, UINT64_MAX},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_i_value(c.text), c.i_value) << c.text;
        EXPECT_EQ(parse_l_value(c.text), c.l_value) << c.text;
    }
    // Past int32's range on the negative side, parse_leading_int32 gives INT32_MIN rather than
    // refusing.
    EXPECT_EQ(parse_leading_int32("-99999999999"), INT32_MIN);
    EXPECT_EQ(parse_leading_int32(" 42x"), 42);
}

TEST(TextScan, SignificantBytes) {
    // Counts bytes up to the highest non-zero one, the count that number_bytes-style encoding
    // uses. 0 needs none.
    EXPECT_EQ(significant_bytes(0), 0u);
    EXPECT_EQ(significant_bytes(1), 1u);
    EXPECT_EQ(significant_bytes(255), 1u);
    EXPECT_EQ(significant_bytes(256), 2u);
    EXPECT_EQ(significant_bytes(0xFFFFFFFFull), 4u);
    EXPECT_EQ(significant_bytes(0x100000000ull), 5u);
    EXPECT_EQ(significant_bytes(UINT64_MAX), 8u);
}

// Lines end in CR LF, LF, CR, LF CR, and the last in nothing. They hold a repeated table name, id
// 0, a non-numeric id, an id past a signed byte, a line without '=', an empty line and an empty
// first item. user's fields add an item without '=', a repeated field id, id 200, an empty value
// and id 0.
const char* const kSchema =
    "user=1,CardNo=i1,Pin=S2,Name=s3,noKey,Group=i4,Dup=i4,High=i200,Empty=,Zero=S0\r\n"
    "UserAuthorize=2,Pin=S1,AuthorizeDoorId=i2\n"
    "user=7,Other=i1\r"
    "gone=0,A=i1\n\r"
    "gone=3,A=i1\r\n"
    "text=abc,A=i1\n"
    "wide=200,A=i1\n"
    "noequals,A=i1\n"
    "\n"
    ",late=9\n"
    "last=5";

TEST(Schema, TableByName) {
    Schema schema(kSchema);
    struct Case {
        std::string name;
        int32_t id;  // 0: absent
    };
    const Case cases[] = {
        {"user", 1},                   // the first of two lines with that name wins
        {"USER", 1},                   // table names ignore case
        {"userauthorize", 2},
        {"gone", 0},                   // id 0: absent, and the later "gone=3" is never reached
        {"text", 0},                   // id not a number
        {"wide", 0},                   // id beyond the signed byte
        {"noequals", 0},               // item 0 without "=" never names a table
        {"late", 0},                   // item 0 of that line is empty
        {"last", 5},
        {"nosuch", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        auto t = schema.table_by_name(c.name);
        if (c.id == 0) {
            EXPECT_FALSE(t.has_value()) << c.name;
        } else {
            ASSERT_TRUE(t.has_value()) << c.name;
            EXPECT_EQ(t->id, c.id) << c.name;
            // The table keeps the schema's spelling of its name. Only the match ignores case.
            EXPECT_TRUE(equals_ignore_case(t->name, c.name));
        }
    }
    // line is a view of the table's whole schema line.
    EXPECT_EQ(schema.table_by_name("user")->line.substr(0, 14), "user=1,CardNo=");
}

TEST(Schema, TableNameLengthLimit) {
    const std::string n127(127, 'T'), n128(128, 'T');
    const std::string text = n127 + "=3,a=i1\n" + n128 + "=4,a=i1";  // views point into it
    Schema schema(text);
    // 127 characters still name a table, and 128 do not.
    ASSERT_TRUE(schema.table_by_name(n127).has_value());
    EXPECT_FALSE(schema.table_by_name(n128).has_value());
}

TEST(Schema, TableById) {
    Schema schema(kSchema);
    ASSERT_TRUE(schema.table_by_id(1).has_value());
    EXPECT_EQ(schema.table_by_id(1)->name, "user");
    // The line ends before its line break, a lone CR here.
    EXPECT_EQ(schema.table_by_id(7)->line, "user=7,Other=i1");
    // By id, "gone=0" is passed over and the later "gone=3" is found.
    EXPECT_EQ(schema.table_by_id(3)->name, "gone");
    // A block's id byte 200 reads as -56: never the table "wide=200".
    EXPECT_FALSE(schema.table_by_id(static_cast<int8_t>(200)).has_value());
    EXPECT_FALSE(schema.table_by_id(0).has_value());  // "gone=0" and "text=abc" do not exist
    EXPECT_FALSE(schema.table_by_id(9).has_value());
}

TEST(Schema, SchemaTextEndsAtNul) {
    // 17 bytes with a NUL after "a=1,x=i1". Scanning stops at the NUL, so table b is never seen.
    const std::string text("a=1,x=i1\0b=2,y=i1", 17);
    Schema schema(text);
    EXPECT_TRUE(schema.table_by_name("a").has_value());
    EXPECT_FALSE(schema.table_by_name("b").has_value());
}

TEST(TableFields, Lookups) {
    Schema schema(kSchema);
    // The fields come from the table's schema line.
    TableFields fields(schema.table_by_name("user")->line);

    const FieldDesc* pin = fields.by_name("Pin");
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->type, 'S');
    EXPECT_EQ(pin->id, 2);
    EXPECT_EQ(pin->value, "S2");
    EXPECT_EQ(pin->kind(), ValueKind::Text16);

    EXPECT_EQ(fields.by_name("pin"), nullptr);     // field names keep their case
    EXPECT_EQ(fields.by_name("user"), nullptr);    // item 0 is never a field
    EXPECT_EQ(fields.by_name("noKey"), nullptr);   // an item without "=" has no name
    ASSERT_NE(fields.by_id(4), nullptr);
    EXPECT_EQ(fields.by_id(4)->name, "Group");     // the first field with an id wins
    EXPECT_EQ(fields.by_name("Dup")->id, 4);
    EXPECT_NE(fields.by_name("High"), nullptr);    // listed, but its id is not usable:
    EXPECT_EQ(fields.by_id(200), nullptr);         // never found by id,
    EXPECT_EQ(fields.by_id(static_cast<int8_t>(200)), nullptr);  // nor by the signed byte
    EXPECT_EQ(fields.by_id(0), nullptr);           // "Empty=" and "Zero=S0" carry id 0
    // An empty value gives no type letter and ValueKind::None.
    EXPECT_EQ(fields.by_name("Empty")->type, '\0');
    EXPECT_EQ(fields.by_name("Empty")->kind(), ValueKind::None);

    // all() keeps line order. It skips item 0 and items without '=', but keeps repeated ids and
    // unusable ones.
    std::vector<std::string> all;
    for (const FieldDesc& f : fields.all()) all.emplace_back(f.name);
    EXPECT_EQ(all, (std::vector<std::string>{"CardNo", "Pin", "Name", "Group", "Dup", "High", "Empty", "Zero"}));
}

TEST(TableFields, NameLengthLimit) {
    // 63 characters is the longest field name that by_name finds.
    const std::string n63(63, 'f'), n64(64, 'g');
    const std::string line = "t=1," + n63 + "=i1," + n64 + "=i2";
    TableFields fields(line);
    EXPECT_NE(fields.by_name(n63), nullptr);
    EXPECT_EQ(fields.by_name(n64), nullptr);
    // by_id still finds the field with the 64-character name.
    EXPECT_EQ(fields.by_id(2)->name, n64);  // still listed under its id
}

TEST(TableFields, LineWithoutFields) {
    // No line, a table alone, or only empty items give no fields.
    EXPECT_TRUE(TableFields("").all().empty());
    EXPECT_TRUE(TableFields("t=1").all().empty());
    EXPECT_TRUE(TableFields("t=1,,,").all().empty());
}

}  // namespace
}  // namespace vant::tables
