/*
 * Runs a collector that joins a consumer group on a compacted topic whose entries, keyed by panel
 * id, are the list of panels to poll. The collector starts one PanelWorker for each panel in the
 * partitions this process is assigned. Rebalance callbacks and polled messages both go to one
 * Assignment: it records held partitions, keeps the latest entry per panel until a partition is
 * read to its end, and then starts, restarts or stops workers. run_collector owns the order of
 * setup and shutdown: producer, metrics, assignment, consumer, poll loop, then stop workers,
 * flush, close. register_panels is the writing side: one entry per configured panel, with its
 * password removed, and a tombstone per removed id.
 */
#include "collector.h"

#include <librdkafka/rdkafka.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kafka_client.h"
#include "log.h"
#include "metrics.h"
#include "panel_worker.h"
#include "stats.h"

namespace vantcollect {
namespace {

using nlohmann::json;

// Bounds the metadata request and the topic-creation operation.
constexpr int kAdminTimeoutMs = 5000;
constexpr int kFlushTimeoutMs = 30000;
// Under --once, how long the held partitions may take to be read to their end.
constexpr auto kOnceAssignmentWait = std::chrono::seconds(60);

// Creates the panels topic, compacted: the latest entry of each panel id is
// kept, a tombstone removes one. An existing topic is left as it is.
bool topic_exists(rd_kafka_t* rk, const std::string& name) {
    // Asks for metadata of all topics. A failed request counts as "not found", so creation is then
    // attempted. A topic listed with an error also counts as missing.
    const rd_kafka_metadata_t* metadata = nullptr;
    if (rd_kafka_metadata(rk, 1, nullptr, &metadata, kAdminTimeoutMs) != RD_KAFKA_RESP_ERR_NO_ERROR) return false;
    bool found = false;
    for (int i = 0; i < metadata->topic_cnt && !found; ++i)
        found = name == metadata->topics[i].topic && metadata->topics[i].err == RD_KAFKA_RESP_ERR_NO_ERROR;
    rd_kafka_metadata_destroy(metadata);
    return found;
}

// Failures here are only logged and the caller goes on. The replication factor of -1 leaves it to
// the broker default.
void create_panels_topic(rd_kafka_t* rk, const Config& config) {
    if (topic_exists(rk, config.panels_topic)) return;
    char why[512];
    rd_kafka_NewTopic_t* topic =
        rd_kafka_NewTopic_new(config.panels_topic.c_str(), config.panels_partitions, -1, why, sizeof why);
    if (topic == nullptr) {
        log(Level::warn, "topic %s: %s", config.panels_topic.c_str(), why);
        return;
    }
    // Compaction keeps the latest value per key, which is what lets the topic serve as the current
    // list of panels.
    rd_kafka_NewTopic_set_config(topic, "cleanup.policy", "compact");
    rd_kafka_queue_t* queue = rd_kafka_queue_new(rk);
    rd_kafka_AdminOptions_t* options = rd_kafka_AdminOptions_new(rk, RD_KAFKA_ADMIN_OP_CREATETOPICS);
    rd_kafka_AdminOptions_set_operation_timeout(options, kAdminTimeoutMs, why, sizeof why);
    rd_kafka_CreateTopics(rk, &topic, 1, options, queue);
    // Waits 5 s longer than the broker-side operation timeout, so a broker timeout arrives as an
    // error event rather than as no answer.
    rd_kafka_event_t* event = rd_kafka_queue_poll(queue, kAdminTimeoutMs + 5000);
    if (event == nullptr) {
        log(Level::warn, "topic %s: no answer to its creation; going on", config.panels_topic.c_str());
    } else if (rd_kafka_event_error(event) != RD_KAFKA_RESP_ERR_NO_ERROR) {
        log(Level::warn, "topic %s: creation failed: %s; going on", config.panels_topic.c_str(),
            rd_kafka_event_error_string(event));
    } else {
        size_t count = 0;
        const rd_kafka_topic_result_t** results =
            rd_kafka_CreateTopics_result_topics(rd_kafka_event_CreateTopics_result(event), &count);
        for (size_t i = 0; i < count; ++i) {
            const rd_kafka_resp_err_t err = rd_kafka_topic_result_error(results[i]);
            // Another process may have created the topic between the existence check and this
            // request. That is not a failure.
            if (err == RD_KAFKA_RESP_ERR_TOPIC_ALREADY_EXISTS) continue;
            if (err != RD_KAFKA_RESP_ERR_NO_ERROR)
                log(Level::warn, "topic %s: creation failed: %s; going on", config.panels_topic.c_str(),
                    rd_kafka_topic_result_error_string(results[i]));
            else
                log(Level::info, "topic %s created, compacted, %d partitions", config.panels_topic.c_str(),
                    config.panels_partitions);
        }
    }
    // Everything made here is released on every path. The event exists only when the poll returned
    // one.
    if (event) rd_kafka_event_destroy(event);
    rd_kafka_AdminOptions_destroy(options);
    rd_kafka_queue_destroy(queue);
    rd_kafka_NewTopic_destroy(topic);
}

// The partitions this process holds and the panels it polls.
class Assignment {
public:
    // Keeps the config, producer and stats by reference, so all three must outlive the Assignment.
    // Passwords come only from this process's own panel list.
    Assignment(const Config& config, Producer& producer, Stats& stats, bool once)
        : config_(config), producer_(producer), stats_(stats), once_(once) {
        for (const auto& p : config.panels) local_passwords_[p.id] = password_of(p.connect);
    }

