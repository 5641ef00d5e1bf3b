// The scripted transport plug-in (see scripted_port.h). Built several times:
// SCRIPTED_OMIT_* leaves one entry point out, to show that the session open
// refuses a transport without it.
#include "scripted_port.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// One entry of the read queue, taken in order by each read; with reply false the read returns
// result and writes nothing else, with auto_result the result is the frame size plus 8, and
// force_stored makes the read report stored as the length whatever it copied.
struct QueuedRead {
    bool reply = false;  // false: a bare result
    uint16_t code = 0;
    std::vector<uint8_t> data;
    int32_t header_mode = SCRIPTED_NO_HEADER;
    uint16_t session_id = 0;
    uint16_t replay_id = 0;
    bool auto_result = true;
    int32_t result = 0;
    bool force_stored = false;
    int32_t stored = 0;
    std::string sender;
};

// One process-wide instance behind a recursive mutex, because PORTIX_SEND calls the responder
// while holding the lock, and a responder that queues replies locks it again on the same thread.
struct State {
    std::recursive_mutex mutex;
    std::string name = "TCP";
    bool init_fails = false;
    int32_t init_error = 0;
    std::deque<QueuedRead> reads;
    std::deque<int32_t> send_results;
    scripted_responder_fn responder = nullptr;
    void* responder_context = nullptr;
    std::vector<ScriptedCall> calls;
    // Each sent payload is copied into its own heap vector so the payload pointer of its
    // ScriptedCall stays valid when calls grows; the copies live until scripted_clear_calls or
    // scripted_reset.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> payloads;
    std::set<intptr_t> open_handles;
    // Handles are counters and are never dereferenced; scripted_reset leaves next_handle as it is,
    // so a handle given before a reset never equals one given after it.
    intptr_t next_handle = 0x1000;
    // Remembered from the last send for replies queued in echo mode.
    bool last_send_had_header = false;
    uint16_t last_session_id = 0;
    uint16_t last_replay_id = 0;
};

State& state() {
    static State s;
    return s;
}

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The returned reference points into calls and holds only until the next push, so each caller
// fills it in under the same lock before recording again.
ScriptedCall& record(State& s, int32_t kind, const HandleComm* block) {
    ScriptedCall c{};
    c.kind = kind;
    if (block) {
        c.has_block = 1;
        c.block = *block;
    }
    c.when_us = now_us();
    s.calls.push_back(c);
    return s.calls.back();
}

}  // namespace

extern "C" {

// Clears all scripted state except next_handle; the name goes back to TCP.
SCRIPTED_EXPORT void scripted_reset(void) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.name = "TCP";
    s.init_fails = false;
    s.init_error = 0;
    s.reads.clear();
    s.send_results.clear();
    s.responder = nullptr;
    s.responder_context = nullptr;
    s.calls.clear();
    s.payloads.clear();
    s.open_handles.clear();
    s.last_send_had_header = false;
    s.last_session_id = s.last_replay_id = 0;
}

SCRIPTED_EXPORT void scripted_set_name(const char* name) {
    std::lock_guard lock(state().mutex);
    state().name = name ? name : "";
}

// init_error is what PORTIX_ERROR reports, whether or not fail is set.
SCRIPTED_EXPORT void scripted_set_init_failure(int32_t fail, int32_t error_code) {
    std::lock_guard lock(state().mutex);
    state().init_fails = fail != 0;
    state().init_error = error_code;
}

// Unlike scripted_queue_reply, the read returns result as given and reports stored as the length,
// whatever it actually copied.
SCRIPTED_EXPORT void scripted_queue_raw(uint16_t code, const uint8_t* data, int32_t length, int32_t header_mode,
                                        uint16_t session_id, uint16_t replay_id, int32_t result, int32_t stored) {
    QueuedRead r;
    r.reply = true;
    r.code = code;
    if (data && length > 0) r.data.assign(data, data + length);
    r.header_mode = header_mode;
    r.session_id = session_id;
    r.replay_id = replay_id;
    r.auto_result = false;
    r.result = result;
    r.force_stored = true;
    r.stored = stored;
    std::lock_guard lock(state().mutex);
    state().reads.push_back(std::move(r));
}

