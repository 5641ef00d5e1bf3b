// The fault switches: which replies the panel drops, delays, precedes with a
// stale copy, or damages. Shared by every session; counts are panel-wide.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "panel/options.h"

namespace vant::panel {

class FaultPlan {
public:
    explicit FaultPlan(const std::vector<FaultSpec>& specs);

    // Counts one reply about to be sent; true when it is the one to drop.
    bool drop_next_reply();
    uint32_t delay_ms() const { return delay_ms_; }
    bool stale() const { return stale_; }
    // True the first time only: damage this CRC-32 / this chunk offset.
    bool take_crc_fault() { return crc_.exchange(false); }
    bool take_offset_fault() { return offset_.exchange(false); }

private:
    std::vector<uint64_t> drops_;  // 1-based reply numbers to drop
    std::atomic<uint64_t> replies_{0};
    uint32_t delay_ms_ = 0;
    bool stale_ = false;
    std::atomic<bool> crc_{false};
    std::atomic<bool> offset_{false};
};

}  // namespace vant::panel
