#include "panel_worker.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "event_record.h"
#include "log.h"
#include "vantsdk/vantsdk.h"

namespace vantcollect {
namespace {

constexpr int32_t kLiveBuffer = 256 * 1024;
constexpr size_t kFirstLogBuffer = 1 << 20;
constexpr size_t kMaxLogBuffer = 64u << 20;
constexpr int kFirstBackoffMs = 500;
constexpr int kMaxBackoffMs = 30000;
// After a stop, how long a read still waits for its reports before it lets its rows go.
constexpr auto kStopGrace = std::chrono::seconds(30);

// The "MAC" parameter's value, or "" when the panel does not report it.
std::string read_mac(void* handle) {
    char text[256] = {};
    if (GetDeviceParam(handle, text, sizeof text - 1, "MAC") < 0) return "";
    std::string_view v(text, strnlen(text, sizeof text));
    const auto at = v.find("MAC=");
    if (at == std::string_view::npos) return "";
    v.remove_prefix(at + 4);
    return std::string(v.substr(0, v.find_first_of(",\r\n")));
}

}  // namespace

PanelWorker::PanelWorker(const Config& config, PanelEntry panel, Producer& producer, Stats& stats, bool once)
    : config_(config),
      panel_(std::move(panel)),
      producer_(producer),
      stats_(stats),
      counters_(stats.panel(panel_.id)),
      once_(once) {
    thread_ = std::thread([this] { main(); });
}

PanelWorker::~PanelWorker() {
    request_stop();
    join();
}

void PanelWorker::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void PanelWorker::join() {
    if (thread_.joinable()) thread_.join();
}

void PanelWorker::pause(int ms) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

bool PanelWorker::connect_panel() {
    int32_t error = 0;
    handle_ = ConnectExt(panel_.connect.c_str(), &error);
    if (handle_ == nullptr) {
        stats_.panel_errors++;
        counters_.errors++;
        log(Level::warn, "panel %s: connect failed: %d %s (%s)", panel_.id.c_str(), error, VantErrorText(error),
            without_password(panel_.connect).c_str());
        return false;
    }
    mac_ = read_mac(handle_);
    log(Level::info, "panel %s: connected", panel_.id.c_str());
    return true;
}

void PanelWorker::disconnect_panel() {
    if (handle_ != nullptr) Disconnect(handle_);
    handle_ = nullptr;
}

bool PanelWorker::poll_live() {
    buffer_.assign(kLiveBuffer, '\0');
    const int32_t n = GetRTLogExt(handle_, buffer_.data(), kLiveBuffer);
    if (n < 0) {
        stats_.panel_errors++;
        counters_.errors++;
        log(Level::warn, "panel %s: live poll failed: %d %s", panel_.id.c_str(), n, VantErrorText(n));
        return false;
    }
    if (n == 0) return true;
    const std::string_view text(buffer_.data(), strnlen(buffer_.data(), buffer_.size()));
    size_t skipped = 0;
    auto records = records_from_live_text(text, {panel_.id, mac_}, &skipped);
    for (const auto& record : records) {
        std::string error;
        if (!producer_.send(config_.events_topic, panel_.id, record.dump(), nullptr, error)) {
            stats_.delivery_errors++;
            log(Level::warn, "panel %s: live event not queued: %s", panel_.id.c_str(), error.c_str());
        } else {
            stats_.live_events++;
            counters_.live_events++;
        }
    }
    if (records.size() < static_cast<size_t>(n))
        log(Level::warn, "panel %s: %zu of %d live entries not published (the event table keeps them)",
            panel_.id.c_str(), static_cast<size_t>(n) - records.size(), n);
    return true;
}

// The held read of the event table into the buffer, grown while the rows
// do not fit; the row count or the SDK's code.
int32_t PanelWorker::read_held_rows() {
    if (buffer_.size() < kFirstLogBuffer) buffer_.assign(kFirstLogBuffer, '\0');
    while (true) {
        const int32_t n = VantGetNewDeviceData(handle_, buffer_.data(), static_cast<int32_t>(buffer_.size()),
                                               config_.event_table.c_str(), "*", "");
        if (n != VANT_E_TOO_LONG || buffer_.size() >= kMaxLogBuffer) return n;
        buffer_.assign(buffer_.size() * 4, '\0');
    }
}

// Queues every record of a read for delivery in one batch; false when a
// row was not understood or not queued (the read is then let go).
bool PanelWorker::queue_rows(const std::vector<nlohmann::json>& records, int32_t n, size_t skipped,
                             const std::shared_ptr<DeliveryBatch>& batch) {
    if (skipped != 0 || records.size() != static_cast<size_t>(n)) {
        log(Level::error, "panel %s: %d rows read but %zu understood: letting them go", panel_.id.c_str(), n,
            records.size());
        return false;
    }
    for (const auto& record : records) {
        std::string error;
        if (!producer_.send(config_.events_topic, panel_.id, record.dump(), batch, error)) {
            log(Level::warn, "panel %s: log event not queued: %s", panel_.id.c_str(), error.c_str());
            return false;
        }
    }
    return true;
}

// Waits for every report of the batch; after a stop, no longer than the grace.
bool PanelWorker::wait_for_reports(DeliveryBatch& batch) {
    std::chrono::steady_clock::time_point stop_seen{};
    return batch.wait([&] {
        if (!stop_.load()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (stop_seen == std::chrono::steady_clock::time_point{}) stop_seen = now;
        return now - stop_seen > kStopGrace;
    });
}

// One held read of the event table: publish every row, wait for every
// report, then mark the rows (all delivered) or let them go (any failed).
bool PanelWorker::read_log() {
    const int32_t n = read_held_rows();
    if (n < 0) {
        stats_.panel_errors++;
        counters_.errors++;
        log(Level::warn, "panel %s: reading table %s failed: %d %s", panel_.id.c_str(), config_.event_table.c_str(),
            n, VantErrorText(n));
        return false;
    }
    if (n == 0) return true;  // nothing pending to settle
    // The result text has no terminator: find its end by the row count.
    size_t end = 0;
    for (int32_t lines = 0; lines < n + 1 && end < buffer_.size(); ++end)
        if (buffer_[end] == '\n') ++lines;
    const std::string_view text(buffer_.data(), end);
    size_t skipped = 0;
    auto records = records_from_table_text(text, {panel_.id, mac_}, &skipped);
    auto batch = std::make_shared<DeliveryBatch>();
    const bool all_queued = queue_rows(records, n, skipped, batch);
    stats_.undelivered += static_cast<int64_t>(records.size());
    const bool reported = wait_for_reports(*batch);
    stats_.undelivered -= static_cast<int64_t>(records.size());
    const bool delivered = all_queued && reported && batch->failed() == 0;
    if (batch->failed() > 0) {
        stats_.delivery_errors += batch->failed();
        log(Level::warn, "panel %s: %zu of %d rows not delivered (%s): they will be read again", panel_.id.c_str(),
            batch->failed(), n, batch->first_error().c_str());
    }
    const int32_t settled = VantSettleNewDeviceData(handle_, config_.event_table.c_str(), delivered ? 1 : 0);
    if (!delivered) {
        stats_.log_reads_let_go++;
        return false;
    }
    stats_.log_events += records.size();
    counters_.log_events += records.size();
    if (settled < 0) {
        // The rows arrived; if the mark did not reach the panel they are read and published again.
        stats_.panel_errors++;
        counters_.errors++;
        log(Level::warn, "panel %s: marking %d rows reported failed: %d %s", panel_.id.c_str(), n, settled,
            VantErrorText(settled));
        return false;
    }
    stats_.log_rows_marked += static_cast<uint64_t>(n);
    log(Level::debug, "panel %s: %d rows delivered and marked", panel_.id.c_str(), n);
    return true;
}

void PanelWorker::main() {
    int backoff = kFirstBackoffMs;
    while (!stop_.load()) {
        const auto round_start = std::chrono::steady_clock::now();
        bool ok = handle_ != nullptr || connect_panel();
        if (ok && config_.live) ok = poll_live();
        if (ok) ok = read_log();
        counters_.polls++;
        counters_.poll_microseconds += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                                 std::chrono::steady_clock::now() - round_start)
                                                                 .count());
        if (once_) {
            failed_ = !ok;
            break;
        }
        if (ok) {
            backoff = kFirstBackoffMs;
            pause(config_.interval_ms);
        } else {
            // A panel that stops answering is connected anew, later and later.
            disconnect_panel();
            log(Level::info, "panel %s: retrying in %d ms", panel_.id.c_str(), backoff);
            pause(backoff);
            backoff = std::min(backoff * 2, kMaxBackoffMs);
        }
    }
    disconnect_panel();
    finished_ = true;
}

}  // namespace vantcollect
