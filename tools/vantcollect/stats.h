// The collector's counters, shared by the panel workers and read by the
// metrics endpoint and at the end of a run.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vantcollect {

// One panel's counters; they stay when the panel moves away, so that a
// scrape never sees a counter go back.
struct PanelCounters {
    std::atomic<uint64_t> live_events{0};
    std::atomic<uint64_t> log_events{0};
    std::atomic<uint64_t> errors{0};
    std::atomic<uint64_t> polls{0};
    std::atomic<uint64_t> poll_microseconds{0};  // summed over the polls
};

struct Stats {
    std::atomic<uint64_t> live_events{0};
    std::atomic<uint64_t> log_events{0};
    std::atomic<uint64_t> log_rows_marked{0};
    std::atomic<uint64_t> log_reads_let_go{0};  // reads whose rows were left to be reported again
    std::atomic<uint64_t> delivery_errors{0};
    std::atomic<uint64_t> panel_errors{0};
    std::atomic<int64_t> panels_assigned{0};
    std::atomic<int64_t> undelivered{0};        // log rows published but not yet confirmed

    // The counters of a panel, made on first use; the reference stays valid.
    PanelCounters& panel(const std::string& id) {
        std::lock_guard lock(mutex);
        return panels[id];
    }
    // Calls f(id, counters) for each panel under the lock.
    template <typename F>
    void each_panel(F f) const {
        std::lock_guard lock(mutex);
        for (const auto& [id, counters] : panels) f(id, counters);
    }

private:
    mutable std::mutex mutex;
    std::map<std::string, PanelCounters> panels;
};

}  // namespace vantcollect
