// What the tests that drive the SDK's exports against the scripted transport
// share: the transport reset, named "TCP" and put first on the plug-in path
// (ConnectExt then loads it for protocol=TCP and the test drives the same
// loaded copy), a connection through ConnectExt, and readings of the calls
// the transport recorded.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scripted_port.h"
#include "vantsdk/vantsdk.h"

namespace api_test {

inline constexpr char kScriptedConnection[] = "protocol=TCP,ipaddress=127.0.0.1,timeout=2000,sendpause=0";

// Every recorded call of one kind (SCRIPTED_SEND, SCRIPTED_READ, ...), in order.
inline std::vector<ScriptedCall> calls_of(int kind) {
    std::vector<ScriptedCall> out;
    for (int32_t i = 0; i < scripted_call_count(); ++i)
        if (scripted_call_at(i)->kind == kind) out.push_back(*scripted_call_at(i));
    return out;
}

inline std::string payload_of(const ScriptedCall& c) {
    return c.payload && c.length > 0 ? std::string(reinterpret_cast<const char*>(c.payload), static_cast<size_t>(c.length))
                                     : std::string();
}

// The command of every send, in order.
inline std::vector<uint16_t> sent_commands() {
    std::vector<uint16_t> out;
    for (const auto& c : calls_of(SCRIPTED_SEND)) out.push_back(c.command);
    return out;
}

// The time-out of the first read after the last send of a command; -1 when none.
inline int32_t read_timeout_after(uint16_t command) {
    int32_t timeout = -1;
    bool armed = false;
    for (int32_t i = 0; i < scripted_call_count(); ++i) {
        const ScriptedCall* c = scripted_call_at(i);
        if (c->kind == SCRIPTED_SEND) armed = c->command == command;
        if (c->kind == SCRIPTED_READ && armed) {
            timeout = c->timeout_ms;
            armed = false;
        }
    }
    return timeout;
}

// The fixture: a fresh scripted transport first on the plug-in path; after
// the test, the handle disconnected and the responder removed.
class ScriptedConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        scripted_reset();
        scripted_set_name("TCP");
        const char* existing = std::getenv("VANTSDK_PLUGIN_PATH");
        std::string path = SCRIPTED_TCP_DIR;
        if (existing && *existing) path += std::string(":") + existing;
        setenv("VANTSDK_PLUGIN_PATH", path.c_str(), 1);
    }
    void TearDown() override {
        if (handle_) Disconnect(handle_);
        handle_ = nullptr;
        scripted_set_responder(nullptr, nullptr);
    }

    // Connects with the responder answering every command, then forgets the
    // calls the connection made.
    void connect_to(scripted_responder_fn respond, void* context, const char* text = kScriptedConnection) {
        scripted_set_responder(respond, context);
        int32_t error = 0;
        handle_ = ConnectExt(text, &error);
        ASSERT_NE(handle_, nullptr) << error;
        scripted_clear_calls();
    }

    void* handle_ = nullptr;
};

}  // namespace api_test