SCRIPTED_EXPORT void scripted_queue_reply(uint16_t code, const uint8_t* data, int32_t length, int32_t header_mode,
                                          uint16_t session_id, uint16_t replay_id) {
    QueuedRead r;
    r.reply = true;
    r.code = code;
    if (data && length > 0) r.data.assign(data, data + length);
    r.header_mode = header_mode;
    r.session_id = session_id;
    r.replay_id = replay_id;
    std::lock_guard lock(state().mutex);
    state().reads.push_back(std::move(r));
}

// No header bytes; the sender text goes to the caller of PORTIX_READEXT and into the recorded
// call.
SCRIPTED_EXPORT void scripted_queue_reply_from(uint16_t code, const uint8_t* data, int32_t length, const char* sender) {
    QueuedRead r;
    r.reply = true;
    r.code = code;
    if (data && length > 0) r.data.assign(data, data + length);
    r.sender = sender ? sender : "";
    std::lock_guard lock(state().mutex);
    state().reads.push_back(std::move(r));
}

// A bare result: the read returns it and leaves buffer, length and code untouched.
SCRIPTED_EXPORT void scripted_queue_read_result(int32_t result) {
    QueuedRead r;
    r.auto_result = false;
    r.result = result;
    std::lock_guard lock(state().mutex);
    state().reads.push_back(std::move(r));
}

// The next send returns this value, and for that send the responder is not called.
SCRIPTED_EXPORT void scripted_queue_send_result(int32_t result) {
    std::lock_guard lock(state().mutex);
    state().send_results.push_back(result);
}

SCRIPTED_EXPORT void scripted_set_responder(scripted_responder_fn fn, void* context) {
    std::lock_guard lock(state().mutex);
    state().responder = fn;
    state().responder_context = context;
}

SCRIPTED_EXPORT int32_t scripted_pending_reads(void) {
    std::lock_guard lock(state().mutex);
    return static_cast<int32_t>(state().reads.size());
}

SCRIPTED_EXPORT void scripted_clear_calls(void) {
    std::lock_guard lock(state().mutex);
    state().calls.clear();
    state().payloads.clear();
}

SCRIPTED_EXPORT int32_t scripted_call_count(void) {
    std::lock_guard lock(state().mutex);
    return static_cast<int32_t>(state().calls.size());
}

// The pointer refers into calls and is invalidated by the next recorded call or a clear, since the
// lock is released on return.
SCRIPTED_EXPORT const ScriptedCall* scripted_call_at(int32_t index) {
    std::lock_guard lock(state().mutex);
    if (index < 0 || index >= static_cast<int32_t>(state().calls.size())) return nullptr;
    return &state().calls[static_cast<size_t>(index)];
}

SCRIPTED_EXPORT int32_t scripted_open_handles(void) {
    std::lock_guard lock(state().mutex);
    return static_cast<int32_t>(state().open_handles.size());
}

// ---- the plug-in entry points ----------------------------------------------

static void* scripted_init(HandleComm* block, const char* address, uint16_t port, int32_t extra,
                           const char* local_ip) {
    // Every init is recorded, a failing one too; only a successful one takes a new handle and
    // counts as open.
    State& s = state();
    std::lock_guard lock(s.mutex);
    ScriptedCall& c = record(s, SCRIPTED_INIT, block);
    std::snprintf(c.address, sizeof c.address, "%s", address ? address : "(null)");
    c.port = port;
    c.extra = extra;
    // PORTIX_INITByIP passes an empty text for a null local_ip, so by_ip marks every call through
    // it and none through PORTIX_INIT.
    if (local_ip) {
        c.by_ip = 1;
        std::snprintf(c.local_ip, sizeof c.local_ip, "%s", local_ip);
    }
    if (s.init_fails) return nullptr;
    const intptr_t h = s.next_handle++;
    s.open_handles.insert(h);
    c.handle = reinterpret_cast<void*>(h);
    return c.handle;
}

