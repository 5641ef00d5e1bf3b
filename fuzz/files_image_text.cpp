// Image texts: the keys, the numbers, the pixel data and the bitmap headers
// (no file is written). Input: the image text.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/le.h"
#include "files/bitmap.h"

using namespace vant::files;

// Parses a fuzzed image text and, on success, checks that the dimensions are positive, the bitmap
// file size fits 32 bits, rows are padded to multiples of four, the base64 pixel view lies inside
// the input, and the built headers match. Pixel decoding may fail only with -201.
static void require(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ImageText image;
    const int32_t r = parse_image_text(text, image);
    if (r < 0) {
        require(r == -201);
        return 0;
    }
    require(image.width > 0 && image.height > 0);
    // Computed in 64 bits so that a row size times height past UINT32_MAX shows up in the next
    // check.
    const uint64_t file_size = bitmap_row_size(image.width) * static_cast<uint64_t>(image.height) + kBitmapHeadersSize;
    require(file_size <= UINT32_MAX);
    require(bitmap_row_size(image.width) % 4 == 0 && bitmap_row_size(image.width) >= static_cast<uint64_t>(image.width));
    require(image.pixels_base64.data() >= text.data() &&
            image.pixels_base64.data() + image.pixels_base64.size() <= text.data() + text.size());

    const std::vector<uint8_t> headers = bitmap_headers(image.width, image.height);
    require(headers.size() == kBitmapHeadersSize);
    // Offsets 2, 18 and 22 are the bitmap header's file size, width and height fields.
    require(vant::le::get32(headers.data() + 2) == file_size);
    require(vant::le::get32(headers.data() + 18) == image.width && vant::le::get32(headers.data() + 22) == image.height);

    std::vector<uint8_t> pixels;
    const int32_t d = decode_pixels(image, pixels);
    require(d == 0 || d == -201);
    // Each 4 base64 characters yield at most 3 bytes; adding 3 rounds a partial group up, so 6
    // characters allow 2 groups, or 6 bytes.
    if (d == 0) require(pixels.size() <= (image.pixels_base64.size() + 3) / 4 * 3);
    return 0;
}