    // Runs inside the rebalance callback before rd_kafka_assign receives the same list. The
    // beginning offsets written here therefore decide where reading starts.
    void assigned(rd_kafka_topic_partition_list_t* partitions) {
        for (int i = 0; i < partitions->cnt; ++i) {
            // Every assignment reads its partitions whole: the compacted topic is the list of panels.
            partitions->elems[i].offset = RD_KAFKA_OFFSET_BEGINNING;
            held_.insert(partitions->elems[i].partition);
            // A partition assigned again is treated as unread, so its entries are gathered afresh
            // up to its end.
            at_end_.erase(partitions->elems[i].partition);
            unread_.erase(partitions->elems[i].partition);
        }
        ever_assigned_ = true;
        log(Level::info, "assigned %d partition(s) of %s", partitions->cnt, config_.panels_topic.c_str());
    }

    // Workers of the revoked partitions are stopped before the partitions are forgotten, so no
    // panel stays polled by a process that no longer holds it.
    void revoked(rd_kafka_topic_partition_list_t* partitions) {
        std::set<int32_t> gone;
        for (int i = 0; i < partitions->cnt; ++i) gone.insert(partitions->elems[i].partition);
        std::vector<std::string> ids;
        for (const auto& [id, partition] : partition_of_)
            if (gone.count(partition)) ids.push_back(id);
        stop_panels(ids);
        for (int32_t p : gone) {
            held_.erase(p);
            at_end_.erase(p);
            unread_.erase(p);
        }
        log(Level::info, "revoked %d partition(s); %zu panel(s) handed back", partitions->cnt, ids.size());
    }

    void entry(const rd_kafka_message_t* message) {
        // The key is the panel id. Without one, the entry cannot be placed and is skipped.
        if (message->key == nullptr || message->key_len == 0) {
            log(Level::warn, "entry without a key at %s[%d]@%lld: skipped", config_.panels_topic.c_str(),
                message->partition, static_cast<long long>(message->offset));
            return;
        }
        const std::string id(static_cast<const char*>(message->key), message->key_len);
        std::optional<std::string> connect;  // none: a tombstone, the panel is gone
        if (message->payload != nullptr) {
            // Parsing without exceptions returns a discarded value on bad JSON. That value is not
            // an object, so the check below skips the entry.
            const json value = json::parse(static_cast<const char*>(message->payload),
                                           static_cast<const char*>(message->payload) + message->len, nullptr, false);
            if (!value.is_object() || !value.contains("connect") || !value["connect"].is_string()) {
                log(Level::warn, "panel %s: entry at %s[%d]@%lld is not {\"connect\": text}: skipped", id.c_str(),
                    config_.panels_topic.c_str(), message->partition, static_cast<long long>(message->offset));
                return;
            }
            connect = value["connect"].get<std::string>();
        }
        // Until a partition is read to its end, only its latest entry per
        // panel counts: a panel removed later in the partition is never polled.
        if (!at_end_.count(message->partition)) {
            // Later entries overwrite earlier ones. For example, an entry for panel "a" followed
            // by its tombstone leaves nullopt, so "a" is never started.
            unread_[message->partition][id] = connect;
            return;
        }
        apply(id, message->partition, connect);
    }

