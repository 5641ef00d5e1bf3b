#include "discovery/exchange.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "common/key_value.h"
#include "common/result_code.h"
#include "discovery/limits.h"
#include "discovery/request_text.h"
#include "platform/clock.h"
#include "vantsdk/ravixutils.h"

namespace vant::discovery {

int32_t read_timeout_ms() {
    const char* text = std::getenv("VANTSDK_DISCOVERY_READ_MS");
    if (text && *text) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end && *end == '\0' && value >= 1 && value <= 60000) return static_cast<int32_t>(value);
    }
    return kDefaultReadMs;
}

bool LineArea::append(std::string_view line) {
    if (line.size() > capacity_ || text_.size() > capacity_ - line.size()) return false;
    last_start_ = text_.size();
    text_.append(line);
    ++lines_;
    return true;
}

namespace {

// One datagram read: the reply code, its data (bounded by the receive area)
// and the sender when the plug-in reports it.
struct Datagram {
    int32_t result = 0;
    uint16_t code = 0;
    std::string_view data;
    const char* sender = "";
};

class Reader {
public:
    explicit Reader(protocol::Session& link) : link_(link), read_ms_(read_timeout_ms()) {}

    Datagram read(uint16_t command) {
        buffer_.fill(0);
        sender_.fill(0);
        Datagram d;
        int32_t code = command;  // the plug-in stores a whole int32_t here
        // The receive area's size every time, whatever the previous reply left.
        int32_t length = kReceiveArea;
        if (link_.entry.read_ext)
            d.result = link_.entry.read_ext(&link_.block, &code, buffer_.data(), &length, read_ms_, sender_.data());
        else
            d.result = link_.entry.read(&link_.block, &code, buffer_.data(), &length, read_ms_);
        sender_.back() = '\0';
        // A code that is not a 16-bit number names no reply: the datagram counts as none.
        if (d.result > 0 && !protocol::is_reply_code(code)) d.result = 0;
        d.code = static_cast<uint16_t>(code);
        if (length < 0) length = 0;
        if (length > kReceiveArea) length = kReceiveArea;
        d.data = std::string_view(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::size_t>(length));
        d.sender = sender_.data();
        return d;
    }

private:
    protocol::Session& link_;
    int32_t read_ms_;
    std::array<uint8_t, kReceiveArea> buffer_{};
    std::array<char, kSenderArea> sender_{};
};

// The passes of an exchange: the quiet count, the idle clock and the overall
// bound, which no stream of answers extends.
class Passes {
public:
    explicit Passes(ExchangeLimits limits)
        : limits_(limits), start_(platform::tick_ms()), last_(start_), total_ms_(total_bound_ms(limits)) {}
    // False when the quiet reads exceed their limit, the line was idle too
    // long, or the exchange has run its whole time.
    bool next() {
        if (quiet_ > limits_.max_quiet_reads) return false;
        const uint32_t now = platform::tick_ms();
        if (static_cast<uint32_t>(now - last_) > static_cast<uint32_t>(limits_.idle_timeout_ms)) return false;
        if (now - start_ > total_ms_) return false;
        ++quiet_;
        platform::sleep_ms(limits_.pass_pause_ms);
        return true;
    }
    void heard() { last_ = platform::tick_ms(); }
    void counted() { quiet_ = 0; }

private:
    static uint32_t total_bound_ms(ExchangeLimits limits) {
        if (limits.max_total_ms >= 0) return static_cast<uint32_t>(limits.max_total_ms);
        const int64_t span = int64_t{std::max(limits.max_quiet_reads, 0) + 1} *
                             (std::max(limits.pass_pause_ms, 0) + read_timeout_ms());
        return static_cast<uint32_t>(std::min<int64_t>(span * kSearchSpanFactor, INT32_MAX));
    }

