// Record block to result text under a fuzzed schema.
// Input: schema text, a NUL byte, then the record block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_buffer.h"
#include "common/result_code.h"
#include "tables/record_codec.h"
#include "tables/schema.h"

using namespace vant::tables;

static void require(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (nul == nullptr) return 0;
    const std::string schema_text(reinterpret_cast<const char*>(data), static_cast<size_t>(nul - data));
    const std::vector<uint8_t> block(nul + 1, data + size);
    Schema schema(schema_text);

    constexpr uint64_t kLimit = 1 << 20;
    auto out = vant::ByteBuffer::create(16);
    if (!out) return 0;
    const int32_t r = block_to_text(schema, block, *out, kLimit);
    if (r >= 0) {
        require(out->size() <= kLimit);
        require(static_cast<size_t>(r) <= block.size());
        require(out->size() >= 2);  // at least the header line's end
    }

    // The in-place form agrees, and leaves the buffer alone whenever it fails.
    std::vector<uint8_t> buffer = block;
    buffer.resize(block.size() + 512, 0xEE);
    if (buffer.size() > kLimit) return 0;
    const std::vector<uint8_t> before = buffer;
    const int32_t in_place = block_to_text_in_place(schema, buffer.data(), block.size(), buffer.size());
    if (r >= 0 && out->size() <= buffer.size()) {
        require(in_place == r);
        require(std::memcmp(buffer.data(), out->data(), out->size()) == 0);
        require(std::memcmp(buffer.data() + out->size(), before.data() + out->size(),
                            buffer.size() - out->size()) == 0);
    } else {
        require(in_place == (r >= 0 ? vant::rc::TOO_LONG : r));
        require(buffer == before);
    }

    // Straight into the buffer from a kept area: the same result, the buffer
    // as the in-place form leaves it on success, the block back on failure.
    std::vector<uint8_t> over = before;
    std::vector<uint8_t> area;
    const int32_t r_over = block_to_text_over(schema, over.data(), block.size(), over.size(), area);
    require(r_over == in_place);
    if (r_over >= 0)
        require(over == buffer);
    else
        require(block.empty() || std::memcmp(over.data(), block.data(), block.size()) == 0);

    // From an area of its own into a buffer that never held the block: the
    // buffer ends as if it had.
    std::vector<uint8_t> from = before;
    std::fill(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(block.size()), uint8_t{0x5A});
    const int32_t r_from = block_to_text_from(schema, block, from.data(), from.size());
    require(r_from == in_place);
    if (r_from >= 0)
        require(from == buffer);
    else
        require(block.empty() || std::memcmp(from.data(), block.data(), block.size()) == 0);
    return 0;
}
