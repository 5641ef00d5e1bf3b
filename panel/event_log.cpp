// The real-time log itself: the queue, the stored events and the poll
// answers. The generator (event_generator.cpp) and the control lines
// (event_control.cpp) have files of their own.
#include "panel/event_log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "common/device_time.h"
#include "common/key_value.h"
#include "panel/auth.h"
#include "panel/log.h"
#include "panel/panel.h"
#include "tables/record_codec.h"

namespace vant::panel {
namespace {

using Clock = std::chrono::steady_clock;

// Looked up again by name on each store and on each 121 answer.
constexpr std::string_view kEventTable = "transaction";

// Local wall-clock time packed as device time. tm_sec can be 60 on a leap second, so it is held at
// 59.
uint32_t device_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    DeviceDateTime dt{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                      std::min(local.tm_sec, 59)};
    return static_cast<uint32_t>(device_time_pack(dt));
}

// The pin value whose four bytes carry the sensor's two-bit door values.
uint32_t spread_sensor(uint8_t sensor) {
    uint32_t pin = 0;
    // Door k's two bits go to byte k. Sensor 0x55 (all four doors closed) gives 0x01010101, and
    // 0x59 (door 2 open) gives 0x01010201.
    for (int k = 0; k < 4; ++k) pin |= static_cast<uint32_t>((sensor >> (2 * k)) & 3u) << (8 * k);
    return pin;
}

// Little-endian, door 1's value in the low byte: {1, 0, 0, 2} gives 0x02000001.
uint32_t alarm_word(const uint8_t (&alarm)[4]) {
    return static_cast<uint32_t>(alarm[0]) | static_cast<uint32_t>(alarm[1]) << 8 |
           static_cast<uint32_t>(alarm[2]) << 16 | static_cast<uint32_t>(alarm[3]) << 24;
}

// The record values of an entry. Door states carry the sensor in the pin
// bytes, the relay in the verify byte and the alarm values in the card
// bytes, with door and in/out 0 so that hosts read the alarm from the card.
events::RecordValues record_values(const PanelEvent& e, events::Layout layout, std::string& pin_text,
                                   std::string& card_text) {
    events::RecordValues v;
    v.time = e.time;
    if (e.door_state) {
        v.event = events::kEventDoorState;
        v.pin = spread_sensor(e.sensor);
        v.verify_type = e.relay;
        v.card = alarm_word(e.alarm);
        // A text card field is read back as a signed 32-bit number.
        if (layout == events::Layout::accessrtlog2) {
            // Read as signed so that alarm {0, 0, 0, 0x80} gives "-2147483648". The text is built
            // in the caller's card_text, which stays in scope while v is used.
            card_text = std::to_string(static_cast<int32_t>(alarm_word(e.alarm)));
            v.card_text = card_text;
        }
        (void)pin_text;
        return v;
    }
    // Ordinary events map field by field; add stamps the time before any caller gets here.
    v.card = e.card;
    v.pin = e.pin;
    v.verify_type = e.verify;
    v.event_addr = e.door;
    v.event = e.event;
    v.inout = e.inout;
    return v;
}

std::string time_text(uint32_t time) {
    char text[kDeviceTimeTextSize];
    device_time_to_text(static_cast<int32_t>(time), text, sizeof text);
    return text;
}

// The text line of an entry on a "logfmt" panel (without line end).
std::string logfmt_line(const PanelEvent& e) {
    // snprintf cuts anything past 255 characters; fields are tab-separated key=value pairs.
    char line[256];
    if (e.door_state) {
        std::snprintf(line, sizeof line, "time=%s\tsensor=%02X\trelay=%02X\talarm=%02X%02X%02X%02X",
                      time_text(e.time).c_str(), e.sensor, e.relay, e.alarm[0], e.alarm[1], e.alarm[2], e.alarm[3]);
    } else {
        std::snprintf(line, sizeof line, "time=%s\tpin=%u\tcardno=%llu\teventaddr=%u\tevent=%u\tinoutstatus=%u\tverifytype=%u",
                      time_text(e.time).c_str(), e.pin, static_cast<unsigned long long>(e.card), e.door, e.event,
                      e.inout, e.verify);
    }
    return line;
}

// Which value of an entry a "transaction" field holds, by its name.
enum class EventField { card, pin, verify, door, event, inout, time, other };
// Names match ignoring case. Any other name gives other: store_event skips such columns, and
// ext_answer writes 0 or a default value for them.
EventField field_of(std::string_view name) {
    if (equals_ignore_case(name, "Cardno")) return EventField::card;
    if (equals_ignore_case(name, "Pin")) return EventField::pin;
    if (equals_ignore_case(name, "Verified")) return EventField::verify;
    if (equals_ignore_case(name, "DoorID")) return EventField::door;
    if (equals_ignore_case(name, "EventType")) return EventField::event;
    if (equals_ignore_case(name, "InOutState")) return EventField::inout;
    if (equals_ignore_case(name, "Time_second")) return EventField::time;
    return EventField::other;
}

// The number a "transaction" field holds for an entry (its record values).
uint64_t field_number(EventField f, const events::RecordValues& v) {
    switch (f) {
        case EventField::card: return v.card;
        case EventField::pin: return v.pin;
        case EventField::verify: return v.verify_type;
        case EventField::door: return v.event_addr;
        case EventField::event: return v.event;
        case EventField::inout: return v.inout;
        case EventField::time: return v.time;
        case EventField::other: break;
    }
    return 0;
}

}  // namespace

