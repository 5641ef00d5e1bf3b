#include "protocol/session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/timezone.h"
#include "protocol/exchange.h"
#include "protocol/last_error.h"
#include "protocol/limits.h"
#include "vantsdk/ravixutils.h"
#include "vantsdk/talven.h"

namespace vant::protocol {

Session::~Session() {
    if (transport && entry.close) entry.close(transport);
    transport = nullptr;
}

int32_t default_package_size(TransportKind kind) {
    switch (kind) {
        case TransportKind::Tcp: return 5120;
        case TransportKind::Usb: return 1024;
        default: return 2048;
    }
}

void prepare_session(Session& s, TransportKind kind, uint8_t device_address, int32_t timeout_ms) {
    s.kind = kind;
    s.block = HandleComm{};
    s.block.mark_aa = 0xAA;
    s.block.device_address = device_address;
    s.block.mark_55 = 0x55;
    s.block.timeout_ms = timeout_ms;
    s.block.package_size = default_package_size(kind);
    s.block.bulk_timeout_ms = kDefaultBulkTimeoutMs;
}

// ---- live sessions ----------------------------------------------------------

namespace {
std::mutex g_live_mutex;
std::unordered_set<void*>& live_sessions() {
    static auto* set = new std::unordered_set<void*>();  // outlives static destruction
    return *set;
}
}  // namespace

void register_session(Session* session) {
    std::lock_guard lock(g_live_mutex);
    live_sessions().insert(session);
}

void unregister_session(Session* session) {
    std::lock_guard lock(g_live_mutex);
    live_sessions().erase(session);
}

Session* find_session(void* handle) {
    if (!handle) return nullptr;
    std::lock_guard lock(g_live_mutex);
    return live_sessions().count(handle) ? static_cast<Session*>(handle) : nullptr;
}

// ---- helpers of the open ----------------------------------------------------

char area_letter(std::optional<int32_t> bias_minutes) {
    const double offset_hours = bias_minutes ? static_cast<double>(*bias_minutes) / -60.0 : 8.0;
    return std::trunc(offset_hours - 8.0) == 0.0 ? 'D' : 'O';
}

std::optional<int32_t> serial_timeout_floor(int32_t baud) {
    switch (baud) {
        case 9600: return 18000;
        case 19200: return 15000;
        case 38400: return 12000;
        case 57600: return 9000;
        case 115200: return 7500;
        default: break;
    }
    if (baud <= 0) return std::nullopt;
    return static_cast<int32_t>(115200000 / baud * 3);
}

void set_param(Session& session, int32_t id, int32_t value) {
    switch (id) {
        case 1: session.block.package_size = kWifiPackageSize; break;
        case 2:
            if (value >= kMinPackageSize && value <= kMaxPackageSize) session.block.package_size = value;
            break;
        case 3: session.block.bulk_timeout_ms = value; break;
        default: break;
    }
}

namespace {

// The shared 1024-byte area of the authentication exchanges and what its
// latest reply holds.
struct AuthArea {
    std::array<uint8_t, kAuthBufferSize> bytes{};
    uint16_t reply = 0;         // reply code, or the command sent when none came
    bool received = false;
    int32_t data_offset = 0;    // 4 for the reply to 118 (its header stays in front)
    int32_t data_length = 0;    // bytes from data_offset on

