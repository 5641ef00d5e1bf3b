// Event-log files turned into text: 16-byte records back to back, no header,
// one line "card,pin,verified,door,event,inout,time" per whole record.
#pragma once
#include <cstdint>
#include <span>

namespace vant::files {

// Writes one line per whole record into out (lines whole, no terminator);
// trailing bytes that do not make a record are ignored. Returns the lines
// written: processing stops at the first line that does not fit.
int32_t event_log_text(std::span<const uint8_t> file, std::span<char> out);

// The same for the file at path: -1 when it cannot be opened or read, -3
// when its contents cannot be held.
int32_t event_log_file_text(const char* path, std::span<char> out);

}  // namespace vant::files
