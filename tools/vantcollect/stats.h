// The collector's counters, shared by the panel workers and read at the end
// of a run (and by whoever reports them).
#pragma once
#include <atomic>
#include <cstdint>

namespace vantcollect {

struct Stats {
    std::atomic<uint64_t> live_events{0};
    std::atomic<uint64_t> log_events{0};
    std::atomic<uint64_t> log_rows_marked{0};
    std::atomic<uint64_t> log_reads_let_go{0};  // reads whose rows were left to be reported again
    std::atomic<uint64_t> delivery_errors{0};
    std::atomic<uint64_t> panel_errors{0};
    std::atomic<int64_t> panels_assigned{0};
    std::atomic<int64_t> undelivered{0};        // log rows produced but not yet confirmed
};

}  // namespace vantcollect
