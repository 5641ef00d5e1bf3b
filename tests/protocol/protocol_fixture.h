// Shared set-up of the protocol tests: the scripted transport, the stand-in
// area-code library, and helpers to queue replies and read back the calls.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scripted_port.h"
#include "vantsdk/talven.h"

namespace protocol_test {

using Bytes = std::vector<uint8_t>;

// Turns text into its bytes without a terminating zero, so bytes("IP=1") has four elements.
inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Copies each recorded call of the given kind, or every call when kind is 0; the copies stay valid
// as more calls are recorded, but their payload pointers still refer to the plug-in's buffers,
// which scripted_clear_calls and scripted_reset free.
inline std::vector<ScriptedCall> calls(int kind = 0) {
    std::vector<ScriptedCall> out;
    for (int32_t i = 0; i < scripted_call_count(); ++i) {
        const ScriptedCall* c = scripted_call_at(i);
        if (kind == 0 || c->kind == kind) out.push_back(*c);
    }
    return out;
}
inline std::vector<ScriptedCall> sends() { return calls(SCRIPTED_SEND); }
inline std::vector<ScriptedCall> reads() { return calls(SCRIPTED_READ); }
inline std::vector<uint16_t> sent_commands() {
    std::vector<uint16_t> out;
    for (const auto& c : sends()) out.push_back(c.command);
    return out;
}
// Empty when the send carried no payload or a length of zero or less.
inline Bytes payload(const ScriptedCall& c) {
    return c.payload && c.length > 0 ? Bytes(c.payload, c.payload + c.length) : Bytes();
}
inline std::string payload_text(const ScriptedCall& c) {
    const Bytes b = payload(c);
    return std::string(b.begin(), b.end());
}

// With the default echo mode the reply carries the last send's session and replay id only if that
// send had a header; sid and rid are used only with SCRIPTED_HEADER.
inline void reply(uint16_t code, const Bytes& data = {}, int32_t header = SCRIPTED_ECHO_HEADER, uint16_t sid = 0,
                  uint16_t rid = 0) {
    scripted_queue_reply(code, data.data(), static_cast<int32_t>(data.size()), header, sid, rid);
}
// No header bytes, even after a send that carried one.
inline void reply_plain(uint16_t code, const Bytes& data = {}) { reply(code, data, SCRIPTED_NO_HEADER); }

// Little-endian, and at + 4 must not pass the end because operator[] does not check: 0x01020304 is
// stored as 04 03 02 01.
inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is widened to uint32_t before the shift by 24, since a byte of 0x80 or more shifted
// as an int would not fit.
inline uint32_t get32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        scripted_reset();
        // The stand-in area-code library is found before the real one.
        const char* existing = std::getenv("VANTSDK_PLUGIN_PATH");
        std::string path = SCRIPTED_ZONE_DIR;
        if (existing && *existing) path += std::string(":") + existing;
        setenv("VANTSDK_PLUGIN_PATH", path.c_str(), 1);
        zone_ = dlopen(SCRIPTED_ZONE_PATH, RTLD_NOW);
        // Debug texts go to standard error, where a test can capture them.
        setenv("VANTSDK_DEBUG", "1", 1);
        ASSERT_NE(zone_, nullptr) << dlerror();
    }

    void TearDown() override {
        close();
        for (void* o : options_) TALVEN_FREEOPTIONS(o);
        if (zone_) dlclose(zone_);
    }

    // Each object is kept and freed in TearDown, so a test never frees it; the text is split at
    // commas.
    void* options(const char* text) {
        void* o = TALVEN_NEWOPTIONS(text, ",");
        options_.push_back(o);
        return o;
    }

    // Opens a session on the scripted transport with whatever is queued.
    void* open(const char* password = "", const char* option_text = "sendpause=0", uint16_t port = 4370,
               int32_t baud = 0, const char* address = "127.0.0.1", const char* library = SCRIPTED_PORT_PATH) {
        // Preset so a test can tell whether INITExt wrote the code.
        error_ = 12345;
        session_ = TALVEN_INITExt(library, address, port, baud, 0, options(option_text), password, &error_);
        return session_;
    }

    // Opens with the panel accepting 118 at once, then forgets the calls.
    void open_accepted(const char* option_text = "sendpause=0") {
        // An ACK_OK in echo mode answers the open's exchange, and clearing the records lets
        // calls() start with the test's own traffic.
        reply(CMD_ACK_OK);
        ASSERT_NE(open("", option_text), nullptr) << "error " << error_;
        scripted_clear_calls();
    }

    void close() {
        if (session_) TALVEN_CLOSE(session_);
        session_ = nullptr;
    }

    std::string zone_last_input() {
        auto fn = reinterpret_cast<const char* (*)()>(dlsym(zone_, "scripted_zone_last_input"));
        return fn ? fn() : "";
    }
    int zone_calls() {
        auto fn = reinterpret_cast<int (*)()>(dlsym(zone_, "scripted_zone_calls"));
        return fn ? fn() : -1;
    }

    void* session_ = nullptr;
    int32_t error_ = 0;
    void* zone_ = nullptr;
    std::vector<void*> options_;
};

}  // namespace protocol_test
