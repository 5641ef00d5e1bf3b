#include "platform/charset.h"

#include <windows.h>

#include <string_view>

namespace vant::platform {
namespace {

constexpr UINT kGbkCodePage = 936;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_lead_byte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Appends the UTF-8 of a run of GBK bytes; false when the code page refuses it.
bool append_converted(std::string_view gbk, std::string& out) {
    if (gbk.empty()) return true;
    const int wide_count = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(),
                                               static_cast<int>(gbk.size()), nullptr, 0);
    if (wide_count <= 0) return false;
    std::wstring wide(static_cast<size_t>(wide_count), L'\0');
    MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()),
                        wide.data(), wide_count);
    const int utf8_count =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_count, nullptr, 0, nullptr, nullptr);
    if (utf8_count <= 0) return false;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(utf8_count));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_count, out.data() + at, utf8_count, nullptr, nullptr);
    return true;
}

}  // namespace

std::string gbk_to_utf8(const char* text, size_t length) {
    std::string out;
    if (text == nullptr || length == 0) return out;
    std::string_view in(text, length);
    // The code page converts a well-formed text in one call; in any other,
    // character by character, so that each bad byte becomes one U+FFFD and
    // the text goes on after it, as the Linux build does.
    if (length <= 0x7FFFFFFF && append_converted(in, out)) return out;
    out.clear();
    size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        const size_t width = c < 0x80 ? 1 : 2;
        if (c == 0x80 || c == 0xFF || (width == 2 && (!is_lead_byte(c) || i + 1 >= in.size())) ||
            !append_converted(in.substr(i, width), out)) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        i += width;
    }
    return out;
}

}  // namespace vant::platform
