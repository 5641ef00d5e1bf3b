/*
 * Decodes the five binary real-time log layouts and writes each record as a plain or tagged text
 * line, and builds records the other way for peers that need them. read_event_record brings the
 * four layouts other than realtimelog into one EventRecord, which write_pin, write_card and
 * door_state print according to the layout; realtimelog has its own formatter. formatter_of and
 * format_all_of pick a template instance at run time. records_to_text runs format_all over a reply
 * into a separate work area and then copies the text back over the records. encode_record writes
 * at the same offsets the readers use.
 */
#include "events/rt_records.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/le.h"
#include "common/result_code.h"
#include "events/basic_record.h"
#include "events/line_writer.h"
#include "tables/text_scan.h"

namespace vant::events {
namespace {

constexpr size_t kTextField = 24;      // pin of accessrtlog/realtimelog, card of accessrtlog2
constexpr size_t kWorkcodeField = 25;  // realtimelog

// A NUL-padded text field: its bytes up to the first NUL, never past the field.
inline std::string_view field_text(const uint8_t* p, size_t size) {
    // memchr is bounded by size, so a field filled to its end without a NUL yields all of its
    // bytes, for example 24 characters for a full pin field.
    const void* nul = std::memchr(p, 0, size);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : size;
    return {reinterpret_cast<const char*>(p), n};
}

// The decimal number written in a text field, as a 32-bit value (saturated
// at the signed 32-bit limits, then taken as its bit pattern).
inline uint32_t text_number(std::string_view text) {
    return static_cast<uint32_t>(tables::parse_leading_int32(text));
}

// One record of any layout but realtimelog, as its fields read. Exactly one
// of the pin forms and one of the card forms is used, by layout.
struct EventRecord {
    // Only transaction8Bcard fills all 64 bits; basic and accessrtlog fill the low 32 bits, and
    // accessrtlog2 leaves card 0 and uses card_text instead.
    uint64_t card = 0;
    std::string_view card_text;
    uint32_t pin = 0;
    // Both views point into the record bytes, so an EventRecord is valid only while the buffer it
    // was read from is unchanged.
    std::string_view pin_text;
    uint8_t verify = 0, addr = 0, event = 0, inout = 0;
    uint32_t time = 0;
};

template <Layout L>
inline EventRecord read_event_record(const uint8_t* p) {
    EventRecord r;
    // basic is read through read_basic_record and returns early; the other layouts read their head
    // fields and then move p to the shared 8-byte tail read below.
    if constexpr (L == Layout::basic) {
        const BasicRecord b = read_basic_record(std::span<const uint8_t, kBasicRecordSize>(p, kBasicRecordSize));
        r.card = b.card;
        r.pin = b.pin;
        r.verify = b.verify_type;
        r.addr = b.event_addr;
        r.event = b.event;
        r.inout = b.inout;
        r.time = b.time;
        return r;
    } else if constexpr (L == Layout::transaction8b) {
        // The 64-bit card is two little-endian words, low word first: words 1 and 2 give
        // 0x0000000200000001.
        r.card = static_cast<uint64_t>(le::get32(p)) | static_cast<uint64_t>(le::get32(p + 4)) << 32;
        r.pin = le::get32(p + 8);
        p += 12;
    } else if constexpr (L == Layout::accessrtlog) {
        r.card = le::get32(p);
        r.pin_text = field_text(p + 4, kTextField);
        p += 28;
    } else {  // accessrtlog2
        r.card_text = field_text(p, kTextField);
        r.pin = le::get32(p + 24);
        p += 28;
    }
    // The tail is verify, addr, event and inout (one byte each), then the time as u32; a 28-byte
    // head gives the 36-byte access layouts and a 12-byte head the 20-byte transaction8Bcard.
    r.verify = p[0];
    r.addr = p[1];
    r.event = p[2];
    r.inout = p[3];
    r.time = le::get32(p + 4);
    return r;
}

template <Layout L>
inline void write_pin(LineWriter& w, const EventRecord& r) {
    if constexpr (L == Layout::accessrtlog) w.text(r.pin_text);
    else w.u32(r.pin);
}

template <Layout L>
inline void write_card(LineWriter& w, const EventRecord& r) {
    if constexpr (L == Layout::accessrtlog2) w.text(r.card_text);
    else if constexpr (L == Layout::transaction8b) w.u64(r.card);
    else w.u32(static_cast<uint32_t>(r.card));
}

template <Layout L>
inline DoorState door_state(const EventRecord& r) {
    DoorState s;
    // accessrtlog carries the sensor value as decimal text in its pin field; the other layouts
    // carry it as the pin number.
    const uint32_t sensor = L == Layout::accessrtlog ? text_number(r.pin_text) : r.pin;
    // The low two bits of sensor byte k go to bit pair k: sensor 0x00010203 gives 3 | 2<<2 | 1<<4
    // = 0x1B.
    for (int k = 0; k < 4; ++k) s.sensor |= static_cast<uint8_t>(((sensor >> (8 * k)) & 3u) << (2 * k));
    s.relay = L == Layout::transaction8b ? 0 : r.verify;
    // Alarm values are the card's low four bytes, lowest first, for transaction8Bcard or when addr
    // and inout are both 0.
    if (L == Layout::transaction8b || (r.addr == 0 && r.inout == 0)) {
        const uint32_t card = L == Layout::accessrtlog2 ? text_number(r.card_text) : static_cast<uint32_t>(r.card);
        for (int k = 0; k < 4; ++k) s.alarm[k] = static_cast<uint8_t>(card >> (8 * k));
    } else {
        // Otherwise alarm values are nibbles, low nibble first: addr 0x21 gives alarm[0] = 1 and
        // alarm[1] = 2.
        s.alarm[0] = r.addr & 15;
        s.alarm[1] = r.addr >> 4;
        s.alarm[2] = r.inout & 15;
        s.alarm[3] = r.inout >> 4;
    }
    return s;
}

template <Layout L>
size_t format_event_line(TextForm form, const uint8_t* record, char* out) {
    const EventRecord r = read_event_record<L>(record);
    LineWriter w(out);
    // The plain line is time, pin, card, addr, event, inout, verify, with no keys, and door-state
    // records get no special treatment.
    if (form == TextForm::plain) {
        w.device_time(r.time).ch(',');
        write_pin<L>(w, r);
        w.ch(',');
        write_card<L>(w, r);
        w.ch(',').u32(r.addr).ch(',').u32(r.event).ch(',').u32(r.inout).ch(',').u32(r.verify).crlf();
        return w.length();
    }
    // In the tagged form a door-state record gets an rtstate line of two-digit hex values instead
    // of the rtlog line.
    if (r.event == kEventDoorState) {
        const DoorState s = door_state<L>(r);
        w.lit("type=rtstate\ttime=").device_time(r.time).lit("\tsensor=").hex2(s.sensor).lit("\trelay=").hex2(s.relay);
        w.lit("\talarm=").hex2(s.alarm[0]).hex2(s.alarm[1]).hex2(s.alarm[2]).hex2(s.alarm[3]).crlf();
        return w.length();
    }
    // Event 6 prints the same values but renames the card key to linkid and the verify key to
    // linkevent.
    const bool linkage = r.event == kEventLinkage;
    w.lit("type=rtlog\ttime=").device_time(r.time).lit("\tpin=");
    write_pin<L>(w, r);
    if (linkage) w.lit("\tlinkid=");
    else w.lit("\tcardno=");
    write_card<L>(w, r);
    w.lit("\teventaddr=").u32(r.addr).lit("\tevent=").u32(r.event).lit("\tinoutstatus=").u32(r.inout);
    if (linkage) w.lit("\tlinkevent=");
    else w.lit("\tverifytype=");
    w.u32(r.verify).crlf();
    return w.length();
}

// "realtimelog": its own field order, fixed keys, no door-state records.
size_t format_realtime_line(TextForm form, const uint8_t* p, char* out) {
    // Offsets in the 67-byte layout: head 0..28, tail 28..36, result at 36, length at 37..41,
    // workcode at 41..66, reserve at 66.
    const uint32_t card = le::get32(p);
    const std::string_view pin = field_text(p + 4, kTextField);
    const uint8_t verify = p[28], addr = p[29], event = p[30], inout = p[31];
    const uint32_t time = le::get32(p + 32);
    const uint8_t result = p[36];
    const int32_t length = static_cast<int32_t>(le::get32(p + 37));  // shown signed
    const std::string_view workcode = field_text(p + 41, kWorkcodeField);
    const uint8_t reserve = p[66];
    LineWriter w(out);
    if (form == TextForm::plain) {
        w.u32(card).ch(',').text(pin).ch(',').u32(verify).ch(',').u32(addr).ch(',').u32(event).ch(',').u32(inout);
        w.ch(',').device_time(time).ch(',').u32(result).ch(',').i32(length).ch(',').text(workcode).ch(',');
        w.u32(reserve).crlf();
        return w.length();
    }
    // Keys follow the record's own field order, with cardno first and time after inoutstatus,
    // unlike the tagged lines of the other layouts.
    w.lit("type=rtlog\tcardno=").u32(card).lit("\tpin=").text(pin).lit("\tverifytype=").u32(verify);
    w.lit("\teventaddr=").u32(addr).lit("\tevent=").u32(event).lit("\tinoutstatus=").u32(inout);
    w.lit("\ttime=").device_time(time).lit("\tresult=").u32(result).lit("\tlength=").i32(length);
    w.lit("\tworkcodenum=").text(workcode).lit("\treserve=").u32(reserve).crlf();
    return w.length();
}

using LineFormatter = size_t (*)(TextForm, const uint8_t*, char*);

// Any value not named in the switch, basic included, falls through to the basic formatter.
LineFormatter formatter_of(Layout layout) {
    switch (layout) {
        case Layout::realtimelog: return format_realtime_line;
        case Layout::accessrtlog: return format_event_line<Layout::accessrtlog>;
        case Layout::accessrtlog2: return format_event_line<Layout::accessrtlog2>;
        case Layout::transaction8b: return format_event_line<Layout::transaction8b>;
        case Layout::basic: break;
    }
    return format_event_line<Layout::basic>;
}

// Formats every record into the work area; what does not fit is dropped,
// later records are still formatted (and counted by the caller).
template <Layout L>
size_t format_all(TextForm form, const uint8_t* records, size_t count, char* area, size_t capacity) {
    const LineFormatter format = formatter_of(L);
    const size_t size = record_size(L);
    size_t used = 0;
    char line[kMaxLineLength];
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* record = records + i * size;
        // A full line fits in the area only when kMaxLineLength bytes remain; otherwise it is
        // built in line and only the part that fits is copied. This keeps used at or below
        // capacity, so capacity - used never wraps. With 10 bytes left and a 40-character line, 10
        // bytes are copied and every later record copies 0.
        if (capacity - used >= kMaxLineLength) {
            used += format(form, record, area + used);
        } else {
            const size_t n = format(form, record, line);
            const size_t k = std::min(n, capacity - used);
            std::memcpy(area + used, line, k);
            used += k;
        }
    }
    return used;
}

// Maps the runtime layout to its template instance once, so the loop over the records never
// switches; unnamed values use the basic instance.
size_t format_all_of(Layout layout, TextForm form, const uint8_t* records, size_t count, char* area,
                     size_t capacity) {
    switch (layout) {
        case Layout::realtimelog: return format_all<Layout::realtimelog>(form, records, count, area, capacity);
        case Layout::accessrtlog: return format_all<Layout::accessrtlog>(form, records, count, area, capacity);
        case Layout::accessrtlog2: return format_all<Layout::accessrtlog2>(form, records, count, area, capacity);
        case Layout::transaction8b: return format_all<Layout::transaction8b>(form, records, count, area, capacity);
        case Layout::basic: break;
    }
    return format_all<Layout::basic>(form, records, count, area, capacity);
}

// Clearing first keeps shorter text NUL-padded; a text as long as the field or longer fills it
// with no NUL, and field_text then reads to the field's end.
void put_text_field(uint8_t* field, size_t size, std::string_view text, uint64_t number) {
    std::memset(field, 0, size);
    // Only a view with null data, such as a default member, selects the number; text that is set
    // but empty leaves the field all zero.
    if (text.data() != nullptr) {
        std::memcpy(field, text.data(), std::min(size, text.size()));
        return;
    }
    // 24 characters hold the 20 digits of the largest uint64, so to_chars always has room here.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    std::memcpy(field, digits, std::min(size, static_cast<size_t>(end - digits)));
}

}  // namespace

