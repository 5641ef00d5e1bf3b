/*
 * Checks OptionList, which cuts a text into items at a separator or at line breaks and answers
 * lookups by key, by position and as integers, a key counting only where its delimiter directly
 * follows it. Tests also grow the item list and the text pool past their first capacities, check
 * that clear keeps both, and pin the static hash against a reference ELF-style loop.
 */
#include "common/option_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vant::OptionList;

namespace {

std::vector<std::string> items_of(const OptionList& list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.count(); ++i) out.emplace_back(list.item(i));
    return out;
}

struct ParseCase {
    const char* text;
    const char* separator;
    std::vector<std::string> items;
};

class OptionParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionParse, CutsAtSeparator) {
    const auto& c = GetParam();
    OptionList list;
    EXPECT_EQ(list.parse(c.text, c.separator), static_cast<int32_t>(c.items.size()));
    EXPECT_EQ(items_of(list), c.items);
}

// The rows follow the same cutting rules as the scanner: empty items kept, no empty item after a
// trailing separator, blanks untouched, and "a::b::::c" giving an empty item between the two "::"
// pairs.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionParse,
    ::testing::Values(
        ParseCase{"protocol=TCP,port=4370,passwd=", ",", {"protocol=TCP", "port=4370", "passwd="}},
        ParseCase{"a=1,,b=2,", ",", {"a=1", "", "b=2"}},
        ParseCase{"", ",", {}},
        ParseCase{",", ",", {""}},
        ParseCase{",,x", ",", {"", "", "x"}},
        ParseCase{"a::b::::c", "::", {"a", "b", "", "c"}},
        ParseCase{"a:b::c:", "::", {"a:b", "c:"}},
        ParseCase{" timeout = 5 ", ",", {" timeout = 5 "}},
        ParseCase{"x\tname=v\t", "\t", {"x", "name=v"}}));

struct LinesCase {
    const char* text;
    std::vector<std::string> items;
};

class OptionLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(OptionLines, EveryBreakFormEndsOneLine) {
    const auto& c = GetParam();
    OptionList list;
    EXPECT_EQ(list.parse_lines(c.text), static_cast<int32_t>(c.items.size()));
    EXPECT_EQ(items_of(list), c.items);
}

// Each of CR LF, LF CR, CR and LF ends one line; "a\n\nb\n\n" ends with an empty line because the
// last LF ends a line of its own.
INSTANTIATE_TEST_SUITE_P(Cases, OptionLines,
                         ::testing::Values(LinesCase{"a\r\n\r\nb\r\n", {"a", "", "b"}},
                                           LinesCase{"a\nb", {"a", "b"}},
                                           LinesCase{"a\rb\r", {"a", "b"}},
                                           LinesCase{"a\n\rb", {"a", "b"}},
                                           LinesCase{"a\r\rb", {"a", "", "b"}},
                                           LinesCase{"a\n\nb\n\n", {"a", "", "b", ""}},
                                           LinesCase{"", {}},
                                           LinesCase{"\n", {""}}));

TEST(OptionList, LookupsByKey) {
    OptionList list;
    ASSERT_EQ(list.parse("protocol=TCP,port=4370,passwd=,Port=1,x=1,x=2,timeout = 5,bare", ","), 8);
    EXPECT_STREQ(list.get_text("port"), "4370");
    EXPECT_EQ(list.get_integer("port", 0), 4370);
    EXPECT_EQ(list.get_integer("timeout", 30000), 30000);  // the key is "timeout " with a blank
    EXPECT_EQ(list.get_integer("passwd", 77), 77);         // empty value gives the default
    EXPECT_STREQ(list.get_text("passwd"), "");
    EXPECT_EQ(list.find("Port"), 3);
    EXPECT_EQ(list.find("PORT"), -1);
    EXPECT_STREQ(list.get_text("x"), "1");  // the earlier item wins
    EXPECT_EQ(list.find("bare"), -1);       // an item without delimiter has no key
    // A missing key gives nullptr, unlike "passwd", whose empty value gives "".
    EXPECT_EQ(list.get_text("absent"), nullptr);
}

TEST(OptionList, KeyMatchesOnlyWhenDelimiterFollows) {
    OptionList list;
    // Whatever bucket they share, "port" must not find "portx=1", nor "a" find "ab=2".
    ASSERT_EQ(list.parse("portx=1,ab=2,port=9", ","), 3);
    // "port" matches only at index 2; in "portx=1" the key is followed by 'x', not by the
    // delimiter.
    EXPECT_EQ(list.find("port"), 2);
    EXPECT_EQ(list.find("a"), -1);
    EXPECT_EQ(list.find("portx"), 0);
}