// Reading stops at the first NUL. Each line's first comma-separated item is split as key=value,
// and empty keys or keys over 127 characters are skipped. A key naming a layout other than basic
// sets the layout, with later lines overriding earlier ones. A "logfmt" key turns on text lines.
// With no match the format stays basic, without text.
RtFormat rt_format_of_schema(std::string_view schema_text) {
    RtFormat f;
    std::string_view line;
    for (LineReader lines(up_to_nul(schema_text)); lines.next(line);) {
        const KeyValue first = split_key_value(first_item(line, ','));
        if (!first.has_key || first.key.empty() || first.key.size() > 127) continue;
        for (events::Layout layout : events::kAllLayouts)
            if (layout != events::Layout::basic && equals_ignore_case(first.key, events::layout_name(layout)))
                f.layout = layout;
        if (equals_ignore_case(first.key, "logfmt")) f.logfmt = true;
    }
    return f;
}

// Members are set before the body runs, so the worker thread started last already sees the format,
// the sizes and the seeded engine. A seed option fixes the sequence of random draws.
EventLog::EventLog(Panel& panel)
    : panel_(panel),
      format_(rt_format_of_schema(panel.schema_text())),
      batch_(panel.options().rt_batch),
      capacity_(panel.options().rt_queue),
      random_(panel.options().seed ? *panel.options().seed : std::random_device{}()) {
    log_line("real-time log: %s layout%s, %u events a second, polls take %u, queue of %u",
             format_.layout == events::Layout::basic ? "basic" : std::string(events::layout_name(format_.layout)).c_str(),
             format_.logfmt ? ", text lines on 121" : "", panel.options().events_rate, batch_, capacity_);
    worker_ = std::thread([this] { worker(); });
    if (panel.options().control_stdin) control_ = std::thread([this] { read_control(); });
}

// stopping_ is set under the lock the worker checks it with, so the wake-up cannot fall between
// its check and its wait.
EventLog::~EventLog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    if (control_.joinable()) control_.join();
}

// Writes one transaction row for the event. It returns quietly when the schema has no such table
// or the panel has no table for its line.
void EventLog::store_event(const PanelEvent& e) {
    const auto ref = panel_.schema().table_by_name(kEventTable);
    if (!ref) return;
    const PanelTable* table = panel_.table_of_line(ref->line);
    if (!table) return;
    std::string pin_text, card_text;
    const events::RecordValues v = record_values(e, format_.layout, pin_text, card_text);
    std::vector<size_t> columns;
    std::vector<FieldValue> values;
    std::vector<std::string> texts;
    // Reserved for one text per column, so a later push_back does not reallocate and move strings
    // already assigned to earlier values.
    texts.reserve(table->shape.columns.size());
    for (size_t k = 0; k < table->shape.columns.size(); ++k) {
        const TableColumn& c = table->shape.columns[k];
        const EventField f = field_of(c.name);
        if (f == EventField::other) continue;
        FieldValue value;
        const ColumnKind kind = column_kind(c.type);
        // Number columns take the value itself and text columns its decimal text; columns of any
        // other kind are left out of the row.
        if (kind == ColumnKind::number) {
            value.number = field_number(f, v);
        } else if (kind == ColumnKind::text) {
            texts.push_back(std::to_string(field_number(f, v)));
            value.bytes = texts.back();
        } else {
            continue;
        }
        columns.push_back(k);
        values.push_back(value);
    }
    // An event whose fields match no column writes no row.
    if (columns.empty()) return;
    try {
        panel_.store().write_rows(table->shape, columns, values);
    } catch (const StoreError& error) {
        log_line("real-time log: event not stored: %s", error.what());
    }
}

