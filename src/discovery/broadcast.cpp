/*
 * Runs the discovery searches: broadcast and com_search each load the plug-in, open one link and
 * run one broadcast_exchange into a LineArea of the caller's capacity, while broadcast_by_ip
 * starts one worker thread per local address on one shared plug-in. Workers share a Merged record
 * under its mutex; a search worker folds its lines in through merge_batch, and a change-network
 * worker only sets accepted. The result is decided after every worker is joined, so the merged
 * text is then read without the lock.
 */
#include "discovery/broadcast.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <set>
#include <thread>

#include "common/result_code.h"
#include "discovery/exchange.h"
#include "discovery/limits.h"
#include "discovery/link.h"
#include "discovery/request_text.h"
#include "platform/clock.h"

namespace vant::discovery {
namespace {

// Clamps a millisecond product into 0..INT32_MAX, so 30 × 100 gives 3000 and a negative time-out
// gives 0.
int32_t clamp_ms(int64_t ms) { return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, INT32_MAX)); }

// Calls fn on each "\r\n"-terminated line of text.
template <typename Fn>
void for_each_line(std::string_view text, Fn fn) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        // Each line handed to fn keeps its "\r\n"; a tail without one runs to the end, so "a\r\nb"
        // yields "a\r\n" and then "b".
        end = end == std::string_view::npos ? text.size() : end + 2;
        fn(text.substr(start, end - start));
        start = end;
    }
}

// A discovery command and its request text, as they travel together to each link.
struct Request {
    uint16_t command;
    std::string_view text;
};

SearchOutcome single_exchange(const char* library, const char* address, Request request, BlockValues block,
                              ExchangeLimits limits, std::size_t capacity) {
    // plugin_unusable stays true until both the plug-in loads and the link opens, so a failure at
    // either step returns result 0 with no lines.
    SearchOutcome out;
    out.plugin_unusable = true;
    auto plugin = load_plugin(library, false);
    if (!plugin) return out;
    // Only the broadcast address gets the discovery port; any other address, such as a serial port
    // name, is opened with port 0.
    auto link = open_link(*plugin, block, address, block.device_address == kBroadcastAddress ? kDiscoveryPort : 0,
                          nullptr);
    if (!link) return out;
    out.plugin_unusable = false;
    // Answers that would push the area past capacity bytes are not listed.
    LineArea area(capacity);
    out.result = broadcast_exchange(*link, request.command, request.text, area, limits);
    out.lines = area.text();
    return out;
}

// What the workers of one broadcast_by_ip share, under its lock.
struct Merged {
    std::mutex mutex;
    std::string text;
    int32_t lines = 0;
    bool accepted = false;
};

void run_worker(const protocol::Session& plugin, const char* destination, const char* local_address, Request request,
                int32_t idle_ms, Merged& merged) {
    const uint16_t command = request.command;
    // Each worker opens its own link bound to its local address and collects into a private area,
    // so only the merge step needs the lock.
    auto link = open_link(plugin, {0, kDiscoveryPackageSize}, destination, kDiscoveryPort, local_address);
    if (!link) return;
    LineArea area(kWorkerArea);
    const int32_t result = broadcast_exchange(*link, command, request.text, area, {idle_ms, kQuietReadsWorker});
    // Only a positive count for a search command is merged, and the shared count grows by the
    // lines merge_batch actually appended, not by this worker's count.
    if (result > 0 && (command == kCmdSearch || command == kCmdSearchEx)) {
        std::lock_guard lock(merged.mutex);
        merged.lines += merge_batch(merged.text, kMergedArea - 1, area.text());
    } else if (result == 0 && command == kCmdChangeNetwork) {
        std::lock_guard lock(merged.mutex);
        merged.accepted = true;
    }
}

}  // namespace

SearchOutcome broadcast(const char* library, const char* destination, uint16_t command, std::string_view request,
                        int32_t timeout_100ms, std::size_t capacity) {
    return single_exchange(library, destination, {command, request}, {kBroadcastAddress, kBroadcastPackageSize},
                           {clamp_ms(int64_t{timeout_100ms} * 100), kQuietReadsSingle}, capacity);
}

SearchOutcome com_search(const char* library, const char* port, uint16_t command, std::string_view request,
                         std::size_t capacity) {
    return single_exchange(library, port, {command, request}, {0, kDiscoveryPackageSize},
                           {kSerialIdleMs, kQuietReadsSingle, kPassPauseMs, false}, capacity);
}

int32_t merge_batch(std::string& merged, std::size_t capacity, std::string_view batch) {
    // The values already listed, as they stood before this batch.
    std::set<std::string, std::less<>> known_ips, known_macs;
    // The known sets are built before any line of this batch is appended, so repeats within the
    // batch itself are kept; a line is dropped when its IP and its MAC both appear, even on
    // different earlier lines.
    for_each_line(merged, [&](std::string_view line) {
        if (auto ip = item_value(line, "IP")) known_ips.emplace(*ip);
        if (auto mac = item_value(line, "MAC")) known_macs.emplace(*mac);
    });
    int32_t appended = 0;
    for_each_line(batch, [&](std::string_view line) {
        const auto ip = item_value(line, "IP");
        const auto mac = item_value(line, "MAC");
        if (ip && mac && known_ips.count(*ip) && known_macs.count(*mac)) return;
        // Written so the subtraction cannot wrap: with capacity 100 and merged at 90, a 12-byte
        // line fails because 90 > 88.
        if (line.size() > capacity || merged.size() > capacity - line.size()) return;
        merged.append(line);
        ++appended;
    });
    return appended;
}

SearchOutcome broadcast_by_ip(const char* library, const char* destination, uint16_t command,
                              std::string_view request, int32_t timeout_s,
                              const std::vector<std::string>& local_addresses) {
    SearchOutcome out;
    // Declared outside the plug-in test, so a failed load falls through to the result rules with
    // no lines, giving NO_ANSWER for a search.
    Merged merged;
    auto plugin = load_plugin(library, true);
    if (plugin) {
        const int32_t idle_ms = clamp_ms(int64_t{timeout_s} * 1000);
        std::vector<std::thread> workers;
        for (std::size_t i = 0; i < local_addresses.size(); ++i) {
            // The first worker starts at once; each later one waits the stagger first.
            if (i > 0) platform::sleep_ms(kWorkerStaggerMs);
            try {
                workers.emplace_back(run_worker, std::cref(*plugin), destination, local_addresses[i].c_str(),
                                     Request{command, request}, idle_ms, std::ref(merged));
            } catch (const std::system_error&) {
                // A worker that cannot start contributes nothing, as one whose transport failed.
            }
        }
        // Joining every started worker before reading merged also keeps the plug-in reference and
        // merged alive for their whole run.
        for (auto& w : workers) w.join();
    }
    // Any other command leaves the result at 0.
    if (command == kCmdSearch || command == kCmdSearchEx) {
        if (merged.lines > 0) {
            out.result = merged.lines;
            out.lines = std::move(merged.text);
        } else {
            out.result = rc::NO_ANSWER;
        }
    } else if (command == kCmdChangeNetwork) {
        out.result = merged.accepted ? 0 : rc::NO_ANSWER;
    }
    return out;
}

}  // namespace vant::discovery
