// What the collector asks of librdkafka: a client configuration from the
// TOML file, and a producer whose delivery reports a caller can wait for.
#pragma once
#include <librdkafka/rdkafka.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config.h"

namespace vantcollect {

// A librdkafka configuration: bootstrap servers, [kafka.properties], then
// the role's own table (and the role's fixed settings). Null, with error
// naming the property (never its value), when librdkafka refuses one.
rd_kafka_conf_t* make_kafka_conf(const Config& config, const std::map<std::string, std::string>& role,
                                 const std::map<std::string, std::string>& fixed, std::string& error);

// Messages whose delivery reports someone waits for: the log rows of one read.
class DeliveryBatch {
public:
    void add();
    void report(rd_kafka_resp_err_t err);
    // Waits until every added message has its report, or until give_up()
    // turns true (checked every 100 ms). True when every report came.
    template <typename GiveUp>
    bool wait(GiveUp give_up) {
        std::unique_lock lock(mutex_);
        while (pending_ > 0) {
            if (give_up()) return false;
            done_.wait_for(lock, std::chrono::milliseconds(100));
        }
        return true;
    }
    size_t failed() const;
    std::string first_error() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable done_;
    size_t pending_ = 0, failed_ = 0;
    std::string first_error_;
};

// An idempotent producer (acks=all) with a thread serving its reports.
class Producer {
public:
    static std::unique_ptr<Producer> create(const Config& config, std::string& error);
    ~Producer();
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    // Queues one message for topic, keyed; batch (may be null) gets its
    // report, and is kept alive until then, even when its owner stopped
    // waiting. False with error when it could not be queued (then batch
    // counts it as failed).
    bool send(const std::string& topic, const std::string& key, const std::string& value,
              const std::shared_ptr<DeliveryBatch>& batch, std::string& error);
    // A tombstone: the key with no value.
    bool send_tombstone(const std::string& topic, const std::string& key, const std::shared_ptr<DeliveryBatch>& batch,
                        std::string& error);
    // Waits up to timeout_ms for every queued message; returns how many are left.
    int flush(int timeout_ms);
    rd_kafka_t* handle() const { return rk_; }

    // Reports of messages not in a batch that failed (live events).
    uint64_t unbatched_failures() const { return unbatched_failures_.load(); }

private:
    Producer() = default;
    static void on_delivery(rd_kafka_t*, const rd_kafka_message_t* message, void* opaque);
    bool produce(const std::string& topic, const std::string& key, const void* value, size_t length,
                 const std::shared_ptr<DeliveryBatch>& batch, std::string& error);
    rd_kafka_t* rk_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread poller_;
    std::atomic<uint64_t> unbatched_failures_{0};
};

}  // namespace vantcollect
