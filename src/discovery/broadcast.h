// The broadcast searches: one broadcast, one broadcast from every local
// address in parallel with the answers merged, and the search on a serial line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vant::discovery {

// What a search collected: the result code and the lines ("\r\n" each, no
// terminator) that go to the host's buffer.
struct SearchOutcome {
    int32_t result = 0;
    std::string lines;
    bool plugin_unusable = false;  // the plug-in or its transport could not be used (see the last error)
};

// One broadcast to destination (no local address chosen); the idle time-out
// is timeout_100ms × 100 ms, at most 10 quiet reads. 0 when the plug-in cannot
// be used (the reason in the protocol last-error code). The lines take at most
// capacity bytes.
SearchOutcome broadcast(const char* library, const char* destination, uint16_t command, std::string_view request,
                        int32_t timeout_100ms, std::size_t capacity);

// The same exchange over a serial plug-in opened on port: an idle time-out of
// 200 s, at most 10 quiet reads.
SearchOutcome com_search(const char* library, const char* port, uint16_t command, std::string_view request,
                         std::size_t capacity);

// One worker per local address, started 250 ms apart, all joined; answers
// merged without the lines another worker already listed. Commands 20 and
// 124: the merged line count, -2 for none; command 21: 0 when a panel
// accepted, else -2; any other command 0.
SearchOutcome broadcast_by_ip(const char* library, const char* destination, uint16_t command,
                              std::string_view request, int32_t timeout_s,
                              const std::vector<std::string>& local_addresses);

// The merge of one worker's batch into the merged text: a line whose "IP" and
// "MAC" item values both already stand in the merged text (as it was before
// this batch) is dropped; the others are appended while they fit whole.
// Returns the number of lines appended.
int32_t merge_batch(std::string& merged, std::size_t capacity, std::string_view batch);

}  // namespace vant::discovery
