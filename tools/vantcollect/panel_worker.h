// One assigned panel: a thread that keeps a connection to it, polls its live
// events and reads its event table, publishes both, and marks the table rows
// reported only once every one of them is confirmed delivered.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "kafka_client.h"
#include "stats.h"

namespace vantcollect {

class PanelWorker {
public:
    // connect: the full connection text (password included). once: poll one
    // round and end.
    PanelWorker(const Config& config, PanelEntry panel, Producer& producer, Stats& stats, bool once);
    ~PanelWorker();  // stops and joins
    PanelWorker(const PanelWorker&) = delete;
    PanelWorker& operator=(const PanelWorker&) = delete;

    // Asks the thread to end after its current step: a read waiting for its
    // reports still waits for them (bounded by the producer's time-out)
    // and settles them before the thread ends.
    void request_stop();
    void join();
    // For --once: true when the round ended (well or not).
    bool finished() const { return finished_.load(); }
    // True when the once-round could not reach the panel or settle its rows.
    bool failed() const { return failed_.load(); }
    const std::string& id() const { return panel_.id; }
    const std::string& connect() const { return panel_.connect; }

private:
    void main();
    bool connect_panel();
    void disconnect_panel();
    bool poll_live();
    bool read_log();
    int32_t read_held_rows();
    bool queue_rows(const std::vector<nlohmann::json>& records, int32_t n, size_t skipped,
                    const std::shared_ptr<DeliveryBatch>& batch);
    bool wait_for_reports(DeliveryBatch& batch);
    void pause(int ms);

    const Config& config_;
    PanelEntry panel_;
    Producer& producer_;
    Stats& stats_;
    PanelCounters& counters_;
    bool once_;
    void* handle_ = nullptr;
    std::string mac_;
    std::string buffer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace vantcollect
