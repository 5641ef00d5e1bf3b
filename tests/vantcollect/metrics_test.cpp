// The metrics text: every counter named, panels as labels (escaped), and
// the endpoint serving it over loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "metrics.h"

namespace {

using namespace vantcollect;

// stats.panel(id) returns a panel's counters for writing. The 2000000 microseconds of polling
// render as a seconds sum of 2, and quotes and backslashes in a label get a backslash before them.
TEST(CollectorMetrics, TextCarriesEveryCounter) {
    Stats stats;
    auto& gate = stats.panel("gate-1");
    gate.live_events = 3;
    gate.log_events = 5;
    gate.errors = 2;
    gate.polls = 4;
    gate.poll_microseconds = 2000000;
    // This panel is only created, yet its lines still appear with zeros.
    stats.panel("odd\"id\\");
    stats.panels_assigned = 2;
    stats.undelivered = 7;
    stats.delivery_errors = 1;
    const std::string text = render_metrics(stats);
    const char* expected[] = {
        "vantcollect_events_total{panel=\"gate-1\",path=\"live\"} 3\n",
        "vantcollect_events_total{panel=\"gate-1\",path=\"log\"} 5\n",
        "vantcollect_poll_seconds_sum{panel=\"gate-1\"} 2\n",
        "vantcollect_poll_seconds_count{panel=\"gate-1\"} 4\n",
        "vantcollect_panel_errors_total{panel=\"gate-1\"} 2\n",
        "vantcollect_events_total{panel=\"odd\\\"id\\\\\",path=\"log\"} 0\n",
        "vantcollect_panels_assigned 2\n",
        "vantcollect_undelivered 7\n",
        "vantcollect_delivery_errors_total 1\n",
        "# TYPE vantcollect_events_total counter\n",
    };
    // Each line is searched as a substring, so their order in the text isn't checked.
    for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// Port 0 lets the system pick a port, and port() reports the one bound. A listen value with no
// port, no host, a non-numeric port or a port above 65535 is refused with an error naming
// metrics.listen.
TEST(CollectorMetrics, EndpointServesTheText) {
    Stats stats;
    stats.panels_assigned = 9;
    std::string error;
    auto server = MetricsServer::start("127.0.0.1:0", stats, error);
    ASSERT_TRUE(server) << error;
    httplib::Client client("127.0.0.1", server->port());
    auto response = client.Get("/metrics");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_NE(response->body.find("vantcollect_panels_assigned 9\n"), std::string::npos) << response->body;
    for (const char* bad : {"127.0.0.1", ":80", "127.0.0.1:x", "127.0.0.1:70000"}) {
        EXPECT_FALSE(MetricsServer::start(bad, stats, error)) << bad;
        EXPECT_NE(error.find("metrics.listen"), std::string::npos) << error;
    }
}

}  // namespace
