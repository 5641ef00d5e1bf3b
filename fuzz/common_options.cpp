// Arbitrary text through the option-list parsers and lookups. The first byte
// picks the mode; the rest is the text, with an optional separator after a 0x01.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/option_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string_view text = all, separator = ",";
    if (auto cut = all.find('\x01'); cut != std::string_view::npos) {
        text = all.substr(0, cut);
        separator = all.substr(cut + 1, 4);
    }
    vant::OptionList list((data[0] & 1) ? "=" : ":=");
    int32_t n = (data[0] & 2) ? list.parse_lines(text) : list.parse(text, separator);
    if (n < 0 || n != list.count()) std::abort();
    char key[16];
    for (int32_t i = 0; i < n; ++i) {
        int32_t k = list.key_at(i, key, sizeof key);
        if (k < -2 || k >= static_cast<int32_t>(sizeof key)) std::abort();
        std::string_view item = list.item(i);
        if (list.has_delimiter(i)) {
            int32_t at = list.find(list.key_view(i));
            if (at < 0 || at > i) std::abort();  // the item or an earlier one with the same key
            (void)list.get_integer(list.key_view(i), 0);
        } else if (list.value_at(i) != nullptr) {
            std::abort();
        }
        (void)item;
    }
    return 0;
}
