// Record lines to record block under a fuzzed schema, then back to text.
// Input: schema text, NUL, table name, NUL, record lines.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "common/byte_buffer.h"
#include "tables/record_codec.h"
#include "tables/schema.h"

using namespace vant::tables;

static void require(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t a = input.find('\0');
    if (a == std::string::npos) return 0;
    const size_t b = input.find('\0', a + 1);
    if (b == std::string::npos) return 0;
    const std::string schema_text = input.substr(0, a);
    const std::string table_name = input.substr(a + 1, b - a - 1);
    const std::string lines = input.substr(b + 1);
    Schema schema(schema_text);

    auto out = vant::ByteBuffer::create(16);
    if (!out) return 0;
    const int32_t r = lines_to_block(schema, table_name, lines, *out);
    if (r < 0) return 0;

    auto table = schema.table_by_name(table_name);
    require(table.has_value());
    require(static_cast<uint32_t>(r) == out->size());
    require(out->size() >= 2);
    require(out->data()[0] == table->id);
    require(out->data()[1] <= 127);
    // The documented room: 3 * strlen(lines) + 130 bytes.
    require(static_cast<size_t>(r) <= 3 * std::string_view(lines.c_str()).size() + 130);

    // The codec reads back what it wrote, whenever the schema lets the block's
    // ids lead to the same line and the same type letters.
    if (out->data()[1] == 0) return 0;
    auto by_id = schema.table_by_id(table->id);
    if (!by_id || by_id->line.data() != table->line.data()) return 0;
    TableFields fields(table->line);
    std::map<int32_t, ValueKind> kinds;
    for (const FieldDesc& f : fields.all()) {
        auto [it, fresh] = kinds.emplace(f.id, f.kind());
        if (!fresh && it->second != f.kind()) return 0;  // one id, two layouts
    }
    auto text = vant::ByteBuffer::create(16);
    if (!text) return 0;
    const int32_t back = block_to_text(schema, std::span<const uint8_t>(out->data(), out->size()), *text);
    require(back >= 0);
    return 0;
}
