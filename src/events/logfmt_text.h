// The text log of panels with a "logfmt" table: the reply to command 121 is
// text, one entry per line, which becomes tagged lines.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vant::events {

// Turns the reply text in the first reply_length bytes of buffer (up to its
// first NUL, never past reply_length) into tagged lines: "type=rtlog\t", the
// line and CR LF for every line; a reply of exactly one line that contains
// "sensor" becomes "type=rtstate\t" and the line, without line end. Lines end
// at CR, LF, CR LF or LF CR; an empty last line is no line. buffer_size bytes
// of buffer are cleared and the text copied in, cut at buffer_size. Returns
// the number of lines, or -106 when no work area could be had (buffer as it
// was). reply_length must not exceed buffer_size.
int32_t logfmt_to_text(uint8_t* buffer, size_t reply_length, size_t buffer_size);

}  // namespace vant::events
