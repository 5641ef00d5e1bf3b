// vantcollect against a mock Kafka cluster of 3 brokers and vantpanel
// emulators over loopback: every row of every panel's event table arrives,
// in table order, each once per delivery; rows whose delivery failed are
// read and published again; rows delivered are marked and never published
// twice by later rounds.
#include <gtest/gtest.h>
#include <httplib.h>
#include <librdkafka/rdkafka.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "panel_process.h"

namespace {

using nlohmann::json;
using vant::test::PanelProcess;
using vantcollect::test::Child;

// Waits until the panel has logged `count` control events in all.
bool wait_for_events(const vant::test::PanelProcess& panel, size_t count) {
    return panel.wait_for_log("control: event queued", std::chrono::seconds(20), count);
}

std::string bin(const char* name) { return std::string(VANTSDK_TEST_BUILD_DIR) + "/bin/" + name; }

class CollectorE2E : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/vantcollect-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        cluster_ = std::make_unique<Child>(std::vector<std::string>{bin("vantcollect_mock_cluster")}, dir_ + "/mock.log");
        auto line = cluster_->read_line();
        ASSERT_TRUE(line && line->rfind("bootstrap ", 0) == 0) << cluster_->log();
        bootstrap_ = line->substr(10);
        ASSERT_EQ(cluster_->read_line(), "ready");
        // At scale more partitions: the mock keeps at most 5 MiB of each.
        if (std::getenv("VANTCOLLECT_SCALE")) events_partitions_ = 32;
        mock("topic vant.panels 4");
        mock("topic vant.events " + std::to_string(events_partitions_));
    }
    void TearDown() override {
        panels_.clear();
        std::filesystem::remove_all(dir_);
    }

    void mock(const std::string& command) {
        ASSERT_TRUE(cluster_->write(command + "\n"));
        EXPECT_EQ(cluster_->read_line(), "ok " + command);
    }

    // A panel with `events` card events (cards first_card..) in its table.
    void add_panel(int events, int first_card) {
        panels_.push_back(PanelProcess::start({"--tcp", "0", "--control", "stdin"}));
        write_events(panels_.size() - 1, events, first_card);
    }
    void write_events(size_t panel, int events, int first_card) {
        std::string lines;
        for (int i = 0; i < events; ++i)
            lines += "event door=1 event=0 verify=1 card=" + std::to_string(first_card + i) +
                     " pin=" + std::to_string(first_card + i) + "\n";
        ASSERT_TRUE(panels_[panel]->write_input(lines));
        written_[panel] += static_cast<size_t>(events);
        ASSERT_TRUE(wait_for_events(*panels_[panel], written_[panel]));
    }

    std::string write_config(const std::string& extra_producer = "", bool live = false) {
        std::ofstream out(dir_ + "/collector.toml");
        out << "[kafka]\nbootstrap_servers = \"" << bootstrap_ << "\"\n"
            << "[kafka.consumer]\n\"session.timeout.ms\" = 6000\n\"heartbeat.interval.ms\" = 500\n"
            << "[kafka.producer]\n" << extra_producer << "\n"
            << "[topics]\npanels = \"vant.panels\"\nevents = \"vant.events\"\n"
            << "[poll]\ninterval_ms = 100\nlive = " << (live ? "true" : "false") << "\n"
            << "[metrics]\nlisten = \"127.0.0.1:0\"\n";
        for (size_t i = 0; i < panels_.size(); ++i)
            out << "[[panel]]\nid = \"panel-" << i << "\"\nconnect = \"protocol=TCP,ipaddress=127.0.0.1,port="
                << panels_[i]->tcp_port() << ",timeout=4000,passwd=\"\n";
        return dir_ + "/collector.toml";
    }

    int collector(const std::vector<std::string>& args, const std::string& log_name) {
        std::vector<std::string> argv{bin("vantcollect")};
        argv.insert(argv.end(), args.begin(), args.end());
        Child c(argv, dir_ + "/" + log_name);
        const int code = c.wait(std::chrono::seconds(120));
        last_log_ = c.log();
        return code;
    }

    // Every record of the events topic, per panel in partition order.
    std::map<std::string, std::vector<json>> consume_events() {
        std::map<std::string, std::vector<json>> by_panel;
        char why[512];
        rd_kafka_conf_t* conf = rd_kafka_conf_new();
        rd_kafka_conf_set(conf, "bootstrap.servers", bootstrap_.c_str(), why, sizeof why);
        rd_kafka_conf_set(conf, "group.id", "test-reader", why, sizeof why);
        rd_kafka_conf_set(conf, "enable.partition.eof", "true", why, sizeof why);
        rd_kafka_conf_set(conf, "isolation.level", "read_committed", why, sizeof why);
        rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, why, sizeof why);
        EXPECT_NE(rk, nullptr) << why;
        if (rk == nullptr) return by_panel;
        rd_kafka_topic_partition_list_t* parts = rd_kafka_topic_partition_list_new(events_partitions_);
        for (int p = 0; p < events_partitions_; ++p)
            rd_kafka_topic_partition_list_add(parts, "vant.events", p)->offset = RD_KAFKA_OFFSET_BEGINNING;
        rd_kafka_assign(rk, parts);
        rd_kafka_topic_partition_list_destroy(parts);
        std::set<int32_t> at_end;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (at_end.size() < static_cast<size_t>(events_partitions_) && std::chrono::steady_clock::now() < deadline) {
            rd_kafka_message_t* m = rd_kafka_consumer_poll(rk, 200);
            if (m == nullptr) continue;
            if (m->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) at_end.insert(m->partition);
            else if (m->err == RD_KAFKA_RESP_ERR_NO_ERROR) {
                json record = json::parse(static_cast<const char*>(m->payload),
                                          static_cast<const char*>(m->payload) + m->len, nullptr, false);
                EXPECT_TRUE(record.is_object());
                const std::string key(static_cast<const char*>(m->key), m->key_len);
                EXPECT_EQ(record.value("panel", ""), key);
                by_panel[key].push_back(record);
            }
            rd_kafka_message_destroy(m);
        }
        EXPECT_EQ(at_end.size(), static_cast<size_t>(events_partitions_)) << "events topic not read to its end";
        // A count is only complete when the broker kept every message.
        for (int p = 0; p < events_partitions_; ++p) {
            int64_t low = -1, high = -1;
            EXPECT_EQ(rd_kafka_query_watermark_offsets(rk, "vant.events", p, &low, &high, 5000),
                      RD_KAFKA_RESP_ERR_NO_ERROR);
            EXPECT_EQ(low, 0) << "the mock cluster dropped the oldest messages of partition " << p;
        }
        rd_kafka_consumer_close(rk);
        rd_kafka_destroy(rk);
        return by_panel;
    }

    // The cards of a panel's log records, in the order they arrived.
    static std::vector<uint64_t> log_cards(const std::vector<json>& records) {
        std::vector<uint64_t> cards;
        for (const auto& r : records)
            if (r.value("source", "") == "log") cards.push_back(r.at("card").get<uint64_t>());
        return cards;
    }
    // Consumes until each panel has at least its count of distinct log cards (or 30 s).
    std::map<std::string, std::vector<json>> wait_for_rows(const std::map<std::string, size_t>& wanted) {
        std::map<std::string, std::vector<json>> events;
        for (int attempt = 0; attempt < 30; ++attempt) {
            events = consume_events();
            bool complete = true;
            for (const auto& [panel, count] : wanted) {
                auto cards = log_cards(events[panel]);
                complete = complete && std::set<uint64_t>(cards.begin(), cards.end()).size() >= count;
            }
            if (complete) break;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        return events;
    }
    static std::vector<uint64_t> range(uint64_t first, size_t count) {
        std::vector<uint64_t> v;
        for (size_t i = 0; i < count; ++i) v.push_back(first + i);
        return v;
    }

    std::string dir_, bootstrap_, last_log_;
    int events_partitions_ = 4;
    std::unique_ptr<Child> cluster_;
    std::vector<std::unique_ptr<PanelProcess>> panels_;
    std::map<size_t, size_t> written_;
};

