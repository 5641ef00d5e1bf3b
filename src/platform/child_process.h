// A program started by a host program, whose standard output it reads.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vant::platform {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs program with args; its standard output comes to read_some, its
    // standard error is discarded (it would interleave with ours). False with
    // error set when it could not be started.
    bool start(const std::string& program, const std::vector<std::string>& args, std::string& error);
    // Waits at most timeout_ms for output: the count read, 0 at the end of its
    // output, -1 when nothing came in time.
    int64_t read_some(std::span<char> buffer, int timeout_ms);
    // Asks the program to stop and waits for it: its exit status, -1 when it
    // was not running or did not exit by itself.
    int stop();
    bool running() const;

private:
    intptr_t process_ = -1;
    intptr_t output_ = -1;
};

}  // namespace vant::platform