Layout layout_of_log_format(int32_t log_format) {
    switch (log_format) {
        case 1: return Layout::realtimelog;
        case 2: return Layout::accessrtlog;
        case 3: return Layout::accessrtlog2;
        case 4: return Layout::transaction8b;
        default: return Layout::basic;
    }
}

std::string_view layout_name(Layout layout) {
    switch (layout) {
        case Layout::realtimelog: return "realtimelog";
        case Layout::accessrtlog: return "accessrtlog";
        case Layout::accessrtlog2: return "accessrtlog2";
        case Layout::transaction8b: return "transaction8Bcard";
        case Layout::basic: break;
    }
    return "";
}

const char* parser_name(Layout layout) {
    switch (layout) {
        case Layout::realtimelog: return "parseRealTimeLog";
        case Layout::accessrtlog: return "parseAccessRTLog";
        case Layout::accessrtlog2: return "parseAccessRTLog2";
        case Layout::transaction8b: return "parse8BCardRTLog";
        case Layout::basic: break;
    }
    return "parseRTLog";
}

size_t record_size(Layout layout) {
    switch (layout) {
        // Each size is the head plus the 8-byte tail: realtimelog 28 + 8 + 1 + 4 + 25 + 1 = 67,
        // the access layouts 28 + 8 = 36, transaction8Bcard 12 + 8 = 20.
        case Layout::realtimelog: return 67;
        case Layout::accessrtlog:
        case Layout::accessrtlog2: return 36;
        case Layout::transaction8b: return 20;
        case Layout::basic: break;
    }
    return kBasicRecordSize;
}

