// The real-time log records: the five binary layouts a panel may send and
// their two text forms, the plain line (comma-separated, GetRTLog) and the
// tagged line (tab-separated key=value pairs, GetRTLogExt, with door-state
// records told apart).
//
// Layouts (little-endian, packed, records back to back):
//   basic              16 bytes  card u32, pin u32, verify, addr, event, inout, time
//   realtimelog        67 bytes  card u32, pin text[24], verify, addr, event, inout,
//                                time, result u8, length u32, workcode text[25], reserve u8
//   accessrtlog        36 bytes  card u32, pin text[24], verify, addr, event, inout, time
//   accessrtlog2       36 bytes  card text[24], pin u32, verify, addr, event, inout, time
//   transaction8Bcard  20 bytes  card u64, pin u32, verify, addr, event, inout, time
// A text field is NUL-padded: its value ends at the first NUL, never past the
// field. Event 6 names the card "linkid" and the verify type "linkevent" in
// the tagged form; event 255 is a door-state record (sensor, relay, alarm),
// tagged form only, never in "realtimelog". docs/events.md has the details.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vant::events {

enum class Layout : uint8_t { basic, realtimelog, accessrtlog, accessrtlog2, transaction8b };
inline constexpr Layout kAllLayouts[] = {Layout::basic, Layout::realtimelog, Layout::accessrtlog,
                                         Layout::accessrtlog2, Layout::transaction8b};

enum class TextForm : uint8_t { plain, tagged };

// The layout of a connection's log format: 1 realtimelog, 2 accessrtlog,
// 3 accessrtlog2, 4 transaction8Bcard; every other value is the basic layout.
Layout layout_of_log_format(int32_t log_format);
// The schema line name that selects a layout ("" for basic).
std::string_view layout_name(Layout layout);
// The parser's name as the trace reports it ("parseRTLog", ...).
const char* parser_name(Layout layout);
size_t record_size(Layout layout);

inline constexpr int32_t kEventLinkage = 6;
inline constexpr int32_t kEventDoorState = 255;

// Text up to this size is assembled in a fixed area on the stack, without allocation.
inline constexpr size_t kFixedWorkArea = 32768;

// Formats the line of one record (record_size(layout) bytes at record) at
// out, which has room for kMaxLineLength characters; returns its length.
size_t format_record(Layout layout, TextForm form, const uint8_t* record, char* out);

// The parsers' common procedure. buffer holds reply_length bytes of records
// on entry; on success it holds their text, cut at buffer_size (and then not
// terminated), every other byte of buffer_size cleared. Every record is
// formatted and counted, also those whose text is cut. Returns the number of
// records, -104 (reply not a whole number of records) or -3 (no work area);
// on failure buffer is left as it was. reply_length must not exceed buffer_size.
int32_t records_to_text(Layout layout, TextForm form, uint8_t* buffer, size_t reply_length, size_t buffer_size);

// The values one record carries, for a peer that builds records (the panel
// emulator and tests). Text fields (the pin of accessrtlog and realtimelog,
// the card of accessrtlog2) are written as the decimal number unless a text
// is given; a text longer than its field is cut to it.
struct RecordValues {
    uint64_t card = 0;           // linkid for event 6; the low 32 bits outside transaction8Bcard
    uint32_t pin = 0;
    uint8_t verify_type = 0;     // linkevent for event 6
    uint8_t event_addr = 0;
    uint8_t event = 0;
    uint8_t inout = 0;
    uint32_t time = 0;           // device time
    std::string_view pin_text;   // when set: the pin field's text
    std::string_view card_text;  // when set: the card field's text (accessrtlog2)
    // realtimelog only
    uint8_t result = 0;
    uint32_t length = 0;
    std::string_view workcode;
    uint8_t reserve = 0;
};

// Writes one record of the layout into out (record_size(layout) bytes).
void encode_record(Layout layout, const RecordValues& values, std::span<uint8_t> out);

// The door-state values of a record with event 255, as the tagged form shows
// them (packed sensor bits, relay, four alarm values).
struct DoorState {
    uint8_t sensor = 0;
    uint8_t relay = 0;
    uint8_t alarm[4] = {};
};
DoorState door_state_of(Layout layout, const uint8_t* record);

}  // namespace vant::events
