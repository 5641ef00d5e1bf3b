/*
 * Builds the fault plan from the option specs and counts replies, so that chosen reply numbers can
 * be dropped.
 */
#include "panel/faults.h"

#include <algorithm>

namespace vant::panel {

FaultPlan::FaultPlan(const std::vector<FaultSpec>& specs) {
    for (const auto& f : specs) {
        switch (f.kind) {
            case FaultSpec::Kind::drop: drops_.push_back(f.value); break;
            // Several delay specs keep the largest.
            case FaultSpec::Kind::delay: delay_ms_ = std::max(delay_ms_, f.value); break;
            case FaultSpec::Kind::stale: stale_ = true; break;
            case FaultSpec::Kind::crc: crc_ = true; break;
            case FaultSpec::Kind::offset: offset_ = true; break;
        }
    }
}

bool FaultPlan::drop_next_reply() {
    // Pre-increment numbers replies from 1, so a spec of 1 drops the first reply.
    const uint64_t n = ++replies_;
    return std::find(drops_.begin(), drops_.end(), n) != drops_.end();
}

}  // namespace vant::panel
