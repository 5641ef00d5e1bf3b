/*
 * Rewrites a reply in place as tagged lines. A reply of exactly one line containing "sensor"
 * becomes one "type=rtstate\t" line with no line break. Every other reply gets "type=rtlog\t"
 * before each line and "\r\n" after it. The text is built aside, cut at buffer_size, then copied
 * over the zeroed buffer, and the input's line count is returned.
 */
#include "events/logfmt_text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "common/key_value.h"
#include "common/result_code.h"
#include "tables/text_scan.h"

namespace vant::events {

int32_t logfmt_to_text(uint8_t* buffer, size_t reply_length, size_t buffer_size) {
    // Clamping keeps the view inside the buffer; up_to_nul then ends it at the first NUL.
    if (reply_length > buffer_size) reply_length = buffer_size;
    const std::string_view reply =
        up_to_nul(std::string_view(reinterpret_cast<const char*>(buffer), reply_length));

    size_t lines = 0;
    std::string_view line;
    std::string_view only_line;
    for (LineReader reader(reply); reader.next(line);) {
        // Only the first line is kept, for the single-line "sensor" case.
        if (lines == 0) only_line = line;
        ++lines;
    }

    try {
        // The text is cut at buffer_size, so the work area needs no more.
        std::vector<char> text;
        // Each line grows by at most 13 characters: 11 for "type=rtlog\t" and 2 for "\r\n". The
        // reservation is capped at buffer_size.
        text.reserve(std::min(buffer_size, reply.size() + 13 * lines));
        auto append = [&](std::string_view piece) {
            // Once the text is full, room is 0 and nothing is inserted, so the text never exceeds
            // buffer_size.
            const size_t room = buffer_size - text.size();
            text.insert(text.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(std::min(room, piece.size())));
        };
        if (lines == 1 && only_line.find("sensor") != std::string_view::npos) {
            append("type=rtstate\t");
            append(only_line);
        } else {
            for (LineReader reader(reply); reader.next(line) && text.size() < buffer_size;) {
                append("type=rtlog\t");
                append(line);
                append("\r\n");
            }
        }
        // The buffer is zeroed first so NULs, not old reply bytes, follow a shorter text; a text
        // of exactly buffer_size has no NUL after it.
        if (buffer_size != 0) std::memset(buffer, 0, buffer_size);
        if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    } catch (const std::bad_alloc&) {
        return rc::NOT_PARSABLE;
    }
    // Counts input lines even when the text was cut, capped at INT32_MAX; an empty reply gives 0
    // and leaves the buffer zeroed.
    return static_cast<int32_t>(std::min<size_t>(lines, INT32_MAX));
}

}  // namespace vant::events
