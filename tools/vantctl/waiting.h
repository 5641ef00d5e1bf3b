// Long waits on a panel. A call into the SDK can wait for minutes when replies
// are lost (each exchange tries several times, each try waits its whole
// time-out); vantctl says once on standard error what it is waiting for when
// a wait passes ten seconds, and on a terminal shows the seconds passing.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vantctl {

// What the connection text says about the waits of its calls.
struct WaitLimits {
    std::string address;             // "127.0.0.1:4370", or the serial port name
    int64_t session_timeout_ms = 3000;   // session open and authentication reads
    int64_t handle_timeout_ms = 30000;   // every operation on an open connection
};
WaitLimits wait_limits(const std::string& connect);

// Longest waits in milliseconds when no reply comes (attempts x time-out of
// every exchange a call makes).
// --quiet: no wait notices and no progress on standard error.
void quiet_progress(bool quiet);
bool progress_quiet();

namespace longest {
// One exchange: 4 tries (2 for commands 1, 118 and 123).
inline int64_t exchange(int64_t timeout_ms, int attempts = 4) { return attempts * timeout_ms; }
// The closing exchange of an upload waits the 600,000 ms bulk time-out, 4 tries.
inline constexpr int64_t kUploadClose = 4 * 600000LL;
// Request data of this many bytes or more may travel as an upload (the
// smallest packet size is 64 bytes, of which 8 are framing).
inline constexpr size_t kUploadFrom = 56;
// ConnectExt: session open and authentication (at most 118, 1, then 123 or
// 130), the description read at 30 x the time-out, then the TFEM, CMPT and
// WIFIPackSize reads.
int64_t connect(const WaitLimits& limits);
}  // namespace longest

// One wait: starts a watchdog that prints, once, after the notice delay
// (10 s, or VANTCTL_WAIT_NOTICE_MS), and stops it when the wait ends.
class Waiting {
public:
    Waiting(const WaitLimits& limits, std::string what, int64_t longest_ms);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    void run();

    std::string notice_;
    std::string what_;
    bool on_terminal_;
    int64_t notice_after_ms_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace vantctl
