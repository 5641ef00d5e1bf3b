// The 16-byte event record: the basic real-time log layout and the record of
// event-log files. One reader serves the real-time log parser and the
// offline event-log conversion.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/le.h"

namespace vant::events {

inline constexpr std::size_t kBasicRecordSize = 16;

struct BasicRecord {
    uint32_t card = 0;         // linkid when event is 6
    uint32_t pin = 0;
    uint8_t verify_type = 0;   // linkevent when event is 6
    uint8_t event_addr = 0;    // the door or address the event belongs to
    uint8_t event = 0;         // 255 marks a door-state record
    uint8_t inout = 0;
    uint32_t time = 0;         // device time
};

inline BasicRecord read_basic_record(std::span<const uint8_t, kBasicRecordSize> bytes) {
    const uint8_t* p = bytes.data();
    BasicRecord r;
    r.card = le::get32(p);
    r.pin = le::get32(p + 4);
    r.verify_type = p[8];
    r.event_addr = p[9];
    r.event = p[10];
    r.inout = p[11];
    r.time = le::get32(p + 12);
    return r;
}

}  // namespace vant::events
