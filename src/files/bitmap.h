// Grey-scale bitmaps from an image text: "Width:" and "Height:" with decimal
// numbers, then "Image:" and the Base64 of the pixel bytes (one grey level
// per pixel, rows as the bitmap file stores them, bottom-up) up to the end.
// The file is an 8-bit Windows bitmap with a 256-entry grey palette.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vant::files {

inline constexpr uint32_t kBitmapHeadersSize = 14 + 40 + 1024;  // pixel data start at 1078

struct ImageText {
    int64_t width = 0;
    int64_t height = 0;
    std::string_view pixels_base64;  // everything after "Image:"
};

// Finds the keys and reads the numbers. -201 when a number is missing, 0 or
// negative, when the file size would not fit its 32-bit field, or when there
// is no "Image:"; else 0.
int32_t parse_image_text(std::string_view text, ImageText& out);

// Row size: the width rounded up to a multiple of 4 bytes.
constexpr uint64_t bitmap_row_size(int64_t width) { return (8 * static_cast<uint64_t>(width) + 31) / 32 * 4; }

// The 1078 bytes in front of the pixel data: both headers and the palette.
std::vector<uint8_t> bitmap_headers(int64_t width, int64_t height);

// Decodes the pixel bytes; -201 when the Base64 holds a character outside
// its alphabet, -106 when no area can be had.
int32_t decode_pixels(const ImageText& image, std::vector<uint8_t>& pixels);

// Writes the bitmap file of an image text at path: 1 on success, -201 for an
// unusable image text, -106 without memory, -1 when the file cannot be
// written (the "cannot open" text then goes to the debug output). The file
// stands whole or not at all.
int32_t write_bitmap_file(std::string_view image_text, const char* path);

}  // namespace vant::files