PORTIX_EXPORT void* PORTIX_INIT(HandleComm* block, const char* address, uint16_t port, int32_t extra) {
    return scripted_init(block, address, port, extra, nullptr);
}

#ifndef SCRIPTED_OMIT_INITBYIP
PORTIX_EXPORT void* PORTIX_INITByIP(HandleComm* block, const char* address, uint16_t port, int32_t extra,
                                    const char* local_ip) {
    return scripted_init(block, address, port, extra, local_ip ? local_ip : "");
}
#endif

// Erasing an unknown or already closed handle changes nothing, so scripted_open_handles counts
// each open handle once.
PORTIX_EXPORT void PORTIX_CLOSE(void* handle) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    record(s, SCRIPTED_CLOSE, nullptr).handle = handle;
    s.open_handles.erase(reinterpret_cast<intptr_t>(handle));
}

PORTIX_EXPORT int32_t PORTIX_SEND(HandleComm* block, uint16_t command, const uint8_t* payload, int32_t length,
                                  const uint8_t* session_header) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    ScriptedCall& c = record(s, SCRIPTED_SEND, block);
    c.command = command;
    c.length = length;
    auto copy = std::make_unique<std::vector<uint8_t>>();
    if (payload && length > 0) copy->assign(payload, payload + length);
    c.payload = copy->data();
    s.payloads.push_back(std::move(copy));
    c.has_header = session_header != nullptr;
    // The four header bytes are read as two little-endian ids, session id first.
    if (session_header) {
        c.session_id = static_cast<uint16_t>(session_header[0] | (session_header[1] << 8));
        c.replay_id = static_cast<uint16_t>(session_header[2] | (session_header[3] << 8));
    }
    // Kept even when a queued send result follows, so the next echo-mode reply copies these ids.
    s.last_send_had_header = c.has_header != 0;
    s.last_session_id = c.session_id;
    s.last_replay_id = c.replay_id;
    if (!s.send_results.empty()) {
        c.result = s.send_results.front();
        s.send_results.pop_front();
        return c.result;
    }
    // By default the send reports its length plus 8, with a negative length counting as 0: a
    // 10-byte payload gives 18.
    c.result = std::max(length, 0) + 8;
    const int32_t result = c.result;
    if (s.responder) {
        // The responder gets its own copies of payload and header, and runs with the mutex still
        // held.
        std::vector<uint8_t> payload_copy = payload && length > 0
                                                ? std::vector<uint8_t>(payload, payload + length)
                                                : std::vector<uint8_t>();
        uint8_t header[4] = {0, 0, 0, 0};
        if (session_header) std::memcpy(header, session_header, 4);
        auto fn = s.responder;
        void* ctx = s.responder_context;
        fn(ctx, command, payload_copy.data(), length, session_header ? header : nullptr);
    }
    return result;
}