    void at_end(int32_t partition) {
        // End of partition can be reported more than once. Only the first report applies the
        // gathered entries; after that, entries are applied as they arrive.
        if (!at_end_.insert(partition).second) return;
        auto entries = std::move(unread_[partition]);
        unread_.erase(partition);
        for (const auto& [id, connect] : entries) apply(id, partition, connect);
    }

    // For --once: every held partition read to its end.
    bool all_read() const { return ever_assigned_ && at_end_.size() >= held_.size(); }
    // True when there are no workers at all.
    bool all_finished() const {
        for (const auto& [id, worker] : workers_)
            if (!worker->finished()) return false;
        return true;
    }
    size_t failed() const {
        size_t n = 0;
        for (const auto& [id, worker] : workers_) n += worker->failed() ? 1 : 0;
        return n;
    }
    void stop_all() {
        std::vector<std::string> ids;
        for (const auto& [id, worker] : workers_) ids.push_back(id);
        stop_panels(ids);
    }

private:
    void apply(const std::string& id, int32_t partition, const std::optional<std::string>& entry) {
        if (!entry) {
            stop_panels({id});
            return;
        }
        // Any password in the topic entry is removed first. Only a non-empty local password for
        // the same id is appended.
        std::string connect = without_password(*entry);
        // The password never travels through the topic: it comes from this
        // collector's own configuration, under the same panel id.
        if (auto it = local_passwords_.find(id); it != local_passwords_.end() && !it->second.empty())
            connect += ",passwd=" + it->second;
        auto it = workers_.find(id);
        // An unchanged connect on the same partition keeps the running worker. Any difference
        // restarts it, so its settings take effect.
        if (it != workers_.end() && it->second->connect() == connect && partition_of_[id] == partition) return;
        if (it != workers_.end()) stop_panels({id});
        partition_of_[id] = partition;
        // The worker starts polling on construction, with the merged connect text.
        workers_[id] = std::make_unique<PanelWorker>(config_, PanelEntry{id, connect}, producer_, stats_, once_);
        stats_.panels_assigned = static_cast<int64_t>(workers_.size());
        log(Level::info, "panel %s: polling (partition %d)", id.c_str(), partition);
    }

    // Asks all at once, then waits for each: the rows they still wait for are settled first.
    void stop_panels(const std::vector<std::string>& ids) {
        // Asking every worker to stop first lets them wind down together. The joins that follow
        // then wait only for the slowest.
        for (const auto& id : ids)
            if (auto it = workers_.find(id); it != workers_.end()) it->second->request_stop();
        for (const auto& id : ids) {
            if (auto it = workers_.find(id); it != workers_.end()) {
                it->second->join();
                workers_.erase(it);
                log(Level::info, "panel %s: stopped", id.c_str());
            }
            // Erased even when no worker exists, so tombstoned or revoked ids leave no partition
            // record behind.
            partition_of_.erase(id);
        }
        stats_.panels_assigned = static_cast<int64_t>(workers_.size());
    }

