// The panel's own events (--events): cards at readers and doors that open
// and close, at the rate the options set, and the door relays that a remote
// open switches off again when their time is up.
#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "panel/event_log.h"
#include "panel/options.h"
#include "panel/panel.h"

namespace vant::panel {

using Clock = std::chrono::steady_clock;

void EventLog::generate_one() {
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> door(1, 4);
    const int kind = percent(random_);
    PanelEvent e;
    e.door = static_cast<uint8_t>(door(random_));
    e.inout = static_cast<uint8_t>(percent(random_) % 2);
    if (kind < 60) {  // a card at a reader
        e.event = percent(random_) < 90 ? rt_event::kCardGranted : rt_event::kCardUnknown;
        e.card = std::uniform_int_distribution<uint64_t>(1000, 99999)(random_);
        e.pin = std::uniform_int_distribution<uint32_t>(1, 500)(random_);
        e.verify = 1;  // card
        add(e);
        return;
    }
    // A door opened or closed: its event and the door state that follows.
    bool opened = false;
    {
        std::lock_guard lock(mutex_);
        const int shift = 2 * (e.door - 1);
        opened = ((sensor_ >> shift) & 3u) != 2;
        sensor_ = static_cast<uint8_t>((sensor_ & ~(3u << shift)) | ((opened ? 2u : 1u) << shift));
    }
    e.event = opened ? rt_event::kDoorOpened : rt_event::kDoorClosed;
    add(e);
    add_door_state();
}

void EventLog::worker() {
    const uint32_t rate = panel_.options().events_rate;
    const auto period = rate ? std::chrono::microseconds(1000000 / rate) : std::chrono::microseconds(0);
    auto next_event = Clock::now() + period;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto until = Clock::time_point::max();
        if (rate) until = next_event;
        if (!releases_.empty()) until = std::min(until, releases_.begin()->first);
        if (until == Clock::time_point::max()) wake_.wait(lock);
        else wake_.wait_until(lock, until);
        if (stopping_) break;
        const auto now = Clock::now();
        std::vector<uint8_t> released;
        while (!releases_.empty() && releases_.begin()->first <= now) {
            released.push_back(releases_.begin()->second);
            relay_ &= static_cast<uint8_t>(~(1u << (releases_.begin()->second - 1)));
            releases_.erase(releases_.begin());
        }
        const bool generate = rate && now >= next_event;
        if (generate) next_event = std::max(next_event + period, now - period * 10);
        lock.unlock();
        for (size_t i = 0; i < released.size(); ++i) add_door_state();
        if (generate) generate_one();
        lock.lock();
    }
}

}  // namespace vant::panel
