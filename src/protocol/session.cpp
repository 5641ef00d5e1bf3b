#include "protocol/session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "common/result_code.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/timezone.h"
#include "protocol/authentication.h"
#include "protocol/exchange.h"
#include "protocol/last_error.h"
#include "protocol/limits.h"
#include "vantsdk/talven.h"

namespace vant::protocol {

Session::~Session() { release_transport(*this); }

void attach_direct(Session& s) {
    if (s.transport && !s.direct && s.entry.has_direct()) s.direct = s.entry.link(s.transport);
}

void release_transport(Session& s) {
    if (s.direct && s.entry.unlink) s.entry.unlink(s.direct);
    s.direct = nullptr;
    if (s.transport && s.entry.close) s.entry.close(s.transport);
    s.transport = nullptr;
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
LiveRegistry<Session>& live_sessions() {
    static auto* live = new LiveRegistry<Session>();  // outlives static destruction
    return *live;
}
}  // namespace

void* register_session(Session* session) { return live_sessions().add(session); }

SessionRef find_session(void* token) { return live_sessions().find(token); }

Session* retire_session(void* token) { return live_sessions().retire(token); }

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

std::optional<SessionParam> session_param_of(int32_t id) {
    switch (id) {
        case TALVEN_PARAM_WIFI: return SessionParam::wifi;
        case TALVEN_PARAM_PACKAGE_SIZE: return SessionParam::package_size;
        case TALVEN_PARAM_BULK_TIMEOUT: return SessionParam::bulk_timeout;
        default: return std::nullopt;
    }
}

void set_param(Session& session, SessionParam param, int32_t value) {
    switch (param) {
        case SessionParam::wifi: session.block.package_size = kWifiPackageSize; break;
        case SessionParam::package_size:
            if (value >= kMinPackageSize && value <= kMaxPackageSize) session.block.package_size = value;
            break;
        case SessionParam::bulk_timeout: session.block.bulk_timeout_ms = value; break;
    }
}

// ---- open and close ----------------------------------------------------------

namespace {

// The plug-in and the area-code library of a session, loaded and bound.
struct SessionLibraries {
    LoadedLibrary transport;
    LoadedLibrary zone;
    TransportEntryPoints entry;
    CREATE_AREACODE_FN create_area_code = nullptr;
};

// 0, or -201 when a library does not load, -202 when an entry point is missing.
int32_t load_libraries(const char* library, SessionLibraries& out) {
    if (!library || !out.transport.load(library)) return ERR_LIBRARY_MISSING;
    if (!out.zone.load("ravixzone.dll")) return ERR_LIBRARY_MISSING;
    out.entry = bind_entry_points(out.transport);
    out.create_area_code = reinterpret_cast<CREATE_AREACODE_FN>(out.zone.symbol("Create_AreaCode_String"));
    if (!out.entry.has_session() || !out.create_area_code) return ERR_ENTRY_POINT_MISSING;
    return 0;
}

// A record for the session: its libraries, the block for the transport's
// kind (PORTIX_NAME receives the record), the opener's time-out and pause.
std::unique_ptr<Session> make_record(SessionLibraries& libraries, uint16_t port, int32_t reserved,
                                     const SessionSettings& settings) {
    const int32_t send_pause = settings.send_pause_ms;
    auto s = std::make_unique<Session>();
    prepare_session(*s, transport_kind(libraries.entry.name(s.get())), static_cast<uint8_t>(port & 0xFF),
                    settings.timeout_ms);
    s->transport_library = std::move(libraries.transport);
    s->zone_library = std::move(libraries.zone);
    s->entry = libraries.entry;
    s->create_area_code = libraries.create_area_code;
    s->reserved = reserved;
    s->send_pause_ms = send_pause < 0 ? -1 : send_pause;
    return s;
}

// Opens the transport and sends the session open (118, no payload); a
// connection aborted at the first try is closed and opened once more at baud
// 100. Returns 0 with the open's value and reply in open_value and area, or
// the transport's failure when it did not open.
int32_t open_link(Session& s, const char* address, uint16_t port, int32_t baud, AuthArea& area, int32_t& open_value) {
    int32_t init_extra = baud;
    for (int pass = 0; pass < 2; ++pass) {
        s.block.session_flag = 0;
        s.block.session_id = 0;
        s.block.replay_id = 0;
        s.transport = s.entry.init(&s.block, address, port, init_extra);
        if (!s.transport) {
            const int32_t code = s.entry.error(&s.block);
            return code < 0 ? code : ERR_TRANSPORT_INIT;
        }
        attach_direct(s);
        s.block.session_flag = 1;
        open_value = auth_exchange(s, CMD_OPEN_SESSION, {}, area);
        if (open_value != PORTIX_ECONNABORTED || pass > 0) break;
        release_transport(s);
        init_extra = 100;
    }
    return 0;
}

// What the reply to 118 leads to: accepted (0), the password sent with a
// second 118, the authentication steps, or a failure (never 0).
int32_t answer_open_reply(Session& s, const std::string& password, AuthArea& area, int32_t open_value) {
    const uint16_t reply = area.received ? area.reply : CMD_OPEN_SESSION;
    if (reply == CMD_ACK_OK) return 0;
    if (reply == CMD_ACK_PASSWORD) {
        s.block.session_flag = 1;
        const int32_t value = auth_exchange(s, CMD_OPEN_SESSION, password, area);
        return area.accepted() ? 0 : (value == 0 ? ERR_NO_RESPONSE : value);
    }
    if (reply == CMD_ACK_ERROR || reply == CMD_ACK_DERIVED_KEY || open_value == ERR_NO_RESPONSE)
        return authenticate(s, password, area_letter(platform::timezone_bias_minutes()), area, open_value);
    return open_value == 0 ? ERR_NO_RESPONSE : open_value;
}

}  // namespace

Session* open_session(const char* library, const char* address, uint16_t port, int32_t baud, int32_t reserved,
                      const SessionSettings& settings, const char* password, int32_t& error) {
    auto fail = [&](int32_t code) -> Session* {
        if (code == -panel_error::SESSION_REFUSED) code = ERR_DEVICE_101;
        // A failed open never reports success.
        if (code >= 0) code = ERR_NO_RESPONSE;
        error = code;
        set_last_error(code);
        return nullptr;
    };

    const std::string pw = password ? password : "";
    // The password goes into the 256-byte comm key area and, with the area
    // text, into the 1024-byte request area: refuse one that does not fit.
    if (pw.size() >= static_cast<size_t>(kCommKeyAreaSize)) return fail(ERR_NO_BUFFER_MEMORY);

    SessionLibraries libraries;
    if (const int32_t code = load_libraries(library, libraries); code != 0) return fail(code);
    std::unique_ptr<Session> s;
    try {
        s = make_record(libraries, port, reserved, settings);
    } catch (const std::bad_alloc&) {
        return fail(ERR_OUT_OF_MEMORY);
    }

    AuthArea area;
    int32_t open_value = 0;
    if (const int32_t code = open_link(*s, address ? address : "", port, baud, area, open_value); code != 0)
        return fail(code);
    // On failure the record's destructor closes the transport.
    if (const int32_t code = answer_open_reply(*s, pw, area, open_value); code != 0) return fail(code);

    if (s->kind == TransportKind::Rs232) {
        if (auto floor = serial_timeout_floor(baud); floor && s->block.timeout_ms < *floor)
            s->block.timeout_ms = *floor;
    }
    error = 0;
    set_last_error(0);
    return s.release();
}

void close_session(Session* s) {
    if (!s) return;
    std::unique_ptr<Session> owned(s);
    try {
        ReplyView reply;
        exchange_unbuffered(*s, CMD_END_SESSION, {}, 1000, 0, reply);
    } catch (...) {
        // The close goes on whatever the end of the session gave.
    }
    if (s->entry.terminal_read && s->transport) s->entry.terminal_read(s->transport);
    release_transport(*s);
    if (s->kind == TransportKind::Rs232) platform::sleep_ms(200);
    // The libraries unload as the record goes.
}

}  // namespace vant::protocol