    std::span<const uint8_t> data() const {
        if (!received) return {};
        return std::span<const uint8_t>(bytes).subspan(static_cast<size_t>(data_offset),
                                                       static_cast<size_t>(data_length));
    }
    uint8_t byte(size_t k) const {
        auto d = data();
        return k < d.size() ? d[k] : 0;
    }
};

// One authentication exchange: the text (without terminator) as payload, the
// 1024-byte area as reply buffer, the session time-out. Its value: 0 for reply
// 200, the device's error byte for 201, else the exchange result; never positive.
int32_t auth_exchange(Session& s, uint16_t command, std::string_view text, AuthArea& area) {
    area.bytes.fill(0);
    const size_t n = std::min(text.size(), area.bytes.size());
    if (n) std::memcpy(area.bytes.data(), text.data(), n);
    int32_t length = kAuthBufferSize;
    uint16_t reply = command;
    ReplyInfo info;
    const int32_t result =
        exchange(s, reply, area.bytes.data(), length, static_cast<int32_t>(n), s.block.timeout_ms, &info);
    area.reply = reply;
    area.received = info.received;
    area.data_offset = info.received ? info.data_offset : 0;
    area.data_length = info.received ? std::max(0, length - info.data_offset) : 0;
    // The exchange already gives the first reply byte (after the kept header
    // of 118) for 201, and 0 for 200.
    return result > 0 ? -result : result;
}

// The derived comm key of a password; empty when the security helper could
// not make one (an empty key is never sent).
std::optional<std::string> make_comm_key(const std::string& password) {
    std::array<char, kCommKeyAreaSize> key{};
    const int32_t made = RavixUtil_MakeCommKey(password.c_str(), key.data());
    key.back() = '\0';
    std::string text(key.data());
    key.fill('\0');
    if (made != RAVIXUTIL_OK || text.empty()) return std::nullopt;
    return text;
}

std::string format_text(const char* format, const std::string& key, const std::string& area) {
    // Sizes are bounded: key < 256, area < 64.
    std::array<char, kAuthBufferSize> text{};
    std::snprintf(text.data(), text.size(), format, key.c_str(), area.c_str());
    return std::string(text.data());
}

// The authentication loop after the reply to 118. Returns 0 when the panel
// accepted, else the failure code.
int32_t authenticate(Session& s, const std::string& password, char letter, AuthArea& area, int32_t value118) {
    const bool derived = area.reply == CMD_ACK_DERIVED_KEY;
    int32_t derived_flag = 0;
    bool area_required = false;
    size_t area_start = 1;
    int32_t code = value118;
    if (derived) {
        derived_flag = area.byte(0) == 1 ? 1 : 0;
        area_required = area.byte(1) == 0x9C;
        area_start = 2;
        code = -13;
    }
    uint16_t last_sent = CMD_OPEN_SESSION;  // command last sent by the loop's first step (118 before)
    uint16_t sent_previous_pass = 0;        // command that step sent in the previous pass (none before)
    int32_t last_value = value118;
    const std::string letter_text(1, letter);

    for (;;) {
        const bool go_on = code == -13 || (code == -98 && sent_previous_pass != CMD_AUTH_COMMKEY_AREA) ||
                           (last_sent == CMD_OPEN_SESSION && last_value == -2);
        if (!go_on) break;

        s.block.session_flag = 0;
        std::string key = password;
        if (derived) {
            auto made = make_comm_key(password);
            if (!made) return ERR_COMM_KEY;
            key = std::move(*made);
        }
        uint16_t sent_this_pass = 0;
        bool area_step = false;
        int32_t value = 0;

        if (code == -98) {
            s.block.session_flag = derived ? derived_flag : (last_sent == CMD_OPEN_SESSION ? 1 : 0);
            value = auth_exchange(s, CMD_AUTH_COMMKEY_AREA, format_text("commKey=%s,area=%s", key, letter_text), area);
            sent_this_pass = CMD_AUTH_COMMKEY_AREA;
        } else if (derived && area_required) {
            area_step = true;
        } else {
            value = auth_exchange(s, CMD_AUTH_COMMKEY, key, area);
            sent_this_pass = CMD_AUTH_COMMKEY;
        }
        if (sent_this_pass) {
            last_sent = sent_this_pass;
            last_value = value;
            if (area.received && area.reply == CMD_ACK_OK) return 0;
            if (value == -100)
                area_step = true;
            else
                code = value;
        }
        if (area_step) {
            // The area text: the latest reply's bytes from the area start to its end.
            auto reply = area.data();
            std::string area_text;
            if (area_start < reply.size())
                area_text.assign(reinterpret_cast<const char*>(reply.data()) + area_start, reply.size() - area_start);
            area_text = std::string(area_text.c_str());  // up to its first NUL
            area_start = 1;
            std::array<char, kAreaCodeSize> out{};
            s.create_area_code(area_text.c_str(), out.data());
            out.back() = '\0';
            if (derived) {
                auto made = make_comm_key(password);
                if (!made) return ERR_COMM_KEY;
                key = std::move(*made);
                s.block.session_flag = derived_flag;
            }
            value = auth_exchange(s, CMD_AUTH_AREACODE, format_text("commKey=%s,area=%s", key, out.data()), area);
            last_value = value;
            if (area.received && area.reply == CMD_ACK_OK) return 0;
            code = value;
        }
        sent_previous_pass = sent_this_pass;
        if (value != -98) break;
    }
    return code;
}

}  // namespace

// ---- open and close ----------------------------------------------------------

Session* open_session(const char* library, const char* address, uint16_t port, int32_t baud, int32_t reserved,
                      const OptionList* options, const char* password, int32_t& error) {
    auto fail = [&](int32_t code) -> Session* {
        if (code == -101) code = ERR_DEVICE_101;
        // A failed open never reports success.
        if (code >= 0) code = ERR_NO_RESPONSE;
        error = code;
        set_last_error(code);
        return nullptr;
    };

    const std::string pw = password ? password : "";
    const char* addr = address ? address : "";
    // The password goes into the 256-byte comm key area and, with the area
    // text, into the 1024-byte request area: refuse one that does not fit.
    if (pw.size() >= static_cast<size_t>(kCommKeyAreaSize)) return fail(ERR_NO_BUFFER_MEMORY);

    // Plug-in and area-code library.
    LoadedLibrary transport_library;
    if (!library || !transport_library.load(library)) return fail(ERR_LIBRARY_MISSING);
    LoadedLibrary zone_library;
    if (!zone_library.load("ravixzone.dll")) return fail(ERR_LIBRARY_MISSING);
    const TransportEntryPoints entry = bind_entry_points(transport_library);
    auto create_area_code = reinterpret_cast<CREATE_AREACODE_FN>(zone_library.symbol("Create_AreaCode_String"));
    if (!entry.has_session() || !create_area_code) return fail(ERR_ENTRY_POINT_MISSING);

    const int32_t timeout = options ? options->get_integer("timeout", kDefaultTimeoutMs) : kDefaultTimeoutMs;
    const int32_t send_pause = options ? options->get_integer("sendpause", -1) : -1;

    std::unique_ptr<Session> s;
    try {
        s = std::make_unique<Session>();
    } catch (const std::bad_alloc&) {
        return fail(ERR_OUT_OF_MEMORY);
    }
    // PORTIX_NAME receives the record; the name decides the sizes below.
    const TransportKind kind = transport_kind(entry.name(s.get()));
    try {
        prepare_session(*s, kind, static_cast<uint8_t>(port & 0xFF), timeout);
    } catch (const std::bad_alloc&) {
        return fail(ERR_NO_BUFFER_MEMORY);
    }
    s->transport_library = std::move(transport_library);
    s->zone_library = std::move(zone_library);
    s->entry = entry;
    s->create_area_code = create_area_code;
    s->reserved = reserved;
    s->send_pause_ms = send_pause < 0 ? -1 : send_pause;

    AuthArea area;
    int32_t value118 = 0;
    int32_t init_extra = baud;
    for (int pass = 0; pass < 2; ++pass) {
        s->block.session_flag = 0;
        s->block.session_id = 0;
        s->block.replay_id = 0;
        s->transport = s->entry.init(&s->block, addr, port, init_extra);
        if (!s->transport) {
            const int32_t code = s->entry.error(&s->block);
            return fail(code < 0 ? code : ERR_TRANSPORT_INIT);
        }
        s->block.session_flag = 1;
        value118 = auth_exchange(*s, CMD_OPEN_SESSION, {}, area);
        if (value118 == PORTIX_ECONNABORTED && pass == 0) {
            // Open once more at baud 100; the first connection is closed first.
            s->entry.close(s->transport);
            s->transport = nullptr;
            init_extra = 100;
            continue;
        }
        break;
    }
    const char letter = area_letter(platform::timezone_bias_minutes());

    int32_t code = 0;
    const uint16_t reply = area.received ? area.reply : CMD_OPEN_SESSION;
    if (reply == CMD_ACK_OK) {
        code = 0;
    } else if (reply == CMD_ACK_PASSWORD) {
        s->block.session_flag = 1;
        const int32_t value = auth_exchange(*s, CMD_OPEN_SESSION, pw, area);
        code = (area.received && area.reply == CMD_ACK_OK) ? 0 : (value == 0 ? ERR_NO_RESPONSE : value);
    } else if (reply == CMD_ACK_ERROR || reply == CMD_ACK_DERIVED_KEY || value118 == ERR_NO_RESPONSE) {
        code = authenticate(*s, pw, letter, area, value118);
    } else {
        code = value118 == 0 ? ERR_NO_RESPONSE : value118;
    }
    if (code != 0) return fail(code);  // the record's destructor closes the transport

    if (s->kind == TransportKind::Rs232) {
        if (auto floor = serial_timeout_floor(baud); floor && s->block.timeout_ms < *floor)
            s->block.timeout_ms = *floor;
    }
    error = 0;
    set_last_error(0);
    Session* raw = s.release();
    register_session(raw);
    return raw;
}

void close_session(Session* s) {
    if (!s) return;
    unregister_session(s);
    std::unique_ptr<Session> owned(s);
    uint16_t command = CMD_END_SESSION;
    int32_t length = 0;
    try {
        exchange(*s, command, nullptr, length, 0, 1000);
    } catch (...) {
        // The close goes on whatever the end of the session gave.
    }
    if (s->entry.terminal_read && s->transport) s->entry.terminal_read(s->transport);
    if (s->transport) s->entry.close(s->transport);
    s->transport = nullptr;
    if (s->kind == TransportKind::Rs232) platform::sleep_ms(200);
    // The libraries unload as the record goes.
}

}  // namespace vant::protocol