TEST(OptionList, IntegerConversion) {
    OptionList list;
    // The rows show leading digits read up to the first non-digit, blanks and a sign accepted, a
    // value with no digits read as 0 rather than the default, and out-of-range values clamped to
    // the int32 limits.
    list.parse("a=12ab,b=ab,c=  -7,d=+3,e=99999999999,f=-99999999999", ",");
    EXPECT_EQ(list.get_integer("a", 5), 12);
    EXPECT_EQ(list.get_integer("b", 5), 0);
    EXPECT_EQ(list.get_integer("c", 5), -7);
    EXPECT_EQ(list.get_integer("d", 5), 3);
    EXPECT_EQ(list.get_integer("e", 5), INT32_MAX);
    EXPECT_EQ(list.get_integer("f", 5), INT32_MIN);
}

TEST(OptionList, MultiCharacterDelimiter) {
    // The constructor's argument is the key delimiter, so "b=2" has no key here and c's value
    // starts after the first ":=".
    OptionList list(":=");
    list.parse("a:=1,b=2,c:=x:=y", ",");
    EXPECT_STREQ(list.get_text("a"), "1");
    EXPECT_EQ(list.find("b"), -1);
    EXPECT_STREQ(list.get_text("c"), "x:=y");
}

TEST(OptionList, PositionalAccess) {
    OptionList list;
    list.parse("key=value,noequals,=empty", ",");
    char buf[16];
    // key_at returns the key's length, or 0 with the whole item copied when there is no delimiter,
    // so "=empty" also gives 0; value_at tells these apart by returning nullptr or the value.
    EXPECT_EQ(list.key_at(0, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "key");
    EXPECT_STREQ(list.value_at(0), "value");
    EXPECT_EQ(list.key_at(1, buf, sizeof buf), 0);  // whole item copied
    EXPECT_STREQ(buf, "noequals");
    EXPECT_EQ(list.value_at(1), nullptr);
    EXPECT_EQ(list.key_at(2, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_STREQ(list.value_at(2), "empty");
    EXPECT_EQ(list.key_at(3, buf, sizeof buf), -1);
    EXPECT_EQ(list.value_at(-1), nullptr);
    // Neither a key nor a delimiter-less item may overrun the buffer.
    char small[4];
    // Four bytes hold "key" and its NUL; the 8-character "noequals" in four bytes, and "key" in
    // three, do not fit and give -2.
    EXPECT_EQ(list.key_at(0, small, sizeof small), 3);
    EXPECT_EQ(list.key_at(1, small, sizeof small), -2);
    char tiny[3];
    EXPECT_EQ(list.key_at(0, tiny, sizeof tiny), -2);
}

TEST(OptionList, GrowsPastItemAndPoolCapacity) {
    OptionList list;
    std::string text;
    const int n = 1000;
    // Each item is "keyN=", 40 'v's and a comma, 46 to 48 bytes, so 1000 items pass twice the pool
    // step.
    for (int i = 0; i < n; ++i) text += "key" + std::to_string(i) + "=" + std::string(40, 'v') + ",";
    ASSERT_GT(text.size(), 2u * OptionList::kPoolGrowth);
    ASSERT_EQ(list.parse(text, ","), n);
    // 1000 items need four steps of 256, that is 1024 slots.
    EXPECT_EQ(list.item_capacity(), 1024);  // grown by 256 at a time
    EXPECT_EQ(list.pool_size() % OptionList::kPoolGrowth, 0u);
    EXPECT_GE(list.pool_size(), text.size());
    for (int i = 0; i < n; i += 97) EXPECT_EQ(list.find("key" + std::to_string(i)), i);
    EXPECT_EQ(std::string(list.get_text("key999")), std::string(40, 'v'));
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.item_capacity(), 1024);  // clear keeps the capacities
    EXPECT_EQ(list.find("key5"), -1);
}

TEST(OptionList, ElfHash) {
    EXPECT_EQ(OptionList::hash(""), 0u);
    // 'a' is 0x61; "ab" is (0x61 << 4) + 0x62 = 0x672, with no top bits yet to fold.
    EXPECT_EQ(OptionList::hash("a"), 0x61u);
    EXPECT_EQ(OptionList::hash("ab"), 0x672u);
    // Long keys exercise the fold of the top four bits.
    uint32_t h = 0;
    for (char c : std::string("abcdefghijklmnop")) {
        h = (h << 4) + static_cast<unsigned char>(c);
        uint32_t g = h & 0xF0000000u;
        // When the top four bits are set they are XORed in 24 bits lower and then cleared, which
        // keeps the result below 0x10000000.
        if (g) h = (h ^ (g >> 24)) & ~g;
    }
    EXPECT_EQ(OptionList::hash("abcdefghijklmnop"), h);
    EXPECT_LT(OptionList::hash("abcdefghijklmnop"), 0x10000000u);
}

}  // namespace
