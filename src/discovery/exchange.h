// The broadcast exchange: one request sent, then answers read until the line
// falls quiet. Searches collect every accepted answer as a line; an address
// change (command 21) waits for the one panel it names to accept or refuse.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/device_cache.h"
#include "discovery/limits.h"
#include "protocol/session.h"

namespace vant::discovery {

struct ExchangeLimits {
    int32_t idle_timeout_ms;   // since the last datagram (unsigned millisecond difference)
    int32_t max_quiet_reads;   // passes without a counted answer
    int32_t pass_pause_ms = kPassPauseMs;  // pause before each read (the fuzz target runs without it)
    bool answers_name_ip = true;  // Ethernet: an answer lists only with an "IP=" too (not serial)
    int32_t max_lines = kMaxSearchLines;  // panels listed at most
    int32_t max_total_ms = -1;  // the whole exchange; -1: kSearchSpanFactor spans of a silent one
};

// Where the lines of a search go: a text of bounded size that takes whole
// lines only. Lines end with "\r\n"; the text has no terminator.
class LineArea {
public:
    explicit LineArea(std::size_t capacity) : capacity_(capacity) {}
    // Appends the line when it fits whole; false (nothing written) otherwise.
    bool append(std::string_view line);
    const std::string& text() const { return text_; }
    int32_t lines() const { return lines_; }
    std::string_view last_line() const { return std::string_view(text_).substr(last_start_); }

private:
    std::size_t capacity_;
    std::string text_;
    std::size_t last_start_ = 0;
    int32_t lines_ = 0;
};

// Sends request with command and collects the answers (command 20, 124 or
// any other but 21): a reply 200 becomes a line when it names a MAC (and, with
// answers_name_ip, an IP) that no line listed before names; a secured answer
// is listed as its device information and cached. Ends at the quiet-read,
// idle, line-count or overall limit. Returns the number of lines collected,
// -2 for none, -1 when the request could not be sent.
int32_t collect_answers(protocol::Session& link, uint16_t command, std::string_view request, LineArea& area,
                        ExchangeLimits limits);

// How a command-21 answer is judged.
struct VerdictRules {
    std::string expected_sender;               // empty: any sender
    std::optional<CachedDevice> entry;         // the cached panel the request names
    std::optional<std::string> request_mac;    // the request's "MAC=" value
    int32_t* retry_flag = nullptr;             // cleared once a datagram passed the sender check
    bool clear_only_with_expected_sender = false;
};

// Reads answers to a command 21 already sent: reply 200 gives 0, a refusal of
// the named panel its error byte (signed); -2 when nothing decides.
int32_t await_verdict(protocol::Session& link, const VerdictRules& rules, ExchangeLimits limits);

// Sends one datagram; false when the plug-in reports it did not go out.
bool send_request(protocol::Session& link, uint16_t command, std::string_view request);

// The broadcast exchange for any command: collect_answers, or for command 21
// the cache look-up, the expected sender, the send and await_verdict.
int32_t broadcast_exchange(protocol::Session& link, uint16_t command, std::string_view request, LineArea& area,
                           ExchangeLimits limits);

// The rules of a plain command-21 exchange for this request.
VerdictRules verdict_rules_for(std::string_view request);

}  // namespace vant::discovery
