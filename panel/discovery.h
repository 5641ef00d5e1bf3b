// The panel's discovery side: on the discovery port it answers searches (20,
// 124) with each emulated panel's description, and applies network changes
// (21) addressed to one of them by MAC, checking its password or, for a
// secured panel, the signature of the sealed request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/endpoint_info.h"

namespace vant::panel {

class Panel;
class Credentials;

// One emulated panel as discovery sees it.
struct DiscoveredPanel {
    std::string mac;
    std::string ip;
    std::string netmask = "255.0.0.0";
    std::string gateway = "127.0.0.1";
    std::string nonce;  // announced in secured answers; renewed after each accepted change
    std::vector<std::pair<std::string, std::string>> extra;  // other settings a change wrote
    std::unique_ptr<Credentials> own_credentials;  // panels after the first, once their password changes
};

// What a discovery datagram gets: the answers, each sent from one panel's address.
struct DiscoveryAnswer {
    std::size_t panel = 0;  // index of the answering panel
    uint16_t code = 0;
    std::string payload;
    std::string source;     // the panel's address when it answered (before a change it accepted)
};

// The panels and their rules, without sockets, so that tests reach them.
class DiscoveryPanels {
public:
    explicit DiscoveryPanels(Panel& panel);
    ~DiscoveryPanels();

    std::size_t size() const { return panels_.size(); }
    const DiscoveredPanel& at(std::size_t i) const { return panels_[i]; }

    // The answers to one request (command and payload) from a host. Safe
    // from several threads (the discovery port and the serial line).
    std::vector<DiscoveryAnswer> handle(uint16_t command, std::string_view payload);

    // The description a search reports.
    std::string description(std::size_t i, bool extended) const;

private:
    std::vector<DiscoveryAnswer> change(std::string_view payload);
    std::vector<DiscoveryAnswer> change_secured(std::string_view payload);
    // Applies the settings of a checked request; the answer to send.
    DiscoveryAnswer apply(std::size_t i, std::string_view request);
    Credentials& credentials(std::size_t i);

    Panel& panel_;
    std::mutex mutex_;
    std::vector<DiscoveredPanel> panels_;
};

// The discovery panels of this panel, made on first use; the discovery port
// and the serial line share them.
DiscoveryPanels& discovery_panels(Panel& panel);

// The discovery endpoint: a UDP socket on the discovery port of every local
// address, answers sent from each panel's own address after a random delay
// up to --answer-jitter.
class DiscoveryServer {
public:
    explicit DiscoveryServer(Panel& panel);
    ~DiscoveryServer();
    DiscoveryServer(const DiscoveryServer&) = delete;
    DiscoveryServer& operator=(const DiscoveryServer&) = delete;

    // Opens the socket; the endpoint line ("discovery", "0.0.0.0:PORT").
    // Throws std::runtime_error when it cannot.
    EndpointInfo open();
    void start();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vant::panel
