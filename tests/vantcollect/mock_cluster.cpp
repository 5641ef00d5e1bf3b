// A Kafka cluster of 3 mock brokers (librdkafka's own, on loopback) for the
// collector's tests: prints "bootstrap HOST:PORT,..." and "ready", then takes
// fault commands on standard input until it closes or SIGTERM comes:
//   topic NAME PARTITIONS          create a topic (replication 3)
//   produce-errors COUNT CODE      the next COUNT produce requests fail with CODE
//   leader TOPIC PARTITION BROKER  move a partition's leader
//   down BROKER / up BROKER        a broker stops / resumes answering
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {
constexpr int16_t kProduceApiKey = 0;
}

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    char why[512];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    rd_kafka_conf_set(conf, "log_level", "3", why, sizeof why);
    rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, why, sizeof why);
    if (rk == nullptr) {
        std::fprintf(stderr, "mock cluster: %s\n", why);
        return 1;
    }
    rd_kafka_mock_cluster_t* cluster = rd_kafka_mock_cluster_new(rk, 3);
    if (cluster == nullptr) {
        std::fprintf(stderr, "mock cluster: not created\n");
        return 1;
    }
    std::printf("bootstrap %s\nready\n", rd_kafka_mock_cluster_bootstraps(cluster));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        bool ok = true;
        if (verb == "topic") {
            std::string name;
            int partitions = 0;
            ok = static_cast<bool>(in >> name >> partitions) &&
                 rd_kafka_mock_topic_create(cluster, name.c_str(), partitions, 3) == RD_KAFKA_RESP_ERR_NO_ERROR;
        } else if (verb == "produce-errors") {
            size_t count = 0;
            int code = 0;
            ok = static_cast<bool>(in >> count >> code) && count <= 10000;
            if (ok) {
                std::vector<rd_kafka_resp_err_t> errors(count, static_cast<rd_kafka_resp_err_t>(code));
                rd_kafka_mock_push_request_errors_array(cluster, kProduceApiKey, count, errors.data());
            }
        } else if (verb == "leader") {
            std::string topic;
            int partition = 0, broker = 0;
            ok = static_cast<bool>(in >> topic >> partition >> broker) &&
                 rd_kafka_mock_partition_set_leader(cluster, topic.c_str(), partition, broker) ==
                     RD_KAFKA_RESP_ERR_NO_ERROR;
        } else if (verb == "down" || verb == "up") {
            int broker = 0;
            ok = static_cast<bool>(in >> broker);
            if (ok)
                ok = (verb == "down" ? rd_kafka_mock_broker_set_down(cluster, broker)
                                     : rd_kafka_mock_broker_set_up(cluster, broker)) == RD_KAFKA_RESP_ERR_NO_ERROR;
        } else {
            ok = false;
        }
        std::printf("%s %s\n", ok ? "ok" : "failed", line.c_str());
        std::fflush(stdout);
    }
    rd_kafka_mock_cluster_destroy(cluster);
    rd_kafka_destroy(rk);
    return 0;
}
