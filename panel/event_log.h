// The panel's real-time log: events of its own (--events), events caused by
// control commands and by control lines (--control stdin), kept in the
// "transaction" table and queued for the hosts' polls (commands 11 and 121)
// in the layout the panel's schema announces. docs/events.md describes the
// layouts, the door-state convention and the control lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "events/rt_records.h"
#include "panel/commands.h"

namespace vant::panel {

class Panel;

// One queued entry: an event, or the panel's door state at a moment.
struct PanelEvent {
    bool door_state = false;
    uint8_t door = 0;       // eventaddr
    uint8_t event = 0;
    uint8_t verify = 0;
    uint8_t inout = 0;
    uint64_t card = 0;
    uint32_t pin = 0;
    uint32_t time = 0;      // device time
    // door states
    uint8_t sensor = 0;     // two bits a door, door 1 in bits 0-1: 0 none, 1 closed, 2 open
    uint8_t relay = 0;      // bit n-1: door n's relay on (doors 1-4), bits 4-7 auxiliary outputs 1-4
    uint8_t alarm[4] = {};  // one value a door
};

// What a host learns from the schema at connect: the record layout and
// whether the panel keeps its log as text ("logfmt").
struct RtFormat {
    events::Layout layout = events::Layout::basic;
    bool logfmt = false;
};
RtFormat rt_format_of_schema(std::string_view schema_text);

// Event codes the emulator produces (the meanings are this panel's own).
namespace rt_event {
inline constexpr uint8_t kCardGranted = 0;
inline constexpr uint8_t kCardUnknown = 27;
inline constexpr uint8_t kRemoteOpen = 8;
inline constexpr uint8_t kDoorOpened = 200;
inline constexpr uint8_t kDoorClosed = 201;
}  // namespace rt_event

class EventLog {
public:
    // Starts the generator (--events) and the control reader (--control stdin).
    explicit EventLog(Panel& panel);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    const RtFormat& format() const { return format_; }

    // Stamps an event (time 0: now), keeps it in the "transaction" table and queues it.
    void add(PanelEvent event);
    // The panel's door state now, queued as an entry.
    void add_door_state();
    // Control operation 1 on a door relay: a remote-open event and the relay
    // on; after seconds (255: never) the relay off again. Doors 1-4.
    void open_door(uint8_t door, uint8_t seconds);
    // The next poll answer, verbatim.
    void add_raw(std::vector<uint8_t> bytes);
    // One control line; an empty result, or what was wrong with the line.
    std::string apply_control_line(std::string_view line);

    // Answers to commands 11 and 121.
    Reply poll_records();
    Reply poll_ext();

    // Queued entries (tests).
    size_t queued();

private:
    void store_event(const PanelEvent& e);
    void enqueue(const PanelEvent& e);                  // queue lock held
    PanelEvent door_state_now(uint32_t time);           // queue lock held
    std::vector<PanelEvent> take_batch(bool door_state_alone);
    void report_dropped();                              // queue lock held
    Reply records_answer();
    Reply ext_answer();
    // The generator (event_generator.cpp).
    void worker();
    void generate_one();
    // Control lines (event_control.cpp): one handler a verb.
    void read_control();
    std::string control_raw(std::string_view rest);
    std::string control_delay(std::string_view rest);
    std::string control_event(std::string_view rest);
    std::string control_door_state(std::string_view rest);

    Panel& panel_;
    RtFormat format_;
    uint32_t batch_;
    uint32_t capacity_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<PanelEvent> queue_;
    std::deque<std::vector<uint8_t>> raw_;
    uint64_t dropped_ = 0;
    uint32_t delay_ms_ = 0;  // the next poll answer this late (control line "delay")
    uint8_t sensor_ = 0x55;  // doors 1-4 closed
    uint8_t relay_ = 0;
    uint8_t alarm_[4] = {};
    // Relay releases due, by time: door number.
    std::multimap<std::chrono::steady_clock::time_point, uint8_t> releases_;

    std::mt19937_64 random_;
    std::thread worker_;
    std::thread control_;
};

}  // namespace vant::panel
