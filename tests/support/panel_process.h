// Starts the panel emulator (vantpanel) as a child process for a test and
// reads its start-up contract: one "kind where" line per endpoint, then
// "ready". The process is stopped (SIGTERM, then waited for) when the object
// goes away. Everything it logs on standard error is kept for the test.
//
// Use from any test folder: add ${PROJECT_SOURCE_DIR}/tests/support/panel_process.cpp
// to the test's SOURCES and make the test depend on the vantpanel target.
//
//   auto panel = vant::test::PanelProcess::start({"--tcp", "0", "--auth", "password"},
//                                                {{"VANTPANEL_PASSWORD", "secret"}});
//   connect to panel->host() : panel->tcp_port() ...
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vant::test {

class PanelProcess {
public:
    using Env = std::vector<std::pair<std::string, std::string>>;

    // The vantpanel binary: $VANTPANEL when set, else $VANTSDK_BUILD_DIR/bin/vantpanel.
    static std::string binary_path();

    // Starts vantpanel with the arguments (and extra environment) and waits
    // for "ready". Throws std::runtime_error, with what the panel printed,
    // when it exits or is not ready within the time-out.
    static std::unique_ptr<PanelProcess> start(const std::vector<std::string>& args, const Env& env = {},
                                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

    ~PanelProcess();
    PanelProcess(const PanelProcess&) = delete;
    PanelProcess& operator=(const PanelProcess&) = delete;

    const std::string& host() const { return host_; }
    // Ports of the endpoints opened (0 when not opened).
    uint16_t tcp_port() const { return tcp_port_; }
    uint16_t udp_port() const { return udp_port_; }
    uint16_t usb_port() const { return usb_port_; }
    uint16_t discovery_port() const { return discovery_port_; }
    const std::string& serial_path() const { return serial_; }
    // The lines printed before "ready".
    const std::vector<std::string>& endpoint_lines() const { return lines_; }

    // SIGTERM, then waits up to the time-out (SIGKILL after it). Returns the
    // exit status, or -1 when it ended by a signal. Later calls return the same.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // What the panel wrote to standard error so far.
    std::string log() const;
    // Waits until the log contains the text `count` times in all; false on time-out.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                      size_t count = 1) const;
    pid_t pid() const { return pid_; }
    // Writes to the panel's standard input (a pipe); false when it is closed.
    bool write_input(const std::string& text);

private:
    PanelProcess() = default;
    void drain();

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int in_fd_ = -1;
    std::thread drainer_;
    mutable std::mutex mutex_;
    std::string out_text_;
    std::string err_text_;
    bool out_closed_ = false;
    bool stopped_ = false;
    int status_ = -1;
    uint16_t discovery_port_ = 0;
    std::string host_;
    uint16_t tcp_port_ = 0, udp_port_ = 0, usb_port_ = 0;
    std::string serial_;
    std::vector<std::string> lines_;
};

}  // namespace vant::test