TEST_F(CollectorE2E, OnceDeliversEveryRowInOrderAndMarksIt) {
    add_panel(30, 1000);
    add_panel(25, 2000);
    const std::string config = write_config();
    ASSERT_EQ(collector({"register", config}, "register.log"), 0) << last_log_;
    ASSERT_EQ(collector({"run", config, "--once"}, "run1.log"), 0) << last_log_;
    auto events = consume_events();
    EXPECT_EQ(log_cards(events["panel-0"]), range(1000, 30));
    EXPECT_EQ(log_cards(events["panel-1"]), range(2000, 25));
    // Typed values under the layouts' names, and an id per event.
    const json& first = events["panel-0"].at(0);
    EXPECT_EQ(first.at("panel"), "panel-0");
    EXPECT_EQ(first.at("source"), "log");
    EXPECT_EQ(first.at("pin"), "1000");
    EXPECT_EQ(first.at("door"), 1);
    EXPECT_EQ(first.at("event"), 0);
    EXPECT_EQ(first.at("verify"), 1);
    EXPECT_TRUE(first.at("time").is_string());
    std::set<std::string> ids;
    for (const auto& r : events["panel-0"]) ids.insert(r.at("event_id").get<std::string>());
    EXPECT_EQ(ids.size(), 30u);

    // The rows were marked: a second round publishes only what is new.
    write_events(0, 5, 1030);
    ASSERT_EQ(collector({"run", config, "--once"}, "run2.log"), 0) << last_log_;
    events = consume_events();
    EXPECT_EQ(log_cards(events["panel-0"]), range(1000, 35));
    EXPECT_EQ(log_cards(events["panel-1"]), range(2000, 25));

    // A tombstone takes a panel out: its new rows stay on it, unpublished.
    ASSERT_EQ(collector({"register", config, "--remove", "panel-1"}, "remove.log"), 0) << last_log_;
    write_events(1, 3, 2025);
    ASSERT_EQ(collector({"run", config, "--once"}, "run3.log"), 0) << last_log_;
    EXPECT_EQ(last_log_.find("panel panel-1: polling"), std::string::npos) << last_log_;
    events = consume_events();
    EXPECT_EQ(log_cards(events["panel-1"]), range(2000, 25));
}

