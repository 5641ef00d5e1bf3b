// The five real-time record parsers, the text-log path and the structured
// log's schema check, on fuzzed replies.
// Input: byte 0 picks the path (low 3 bits: 0-4 a record layout, 5 the text
// log, 6-7 the structured log; bit 3: the tagged form), bytes 1-2 the buffer
// size (little-endian), then the reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/result_code.h"
#include "events/line_writer.h"
#include "events/logfmt_text.h"
#include "events/rt_records.h"
#include "events/struct_log.h"

using namespace vant::events;

static void require(bool ok) {
    if (!ok) std::abort();
}

namespace {

constexpr char kSchema[] =
    "user=1,CardNo=i1,Pin=s2\r\n"
    "transaction=5,Cardno=i1,Pin=s2,Verified=i3,DoorID=i4,EventType=i5,InOutState=i6,Time_second=i7,Big=L8,"
    "Photo=B9\r\n";

bool all_zero(const std::vector<uint8_t>& b, size_t from) {
    for (size_t i = from; i < b.size(); ++i)
        if (b[i] != 0) return false;
    return true;
}

void records(Layout layout, TextForm form, const std::vector<uint8_t>& reply, size_t buffer_size) {
    std::vector<uint8_t> buffer(buffer_size, 0xEE);
    if (!reply.empty()) std::memcpy(buffer.data(), reply.data(), reply.size());
    const std::vector<uint8_t> before = buffer;
    const int32_t r = records_to_text(layout, form, buffer.data(), reply.size(), buffer_size);
    const size_t size = record_size(layout);
    if (reply.size() % size != 0) {
        require(r == vant::rc::RT_LOG_LAYOUT);
        require(buffer == before);
        return;
    }
    require(r == static_cast<int32_t>(reply.size() / size));
    // The text is every record's line, in order, cut at buffer_size; the rest is cleared.
    std::string expected;
    char line[kMaxLineLength];
    for (size_t i = 0; i < reply.size(); i += size) {
        const size_t n = format_record(layout, form, reply.data() + i, line);
        require(n > 2 && n <= kMaxLineLength && line[n - 2] == '\r' && line[n - 1] == '\n');
        expected.append(line, n);
    }
    const size_t shown = std::min(expected.size(), buffer_size);
    require(shown == 0 || std::memcmp(buffer.data(), expected.data(), shown) == 0);
    require(all_zero(buffer, shown));
}

void logfmt(const std::vector<uint8_t>& reply, size_t buffer_size) {
    std::vector<uint8_t> buffer(buffer_size, 0xEE);
    if (!reply.empty()) std::memcpy(buffer.data(), reply.data(), reply.size());
    const int32_t r = logfmt_to_text(buffer.data(), reply.size(), buffer_size);
    require(r >= 0);
    // Every tagged line begins with "type=rt", and nothing follows the text but zeros.
    const size_t text = buffer_size ? strnlen(reinterpret_cast<const char*>(buffer.data()), buffer_size) : 0;
    require(all_zero(buffer, text));
    if (r > 0 && text >= 7) require(std::memcmp(buffer.data(), "type=rt", 7) == 0);
    if (r == 0) require(text == 0);
}

void structured(const std::vector<uint8_t>& reply, size_t buffer_size) {
    std::vector<uint8_t> buffer(buffer_size, 0xEE);
    if (!reply.empty()) std::memcpy(buffer.data(), reply.data(), reply.size());
    const std::vector<uint8_t> before = buffer;
    const int32_t match = struct_log_matches(kSchema, reply);
    const int32_t r = struct_log_to_text(kSchema, buffer.data(), reply.size(), buffer_size);
    if (match <= 0) require(r == match);
    if (r <= 0 && !(match == 1 && r == 0)) require(buffer == before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const unsigned path = data[0] & 7u;
    const TextForm form = (data[0] & 8u) ? TextForm::tagged : TextForm::plain;
    const std::vector<uint8_t> reply(data + 3, data + size);
    // A buffer holds at least the reply, as the poll's read guarantees.
    const size_t buffer_size = std::max<size_t>(reply.size(), static_cast<size_t>(data[1] | data[2] << 8));
    if (path < 5) records(kAllLayouts[path], form, reply, buffer_size);
    else if (path == 5) logfmt(reply, buffer_size);
    else structured(reply, buffer_size);
    return 0;
}