    ExchangeLimits limits_;
    uint32_t start_;
    uint32_t last_;
    uint32_t total_ms_;
    int32_t quiet_ = 0;
};

// A reply as text: its bytes up to the first NUL.
std::string_view as_text(std::string_view data) { return data.substr(0, data.find('\0')); }

// The line a search answer becomes, with the panel to cache when it is a
// secured one; nothing when it cannot be a line.
struct AnswerLine {
    std::string line;
    std::optional<CachedDevice> secured;
};

std::optional<AnswerLine> answer_line(std::string_view text) {
    const std::string reply(text);
    std::array<char, RAVIXUTIL_INFO_SIZE> info{};
    std::array<char, RAVIXUTIL_MAC_SIZE> mac{};
    std::array<char, RAVIXUTIL_NONCE_SIZE> nonce{};
    std::array<char, RAVIXUTIL_IP_SIZE> ip{};
    CachedDevice device;
    AnswerLine out;
    if (RavixUtil_DecryptDeviceInfo(reply.c_str(), info.data(), mac.data(), nonce.data(), &device.value1,
                                    &device.value2, &device.value3, &device.password_change, ip.data()) != 0) {
        info.back() = mac.back() = nonce.back() = ip.back() = '\0';
        out.line = info.data();
        device.mac = mac.data();
        device.nonce = nonce.data();
        device.ip = ip.data();
        out.secured = std::move(device);
    } else {
        out.line.assign(text);
    }
    // The answer with its "\r\n" must fit the receive area.
    if (out.line.size() + 2 > static_cast<std::size_t>(kReceiveArea)) return std::nullopt;
    out.line += "\r\n";
    return out;
}

// The panel a line names: its MAC, upper-cased; nothing when the line names
// no MAC, or (where answers must) no IP, and so names no panel to list.
std::optional<std::string> panel_key(std::string_view line, bool needs_ip) {
    const auto mac = item_value(line, "MAC");
    if (!mac || mac->empty()) return std::nullopt;
    if (needs_ip) {
        const auto ip = item_value(line, "IP");
        if (!ip || ip->empty()) return std::nullopt;
    }
    std::string key(*mac);
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

}  // namespace

bool send_request(protocol::Session& link, uint16_t command, std::string_view request) {
    return link.entry.send(&link.block, command, reinterpret_cast<const uint8_t*>(request.data()),
                           static_cast<int32_t>(request.size()), nullptr) != 0;
}

int32_t collect_answers(protocol::Session& link, uint16_t command, std::string_view request, LineArea& area,
                        ExchangeLimits limits) {
    if (!send_request(link, command, request)) return rc::REFUSED;  // -1: not sent
    Reader reader(link);
    Passes passes(limits);
    std::set<std::string, std::less<>> listed;  // the panels listed, by MAC
    int32_t counted = 0;
    while (counted < limits.max_lines && passes.next()) {
        const Datagram d = reader.read(command);
        if (d.result <= 0) continue;
        passes.heard();
        if (d.data.empty() || d.code != kReplyAccepted) continue;
        const std::string_view text = as_text(d.data);
        if (text.empty() || area.last_line().find(text) != std::string_view::npos) continue;
        auto answer = answer_line(text);
        if (!answer) continue;
        // Only an answer that names a panel not listed yet, whatever came between.
        const auto key = panel_key(answer->line, limits.answers_name_ip);
        if (!key || listed.count(*key)) continue;
        // A line that does not fit the area is not listed.
        if (!area.append(answer->line)) continue;
        listed.insert(*key);
        if (answer->secured) cache_store(std::move(*answer->secured));
        ++counted;
        passes.counted();
    }
    return counted > 0 ? counted : rc::NO_ANSWER;
}

namespace {

// The verdict of a refusal, or none when it decides nothing: one without its
// error byte is malformed, and one counts only when it comes from the panel
// the request names. A refusal never reads as acceptance or as a count:
// error byte 0 is reported as -1, a positive byte negated (as the session
// open does with the panel's error numbers).
std::optional<int32_t> refusal_verdict(const Datagram& d, const VerdictRules& rules) {
    // A refusal without its error byte is malformed: it decides nothing.
    if (d.data.empty()) return std::nullopt;
    const std::string_view refusal_mac = as_text(d.data.substr(1));
    // A refusal counts only when it comes from the panel the request names.
    if (rules.entry && !equals_ignore_case(rules.entry->mac, refusal_mac)) return std::nullopt;
    if (rules.request_mac && !equals_ignore_case(*rules.request_mac, refusal_mac)) return std::nullopt;
    // A refusal never reads as acceptance or as a count: error byte 0 is
    // reported as -1, a positive byte negated (as the session open does
    // with the panel's error numbers).
    const int32_t error = static_cast<int8_t>(d.data[0]);
    if (error == 0) return rc::REFUSED;
    return error > 0 ? -error : error;
}

}  // namespace

int32_t await_verdict(protocol::Session& link, const VerdictRules& rules, ExchangeLimits limits) {
    Reader reader(link);
    Passes passes(limits);
    while (passes.next()) {
        const Datagram d = reader.read(kCmdChangeNetwork);
        if (d.result <= 0) continue;
        passes.heard();
        passes.counted();
        if (!rules.expected_sender.empty() && d.sender[0] != '\0' && rules.expected_sender != d.sender) continue;
        if (rules.retry_flag && (!rules.clear_only_with_expected_sender || !rules.expected_sender.empty()))
            *rules.retry_flag = 0;
        if (d.code == kReplyAccepted) return 0;
        if (d.code != kReplyRefused) continue;
        if (const auto verdict = refusal_verdict(d, rules)) return *verdict;
    }
    return rc::NO_ANSWER;
}

VerdictRules verdict_rules_for(std::string_view request) {
    VerdictRules rules;
    if (const auto mac = request_mac(request)) {
        rules.request_mac = std::string(*mac);
        rules.entry = cache_find(*mac);
    }
    rules.expected_sender = std::string(request_source_ip(request));
    if (rules.expected_sender.empty() && rules.entry) rules.expected_sender = rules.entry->ip;
    return rules;
}

int32_t broadcast_exchange(protocol::Session& link, uint16_t command, std::string_view request, LineArea& area,
                           ExchangeLimits limits) {
    if (command != kCmdChangeNetwork) return collect_answers(link, command, request, area, limits);
    const VerdictRules rules = verdict_rules_for(request);
    if (!send_request(link, command, request)) return rc::REFUSED;  // -1: not sent
    return await_verdict(link, rules, limits);
}

}  // namespace vant::discovery
