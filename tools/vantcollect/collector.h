// The two commands: `register` announces the configured panels in the
// compacted panels topic; `run` joins the consumer group on that topic and
// polls the panels of the partitions the group assigns to this process.
#pragma once
#include <atomic>

#include "config.h"

namespace vantcollect {

// Exit codes of both commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;

// Writes each panel's entry (its connection text without the password),
// keyed by its id, and a tombstone for each id in remove. Creates the
// topic, compacted, when it does not exist.
int register_panels(const Config& config, const std::vector<std::string>& remove);

// Runs until stop turns true. once: wait for the assignment, poll each
// assigned panel one round, deliver, mark and leave.
int run_collector(const Config& config, bool once, const std::atomic<bool>& stop);

}  // namespace vantcollect
