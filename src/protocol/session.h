// The session record: one per open protocol session, owned by this layer and
// opaque to callers. Discovery and the api layer build or open records of
// their own (discovery: prepare_session with its own block values, then binds
// a transport itself); such records are not registered and never reach the
// TALVEN_ session functions.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/live_registry.h"
#include "protocol/limits.h"
#include "protocol/transport.h"
#include "vantsdk/portix.h"
#include "vantsdk/talven.h"

namespace vant::protocol {

struct Session {
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Closes a transport that is still open; the libraries unload after it.
    ~Session();

    // The block every plug-in call receives; the record never moves, so the
    // transport can find its connection from the block's address.
    HandleComm block{};
    void* transport = nullptr;  // from PORTIX_INIT / PORTIX_INITByIP
    // PORTIX_LINK's reference to the open connection, when the transport has
    // the direct entry points: exchanges then skip its look-up by the block.
    // Set by attach_direct, let go of by release_transport.
    void* direct = nullptr;

    LoadedLibrary transport_library;
    LoadedLibrary zone_library;  // the area-code library
    TransportEntryPoints entry;
    CREATE_AREACODE_FN create_area_code = nullptr;

    int32_t reserved = 0;  // fifth argument of TALVEN_INITExt: kept, not used
    // Where the transport stores each reply (kReplyAreaSize bytes, made at
    // the first exchange): the session header and the data land here, so the
    // data reach the caller's buffer whole and a reply that does not fit is
    // seen as such instead of being cut.
    std::unique_ptr<uint8_t[]> reply_area;
    TransportKind kind = TransportKind::Other;
    // Pause after each send in ms (the opener's "sendpause"); negative: the
    // transport's default pause.
    int32_t send_pause_ms = -1;
    // Told after each chunk of a bulk transfer: bytes moved so far, total.
    void (*progress)(void* context, int64_t done, int64_t total) = nullptr;
    void* progress_context = nullptr;
};

// Takes the direct reference to the session's open transport, when it has one.
void attach_direct(Session& s);
// Lets go of the direct reference, then closes the transport (CLOSE).
void release_transport(Session& s);

// Fills a record's block for a transport: marks, device address, time-out,
// PackageSize by kind, bulk time-out. Throws std::bad_alloc.
void prepare_session(Session& session, TransportKind kind, uint8_t device_address, int32_t timeout_ms);
int32_t default_package_size(TransportKind kind);

// Live sessions: what TALVEN_INITExt returned and TALVEN_CLOSE has not
// retired, under tokens that are never given out twice. A pointer that is not
// live (null, closed, foreign) is refused by every exported session function
// instead of being dereferenced, even when a later session's record lies at
// the address a closed one had; TALVEN_CLOSE waits for the calls in flight.
using SessionRef = LiveRegistry<Session>::Ref;
// The host's pointer for a session. Throws std::bad_alloc (not registered then).
void* register_session(Session* session);
SessionRef find_session(void* token);
// Takes a session out once its calls in flight have ended: the caller's now.
Session* retire_session(void* token);

// What the opener of a session chooses, as numbers: the caller reads them
// from its own options.
struct SessionSettings {
    int32_t timeout_ms = kDefaultSessionTimeoutMs;  // read time-out of each exchange
    int32_t send_pause_ms = -1;  // pause after each send; negative: the transport's default
};

// The session open of TALVEN_INITExt. Returns the open session, not yet
// registered, or null with the failure code in error (also the protocol
// last-error code).
Session* open_session(const char* library, const char* address, uint16_t port, int32_t baud, int32_t reserved,
                      const SessionSettings& settings, const char* password, int32_t& error);

// Ends the session (command 2), releases the transport and the libraries and
// frees the record, which is no longer registered.
void close_session(Session* session);

// What TALVEN_SETPARAM sets. Its integer ids (talven.h) are read only at that
// export; inside, a setting travels as this.
enum class SessionParam : int32_t {
    wifi = TALVEN_PARAM_WIFI,                  // PackageSize 2048
    package_size = TALVEN_PARAM_PACKAGE_SIZE,  // PackageSize, ignored outside kMinPackageSize..kMaxPackageSize
    bulk_timeout = TALVEN_PARAM_BULK_TIMEOUT,  // bulk-transfer time-out in ms
};
// The setting a TALVEN_SETPARAM id names; empty for an id no setting has.
std::optional<SessionParam> session_param_of(int32_t id);
void set_param(Session& session, SessionParam param, int32_t value);

// The area letter sent with command 123: 'D' when the host's standard offset
// from UTC lies strictly between +7 and +9 hours, else 'O'. An unknown zone
// counts as +8. bias_minutes is UTC minus local standard time.
char area_letter(std::optional<int32_t> bias_minutes);

// The session time-out a serial session is raised to after the open; empty
// for a baud rate of 0 or less (the time-out is then kept as it is).
std::optional<int32_t> serial_timeout_floor(int32_t baud);

}  // namespace vant::protocol
