#include "protocol/authentication.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "protocol/exchange.h"
#include "protocol/session.h"
#include "vantsdk/ravixutils.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace vant::protocol {

std::span<const uint8_t> AuthArea::data() const {
    if (!received) return {};
    return std::span<const uint8_t>(bytes).subspan(static_cast<size_t>(data_offset), static_cast<size_t>(data_length));
}

uint8_t AuthArea::byte(size_t k) const {
    auto d = data();
    return k < d.size() ? d[k] : 0;
}

bool AuthArea::accepted() const { return received && reply == CMD_ACK_OK; }

int32_t auth_exchange(Session& s, uint16_t command, std::string_view text, AuthArea& area) {
    area.bytes.fill(0);
    const size_t n = std::min(text.size(), area.bytes.size());
    if (n) std::memcpy(area.bytes.data(), text.data(), n);
    ReplyView reply;
    int32_t result = exchange(s, command, std::span<const uint8_t>(area.bytes).first(n), s.block.timeout_ms, reply);
    int32_t length = 0;
    if (result == 0) result = copy_reply(reply, area.bytes, length);
    area.reply = reply.received ? reply.code : command;
    area.received = reply.received;
    area.data_offset = reply.received ? reply.data_offset : 0;
    area.data_length = reply.received ? std::max(0, length - reply.data_offset) : 0;
    // The exchange gives the panel's error byte (after the kept header of
    // 118) for 201, and 0 for 200.
    return result > 0 ? -result : result;
}

namespace {

// The panel's error numbers that steer the steps, as an open's exchange gives them.
constexpr int32_t kAuthNeeded = -VANT_PANEL_AUTH_NEEDED;     // send the comm key
constexpr int32_t kUseAreaForm = -VANT_PANEL_USE_AREA_FORM;  // send the comm key with the area letter
constexpr int32_t kAreaNeeded = -VANT_PANEL_AREA_NEEDED;     // send the area code
// The derived-key reply to 118: byte 0 is the session flag of the steps,
// byte 1 this mark when the area code comes first, the area text after it.
constexpr uint8_t kAreaFirstMark = static_cast<uint8_t>(kAreaNeeded);

enum class Step {
    CommKey,            // command 1: the comm key alone
    CommKeyWithLetter,  // command 123: "commKey=KEY,area=LETTER", sent at most once
    AreaCode,           // command 130: "commKey=KEY,area=CODE", the code made from the panel's area text
};

std::string with_area(const std::string& key, const char* area) {
    // Bounded: the key is shorter than 256 bytes, the area than 64.
    std::array<char, kAuthBufferSize> text{};
    std::snprintf(text.data(), text.size(), "commKey=%s,area=%s", key.c_str(), area);
    return std::string(text.data());
}

class Authentication {
public:
    Authentication(Session& session, const std::string& password, char letter, AuthArea& area)
        : s_(session), password_(password), letter_(letter), area_(area) {
        derived_ = area.reply == CMD_ACK_DERIVED_KEY;
        if (derived_) {
            derived_flag_ = area.byte(0) == 1 ? 1 : 0;
            area_first_ = area.byte(1) == kAreaFirstMark;
            area_start_ = 2;
        }
    }

    int32_t run(int32_t open_value) {
        int32_t value = open_value;
        for (auto step = first_step(open_value); step; step = next_step(*step, value)) {
            const std::optional<std::string> key = comm_key();
            if (!key) return ERR_COMM_KEY;
            value = send(*step, *key);
            if (area_.accepted()) return 0;
        }
        // A reply that reads as 0 without being 200 is not an acceptance.
        return value == 0 ? ERR_NO_RESPONSE : value;
    }

private:
    std::optional<Step> first_step(int32_t open_value) const {
        if (derived_) return area_first_ ? Step::AreaCode : Step::CommKey;
        if (open_value == kUseAreaForm) return Step::CommKeyWithLetter;
        if (open_value == kAuthNeeded || open_value == ERR_NO_RESPONSE) return Step::CommKey;
        return std::nullopt;
    }

    std::optional<Step> next_step(Step done, int32_t value) const {
        if (value == kAreaNeeded && done != Step::AreaCode) return Step::AreaCode;
        if (value == kUseAreaForm && !letter_sent_) return Step::CommKeyWithLetter;
        return std::nullopt;
    }

    // The password, or on a derived-key panel the key the security helper
    // derives from it; empty when that failed (an empty key is never sent).
    std::optional<std::string> comm_key() const {
        if (!derived_) return password_;
        std::array<char, kCommKeyAreaSize> key{};
        const int32_t made = RavixUtil_MakeCommKey(password_.c_str(), key.data());
        key.back() = '\0';
        std::string text(key.data());
        key.fill('\0');
        if (made != RAVIXUTIL_OK || text.empty()) return std::nullopt;
        return text;
    }

    int32_t send(Step step, const std::string& key) {
        switch (step) {
            case Step::CommKey:
                s_.block.session_flag = 0;
                sent_any_ = true;
                return auth_exchange(s_, CMD_AUTH_COMMKEY, key, area_);
            case Step::CommKeyWithLetter: {
                // Plain panels take the session header only when this is the first step.
                s_.block.session_flag = derived_ ? derived_flag_ : (sent_any_ ? 0 : 1);
                sent_any_ = true;
                letter_sent_ = true;
                const char letter[2] = {letter_, '\0'};
                return auth_exchange(s_, CMD_AUTH_COMMKEY_AREA, with_area(key, letter), area_);
            }
            case Step::AreaCode: {
                // The area text: the latest reply's bytes from the area start
                // up to its first NUL.
                const auto reply = area_.data();
                std::string text;
                if (area_start_ < reply.size())
                    text.assign(reinterpret_cast<const char*>(reply.data()) + area_start_, reply.size() - area_start_);
                text.resize(std::strlen(text.c_str()));
                area_start_ = 1;
                std::array<char, kAreaCodeSize> code{};
                s_.create_area_code(text.c_str(), code.data());
                code.back() = '\0';
                // A plain panel keeps the session flag of the step before.
                if (derived_) s_.block.session_flag = derived_flag_;
                return auth_exchange(s_, CMD_AUTH_AREACODE, with_area(key, code.data()), area_);
            }
        }
        return ERR_NO_RESPONSE;
    }

    Session& s_;
    const std::string& password_;
    const char letter_;
    AuthArea& area_;
    bool derived_ = false;     // the panel answered 118 with 210: send the derived key
    int32_t derived_flag_ = 0; // session flag of a derived-key panel's steps
    bool area_first_ = false;  // the derived-key reply asks for the area code first
    size_t area_start_ = 1;    // where the area text starts in the latest reply
    bool sent_any_ = false;    // a step was sent since 118
    bool letter_sent_ = false;
};

}  // namespace

int32_t authenticate(Session& session, const std::string& password, char area_letter, AuthArea& area,
                     int32_t open_value) {
    return Authentication(session, password, area_letter, area).run(open_value);
}

}  // namespace vant::protocol
