// The option list: an ordered list of key<delimiter>value items with a hash
// lookup by key, parsed from a text at a separator or at line breaks. It is the
// one container for connection strings, parameter lists, schema lines and the
// panels' line-oriented replies. Texts are cut and items split by the rules of
// the key=value scanner (common/key_value.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vant {

class OptionList {
public:
    static constexpr int32_t kItemGrowth = 256;
    static constexpr uint32_t kPoolGrowth = 16384;
    static constexpr int32_t kBuckets = 2043;
    static constexpr size_t kMaxDelimiter = 15;

    // A null or empty delimiter means "="; a longer one is cut to 15 characters.
    explicit OptionList(std::string_view delimiter = {});

    // Empties the list, keeping its capacities.
    void clear();

    // Adds one item (up to its first NUL). Returns the number of items, or -1
    // when memory runs out (the list is then as it was).
    int32_t add(std::string_view item);

    // Clears the list and adds the pieces of text cut at separator. Every piece
    // before a separator is added, empty or not; the piece after the last
    // separator only when it is not empty. The text ends at its first NUL.
    // An empty separator makes the whole text one item. Returns the count or -1.
    int32_t parse(std::string_view text, std::string_view separator);

    // Clears the list and adds the lines of text; CR, LF, CR LF and LF CR each
    // end one line; an empty last line adds nothing. Returns the count or -1.
    int32_t parse_lines(std::string_view text);

    // Position of the first item whose key equals key (the item begins with the
    // key and the delimiter follows it), or -1.
    int32_t find(std::string_view key) const;

    // The value of the item with that key, or null when absent. The pointer
    // stays valid until the list is next changed.
    const char* get_text(std::string_view key) const;

    // The value as a signed decimal (leading blanks skipped, optional sign,
    // stops at the first non-digit, saturated to 32 bits); def when the key is
    // absent or its value empty.
    int32_t get_integer(std::string_view key, int32_t def) const;

    // The value of the item at a position; null when out of range or when the
    // item has no delimiter.
    const char* value_at(int32_t position) const;

    // Copies the key of the item at a position (the whole item when it has no
    // delimiter) with a terminator. Returns its length (0 for an item without
    // delimiter), -2 when it does not fit with its terminator, -1 when the
    // position is out of range.
    int32_t key_at(int32_t position, char* buffer, int32_t buffer_size) const;

    // The key of the item at a position as a view (empty when out of range or
    // without delimiter).
    std::string_view key_view(int32_t position) const;
    std::string_view value_view(int32_t position) const;
    bool has_delimiter(int32_t position) const;

    int32_t count() const { return static_cast<int32_t>(items_.size()); }
    // The whole item text at a position (empty when out of range).
    std::string_view item(int32_t position) const;
    const char* item_c_str(int32_t position) const;

    // Capacities, as the growth rules set them.
    int32_t item_capacity() const { return item_capacity_; }
    uint32_t pool_size() const { return pool_capacity_; }
    const std::string& delimiter() const { return delimiter_; }

    // The ELF hash of a text, as the key table uses it.
    static uint32_t hash(std::string_view text);

private:
    struct Item {
        uint32_t offset;      // in the pool
        uint32_t length;
        int32_t key_length;   // -1 when the item has no delimiter
        int32_t next;         // next item in the same bucket chain, -1 at the end
    };
    int32_t find_delimiter(std::string_view text) const;

    std::string delimiter_;
    std::vector<Item> items_;
    int32_t item_capacity_ = kItemGrowth;
    std::vector<char> pool_;   // item texts, each NUL-terminated
    uint32_t pool_capacity_ = kPoolGrowth;
    std::vector<int32_t> buckets_;  // first item of each chain, -1 when empty
    std::vector<int32_t> tails_;    // last item of each chain, -1 when empty
};

}  // namespace vant
