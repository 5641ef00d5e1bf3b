#include "files/bitmap.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <string>

#include "common/base64.h"
#include "common/le.h"
#include "common/result_code.h"
#include "files/host_file.h"
#include "platform/debug.h"

namespace vant::files {
namespace {

// A decimal after leading white space and an optional sign; no digits gives
// 0. Saturates far beyond any usable size instead of wrapping.
int64_t read_number(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int64_t value = 0;
    constexpr int64_t kCap = int64_t{1} << 40;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min(kCap, value * 10 + (text[at] - '0'));
    return negative ? -value : value;
}

// The number after key, or 0 when the key is missing.
int64_t number_after(std::string_view text, std::string_view key) {
    const size_t at = text.find(key);
    return at == std::string_view::npos ? 0 : read_number(text.substr(at + key.size()));
}

}  // namespace

int32_t parse_image_text(std::string_view text, ImageText& out) {
    // The text ends at its first NUL, as a host's C string does.
    text = text.substr(0, text.find('\0'));
    out.width = number_after(text, "Width:");
    out.height = number_after(text, "Height:");
    // An image text this layer cannot use is -201 (the table lists the file
    // layer's meaning beside the library one).
    if (out.width <= 0 || out.height <= 0) return rc::LIBRARY_MISSING;
    // Each travels in a signed 32-bit field; checked first so that the
    // product below cannot wrap.
    if (out.width > INT32_MAX || out.height > INT32_MAX) return rc::LIBRARY_MISSING;
    const uint64_t file_size = bitmap_row_size(out.width) * static_cast<uint64_t>(out.height) + kBitmapHeadersSize;
    if (file_size > UINT32_MAX) return rc::LIBRARY_MISSING;
    const size_t image = text.find("Image:");
    if (image == std::string_view::npos) return rc::LIBRARY_MISSING;
    out.pixels_base64 = text.substr(image + 6);
    return 0;
}

std::vector<uint8_t> bitmap_headers(int64_t width, int64_t height) {
    std::vector<uint8_t> h(kBitmapHeadersSize, 0);
    const uint32_t pixel_bytes = static_cast<uint32_t>(bitmap_row_size(width) * static_cast<uint64_t>(height));
    uint8_t* p = h.data();
    p[0] = 'B';
    p[1] = 'M';
    le::put32(p + 2, pixel_bytes + kBitmapHeadersSize);
    le::put32(p + 10, kBitmapHeadersSize);
    le::put32(p + 14, 40);
    le::put32(p + 18, static_cast<uint32_t>(width));
    le::put32(p + 22, static_cast<uint32_t>(height));
    le::put16(p + 26, 1);
    le::put16(p + 28, 8);
    le::put32(p + 46, 256);
    le::put32(p + 50, 256);
    for (int i = 0; i < 256; ++i) {
        uint8_t* entry = p + 54 + 4 * i;
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
    }
    return h;
}

int32_t decode_pixels(const ImageText& image, std::vector<uint8_t>& pixels) {
    try {
        pixels.assign(base64::decoded_size_bound(image.pixels_base64.size()), 0);
    } catch (const std::bad_alloc&) {
        return rc::NOT_PARSABLE;
    }
    const int32_t n = base64::decode(image.pixels_base64, pixels.data());
    if (n < 0) return rc::LIBRARY_MISSING;
    pixels.resize(static_cast<size_t>(n));
    return 0;
}

int32_t write_bitmap_file(std::string_view image_text, const char* path) {
    ImageText image;
    int32_t result = parse_image_text(image_text, image);
    if (result < 0) return result;
    std::vector<uint8_t> pixels;
    result = decode_pixels(image, pixels);
    if (result < 0) return result;
    std::vector<uint8_t> headers;
    try {
        headers = bitmap_headers(image.width, image.height);
    } catch (const std::bad_alloc&) {
        return rc::NOT_PARSABLE;
    }
    const uint64_t pixel_bytes = bitmap_row_size(image.width) * static_cast<uint64_t>(image.height);
    const bool written = write_whole_file(path, [&](const auto& write) {
        if (!write(headers)) return false;
        const size_t given = static_cast<size_t>(std::min<uint64_t>(pixels.size(), pixel_bytes));
        if (!write(std::span<const uint8_t>(pixels.data(), given))) return false;
        // Rows the data do not reach are zero, written a piece at a time.
        static constexpr uint8_t kZeros[65536] = {};
        for (uint64_t left = pixel_bytes - given; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof kZeros));
            if (!write(std::span<const uint8_t>(kZeros, n))) return false;
            left -= n;
        }
        return true;
    });
    if (!written) {
        platform::debug_output("cannot open " + std::string(path ? path : "") + "\n");
        return rc::REFUSED;  // -1: the host file could not be written
    }
    return 1;
}

}  // namespace vant::files
