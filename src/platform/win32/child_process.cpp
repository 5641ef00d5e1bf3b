#include "platform/child_process.h"

namespace vant::platform {

// The only program a host starts is the Linux emulator, which has no Windows
// build: starting one is refused with the reason.
ChildProcess::~ChildProcess() = default;

bool ChildProcess::running() const { return false; }

bool ChildProcess::start(const std::string&, const std::vector<std::string>&, std::string& error) {
    error = "starting the virtual panel needs Linux: vantpanel is built for Linux only (on Windows, connect to a "
            "panel or to a vantpanel running on Linux)";
    return false;
}

int64_t ChildProcess::read_some(std::span<char>, int) { return 0; }

int ChildProcess::stop() { return -1; }

}  // namespace vant::platform