static int32_t scripted_read(HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length,
                             int32_t timeout_ms, char* sender) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ScriptedCall& c = record(s, SCRIPTED_READ, block);
    c.timeout_ms = timeout_ms;
    // The caller's length is the buffer's capacity on entry and the stored count on return.
    const int32_t capacity = length ? *length : 0;
    c.length = capacity;
    // The sender is emptied first, so it reads as empty even when the queue is empty or holds a
    // bare result.
    if (sender) {
        c.ext = 1;
        sender[0] = '\0';
    }
    // An empty queue returns 0 with buffer, length and code left as they were.
    if (s.reads.empty()) {
        c.result = 0;
        return 0;
    }
    QueuedRead r = std::move(s.reads.front());
    s.reads.pop_front();
    if (!r.reply) {
        c.result = r.result;
        return r.result;
    }
    std::vector<uint8_t> frame;
    // Echo mode adds a header only after a send that carried one, and then uses that send's ids
    // instead of the queued ones.
    const bool with_header = r.header_mode == SCRIPTED_HEADER ||
                             (r.header_mode == SCRIPTED_ECHO_HEADER && s.last_send_had_header);
    if (with_header) {
        uint16_t sid = r.session_id, rid = r.replay_id;
        if (r.header_mode == SCRIPTED_ECHO_HEADER) {
            sid = s.last_session_id;
            rid = s.last_replay_id;
        }
        frame = {static_cast<uint8_t>(sid), static_cast<uint8_t>(sid >> 8), static_cast<uint8_t>(rid),
                 static_cast<uint8_t>(rid >> 8)};
    }
    frame.insert(frame.end(), r.data.begin(), r.data.end());
    // The frame is cut to the capacity: four header bytes and 6 of data with capacity 8 store 8
    // bytes, and the automatic result is 10 plus 8, 18.
    const int32_t stored = std::min(static_cast<int32_t>(frame.size()), std::max(capacity, 0));
    if (buffer && stored > 0) std::memcpy(buffer, frame.data(), static_cast<size_t>(stored));
    if (length) *length = r.force_stored ? r.stored : stored;
    // All four bytes of the caller's int32_t, as a plug-in built to the contract writes them.
    if (reply_command) *reply_command = static_cast<int32_t>(r.code);
    if (sender) {
        std::snprintf(sender, PORTIX_SENDER_SIZE, "%s", r.sender.c_str());
        std::snprintf(c.sender, sizeof c.sender, "%s", r.sender.c_str());
    }
    c.command = r.code;
    // The automatic result counts the whole frame, even the bytes cut off by the capacity.
    c.result = r.auto_result ? static_cast<int32_t>(frame.size()) + 8 : r.result;
    return c.result;
}

PORTIX_EXPORT int32_t PORTIX_READ(HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length,
                                  int32_t timeout_ms) {
    return scripted_read(block, reply_command, buffer, length, timeout_ms, nullptr);
}

// The same read as PORTIX_READ, but marked ext in the record and given a sender text.
PORTIX_EXPORT int32_t PORTIX_READEXT(HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length,
                                     int32_t timeout_ms, char* sender) {
    return scripted_read(block, reply_command, buffer, length, timeout_ms, sender);
}

#ifndef SCRIPTED_OMIT_TERMINALREAD
PORTIX_EXPORT void PORTIX_TERMINALREAD(void* handle) {
    std::lock_guard lock(state().mutex);
    record(state(), SCRIPTED_TERMINALREAD, nullptr).handle = handle;
}
#endif

#ifndef SCRIPTED_OMIT_NAME
// The pointer stays valid until scripted_set_name or scripted_reset replaces the name.
PORTIX_EXPORT const char* PORTIX_NAME(void*) {
    std::lock_guard lock(state().mutex);
    record(state(), SCRIPTED_NAME, nullptr);
    return state().name.c_str();
}
#endif

#ifndef SCRIPTED_OMIT_ERROR
// Returns the code from scripted_set_init_failure even when no init has failed.
PORTIX_EXPORT int32_t PORTIX_ERROR(HandleComm* block) {
    std::lock_guard lock(state().mutex);
    ScriptedCall& c = record(state(), SCRIPTED_ERROR, block);
    c.result = state().init_error;
    return c.result;
}
#endif

#ifndef SCRIPTED_OMIT_FLUSH
// Only recorded; it always returns 0.
PORTIX_EXPORT int32_t PORTIX_FLUSH(HandleComm* block) {
    std::lock_guard lock(state().mutex);
    record(state(), SCRIPTED_FLUSH, block);
    return 0;
}
#endif

}  // extern "C"
