/*
 * Wraps librdkafka for the collector: make_kafka_conf layers the configured properties under fixed
 * settings, and Producer owns a producer handle whose background thread serves delivery reports. A
 * send may carry a shared DeliveryBatch; produce counts the message into it and hands librdkafka a
 * heap-held share of it as the message opaque, and on_delivery reports into the batch and frees
 * that share, so the batch lives until its last report. Reports run on the poller thread, hence
 * the lock in every DeliveryBatch method.
 */
#include "kafka_client.h"

#include <chrono>

#include "log.h"

namespace vantcollect {

namespace {

// librdkafka's own lines through the collector's logger (syslog levels).
void on_kafka_log(const rd_kafka_t* rk, int level, const char* facility, const char* text) {
    const Level ours = level <= 3 ? Level::error : level == 4 ? Level::warn : level <= 6 ? Level::info : Level::debug;
    log(ours, "kafka %s %s: %s", rd_kafka_name(rk), facility, text);
}

}  // namespace

rd_kafka_conf_t* make_kafka_conf(const Config& config, const std::map<std::string, std::string>& role,
                                 const std::map<std::string, std::string>& fixed, std::string& error) {
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    rd_kafka_conf_set_log_cb(conf, on_kafka_log);
    char why[512];
    auto set = [&](const std::string& name, const std::string& value, const char* where) {
        if (rd_kafka_conf_set(conf, name.c_str(), value.c_str(), why, sizeof why) == RD_KAFKA_CONF_OK) return true;
        error = std::string(where) + " \"" + name + "\": " + why;
        return false;
    };
    // Later settings overwrite earlier ones of the same name, so the order bootstrap, general,
    // role, fixed lets the fixed settings win; the && stops at the first rejected property, whose
    // name and reason end up in error.
    bool ok = set("bootstrap.servers", config.bootstrap_servers, "kafka.bootstrap_servers");
    for (const auto& [name, value] : config.properties) ok = ok && set(name, value, "kafka.properties");
    for (const auto& [name, value] : role) ok = ok && set(name, value, "kafka role property");
    for (const auto& [name, value] : fixed) ok = ok && set(name, value, "collector setting");
    if (!ok) {
        rd_kafka_conf_destroy(conf);
        return nullptr;
    }
    return conf;
}

void DeliveryBatch::add() {
    std::lock_guard lock(mutex_);
    ++pending_;
}

void DeliveryBatch::report(rd_kafka_resp_err_t err) {
    std::lock_guard lock(mutex_);
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
        if (failed_++ == 0) first_error_ = rd_kafka_err2str(err);
    }
    // The pending_ > 0 test keeps a report without a matching add from wrapping the count; waiters
    // on done_ are woken when the last pending message is reported.
    if (pending_ > 0 && --pending_ == 0) done_.notify_all();
}

size_t DeliveryBatch::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

std::string DeliveryBatch::first_error() const {
    std::lock_guard lock(mutex_);
    return first_error_;
}

void Producer::on_delivery(rd_kafka_t*, const rd_kafka_message_t* message, void* opaque) {
    auto* self = static_cast<Producer*>(opaque);
    // _private is the message's own opaque from produce, a heap share of its batch or null; the
    // producer-wide opaque set in create arrives as opaque.
    if (auto* batch = static_cast<std::shared_ptr<DeliveryBatch>*>(message->_private)) {
        (*batch)->report(message->err);
        delete batch;
    } else if (message->err != RD_KAFKA_RESP_ERR_NO_ERROR) {
        self->unbatched_failures_++;
    }
    if (message->err != RD_KAFKA_RESP_ERR_NO_ERROR)
        log(Level::warn, "delivery to %s failed: %s", rd_kafka_topic_name(message->rkt), rd_kafka_err2str(message->err));
}

std::unique_ptr<Producer> Producer::create(const Config& config, std::string& error) {
    // Nothing lost and nothing reordered: every in-sync replica confirms, and
    // retries keep their order and are never written twice.
    rd_kafka_conf_t* conf = make_kafka_conf(config, config.producer_properties,
                                            {{"enable.idempotence", "true"}, {"acks", "all"}}, error);
    if (conf == nullptr) return nullptr;
    std::unique_ptr<Producer> p(new Producer());
    rd_kafka_conf_set_opaque(conf, p.get());
    rd_kafka_conf_set_dr_msg_cb(conf, &Producer::on_delivery);
    char why[512];
    p->rk_ = rd_kafka_new(RD_KAFKA_PRODUCER, conf, why, sizeof why);
    if (p->rk_ == nullptr) {
        // rd_kafka_new takes over the conf only on success, so on failure it is destroyed here.
        rd_kafka_conf_destroy(conf);
        error = std::string("producer: ") + why;
        return nullptr;
    }
    // Delivery reports are served only by polls, so this thread runs on_delivery, waiting up to
    // 100 ms per poll, until the destructor sets stop_.
    p->poller_ = std::thread([raw = p.get()] {
        while (!raw->stop_.load()) rd_kafka_poll(raw->rk_, 100);
    });
    return p;
}

Producer::~Producer() {
    // The poller is stopped and joined before the flush; rd_kafka_flush serves the remaining
    // reports itself for up to 10 s before the handle is destroyed.
    stop_ = true;
    if (poller_.joinable()) poller_.join();
    if (rk_ != nullptr) {
        rd_kafka_flush(rk_, 10000);
        rd_kafka_destroy(rk_);
    }
}

bool Producer::send(const std::string& topic, const std::string& key, const std::string& value,
                    const std::shared_ptr<DeliveryBatch>& batch, std::string& error) {
    return produce(topic, key, value.data(), value.size(), batch, error);
}

bool Producer::send_tombstone(const std::string& topic, const std::string& key,
                              const std::shared_ptr<DeliveryBatch>& batch, std::string& error) {
    return produce(topic, key, nullptr, 0, batch, error);
}

bool Producer::produce(const std::string& topic, const std::string& key, const void* value, size_t length,
                       const std::shared_ptr<DeliveryBatch>& batch, std::string& error) {
    // The report's holder: a share of the batch, freed by the report.
    auto* holder = batch ? new std::shared_ptr<DeliveryBatch>(batch) : nullptr;
    if (batch) batch->add();
    for (int attempt = 0;; ++attempt) {
        // RD_KAFKA_MSG_F_COPY copies key and value, so the caller's strings need not outlive the
        // call; a tombstone passes a null value of length 0.
        rd_kafka_resp_err_t err = rd_kafka_producev(
            rk_, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_KEY(key.data(), key.size()),
            RD_KAFKA_V_VALUE(const_cast<void*>(value), length), RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
            RD_KAFKA_V_OPAQUE(holder), RD_KAFKA_V_END);
        if (err == RD_KAFKA_RESP_ERR_NO_ERROR) return true;
        // A full local queue drains as reports come in: wait a little, a bounded number of times.
        if (err == RD_KAFKA_RESP_ERR__QUEUE_FULL && attempt < 600) {
            // Up to 600 waits of 50 ms, about 30 s in all, before QUEUE_FULL is returned as a
            // failure.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (batch) batch->report(err);  // not queued: counted as failed, not waited for
        // A message that was never queued gets no report, so its share is freed here.
        delete holder;
        error = rd_kafka_err2str(err);
        return false;
    }
}

int Producer::flush(int timeout_ms) {
    rd_kafka_flush(rk_, timeout_ms);
    // Returns what is still queued or in flight: 0 means every message is out, anything more is
    // what the timeout left behind.
    return rd_kafka_outq_len(rk_);
}

}  // namespace vantcollect
