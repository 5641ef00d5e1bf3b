// The authentication of a session open the panel did not accept at once: the
// comm key (command 1), the comm key with the area letter (123) and the area
// code (130), each sent as the panel's latest reply asks for it.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/limits.h"

namespace vant::protocol {

struct Session;

// The 1024-byte area shared by the exchanges of an open, and what its latest
// reply holds.
struct AuthArea {
    std::array<uint8_t, kAuthBufferSize> bytes{};
    uint16_t reply = 0;       // reply code, or the command sent when none came
    bool received = false;
    int32_t data_offset = 0;  // 4 for the reply to 118 (its header stays in front)
    int32_t data_length = 0;  // bytes from data_offset on

    std::span<const uint8_t> data() const;
    uint8_t byte(size_t k) const;  // 0 past the end
    bool accepted() const;         // the latest reply is 200
};

// One exchange of an open: the text (without terminator) as payload, the area
// as reply buffer, the session time-out. Its value: 0 for reply 200, the
// panel's error number negated for 201, else the exchange result; never
// positive.
int32_t auth_exchange(Session& session, uint16_t command, std::string_view text, AuthArea& area);

// The steps after the reply to 118 (left in area, open_value its value) when
// that reply is 201 or 210 or none came. Returns 0 once the panel accepted,
// else the failure code (never 0).
int32_t authenticate(Session& session, const std::string& password, char area_letter, AuthArea& area,
                     int32_t open_value);

}  // namespace vant::protocol