size_t format_record(Layout layout, TextForm form, const uint8_t* record, char* out) {
    return formatter_of(layout)(form, record, out);
}

DoorState door_state_of(Layout layout, const uint8_t* record) {
    switch (layout) {
        case Layout::accessrtlog: return door_state<Layout::accessrtlog>(read_event_record<Layout::accessrtlog>(record));
        case Layout::accessrtlog2:
            return door_state<Layout::accessrtlog2>(read_event_record<Layout::accessrtlog2>(record));
        case Layout::transaction8b:
            return door_state<Layout::transaction8b>(read_event_record<Layout::transaction8b>(record));
        case Layout::realtimelog: return {};  // this layout has no door-state records
        case Layout::basic: break;
    }
    return door_state<Layout::basic>(read_event_record<Layout::basic>(record));
}

int32_t records_to_text(Layout layout, TextForm form, uint8_t* buffer, size_t reply_length, size_t buffer_size) {
    const size_t size = record_size(layout);
    // A reply longer than the buffer cannot have come from it: refused alike.
    if (reply_length % size != 0 || reply_length > buffer_size) return rc::RT_LOG_LAYOUT;
    // For example, 48 reply bytes of the 16-byte basic layout give count 3; 50 bytes fail the
    // check above.
    const size_t count = reply_length / size;

    // The work area: a fixed one on the stack up to 32768 bytes, else one
    // of buffer_size bytes (the text is cut there anyway).
    char fixed[kFixedWorkArea];
    std::unique_ptr<char[]> grown;
    char* area = fixed;
    size_t capacity = kFixedWorkArea;
    if (buffer_size > kFixedWorkArea) {
        // The nothrow allocation turns a failure into -3 before buffer is touched, so buffer keeps
        // the records it held.
        grown.reset(new (std::nothrow) char[buffer_size]);
        if (!grown) return rc::OUT_OF_MEMORY;
        area = grown.get();
        capacity = buffer_size;
    }
    const size_t used = format_all_of(layout, form, buffer, count, area, capacity);

    // buffer_size 0 forces reply_length 0 and count 0, so this path returns 0 without clearing
    // anything.
    if (buffer_size == 0) return static_cast<int32_t>(count);  // nothing to clear, nothing shown
    std::memset(buffer, 0, buffer_size);
    // With the fixed area, used can exceed buffer_size: with buffer_size 100 and 150 bytes of
    // text, the first 100 bytes are kept with no terminator, and the count still covers every
    // record.
    if (used != 0) std::memcpy(buffer, area, std::min(used, buffer_size));
    return static_cast<int32_t>(count);
}