void EventLog::enqueue(const PanelEvent& e) {
    // A "realtimelog" panel has no door-state records.
    if (e.door_state && format_.layout == events::Layout::realtimelog && !format_.logfmt) return;
    // When the queue is full the oldest entry goes. Only the first drop since the last poll is
    // logged, and dropped_ counts the rest. With capacity 3, a fourth add loses the first.
    if (queue_.size() >= capacity_) {
        queue_.pop_front();
        if (dropped_++ == 0) log_line("real-time log: queue full (%u): dropping the oldest events", capacity_);
    }
    queue_.push_back(e);
}

// Called under the lock at each poll. It logs and resets the count, so the next overflow logs its
// queue-full line again.
void EventLog::report_dropped() {
    if (dropped_ == 0) return;
    log_line("real-time log: %llu oldest events dropped since the last poll",
             static_cast<unsigned long long>(dropped_));
    dropped_ = 0;
}

// The caller holds mutex_, so sensor, relay and alarm values are read together.
PanelEvent EventLog::door_state_now(uint32_t time) {
    PanelEvent e;
    e.door_state = true;
    e.time = time;
    e.sensor = sensor_;
    e.relay = relay_;
    std::copy(std::begin(alarm_), std::end(alarm_), e.alarm);
    return e;
}

// store_event runs before the lock is taken, so the table write does not hold mutex_; only the
// queueing is locked.
void EventLog::add(PanelEvent event) {
    if (event.time == 0) event.time = device_time_now();
    store_event(event);
    std::lock_guard lock(mutex_);
    enqueue(event);
}

// The snapshot is taken under the lock and then passed to add outside it, because add locks mutex_
// itself and std::mutex cannot be locked twice by one thread.
void EventLog::add_door_state() {
    PanelEvent e;
    {
        std::lock_guard lock(mutex_);
        e = door_state_now(device_time_now());
    }
    add(e);
}

// Queue order is the remote-open event and then a door-state entry that already shows the relay
// on. Door 3 for 5 seconds sets relay bit 0x04 and schedules its release 5 s later; 255 leaves the
// relay on.
void EventLog::open_door(uint8_t door, uint8_t seconds) {
    if (door < 1 || door > 4) {
        log_line("real-time log: door %u has no relay", door);
        return;
    }
    PanelEvent open;
    open.door = door;
    open.event = rt_event::kRemoteOpen;
    open.verify = 200;  // the panel's own verification: a host command
    add(open);
    {
        std::lock_guard lock(mutex_);
        relay_ |= static_cast<uint8_t>(1u << (door - 1));
        if (seconds != 255) releases_.emplace(Clock::now() + std::chrono::seconds(seconds), door);
    }
    // Wakes the worker so its next wait takes in the new release, which may fall before its
    // current deadline.
    wake_.notify_all();
    add_door_state();
}

// Raw answers go out before any queued event, one per poll, to command 11 or 121 alike.
void EventLog::add_raw(std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    raw_.push_back(std::move(bytes));
}

size_t EventLog::queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

// The caller holds mutex_. It takes up to batch_ entries from the front. With door_state_alone a
// door state comes only on its own: with batch 10, queue [card, state, card] gives [card], then
// [state], then [card].
std::vector<PanelEvent> EventLog::take_batch(bool door_state_alone) {
    std::vector<PanelEvent> out;
    while (!queue_.empty() && out.size() < batch_) {
        const PanelEvent& e = queue_.front();
        // On a text panel a door-state line is always alone in its answer.
        if (door_state_alone && !out.empty() && e.door_state) break;
        out.push_back(e);
        queue_.pop_front();
        if (door_state_alone && out.back().door_state) break;
    }
    return out;
}

