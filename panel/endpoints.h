// The panel's endpoints: TCP (one session per connection), UDP (one session
// per sender address), the USB link (TCP framing, USB chunk sizes) and a
// serial line on a pseudo-terminal. Each runs on its own thread (TCP and USB
// connections on one thread each) and wakes on the server's stop signal.
#pragma once

#include <memory>
#include <vector>

#include "panel/endpoint_info.h"

namespace vant::panel {

class Panel;

class Server {
public:
    explicit Server(Panel& panel);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens every endpoint the options name, in the order tcp, udp, usb,
    // serial. Throws std::runtime_error when one cannot be opened.
    std::vector<EndpointInfo> open();
    // Starts serving on threads.
    void start();
    // Wakes every thread, closes every endpoint and connection, joins.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vant::panel
