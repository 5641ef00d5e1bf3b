// The collector's configuration file (TOML): brokers, librdkafka properties,
// topic names, the poll interval and the panels that `register` announces.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantcollect {

struct PanelEntry {
    std::string id;       // the key in the panels topic and in the events topic
    std::string connect;  // the SDK's connection text
};

struct Config {
    std::string bootstrap_servers;
    std::map<std::string, std::string> properties;           // to every client, as given
    std::map<std::string, std::string> producer_properties;  // [kafka.producer]
    std::map<std::string, std::string> consumer_properties;  // [kafka.consumer]
    std::string panels_topic = "vant.panels";
    std::string events_topic = "vant.events";
    int32_t panels_partitions = 12;  // when register creates the panels topic
    std::string group_id = "vantcollect";
    int32_t interval_ms = 500;
    bool live = true;                // the live path besides the log path
    std::string event_table = "transaction";
    std::string metrics_listen;      // "HOST:PORT" of the /metrics endpoint; "" for none
    std::vector<PanelEntry> panels;
};

// Reads and checks the file. On failure returns nothing and sets error to a
// message naming the file, the key and what is wrong.
std::optional<Config> load_config(const std::string& path, std::string& error);
// As load_config, from text (name only for messages).
std::optional<Config> parse_config(std::string_view text, const std::string& name, std::string& error);

// The connection text with its passwd= value removed (for the panels topic
// and for logs): "protocol=TCP,...,passwd=x" -> "protocol=TCP,...".
std::string without_password(const std::string& connect);
// The passwd= value of a connection text, or "" when it has none.
std::string password_of(const std::string& connect);

}  // namespace vantcollect
