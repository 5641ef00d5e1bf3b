/*
 * Keeps an ordered list of items, each copied NUL-terminated into one character pool and indexed
 * by key through a fixed table of hash buckets. add records an item's offset, length and key
 * length (-1 without a delimiter) and links keyed items onto their bucket's chain, whose head and
 * tail the two bucket arrays hold. parse and parse_lines clear the list and add each piece of a
 * text. The accessors read items back by position from the pool.
 */
#include "common/option_list.h"

#include <climits>
#include <cstring>
#include <new>

#include "common/key_value.h"

namespace vant {

// An empty delimiter becomes "=", and a longer one is cut to kMaxDelimiter characters.
OptionList::OptionList(std::string_view delimiter)
    : delimiter_(delimiter.empty() ? std::string("=") : std::string(delimiter.substr(0, kMaxDelimiter))),
      buckets_(kBuckets, -1),
      tails_(kBuckets, -1) {
    items_.reserve(static_cast<size_t>(item_capacity_));
    pool_.reserve(pool_capacity_);
}

void OptionList::clear() {
    items_.clear();
    pool_.clear();
    // Every head and tail goes back to -1, the empty chain, since the positions they held are
    // gone.
    buckets_.assign(kBuckets, -1);
    tails_.assign(kBuckets, -1);
}

// Shifts each byte in by four bits and folds the top nibble back into the low bits, so the hash
// stays within 28 bits.
uint32_t OptionList::hash(std::string_view text) {
    uint32_t h = 0;
    for (unsigned char c : text) {
        h = (h << 4) + c;
        uint32_t g = h & 0xF0000000u;
        if (g != 0) h = (h ^ (g >> 24)) & ~g;
    }
    return h;
}

int32_t OptionList::find_delimiter(std::string_view text) const {
    const KeyValue kv = split_key_value(text, delimiter_);
    return kv.has_key ? static_cast<int32_t>(kv.key.size()) : -1;
}

int32_t OptionList::add(std::string_view item) {
    item = up_to_nul(item);
    try {
        // Offsets are 32-bit, so an item that would take the pool, with its terminator, past
        // UINT32_MAX is refused.
        if (item.size() > UINT32_MAX - pool_.size() - 1) return -1;
        if (static_cast<int32_t>(items_.size()) == item_capacity_) {
            if (item_capacity_ > INT32_MAX - kItemGrowth) return -1;
            items_.reserve(static_cast<size_t>(item_capacity_) + kItemGrowth);
            item_capacity_ += kItemGrowth;
        }
        size_t needed = pool_.size() + item.size() + 1;
        if (needed > pool_capacity_) {
            uint64_t grown = pool_capacity_;
            while (grown < needed) grown += kPoolGrowth;
            if (grown > UINT32_MAX) return -1;
            pool_.reserve(static_cast<size_t>(grown));
            pool_capacity_ = static_cast<uint32_t>(grown);
        }
        // The offset is the pool's current end, where the item's bytes are about to go; next is -1
        // because the item ends its chain.
        Item entry{static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(item.size()), find_delimiter(item), -1};
        pool_.insert(pool_.end(), item.begin(), item.end());
        pool_.push_back('\0');
        int32_t position = static_cast<int32_t>(items_.size());
        items_.push_back(entry);
        if (entry.key_length >= 0) {
            uint32_t bucket = hash(item.substr(0, static_cast<size_t>(entry.key_length))) % kBuckets;
            // An empty tail means an empty chain. Otherwise the old tail links to the new item,
            // which keeps the chain in adding order, so find meets the earliest item with a key
            // first.
            if (tails_[bucket] < 0) {
                buckets_[bucket] = position;
            } else {
                items_[static_cast<size_t>(tails_[bucket])].next = position;
            }
            tails_[bucket] = position;
        }
        return count();
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int32_t OptionList::parse(std::string_view text, std::string_view separator) {
    clear();
    std::string_view piece;
    for (ItemReader pieces(up_to_nul(text), separator); pieces.next(piece);)
        if (add(piece) < 0) return -1;
    return count();
}

int32_t OptionList::parse_lines(std::string_view text) {
    clear();
    std::string_view line;
    for (LineReader lines(up_to_nul(text)); lines.next(line);)
        if (add(line) < 0) return -1;
    return count();
}

int32_t OptionList::find(std::string_view key) const {
    uint32_t bucket = hash(key) % kBuckets;
    for (int32_t at = buckets_[bucket]; at >= 0; at = items_[static_cast<size_t>(at)].next) {
        const Item& entry = items_[static_cast<size_t>(at)];
        // The lengths are compared first, so memcmp never reads past the stored key.
        if (entry.key_length == static_cast<int32_t>(key.size()) &&
            std::memcmp(pool_.data() + entry.offset, key.data(), key.size()) == 0)
            return at;
    }
    return -1;
}

const char* OptionList::get_text(std::string_view key) const {
    int32_t at = find(key);
    return at < 0 ? nullptr : value_at(at);
}

int32_t OptionList::get_integer(std::string_view key, int32_t def) const {
    const char* text = get_text(key);
    // A missing key or an empty value gives def.
    if (text == nullptr || *text == '\0') return def;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // The magnitude is capped at INT32_MAX + 1, so it cannot overflow and "-2147483648" still
        // comes out exact. A positive cap is then cut to INT32_MAX: "99999999999" gives
        // 2147483647. A text without digits gives 0.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

bool OptionList::has_delimiter(int32_t position) const {
    return position >= 0 && position < count() && items_[static_cast<size_t>(position)].key_length >= 0;
}

std::string_view OptionList::item(int32_t position) const {
    if (position < 0 || position >= count()) return {};
    const Item& entry = items_[static_cast<size_t>(position)];
    return {pool_.data() + entry.offset, entry.length};
}

const char* OptionList::item_c_str(int32_t position) const {
    if (position < 0 || position >= count()) return nullptr;
    return pool_.data() + items_[static_cast<size_t>(position)].offset;
}

std::string_view OptionList::key_view(int32_t position) const {
    if (!has_delimiter(position)) return {};
    return item(position).substr(0, static_cast<size_t>(items_[static_cast<size_t>(position)].key_length));
}

std::string_view OptionList::value_view(int32_t position) const {
    if (!has_delimiter(position)) return {};
    return item(position).substr(static_cast<size_t>(items_[static_cast<size_t>(position)].key_length) +
                                 delimiter_.size());
}

const char* OptionList::value_at(int32_t position) const {
    if (!has_delimiter(position)) return nullptr;
    const Item& entry = items_[static_cast<size_t>(position)];
    // The value starts after the key and the delimiter, and the pool's NUL after the item ends it.
    return pool_.data() + entry.offset + entry.key_length + delimiter_.size();
}

int32_t OptionList::key_at(int32_t position, char* buffer, int32_t buffer_size) const {
    if (position < 0 || position >= count()) return -1;
    bool keyed = has_delimiter(position);
    std::string_view text = keyed ? key_view(position) : item(position);
    // -2 when the buffer is missing or can't hold the text and its terminator.
    if (buffer == nullptr || buffer_size < 1 || text.size() >= static_cast<size_t>(buffer_size)) return -2;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    // An unkeyed item's whole text is copied but 0 is returned, so a caller can tell it from a key
    // by the result.
    return keyed ? static_cast<int32_t>(text.size()) : 0;
}

}  // namespace vant
