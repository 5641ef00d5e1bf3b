// Network reconfiguration by broadcast: command 21 sent from one local address
// after another until a panel answers. Plain requests go as the host wrote
// them (or in the plain form with a password); panels the device-list cache
// knows as secured get a signed and encrypted request.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vant::discovery {

// Where and how the attempts run.
struct TraversalTarget {
    const char* library;
    const char* destination;
    uint16_t command;
    int32_t idle_timeout_ms;
    std::vector<std::string> local_addresses;  // one attempt per address
};

// The request unchanged, every attempt from adapter_address (the adapter
// choice), until one is accepted. Result of the last attempt.
int32_t traverse_plain(const TraversalTarget& target, std::string_view request, const std::string& adapter_address);

// The secured or plain form by the cache and the password (null: none);
// attempt i from local address i while no answer came from the expected
// panel. -13/-14 before sending. A final -101 is returned as it is (the
// export turns it into -97).
int32_t traverse_secured(const TraversalTarget& target, std::string_view request, const char* password);

// The password change of a secured panel that the cache lists with its
// password-change flag: "MAC=..,ComPwd=<new key>" signed with the current key,
// sealed with the panel's nonce. -13 for a panel not cached so.
int32_t traverse_password_change(const TraversalTarget& target, std::string_view mac, std::string_view current,
                                 std::string_view new_password);

// The request text a secured exchange sends for this request and password;
// the result code when it is refused before sending (the exchange then sends
// nothing). Exposed for tests of the exact forms.
struct PreparedRequest {
    int32_t refusal = 0;  // 0: send text
    std::string text;
};
PreparedRequest prepare_secured_request(std::string_view request, const char* password);
PreparedRequest prepare_password_change(std::string_view mac, std::string_view current,
                                        std::string_view new_password);

}  // namespace vant::discovery