void encode_record(Layout layout, const RecordValues& v, std::span<uint8_t> out) {
    uint8_t* p = out.data();
    // The whole record is cleared first, so unused bytes and text-field padding end up zero.
    std::memset(p, 0, record_size(layout));
    uint8_t* tail = nullptr;  // verify, addr, event, inout, time
    switch (layout) {
        case Layout::basic:
            le::put32(p, static_cast<uint32_t>(v.card));
            le::put32(p + 4, v.pin);
            tail = p + 8;
            break;
        case Layout::transaction8b:
            le::put32(p, static_cast<uint32_t>(v.card));
            le::put32(p + 4, static_cast<uint32_t>(v.card >> 32));
            le::put32(p + 8, v.pin);
            tail = p + 12;
            break;
        case Layout::accessrtlog:
        // realtimelog shares the accessrtlog head; its extra fields are written after the tail
        // below.
        case Layout::realtimelog:
            le::put32(p, static_cast<uint32_t>(v.card));
            put_text_field(p + 4, kTextField, v.pin_text, v.pin);
            tail = p + 28;
            break;
        case Layout::accessrtlog2:
            // When no card text is given, the accessrtlog2 card field gets the decimal form of
            // only the low 32 bits of card.
            put_text_field(p, kTextField, v.card_text, static_cast<uint32_t>(v.card));
            le::put32(p + 24, v.pin);
            tail = p + 28;
            break;
    }
    tail[0] = v.verify_type;
    tail[1] = v.event_addr;
    tail[2] = v.event;
    tail[3] = v.inout;
    le::put32(tail + 4, v.time);
    if (layout == Layout::realtimelog) {
        p[36] = v.result;
        le::put32(p + 37, v.length);
        // An unset workcode is passed as empty text rather than null data, so the field stays all
        // zero instead of receiving the digits of number 0.
        put_text_field(p + 41, kWorkcodeField, v.workcode.data() ? v.workcode : std::string_view(""), 0);
        p[66] = v.reserve;
    }
}

}  // namespace vant::events
