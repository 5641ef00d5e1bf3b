/*
 * Turns an event-log file into comma-separated text lines. Each whole record is decoded with
 * read_basic_record and formatted by put_line. The line goes straight into the caller's area when
 * the longest possible line fits, or through a local buffer otherwise. event_log_file_text first
 * reads the host file whole, then hands its bytes to event_log_text.
 */
#include "files/event_log_file.h"

#include <charconv>
#include <vector>

#include "events/basic_record.h"
#include "common/result_code.h"
#include "files/host_file.h"
#include "files/text_area.h"

namespace vant::files {
namespace {

// Four 10-digit numbers, four of 3 digits, six commas and CR LF.
constexpr size_t kMaxLine = 4 * 10 + 4 * 3 + 6 + 2;

char* put_line(char* p, const events::BasicRecord& r) {
    auto number = [&p](auto v, char after) {
        p = std::to_chars(p, p + 10, v).ptr;
        *p++ = after;
    };
    number(r.card, ',');
    number(r.pin, ',');
    number(static_cast<unsigned>(r.verify_type), ',');
    number(static_cast<unsigned>(r.event_addr), ',');
    number(static_cast<unsigned>(r.event), ',');
    number(static_cast<unsigned>(r.inout), ',');
    number(r.time, '\r');
    *p++ = '\n';
    return p;
}

}  // namespace

int32_t event_log_text(std::span<const uint8_t> file, std::span<char> out) {
    TextArea area(out);
    const size_t records = file.size() / events::kBasicRecordSize;
    int32_t written = 0;
    char line[kMaxLine];
    // Stopping at INT32_MAX keeps the line count inside the int32_t result.
    for (size_t r = 0; r < records && written < INT32_MAX; ++r) {
        const auto bytes = file.subspan(r * events::kBasicRecordSize).first<events::kBasicRecordSize>();
        const events::BasicRecord record = events::read_basic_record(bytes);
        // Formatting in place only when a longest line fits means put_line can never write past
        // the area's end.
        if (area.room() >= kMaxLine) {
            char* start = area.cursor();
            area.commit(static_cast<size_t>(put_line(start, record) - start));
        } else {
            // With less room, the line is built in the local buffer and appended only if its real
            // length fits, so a short line can still use the last bytes of the area.
            const size_t n = static_cast<size_t>(put_line(line, record) - line);
            if (!area.append(std::string_view(line, n))) break;
        }
        ++written;
    }
    return written;
}

int32_t event_log_file_text(const char* path, std::span<char> out) {
    std::vector<uint8_t> file;
    // A read failure is mapped to a result code before any conversion, so nothing is written to
    // out.
    switch (read_whole_file(path, file)) {
        case ReadResult::ok: break;
        case ReadResult::cannot_open: return rc::REFUSED;  // -1: the host file could not be read
        case ReadResult::no_memory: return rc::OUT_OF_MEMORY;
    }
    return event_log_text(file, out);
}

}  // namespace vant::files
