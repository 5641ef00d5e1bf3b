/*
 * Runs one host's conversation with the panel: replay retries and faults, login, bulk transfer of
 * large replies and uploads, and hand-off to the command table. handle answers a repeated ReplayID
 * and code from the cached reply; otherwise it checks the session id, calls dispatch, then applies
 * the stale and drop faults. dispatch lets session opening, logins, ending and serial discovery
 * through without a login, and everything else needs authenticated_. Uploads go announce, chunks,
 * bind, then free_data, which runs the bound command on the uploaded bytes. Replies larger than
 * the chunk size are held in prepared_ and fetched by offset.
 */
#include "panel/session.h"

#include "panel/serial_discovery.h"

#include <new>
#include <string_view>

#include "common/le.h"
#include "panel/auth.h"
#include "panel/log.h"
#include "panel/panel.h"
#include "vantsdk/talven.h"

namespace vant::panel {
namespace {

std::string_view as_text(std::span<const uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Reply reply_with_code(uint16_t code, std::vector<uint8_t> data = {}) {
    Reply r;
    r.code = code;
    r.data = std::move(data);
    return r;
}

// Bytes of the reply to 118 in derived-key modes: the derived-key session
// flag, 0x9C when the area code is required, then the area text.
constexpr uint8_t kDerivedSessionFlag = 1;
constexpr uint8_t kAreaRequired = 0x9C;

}  // namespace

Session::Session(Panel& panel, Medium medium, std::string peer)
    : panel_(panel), medium_(medium), peer_(std::move(peer)), number_(panel.next_session_number()),
      random_(std::random_device{}()) {
    // reset also runs on each new 118 and on ending, so all per-login fields start over each time.
    reset();
}

// Drops a pending "NewRecord" read, so the panel's map keeps no entry for a session that is gone.
Session::~Session() { panel_.take_new_record_read(number_); }

void Session::reset() {
    panel_.take_new_record_read(number_);  // an unmarked "NewRecord" read ends with its session
    authenticated_ = false;
    awaiting_password_ = false;
    ended_ = false;
    prepared_.reset();
    upload_.clear();
    bound_.reset();
    resume_total_.reset();
    // Never 0, because handle lets a session id of 0 through to any session.
    session_id_ = static_cast<uint16_t>(std::uniform_int_distribution<int>(1, 65535)(random_));
}

Outgoing Session::handle(const wire::Frame& request) {
    FaultPlan& faults = panel_.faults();
    Outgoing out;
    out.delay_ms = faults.delay_ms();
    // Frames without a session header get no replay caching or stale fault, and they clear the
    // cache.
    const bool with_header = request.session.has_value();
    const uint16_t replay_id = with_header ? request.session->replay_id : 0;

    wire::Frame reply_frame;
    std::optional<wire::Frame> previous;
    // Only the same ReplayID with the same command code counts as a retry; a new code under an old
    // ReplayID runs normally.
    if (with_header && cached_ && cached_->replay_id == replay_id && cached_->request_code == request.code) {
        // A retry of the request just answered: the same reply, not run twice.
        reply_frame = cached_->reply;
    } else {
        Reply reply;
        // A wrong session id is refused, but 118 opens a session whatever id it carries, and id 0
        // passes for any command.
        if (with_header && request.code != CMD_OPEN_SESSION && request.session->session_id != 0 &&
            request.session->session_id != session_id_) {
            reply = Reply::refuse(error_byte::kSession);
        } else {
            reply = dispatch(request);
        }
        out.delay_ms += reply.delay_ms;
        reply_frame.code = reply.code;
        reply_frame.payload = std::move(reply.data);
        reply_frame.address = panel_.options().device_address;  // a panel answers with its own address
        if (with_header) {
            reply_frame.session = wire::SessionHeader{session_id_, replay_id};
            // The reply being replaced is kept for the stale fault below.
            if (cached_) previous = cached_->reply;
            cached_ = Cached{request.code, replay_id, reply_frame};
        } else {
            cached_.reset();
        }
    }

    if (faults.stale() && with_header) {
        // A late reply of an earlier exchange: lower ReplayID.
        wire::Frame old = previous ? *previous : reply_frame;
        // With ReplayID 7 the late frame carries 6 and the previous reply's content when there was
        // one; it goes out before the real reply.
        old.session = wire::SessionHeader{reply_frame.session->session_id, static_cast<uint16_t>(replay_id - 1)};
        out.frames.push_back(std::move(old));
    }
    // A dropped reply stays cached, so a host retrying the same ReplayID gets it without the
    // command running again.
    if (faults.drop_next_reply()) {
        log_line("session %u: fault: reply %u to command %u dropped", number_, reply_frame.code, request.code);
    } else {
        out.frames.push_back(std::move(reply_frame));
    }
    return out;
}

Reply Session::dispatch(const wire::Frame& request) {
    const std::span<const uint8_t> payload(request.payload);
    switch (request.code) {
        case CMD_OPEN_SESSION: return open_session(payload);
        case CMD_AUTH_COMMKEY:
        case CMD_AUTH_COMMKEY_AREA:
        case CMD_AUTH_AREACODE: return authenticate(request.code, payload);
        case CMD_END_SESSION:
            if (authenticated_) log_line("session %u: ended", number_);
            // reset clears ended_, so ended_ is set afterwards.
            reset();
            ended_ = true;
            return Reply::ok();
        default: break;
    }
    // Discovery on the serial line needs no session (searches 20, 124, changes 21).
    if (medium_ == Medium::serial && panel_.options().discovery_port &&
        (request.code == CMD_SEARCH || request.code == CMD_SEARCH_EX || request.code == CMD_CHANGE_NETWORK)) {
        const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
        auto answer = serial_discovery(panel_, request.code, text);
        if (!answer) return Reply::refuse(error_byte::kUnknownCommand);
        Reply r = Reply::ok_text(answer->second);
        r.code = answer->first;
        return r;
    }
    if (!authenticated_) return Reply::refuse(error_byte::kAuthNeeded);
    try {
        switch (request.code) {
            case CMD_PREPARE_DATA: return upload_announce(payload, false);
            case CMD_PREPARE_RESUME: return upload_announce(payload, true);
            case CMD_UPLOAD_CHUNK: return upload_chunk(payload);
            case CMD_BIND_UPLOAD: return upload_bind(payload);
            case CMD_DATA_CHUNK: return fetch_chunk(payload);
            case CMD_FREE_DATA: return free_data();
            default: return run_command(request.code, payload);
        }
    } catch (const StoreError& e) {
        log_line("session %u: command %u failed: %s", number_, request.code, e.what());
        return Reply::refuse(error_byte::kStorage);
    } catch (const std::bad_alloc&) {
        log_line("session %u: command %u: out of memory", number_, request.code);
        return Reply::refuse(error_byte::kStorage);
    }
}

void Session::accept(const char* how) {
    authenticated_ = true;
    awaiting_password_ = false;
    log_line("session %u (%s %s): authenticated (%s)", number_, medium_name(medium_), peer_.c_str(), how);
}

Reply Session::refuse_login(uint8_t error_byte, const char* how) {
    authenticated_ = false;
    awaiting_password_ = false;
    log_line("session %u (%s %s): authentication refused (%s)", number_, medium_name(medium_), peer_.c_str(), how);
    return Reply::refuse(error_byte);
}

Reply Session::open_session(std::span<const uint8_t> payload) {
    const AuthMode mode = panel_.options().auth;
    // In password mode, a 118 with a payload, or the second 118 after the prompt, is checked as
    // the password without reset, keeping the session id. An empty first 118 falls through and
    // prompts.
    if (mode == AuthMode::password && (awaiting_password_ || !payload.empty())) {
        // The second 118 of the password path carries the password.
        if (panel_.credentials().check_password(as_text(payload))) {
            accept("password");
            return Reply::ok();
        }
        return refuse_login(error_byte::kPasswordRefused, "password");
    }
    reset();
    switch (mode) {
        case AuthMode::open:
            accept("open");
            return Reply::ok();
        case AuthMode::password:
            awaiting_password_ = true;
            return reply_with_code(CMD_ACK_PASSWORD);
        case AuthMode::commkey:
        case AuthMode::commkey98:
            // These modes open no session with 118; the host logs in with a comm key command
            // instead.
            return Reply::refuse(error_byte::kAuthNeeded);
        case AuthMode::derived:
            return reply_with_code(CMD_ACK_DERIVED_KEY, {kDerivedSessionFlag, 0});
        case AuthMode::derived_area: {
            // With area "north-1" the reply data is 1, 0x9C and the seven area bytes, nine in all.
            std::vector<uint8_t> data = {kDerivedSessionFlag, kAreaRequired};
            const std::string& area = panel_.options().area;
            data.insert(data.end(), area.begin(), area.end());
            return reply_with_code(CMD_ACK_DERIVED_KEY, std::move(data));
        }
    }
    return Reply::refuse(error_byte::kAuthNeeded);
}

Reply Session::authenticate(uint16_t command, std::span<const uint8_t> payload) {
    const AuthMode mode = panel_.options().auth;
    Credentials& credentials = panel_.credentials();
    // What the host calls its comm key: the password itself, or in the
    // derived-key modes the key derived from it.
    auto check = [&](std::string_view key) {
        const bool derived = mode == AuthMode::derived || mode == AuthMode::derived_area;
        return derived ? credentials.check_key(key) : credentials.check_password(key);
    };
    // Open mode accepts any login command, whatever its payload.
    if (mode == AuthMode::open) {
        accept("open");
        return Reply::ok();
    }
    if (command == CMD_AUTH_COMMKEY) {
        // The plain comm key command is refused in commkey98 and derived-area modes with different
        // error bytes, so the host can tell which form is needed.
        if (mode == AuthMode::commkey98) return Reply::refuse(error_byte::kUseAreaForm);
        if (mode == AuthMode::derived_area) return Reply::refuse(error_byte::kAreaNeeded);
        if (!check(as_text(payload))) return refuse_login(error_byte::kPasswordRefused, "comm key");
        accept("comm key");
        return Reply::ok();
    }
    // The other two commands carry a key and an area part, split by parse_auth_text; a payload it
    // cannot split is a malformed login.
    const auto text = parse_auth_text(as_text(payload));
    if (!text) return refuse_login(error_byte::kMalformed, "malformed");
    if (command == CMD_AUTH_COMMKEY_AREA) {
        if (mode == AuthMode::derived_area) return Reply::refuse(error_byte::kAreaNeeded);
        if (!check(text->key)) return refuse_login(error_byte::kPasswordRefused, "comm key with area letter");
        // The area letter is the host's time-zone class: 'D' or 'O'.
        if (text->area != "D" && text->area != "O")
            return refuse_login(error_byte::kAreaRefused, "comm key with area letter");
        accept("comm key with area letter");
        return Reply::ok();
    }
    // 130: comm key and area code.
    if (!check(text->key)) return refuse_login(error_byte::kPasswordRefused, "area code");
    // Outside derived-area mode the area part of 130 is not compared, and only the key counts.
    if (mode == AuthMode::derived_area && text->area != panel_.area_code())
        return refuse_login(error_byte::kAreaRefused, "area code");
    accept("area code");
    return Reply::ok();
}

Reply Session::run_command(uint16_t code, std::span<const uint8_t> payload) {
    const CommandSpec* entry = find_command(code);
    if (!entry) {
        log_line("session %u: unknown command %u refused", number_, code);
        return Reply::refuse(error_byte::kUnknownCommand);
    }
    CommandContext context{panel_, number_, medium_};
    Reply reply = entry->handler(context, payload);
    // Refusals and commands without bulk replies return as they are.
    if (reply.code != CMD_ACK_OK || !entry->bulk_reply) return reply;
    // Only a reply that may go out in chunks asks the store for the chunk size.
    const uint32_t chunk = panel_.chunk_size(medium_);
    // On TCP with no --chunk, a 100000-byte reply exceeds 65528 and is held for chunked fetching,
    // so the host gets only the announcement; a 60000-byte reply goes out whole.
    if (reply.data.size() > chunk) {
        const bool compress = panel_.options().compress != CompressMode::off;
        // emplace replaces any earlier prepared reply the host had not freed.
        prepared_.emplace(std::move(reply.data), compress, chunk, reply.crc);
        const bool damage = panel_.faults().take_crc_fault();
        if (damage) log_line("session %u: fault: announced CRC-32 corrupted", number_);
        const auto a = prepared_->announcement(damage);
        Reply announce = reply_with_code(CMD_PREPARE_DATA, std::vector<uint8_t>(a.begin(), a.end()));
        announce.delay_ms = reply.delay_ms;
        return announce;
    }
    return reply;
}

Reply Session::upload_announce(std::span<const uint8_t> payload, bool resume_command) {
    if (payload.size() < 8) return Reply::refuse(error_byte::kMalformed);
    const uint32_t total = le::get32(payload.data());
    if (total > kMaxUpload) return Reply::refuse(error_byte::kTooLarge);
    // The resume command only records the total. A following prepare with the same total resumes:
    // resume 5000 then prepare 5000 resumes, while prepare 6000 starts afresh.
    if (resume_command) {
        resume_total_ = total;
        return Reply::ok();
    }
    const bool resume = resume_total_ && *resume_total_ == total;
    resume_total_.reset();
    // A new upload drops any earlier bound upload not yet run.
    bound_.reset();
    if (!upload_.begin(total, resume)) return Reply::refuse(error_byte::kTooLarge);
    return Reply::ok();
}

Reply Session::upload_chunk(std::span<const uint8_t> payload) {
    if (payload.size() < 4) return Reply::refuse(error_byte::kMalformed);
    // The first four bytes are the little-endian offset and the rest is data; a put the upload
    // does not accept is an ordering error.
    if (!upload_.put(le::get32(payload.data()), payload.subspan(4))) return Reply::refuse(error_byte::kBulkOrder);
    return Reply::ok();
}

Reply Session::upload_bind(std::span<const uint8_t> payload) {
    // One byte (the command), or on the USB link the command and the host's CRC-32.
    if (payload.size() != 1 && payload.size() != 5) return Reply::refuse(error_byte::kMalformed);
    if (!upload_.complete()) return Reply::refuse(error_byte::kBulkOrder);
    const uint32_t crc = upload_.crc();
    // The USB form is checked here, and a mismatch discards the whole upload, so the host must
    // start again.
    if (payload.size() == 5) {
        if (le::get32(payload.data() + 1) != crc) {
            upload_.clear();
            log_line("session %u: upload checksum mismatch", number_);
            return Reply::refuse(error_byte::kChecksum);
        }
        bound_ = Bound{payload[0], upload_.take()};
        return reply_with_code(CMD_ACK_NOCRC);  // checked here: no checksum to send back
    }
    bound_ = Bound{payload[0], upload_.take()};
    const bool damage = panel_.faults().take_crc_fault();
    if (damage) log_line("session %u: fault: upload CRC-32 corrupted", number_);
    std::vector<uint8_t> data(4);
    // In the one-byte form the host checks the CRC itself; the crc fault sends its bitwise
    // inverse.
    le::put32(data.data(), damage ? ~crc : crc);
    return Reply::ok(std::move(data));
}

Reply Session::fetch_chunk(std::span<const uint8_t> payload) {
    if (!prepared_) return Reply::refuse(error_byte::kBulkOrder);
    if (payload.size() != 4) return Reply::refuse(error_byte::kMalformed);
    const uint32_t offset = le::get32(payload.data());
    uint32_t reported = offset;
    // The offset fault asks prepared_ for the requested chunk with reported set to offset + 1.
    if (panel_.faults().take_offset_fault()) {
        reported = offset + 1;
        log_line("session %u: fault: chunk at %u answered with offset %u", number_, offset, reported);
    }
    auto chunk = prepared_->chunk(offset, reported);
    if (!chunk) return Reply::refuse(error_byte::kBulkOrder);
    return Reply::ok(std::move(*chunk));
}

Reply Session::free_data() {
    // Cleared before the bound command runs, so a large reply that command prepares is kept for
    // fetching.
    prepared_.reset();
    if (bound_) {
        // The end of an upload: run the command it was bound to.
        Bound bound = std::move(*bound_);
        bound_.reset();
        // The uploaded bytes become that command's payload, and it passes through run_command like
        // any other, bulk replies included.
        return run_command(bound.command, bound.payload);
    }
    return Reply::ok();
}

}  // namespace vant::panel
