/*
 * Serves the collector's counters as Prometheus text. render_metrics reads the shared Stats
 * atomics and walks every panel under the Stats lock, writing a HELP and TYPE header before each
 * metric family. MetricsServer::start parses HOST:PORT and binds an httplib server whose /metrics
 * handler renders on every request. The accept loop runs on its own thread, which the destructor
 * stops and joins.
 */
#include "metrics.h"

#include <httplib.h>

#include <charconv>
#include <sstream>

namespace vantcollect {
namespace {

// A label value with \, " and line breaks escaped.
std::string label(const std::string& value) {
    std::string out;
    for (char c : value) {
        // A backslash or quote gets a backslash in front of it, so a"b is written a\"b.
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            // A newline becomes the two characters backslash and n; continue skips the plain
            // append below.
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

void header(std::ostringstream& out, const char* name, const char* type, const char* help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}

}  // namespace

std::string render_metrics(const Stats& s) {
    std::ostringstream out;
    header(out, "vantcollect_events_total", "counter", "Events published, by panel and path.");
    // Each family walks the panels again so that all samples of one family follow its header, as
    // the text format requires.
    s.each_panel([&](const std::string& id, const PanelCounters& c) {
        out << "vantcollect_events_total{panel=\"" << label(id) << "\",path=\"live\"} " << c.live_events.load() << '\n';
        out << "vantcollect_events_total{panel=\"" << label(id) << "\",path=\"log\"} " << c.log_events.load() << '\n';
    });
    header(out, "vantcollect_poll_seconds", "summary", "Time of one poll round of a panel (live and log).");
    s.each_panel([&](const std::string& id, const PanelCounters& c) {
        out << "vantcollect_poll_seconds_sum{panel=\"" << label(id) << "\"} "
            << static_cast<double>(c.poll_microseconds.load()) / 1e6 << '\n';
        out << "vantcollect_poll_seconds_count{panel=\"" << label(id) << "\"} " << c.polls.load() << '\n';
    });
    header(out, "vantcollect_panel_errors_total", "counter", "Failed connects, polls and reads, by panel.");
    s.each_panel([&](const std::string& id, const PanelCounters& c) {
        out << "vantcollect_panel_errors_total{panel=\"" << label(id) << "\"} " << c.errors.load() << '\n';
    });
    header(out, "vantcollect_panels_assigned", "gauge", "Panels this collector polls now.");
    out << "vantcollect_panels_assigned " << s.panels_assigned.load() << '\n';
    header(out, "vantcollect_undelivered", "gauge", "Log rows published and not yet confirmed.");
    out << "vantcollect_undelivered " << s.undelivered.load() << '\n';
    header(out, "vantcollect_delivery_errors_total", "counter", "Failed delivery reports and unqueued messages.");
    out << "vantcollect_delivery_errors_total " << s.delivery_errors.load() << '\n';
    header(out, "vantcollect_log_rows_marked_total", "counter", "Log rows marked reported after delivery.");
    out << "vantcollect_log_rows_marked_total " << s.log_rows_marked.load() << '\n';
    header(out, "vantcollect_log_reads_let_go_total", "counter", "Log reads left to be read again.");
    out << "vantcollect_log_reads_let_go_total " << s.log_reads_let_go.load() << '\n';
    return out.str();
}

std::unique_ptr<MetricsServer> MetricsServer::start(const std::string& listen, const Stats& stats,
                                                    std::string& error) {
    // rfind takes the last colon, so a host that holds colons keeps them: for "::1:9100" the host
    // part is "::1" and the port 9100.
    const auto colon = listen.rfind(':');
    int port = -1;
    if (colon != std::string::npos) {
        const char* first = listen.data() + colon + 1;
        const char* last = listen.data() + listen.size();
        auto [end, ec] = std::from_chars(first, last, port);
        // The whole remainder must be digits in 0 to 65535. For "9100x", from_chars stops early,
        // end differs from last, and the port is refused; an empty port gives an error code.
        if (ec != std::errc() || end != last || port < 0 || port > 65535) port = -1;
    }
    // No colon at all, or a leading colon that leaves the host empty, is refused too.
    if (colon == std::string::npos || colon == 0 || port < 0) {
        error = "metrics.listen: \"" + listen + "\" is not HOST:PORT";
        return nullptr;
    }
    std::unique_ptr<MetricsServer> m(new MetricsServer());
    m->server_ = std::make_unique<httplib::Server>();
    // The handler holds stats by reference, so the Stats object must outlive this server until its
    // destructor has stopped it.
    m->server_->Get("/metrics", [&stats](const httplib::Request&, httplib::Response& response) {
        response.set_content(render_metrics(stats), "text/plain; version=0.0.4");
    });
    const std::string host = listen.substr(0, colon);
    // Port 0 lets httplib choose a free port, and port() then reports it. If a bind fails, port_
    // stays at or below zero and the check below refuses the address.
    if (port == 0) {
        m->port_ = m->server_->bind_to_any_port(host);
    } else if (m->server_->bind_to_port(host, port)) {
        m->port_ = port;
    }
    if (m->port_ <= 0) {
        error = "metrics.listen: cannot listen on " + listen;
        return nullptr;
    }
    // Binding already happened above, so a bad address reaches the caller as an error; only the
    // accept loop runs here. The raw pointer stays valid because the destructor joins this thread
    // before any member is destroyed.
    m->thread_ = std::thread([raw = m.get()] { raw->server_->listen_after_bind(); });
    return m;
}

MetricsServer::~MetricsServer() {
    // stop() makes listen_after_bind return, so the join below can finish.
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace vantcollect
