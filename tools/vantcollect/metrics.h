// The counters in the Prometheus text format, and the HTTP endpoint that
// serves them at /metrics.
#pragma once
#include <memory>
#include <string>
#include <thread>

#include "stats.h"

namespace httplib {
class Server;
}

namespace vantcollect {

// The exposition text of every counter.
std::string render_metrics(const Stats& stats);

class MetricsServer {
public:
    // Listens on "HOST:PORT" (port 0: any free port). Null, with error set,
    // when the address is not usable.
    static std::unique_ptr<MetricsServer> start(const std::string& listen, const Stats& stats, std::string& error);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;
    int port() const { return port_; }

private:
    MetricsServer() = default;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace vantcollect