TEST_F(CollectorE2E, RowsWhoseDeliveryFailedAreReadAgain) {
    add_panel(10, 500);
    const std::string config = write_config();
    ASSERT_EQ(collector({"register", config}, "register.log"), 0) << last_log_;
    // The next produce request is refused for good: the round's rows are let go, not marked.
    mock("produce-errors 1 29");
    EXPECT_EQ(collector({"run", config, "--once"}, "run1.log"), 1) << last_log_;
    EXPECT_NE(last_log_.find("will be read again"), std::string::npos) << last_log_;
    ASSERT_EQ(collector({"run", config, "--once"}, "run2.log"), 0) << last_log_;
    auto events = consume_events();
    // Every row there, in order, after whatever part of the failed round arrived.
    std::vector<uint64_t> cards = log_cards(events["panel-0"]);
    ASSERT_GE(cards.size(), 10u);
    EXPECT_EQ(std::vector<uint64_t>(cards.end() - 10, cards.end()), range(500, 10));
}

// Two collectors share six panels; partition leaders move and produce
// requests fail for a while, then one collector is killed (SIGKILL) while
// events flow. Its panels move to the other, and every row of every panel arrives;
// duplicates only from the rows the dead one had published but not marked.
TEST_F(CollectorE2E, TwoCollectorsShareThePanelsAndSurviveAKill) {
    // 6 panels for 4 s in the suite; VANTCOLLECT_SCALE="PANELS SECONDS" runs
    // the same at scale by hand (e.g. "100 60": 100 panels at 20 events/s).
    size_t kPanels = 6;
    int kRounds = 40;
    constexpr int kPerRound = 2;
    if (const char* scale = std::getenv("VANTCOLLECT_SCALE")) {
        unsigned panels = 0, seconds = 0;
        ASSERT_EQ(std::sscanf(scale, "%u %u", &panels, &seconds), 2) << "VANTCOLLECT_SCALE=\"PANELS SECONDS\"";
        kPanels = panels;
        kRounds = static_cast<int>(seconds) * 10;
    }
    for (size_t p = 0; p < kPanels; ++p) add_panel(0, 0);
    const std::string config = write_config();
    ASSERT_EQ(collector({"register", config}, "register.log"), 0) << last_log_;
    auto start = [&](const char* log) {
        return std::make_unique<Child>(std::vector<std::string>{bin("vantcollect"), "run", config},
                                       dir_ + "/" + log);
    };
    auto a = start("a.log");
    auto b = start("b.log");
    auto polling = [](const Child& c) {
        const std::string log = c.log();
        size_t n = 0;
        for (size_t at = log.find(": polling"); at != std::string::npos; at = log.find(": polling", at + 1)) ++n;
        return n;
    };
    // Both take a share before the events start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while ((polling(*a) == 0 || polling(*b) == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GT(polling(*a), 0u) << a->log();
    ASSERT_GT(polling(*b), 0u) << b->log();

    std::chrono::steady_clock::time_point killed;
    for (int round = 0; round < kRounds; ++round) {
        for (size_t p = 0; p < kPanels; ++p) {
            std::string lines;
            for (int k = 0; k < kPerRound; ++k) {
                const int card = 1000 * static_cast<int>(p + 1) + round * kPerRound + k;
                lines += "event door=1 event=0 verify=1 card=" + std::to_string(card) + "\n";
            }
            ASSERT_TRUE(panels_[p]->write_input(lines));
        }
        if (round == kRounds / 4) {
            // Broker faults while both poll: leaders move, produce requests refused for a while.
            for (int partition = 0; partition < 4; ++partition)
                mock("leader vant.events " + std::to_string(partition) + " " + std::to_string(1 + partition % 3));
            mock("produce-errors 5 6");
        }
        if (round == kRounds / 2) {
            a->kill(SIGKILL);
            killed = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (size_t p = 0; p < kPanels; ++p) ASSERT_TRUE(wait_for_events(*panels_[p], kRounds * kPerRound));

    // The survivor takes every panel; then every row arrives.
    const auto took_all = [&] {
        const std::string log = b->log();
        return log.rfind("assigned 4 partition(s)") != std::string::npos;
    };
    while (!took_all() && std::chrono::steady_clock::now() - killed < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(took_all()) << b->log();
    const double moved_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    std::map<std::string, std::vector<json>> events;
    auto complete = [&] {
        for (size_t p = 0; p < kPanels; ++p) {
            auto cards = log_cards(events["panel-" + std::to_string(p)]);
            if (std::set<uint64_t>(cards.begin(), cards.end()).size() < static_cast<size_t>(kRounds * kPerRound))
                return false;
        }
        return true;
    };
    for (int attempt = 0; attempt < 30; ++attempt) {
        events = consume_events();
        if (complete()) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // The survivor's metrics show every panel with its events.
    const std::string log_b = b->log();
    const auto at = log_b.find("metrics on 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << log_b;
    httplib::Client client("127.0.0.1", std::stoi(log_b.substr(at + 21)));
    auto response = client.Get("/metrics");
    ASSERT_TRUE(response);
    EXPECT_NE(response->body.find("vantcollect_panels_assigned " + std::to_string(kPanels) + "\n"), std::string::npos)
        << response->body;
    EXPECT_NE(response->body.find("vantcollect_events_total{panel=\"panel-0\",path=\"log\"}"), std::string::npos);

    b->kill(SIGTERM);
    EXPECT_EQ(b->wait(), 0) << b->log();

    size_t duplicates = 0;
    for (size_t p = 0; p < kPanels; ++p) {
        SCOPED_TRACE("panel-" + std::to_string(p));
        const auto cards = log_cards(events["panel-" + std::to_string(p)]);
        // In table order by first arrival, every row there.
        std::vector<uint64_t> first;
        std::set<uint64_t> seen;
        for (uint64_t c : cards)
            if (seen.insert(c).second) first.push_back(c);
        EXPECT_EQ(first, range(1000 * (p + 1), kRounds * kPerRound));
        duplicates += cards.size() - first.size();
    }
    std::printf("after the kill: panels moved within %.1f s, %zu duplicate(s) of %zu rows\n", moved_s, duplicates,
                kPanels * kRounds * kPerRound);
}

// A slow panel, a panel stopped and started again, and one that keeps
// answering: the others go on while one is down, the restarted one is
// connected again, and every row of each arrives, the live path running too.
TEST_F(CollectorE2E, PanelFaultsHoldUpNoOtherPanel) {
    panels_.push_back(PanelProcess::start({"--tcp", "0", "--control", "stdin", "--fault", "delay=300"}));
    add_panel(0, 0);
    const std::string db = dir_ + "/restarted.db";
    panels_.push_back(PanelProcess::start({"--tcp", "0", "--control", "stdin", "--db", db}));
    const std::string port = std::to_string(panels_[2]->tcp_port());
    for (size_t p = 0; p < 3; ++p) write_events(p, 10, 1000 * static_cast<int>(p + 1));
    const std::string config = write_config("", true);
    ASSERT_EQ(collector({"register", config}, "register.log"), 0) << last_log_;
    Child run({bin("vantcollect"), "run", config}, dir_ + "/run.log");
    auto events = wait_for_rows({{"panel-0", 10}, {"panel-1", 10}, {"panel-2", 10}});
    ASSERT_EQ(log_cards(events["panel-2"]), range(3000, 10)) << run.log();

    panels_[2]->stop();
    write_events(1, 10, 2010);
    events = wait_for_rows({{"panel-1", 20}});
    EXPECT_EQ(log_cards(events["panel-1"]), range(2000, 20)) << "a panel down must not hold up the others";

    panels_[2] = PanelProcess::start({"--tcp", port, "--control", "stdin", "--db", db});
    written_[2] = 0;
    write_events(2, 10, 3010);
    events = wait_for_rows({{"panel-0", 10}, {"panel-1", 20}, {"panel-2", 20}});
    run.kill(SIGTERM);
    EXPECT_EQ(run.wait(), 0);
    EXPECT_NE(run.log().find("panel panel-2: retrying"), std::string::npos) << run.log();
    EXPECT_EQ(log_cards(events["panel-0"]), range(1000, 10));
    EXPECT_EQ(log_cards(events["panel-1"]), range(2000, 20));
    const auto restarted = log_cards(events["panel-2"]);
    EXPECT_EQ(std::set<uint64_t>(restarted.begin(), restarted.end()).size(), 20u);
    EXPECT_EQ(restarted.back(), 3019u);
    // The live path published the same events, with the ids of their rows.
    std::set<std::string> log_ids, live_ids;
    for (const auto& r : events["panel-1"])
        (r.at("source") == "log" ? log_ids : live_ids).insert(r.at("event_id").get<std::string>());
    EXPECT_FALSE(live_ids.empty());
    for (const auto& id : live_ids) EXPECT_TRUE(log_ids.count(id)) << id;
}

}  // namespace
