// The key=value scanner's rules, each as a table of cases: lines, items,
// the key and value of an item, and the lookups by key.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/key_value.h"

namespace vant {
namespace {

using Texts = std::vector<std::string>;

// Collects every line LineReader yields into strings, so one table row can compare a whole split
// at once.
Texts lines_of(std::string_view text) {
    Texts out;
    std::string_view line;
    for (LineReader reader(text); reader.next(line);) out.emplace_back(line);
    return out;
}

// Templated on the separator so the same table drives both the string and the single-character
// overloads of ItemReader.
template <typename Separator>
Texts items_of(std::string_view text, Separator separator) {
    Texts out;
    std::string_view item;
    for (ItemReader reader(text, separator); reader.next(item);) out.emplace_back(item);
    return out;
}

TEST(KeyValueScan, LinesEndAtEveryBreakForm) {
    struct Case {
        std::string_view text;
        Texts lines;
    };
    // CR LF and LF CR each count as one break, CR CR and LF LF as two; so "a\n\r\nb" pairs LF CR
    // and then meets a lone LF, leaving an empty line.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},  // LF CR, then a lone LF
        {"a\r\n", {"a"}},              // no empty last line
        {"\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {"a\rb\nc\r\nd\n\re", {"a", "b", "c", "d", "e"}},
        {std::string_view("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},  // a NUL is an ordinary byte here
    };
    // The text is shown in brackets so empty and break-only texts stay visible in a failure.
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.text), c.lines) << "[" << c.text << "]";
}

TEST(KeyValueScan, ItemsAtASeparator) {
    struct Case {
        std::string_view text;
        std::string_view separator;
        Texts items;
    };
    // "a:::b" at "::" splits at the first pair, leaving ":b"; "abab" at "ab" gives two empty
    // items, and a trailing separator never adds an empty last item.
    const Case cases[] = {
        {"", ",", {}},
        {"a", ",", {"a"}},
        {"a=1,,b=2,", ",", {"a=1", "", "b=2"}},  // empty item kept, no empty last item
        {",", ",", {""}},
        {",a", ",", {"", "a"}},
        {",,", ",", {"", ""}},
        {"\t\tx\t", "\t", {"", "", "x"}},
        {"a, b", ",", {"a", " b"}},  // no blanks trimmed
        {"a\"b,c\"", ",", {"a\"b", "c\""}},  // quotes have no meaning
        {"a::b:c::", "::", {"a", "b:c"}},
        {"a:::b", "::", {"a", ":b"}},
        {"abab", "ab", {"", ""}},
        {"a,b", "", {"a,b"}},  // no separator: the whole text is one item
        {"", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(items_of(c.text, c.separator), c.items) << "[" << c.text << "] at [" << c.separator << "]";
        // Single-character separators also run through the char overloads, count_items and
        // first_item, which gives "" for a text with no items.
        if (c.separator.size() == 1) {
            EXPECT_EQ(items_of(c.text, c.separator[0]), c.items) << "[" << c.text << "]";
            EXPECT_EQ(count_items(c.text, c.separator[0]), c.items.size()) << "[" << c.text << "]";
            EXPECT_EQ(first_item(c.text, c.separator[0]), c.items.empty() ? "" : c.items.front()) << c.text;
        }
    }
}

TEST(KeyValueScan, KeyAndValueOfAnItem) {
    struct Case {
        std::string_view item;
        std::string_view delimiter;
        bool has_key;
        std::string_view key;
        std::string_view value;
    };
    // Keys and values are never trimmed; an item without the delimiter has has_key false, the
    // whole item as key and an empty value.
    const Case cases[] = {
        {"port=4370", "=", true, "port", "4370"},
        {"passwd=", "=", true, "passwd", ""},
        {"=x", "=", true, "", "x"},
        {"k=v=w", "=", true, "k", "v=w"},  // the first delimiter splits
        {"timeout = 5", "=", true, "timeout ", " 5"},
        {"flag", "=", false, "flag", ""},
        {"", "=", false, "", ""},
        {"a:=b:=c", ":=", true, "a", "b:=c"},
        {"a:b", ":=", false, "a:b", ""},
        {"a=b", "", false, "a=b", ""},  // an empty delimiter is never found
    };
    for (const Case& c : cases) {
        const KeyValue kv = split_key_value(c.item, c.delimiter);
        EXPECT_EQ(kv.has_key, c.has_key) << c.item;
        EXPECT_EQ(kv.key, c.key) << c.item;
        EXPECT_EQ(kv.value, c.value) << c.item;
        if (c.delimiter.size() == 1) {
            const KeyValue by_char = split_key_value(c.item, c.delimiter[0]);
            EXPECT_EQ(by_char.has_key, c.has_key) << c.item;
            EXPECT_EQ(by_char.key, c.key) << c.item;
            EXPECT_EQ(by_char.value, c.value) << c.item;
        }
    }
}

TEST(KeyValueScan, LookupsByKey) {
    using Place = ValueLookup::KeyPlace;
    // The rows show the default lookup cutting items at ',' and keys at '=', matching only at an
    // item's start and leaving line breaks in the value.
    const ValueLookup items{};
    const ValueLookup lines{.value_ends_at_line_break = true};
    const ValueLookup anywhere{.key_place = Place::anywhere};
    const ValueLookup tabs{.separator = '\t', .delimiter = ':'};
    struct Case {
        std::string_view text;
        std::string_view key;
        ValueLookup lookup;
        std::optional<std::string_view> value;
        std::optional<size_t> offset;
    };
    const Case cases[] = {
        {"MAC=aa,IP=1.2.3.4,X=1", "IP", items, "1.2.3.4", 10},
        {"GATEIP=9,IP=1", "IP", items, "1", 12},  // not inside another key
        {"GATEIP=9", "IP", items, std::nullopt, std::nullopt},
        {"IPX=1", "IP", items, std::nullopt, std::nullopt},
        {"IP", "IP", items, std::nullopt, std::nullopt},  // no delimiter, no key
        {"x=1,x=2", "x", items, "1", 2},                   // the first wins
        {"Port=1", "port", items, std::nullopt, std::nullopt},  // case counts
        {"a=,b=2", "a", items, "", 2},
        {"IP=1\r\n", "IP", items, "1\r\n", 3},
        {"IP=1\r\n", "IP", lines, "1", 3},
        {"MAC=aa,IP=1\n", "IP", lines, "1", 10},
        {"XMAC=aa,MAC=bb", "MAC", anywhere, "aa", 5},  // the first occurrence, inside a key too
        {"A=MAC,MAC=bb", "MAC", anywhere, "bb", 10},   // a key without its delimiter does not count
        {"MAC", "MAC", anywhere, std::nullopt, std::nullopt},
        {"a:1\tb:2:3", "b", tabs, "2:3", 6},
        {"", "a", items, std::nullopt, std::nullopt},
        {"=v", "", items, "v", 1},
    };
    // With anywhere, "A=MAC,MAC=bb" skips the MAC at 2 because ',' follows it and takes the one at
    // 6, whose value starts at 10.
    for (const Case& c : cases) {
        EXPECT_EQ(find_value(c.text, c.key, c.lookup), c.value) << c.key << " in [" << c.text << "]";
        // On a miss both calls return nullopt; on a hit the offset is where the returned value
        // starts.
        EXPECT_EQ(value_offset(c.text, c.key, c.lookup), c.offset) << c.key << " in [" << c.text << "]";
    }
}

TEST(KeyValueScan, CaseAndTextEnd) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"logfmt", "LogFmt", true},
        {"02:56:50:0a:bc:de", "02:56:50:0A:BC:DE", true},
        {"Time_second", "time_second", true},
        {"a", "ab", false},
        {"[", "{", false},        // '[' and '{' differ by 32 but are not letters
        {"\xC4", "\xE4", false},  // bytes above ASCII compare as they are
        {"", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(equals_ignore_case(c.a, c.b), c.equal) << c.a << " / " << c.b;

    // up_to_nul keeps the bytes before the first NUL, or the whole view when there is none.
    EXPECT_EQ(up_to_nul(std::string_view("ab\0cd", 5)), "ab");
    EXPECT_EQ(up_to_nul("abc"), "abc");
    EXPECT_EQ(up_to_nul(std::string_view()), "");
}

}  // namespace
}  // namespace vant
