// Starts a vantpanel process and learns its endpoints from its start-up lines
// ("tcp 127.0.0.1:40123", ..., "ready"); asks it to stop at the end.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace vantctl {

class PanelProcess {
public:
    PanelProcess() = default;
    ~PanelProcess();
    PanelProcess(const PanelProcess&) = delete;
    PanelProcess& operator=(const PanelProcess&) = delete;

    // Runs program with args and waits at most wait_ms for "ready". On failure
    // returns false and error() says why.
    bool start(const std::string& program, const std::vector<std::string>& args, int wait_ms = 10000);
    // Asks the panel to stop and waits for the exit; returns the exit status (-1 when not running).
    int stop();

    // The endpoint printed for a kind ("tcp", "udp", "usb", "serial"), empty when none.
    std::string endpoint(const std::string& kind) const;
    // Host and port of an "addr:port" endpoint.
    std::string host(const std::string& kind) const;
    int port(const std::string& kind) const;
    const std::string& error() const { return error_; }

private:
    vant::platform::ChildProcess process_;
    std::map<std::string, std::string> endpoints_;
    std::string error_;
};

// The folder of the running program (to find vantpanel beside vantctl).
std::string own_program_folder();

}  // namespace vantctl
