// Progress of a call into the SDK: a transfer, or any wait on a panel. A call
// can wait for minutes when replies are lost (each exchange tries several
// times, each try waits its whole time-out); vantctl says once on standard
// error what it is waiting for when a wait passes ten seconds, and on a
// terminal keeps one line up to date: what moves, how much, the rate and the
// time left when the total is known. Piped or with --quiet that line is never
// drawn.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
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
// One exchange reads at most 3 times (2 for commands 1, 118 and 123), each
// read waiting its time-out; later attempts only send.
inline int64_t exchange(int64_t timeout_ms, int reads = 3) { return reads * timeout_ms; }
// The closing exchange of an upload waits the 600,000 ms bulk time-out, 3 reads.
inline constexpr int64_t kUploadClose = 3 * 600000LL;
// Request data of this many bytes or more may travel as an upload (the
// smallest packet size is 64 bytes, of which 8 are framing).
inline constexpr size_t kUploadFrom = 56;
// ConnectExt: session open and authentication (118 and 1, 2 reads each, then
// 123 with 2 or 130 with 3), the description read at 30 x the time-out, then
// the TFEM, CMPT and WIFIPackSize reads.
int64_t connect(const WaitLimits& limits);
}  // namespace longest

// How much a transfer moves: rows or bytes, how many are done (when the
// caller learns it) and how many in all (when known beforehand).
enum class Unit { Rows, Bytes };
struct Amount {
    Unit unit = Unit::Bytes;
    std::optional<uint64_t> done;
    std::optional<uint64_t> total;
};

// The progress line for a transfer `seconds` after it began:
//   "reading table user... 3 s"                                (nothing counted)
//   "writing file a.bin: 4.2 MB... 3 s"                         (total only)
//   "reading table user: 1200 rows, 400 rows/s, 3 s"            (done only)
//   "writing file a.bin: 1.0 of 4.2 MB (23%), 250.0 kB/s, 13 s left" (both)
std::string progress_line(const std::string& what, const Amount& amount, double seconds);
// An amount for people: "1200 rows", "512 bytes", "4.2 MB".
std::string amount_text(uint64_t count, Unit unit);

// One wait or transfer: a watchdog thread prints the notice once, after the
// notice delay (10 s, or VANTCTL_WAIT_NOTICE_MS), and on a terminal draws the
// progress line at once and then every second; both stop when it ends.
class Progress {
public:
    // A wait that comes again and again (an event poll) draws no line: only
    // its notice, when it lasts (`draw` false).
    Progress(const WaitLimits& limits, std::string what, int64_t longest_ms, Amount amount = {}, bool draw = true);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // The count done so far (rows or bytes), for the next drawing.
    void advance(uint64_t done);
    // Bytes moved so far of a chunked transfer of total bytes: the line
    // counts bytes from now on.
    void transferred(uint64_t done, uint64_t total);
    // Each chunk of a bulk transfer is an exchange of its own that waits up
    // to per_chunk_ms when replies are lost: once the first chunk tells the
    // chunk size and the total, the notice's longest time counts every chunk
    // (and the closing exchange) beside longest_ms.
    void count_chunks(int64_t per_chunk_ms);
    // The longest time the notice tells, in milliseconds.
    int64_t longest_ms() const;
    // The notice as it would be printed now.
    std::string notice() const;

private:
    void run();
    std::string notice_text() const;

    std::string address_;
    int64_t longest_ms_;
    int64_t per_chunk_ms_ = 0;
    bool chunks_counted_ = false;
    std::string notice_;
    std::string what_;
    bool on_terminal_;
    int64_t notice_after_ms_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Amount amount_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace vantctl