// The delay set by a control line is used once, by whichever answer comes next. It is read under a
// second lock after the answer is built.
Reply EventLog::poll_records() {
    Reply r = records_answer();
    std::lock_guard lock(mutex_);
    r.delay_ms = std::exchange(delay_ms_, 0);
    if (r.delay_ms) log_line("real-time log: this answer held back %u ms", r.delay_ms);
    return r;
}

Reply EventLog::poll_ext() {
    Reply r = ext_answer();
    std::lock_guard lock(mutex_);
    r.delay_ms = std::exchange(delay_ms_, 0);
    if (r.delay_ms) log_line("real-time log: this answer held back %u ms", r.delay_ms);
    return r;
}

// Raw answers come first. Otherwise the batch is encoded as fixed-size records back to back, entry
// i at i times the layout's record size. An empty queue gives an ok reply with no data.
Reply EventLog::records_answer() {
    std::lock_guard lock(mutex_);
    report_dropped();
    if (!raw_.empty()) {
        Reply r = Reply::ok(std::move(raw_.front()));
        raw_.pop_front();
        return r;
    }
    const std::vector<PanelEvent> batch = take_batch(false);
    const size_t size = events::record_size(format_.layout);
    std::vector<uint8_t> data(batch.size() * size);
    for (size_t i = 0; i < batch.size(); ++i) {
        std::string pin_text, card_text;
        const events::RecordValues v = record_values(batch[i], format_.layout, pin_text, card_text);
        events::encode_record(format_.layout, v, std::span<uint8_t>(data.data() + i * size, size));
    }
    return Reply::ok(std::move(data));
}

Reply EventLog::ext_answer() {
    std::unique_lock lock(mutex_);
    report_dropped();
    if (!raw_.empty()) {
        Reply r = Reply::ok(std::move(raw_.front()));
        raw_.pop_front();
        return r;
    }
    // Text panels answer with CRLF-ended lines, each door state in an answer of its own.
    if (format_.logfmt) {
        std::string text;
        for (const PanelEvent& e : take_batch(true)) text += logfmt_line(e) + "\r\n";
        return Reply::ok_text(text);
    }
    // A record block of the "transaction" table: every field of its line.
    const auto ref = panel_.schema().table_by_name(kEventTable);
    if (!ref) return Reply::refuse(error_byte::kNoTable);
    // The header is the table id byte, the field count byte and one id byte per field, then each
    // entry's values in that field order. Fields of kind None are left out, and at most 127 fields
    // are sent.
    const tables::TableFields fields(ref->line);
    std::vector<const tables::FieldDesc*> columns;
    for (const auto& f : fields.all())
        if (f.kind() != tables::ValueKind::None && columns.size() < 127) columns.push_back(&f);
    std::vector<uint8_t> block = {static_cast<uint8_t>(ref->id), static_cast<uint8_t>(columns.size())};
    for (const auto* f : columns) block.push_back(static_cast<uint8_t>(f->id));
    for (const PanelEvent& e : take_batch(false)) {
        std::string pin_text, card_text;
        const events::RecordValues v = record_values(e, format_.layout, pin_text, card_text);
        for (const auto* f : columns) {
            tables::RawValue value;
            std::string text;
            const EventField which = field_of(f->name);
            // Integer fields get the number, which is 0 for unnamed fields. Other kinds get the
            // decimal text for named fields and a default value otherwise. text stays in scope
            // until write_value has written it.
            if (f->kind() == tables::ValueKind::Int32 || f->kind() == tables::ValueKind::Int64) {
                value.number = field_number(which, v);
            } else if (which != EventField::other) {
                text = std::to_string(field_number(which, v));
                value.bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
            }
            // The block grows by the value's encoded size, then the value is written in place.
            const size_t at = block.size();
            block.resize(at + tables::value_size(f->kind(), value));
            tables::write_value(f->kind(), value, block.data() + at);
        }
    }
    return Reply::ok(std::move(block));
}

// Commands 11 and 121.
Reply handle_get_rtlog(CommandContext& context, std::span<const uint8_t>) {
    // Command 11 answers with binary records and command 121 with a table block or text lines.
    return context.panel.events().poll_records();
}

Reply handle_get_rtlog_ext(CommandContext& context, std::span<const uint8_t>) {
    return context.panel.events().poll_ext();
}

}  // namespace vant::panel
