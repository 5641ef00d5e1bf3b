// One protocol session, the panel's side: a frame in, the frames to send
// back out. It opens and authenticates (118, 1, 123, 130), keeps the session
// header rules (the reply carries the request's ReplayID and the panel's
// SessionID; a retried request, same ReplayID and command, gets the same
// reply again without running twice), runs bulk transfers in both
// directions, and hands data commands to the command table. Faults are
// applied to what goes out. Not thread-safe: one session, one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "panel/bulk.h"
#include "panel/commands.h"
#include "wire/frame.h"

namespace vant::panel {

class Panel;

struct Outgoing {
    std::vector<wire::Frame> frames;  // in order; may be empty (a dropped reply)
    uint32_t delay_ms = 0;            // wait this long before sending
};

class Session {
public:
    Session(Panel& panel, Medium medium, std::string peer);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Outgoing handle(const wire::Frame& request);

    bool authenticated() const { return authenticated_; }
    // True once the host ended the session with command 2.
    bool ended() const { return ended_; }
    uint32_t number() const { return number_; }
    uint16_t session_id() const { return session_id_; }

private:
    Reply dispatch(const wire::Frame& request);
    Reply open_session(std::span<const uint8_t> payload);                       // 118
    Reply authenticate(uint16_t command, std::span<const uint8_t> payload);     // 1, 123, 130
    Reply run_command(uint16_t code, std::span<const uint8_t> payload);         // the command table
    Reply upload_announce(std::span<const uint8_t> payload, bool resume);       // 13, 16
    Reply upload_chunk(std::span<const uint8_t> payload);                       // 17
    Reply upload_bind(std::span<const uint8_t> payload);                        // 119
    Reply fetch_chunk(std::span<const uint8_t> payload);                        // 14
    Reply free_data();                                                          // 15
    void reset();
    void accept(const char* how);
    Reply refuse_login(uint8_t error_byte, const char* how);

    Panel& panel_;
    Medium medium_;
    std::string peer_;
    uint32_t number_;
    std::mt19937 random_;

    uint16_t session_id_ = 0;
    bool authenticated_ = false;
    bool awaiting_password_ = false;
    bool ended_ = false;

    std::optional<PreparedReply> prepared_;
    UploadAssembly upload_;
    std::optional<uint32_t> resume_total_;  // a 16 announced a resumed upload of this length
    struct Bound {
        uint16_t command;
        std::vector<uint8_t> payload;
    };
    std::optional<Bound> bound_;

    // The last reply, for retried requests and as the stale copy.
    struct Cached {
        uint16_t request_code;
        uint16_t replay_id;
        wire::Frame reply;
    };
    std::optional<Cached> cached_;
};

}  // namespace vant::panel