    const Config& config_;
    Producer& producer_;
    Stats& stats_;
    bool once_;
    // Filled once, from the configured panels, keyed by panel id.
    std::map<std::string, std::string> local_passwords_;
    std::map<std::string, std::unique_ptr<PanelWorker>> workers_;
    std::map<std::string, int32_t> partition_of_;
    // at_end_ holds partitions already read to their end. Entries for them bypass unread_.
    std::set<int32_t> held_, at_end_;
    // Entries of partitions not yet read to their end: the latest per panel id.
    std::map<int32_t, std::map<std::string, std::optional<std::string>>> unread_;
    bool ever_assigned_ = false;
};

// The opaque pointer is the Assignment given to the consumer configuration. Any code other than an
// assignment is handled as a revocation, which stops workers before unassigning.
void on_rebalance(rd_kafka_t* rk, rd_kafka_resp_err_t err, rd_kafka_topic_partition_list_t* partitions, void* opaque) {
    auto* assignment = static_cast<Assignment*>(opaque);
    if (err == RD_KAFKA_RESP_ERR__ASSIGN_PARTITIONS) {
        assignment->assigned(partitions);
        rd_kafka_assign(rk, partitions);
    } else {
        assignment->revoked(partitions);
        rd_kafka_assign(rk, nullptr);
    }
}

// Each counter is loaded atomically once. Workers may still be writing them.
void report_stats(const Stats& s) {
    log(Level::info,
        "totals: live events %llu, log events %llu, rows marked %llu, reads let go %llu, delivery errors %llu, "
        "panel errors %llu",
        static_cast<unsigned long long>(s.live_events.load()), static_cast<unsigned long long>(s.log_events.load()),
        static_cast<unsigned long long>(s.log_rows_marked.load()),
        static_cast<unsigned long long>(s.log_reads_let_go.load()),
        static_cast<unsigned long long>(s.delivery_errors.load()),
        static_cast<unsigned long long>(s.panel_errors.load()));
}

}  // namespace

// The topic is created if needed before anything is sent, so the first sends do not depend on the
// broker creating it automatically.
int register_panels(const Config& config, const std::vector<std::string>& remove) {
    std::string error;
    auto producer = Producer::create(config, error);
    if (!producer) {
        log(Level::error, "%s", error.c_str());
        return kExitFailed;
    }
    create_panels_topic(producer->handle(), config);
    auto batch = std::make_shared<DeliveryBatch>();
    bool queued = true;
    for (const auto& panel : config.panels) {
        const json value = {{"id", panel.id}, {"connect", without_password(panel.connect)}};
        // The send comes before the &&, so every entry is still attempted after a failure. error
        // keeps the message of the last failure.
        queued = producer->send(config.panels_topic, panel.id, value.dump(), batch, error) && queued;
    }
    for (const auto& id : remove) {
        // A tombstone carries no value, and compaction then removes the id from the topic.
        queued = producer->send_tombstone(config.panels_topic, id, batch, error) && queued;
    }
    if (!queued) log(Level::error, "register: an entry could not be queued: %s", error.c_str());
    producer->flush(kFlushTimeoutMs);
    // Waits until every queued entry has a delivery report. The predicate gives no early stop.
    const bool reported = batch->wait([] { return false; });
    // Success needs all three: every send queued, every report received, and none failed.
    if (!queued || !reported || batch->failed() > 0) {
        log(Level::error, "register: %zu entr(ies) not written to %s: %s", batch->failed(), config.panels_topic.c_str(),
            batch->first_error().c_str());
        return kExitFailed;
    }
    log(Level::info, "registered %zu panel(s), removed %zu, in %s", config.panels.size(), remove.size(),
        config.panels_topic.c_str());
    return kExitOk;
}

namespace {

// The metrics endpoint when one is asked for; false (said) when it cannot listen.
bool start_metrics(const Config& config, Stats& stats, std::unique_ptr<MetricsServer>& metrics) {
    // An empty listen address means no endpoint, and the run goes on.
    if (config.metrics_listen.empty()) return true;
    std::string error;
    metrics = MetricsServer::start(config.metrics_listen, stats, error);
    if (!metrics) {
        log(Level::error, "%s", error.c_str());
        return false;
    }
    // Logs the part before the last ':' together with the port the server reports.
    log(Level::info, "metrics on %s:%d/metrics", config.metrics_listen.substr(0, config.metrics_listen.rfind(':')).c_str(),
        metrics->port());
    return true;
}

// The group's consumer, its rebalances going to the assignment; null (said)
// when it cannot be made.
rd_kafka_t* open_consumer(const Config& config, Assignment& assignment) {
    std::string error;
    // Offsets are never committed: each assignment reads its partitions from the start.
    std::map<std::string, std::string> fixed = {{"group.id", config.group_id},
                                                {"enable.auto.commit", "false"},
                                                {"enable.auto.offset.store", "false"},
                                                {"auto.offset.reset", "earliest"},
                                                {"enable.partition.eof", "true"}};
    rd_kafka_conf_t* conf = make_kafka_conf(config, config.consumer_properties, fixed, error);
    if (conf == nullptr) {
        log(Level::error, "%s", error.c_str());
        return nullptr;
    }
    // The Assignment's address goes to the rebalance callback, so it must outlive the consumer.
    rd_kafka_conf_set_opaque(conf, &assignment);
    rd_kafka_conf_set_rebalance_cb(conf, on_rebalance);
    char why[512];
    rd_kafka_t* consumer = rd_kafka_new(RD_KAFKA_CONSUMER, conf, why, sizeof why);
    if (consumer == nullptr) {
        // The configuration is destroyed here only when creation failed. On success, the new
        // handle owns it.
        rd_kafka_conf_destroy(conf);
        log(Level::error, "consumer: %s", why);
    }
    return consumer;
}

// One message of the panels topic: the end of a partition, an error, or an entry.
void take_message(Assignment& assignment, rd_kafka_message_t* message) {
    // Each message is destroyed after handling, whatever its kind.
    if (message->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) assignment.at_end(message->partition);
    else if (message->err != RD_KAFKA_RESP_ERR_NO_ERROR)
        log(Level::warn, "panels topic: %s", rd_kafka_message_errstr(message));
    else
        assignment.entry(message);
    rd_kafka_message_destroy(message);
}

}  // namespace

int run_collector(const Config& config, bool once, const std::atomic<bool>& stop) {
    std::string error;
    Stats stats;
    auto producer = Producer::create(config, error);
    if (!producer) {
        log(Level::error, "%s", error.c_str());
        return kExitFailed;
    }
    std::unique_ptr<MetricsServer> metrics;
    // The metrics server reads the same Stats that workers update. The Stats object lives for the
    // whole run.
    if (!start_metrics(config, stats, metrics)) return kExitFailed;
    Assignment assignment(config, *producer, stats, once);
    rd_kafka_t* consumer = open_consumer(config, assignment);
    if (consumer == nullptr) return kExitFailed;
    // Routes the main queue to the consumer queue, so rebalance callbacks run inside the polls
    // below.
    rd_kafka_poll_set_consumer(consumer);
    rd_kafka_topic_partition_list_t* topics = rd_kafka_topic_partition_list_new(1);
    rd_kafka_topic_partition_list_add(topics, config.panels_topic.c_str(), RD_KAFKA_PARTITION_UA);
    rd_kafka_resp_err_t err = rd_kafka_subscribe(consumer, topics);
    rd_kafka_topic_partition_list_destroy(topics);
    int exit_code = kExitOk;
    // A failed subscription still runs the shutdown steps below. The loop is simply skipped.
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
        log(Level::error, "subscribing to %s failed: %s", config.panels_topic.c_str(), rd_kafka_err2str(err));
        exit_code = kExitFailed;
    }
    log(Level::info, "joining group %s on %s", config.group_id.c_str(), config.panels_topic.c_str());
    const auto started = std::chrono::steady_clock::now();
    while (exit_code == kExitOk && !stop.load()) {
        // The 200 ms poll also bounds how quickly a stop request or a --once check is seen.
        if (rd_kafka_message_t* message = rd_kafka_consumer_poll(consumer, 200)) take_message(assignment, message);
        if (once) {
            if (assignment.all_read() && assignment.all_finished()) break;
            // This deadline applies only until every held partition is read. For example, a group
            // that never assigns anything fails after 60 s.
            if (!assignment.all_read() && std::chrono::steady_clock::now() - started > kOnceAssignmentWait) {
                log(Level::error, "--once: no assignment of %s within %lld s", config.panels_topic.c_str(),
                    static_cast<long long>(kOnceAssignmentWait.count()));
                exit_code = kExitFailed;
            }
        }
    }
    // Only checked under --once, where each worker is expected to finish its panel.
    if (once && assignment.failed() > 0) {
        log(Level::error, "--once: %zu panel(s) not polled completely", assignment.failed());
        exit_code = kExitFailed;
    }
    // Stop polling, let the reads in flight be delivered and settled, leave the group.
    assignment.stop_all();
    // Flushing after the workers stop delivers the rows they produced last.
    producer->flush(kFlushTimeoutMs);
    // Closing leaves the group. Any revocation it triggers finds no workers left.
    rd_kafka_consumer_close(consumer);
    rd_kafka_destroy(consumer);
    // Totals are logged after the flush, so they include the final deliveries.
    report_stats(stats);
    return exit_code;
}

}  // namespace vantcollect
