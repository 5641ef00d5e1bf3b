/*
 * Turns the TOML configuration text into a Config, checking each key's type and range, and splits
 * connection text into its comma-separated items. parse_config starts from Config's defaults,
 * overwrites only the keys present in the file and records the first problem through Reader;
 * load_config only reads the file whole and passes its text on. The password helpers let
 * connection text travel without its passwd= item while the password stays recoverable from the
 * configured text.
 */
#include "config.h"

#include <toml++/toml.h>

#include <fstream>
#include <set>
#include <sstream>

namespace vantcollect {
namespace {

// Fails with "FILE: KEY: WHAT".
struct Reader {
    const std::string& name;
    std::string& error;
    bool ok = true;

    void fail(const std::string& key, const std::string& what) {
        // Only the first failure is kept: later calls leave error as it was, so the message names
        // the earliest problem in reading order.
        if (!ok) return;
        ok = false;
        error = name + ": " + key + ": " + what;
    }

    void text(const toml::node_view<const toml::node>& node, const std::string& key, std::string& out,
              bool required) {
        // An absent key leaves out untouched, so Config's default stays; only a required key fails
        // here.
        if (!node) {
            if (required) fail(key, "missing");
            return;
        }
        auto v = node.value<std::string>();
        if (!v) return fail(key, "must be a string");
        // An optional key given as "" is stored empty; parse_config rejects that afterwards for
        // the topic names and group id, while event_table and metrics.listen may stay empty.
        if (required && v->empty()) return fail(key, "must not be empty");
        out = *v;
    }

    void number(const toml::node_view<const toml::node>& node, const std::string& key, int32_t& out, int64_t min,
                int64_t max) {
        if (!node) return;
        // value_exact accepts only a TOML integer, so 1.5 or "500" fail; the range is checked on
        // the 64-bit value before narrowing, e.g. interval_ms = 5 fails with "must be
        // 10..3600000".
        auto v = node.value_exact<int64_t>();
        if (!v) return fail(key, "must be an integer");
        if (*v < min || *v > max)
            return fail(key, "must be " + std::to_string(min) + ".." + std::to_string(max));
        out = static_cast<int32_t>(*v);
    }

    // A table of librdkafka properties: every value a string, number or boolean, passed on as text.
    void properties(const toml::node_view<const toml::node>& node, const std::string& key,
                    std::map<std::string, std::string>& out) {
        if (!node) return;
        const toml::table* table = node.as_table();
        if (table == nullptr) return fail(key, "must be a table");
        // A value that is itself a table is passed over with neither an entry nor a failure;
        // arrays, floats and dates fail under the item's full name, e.g. kafka.properties.acks.
        for (const auto& [k, v] : *table) {
            const std::string item = key + "." + std::string(k.str());
            if (auto s = v.value_exact<std::string>()) out[std::string(k.str())] = *s;
            else if (auto i = v.value_exact<int64_t>()) out[std::string(k.str())] = std::to_string(*i);
            else if (auto b = v.value_exact<bool>()) out[std::string(k.str())] = *b ? "true" : "false";
            else if (!v.is_table()) return fail(item, "must be a string, an integer or a boolean");
        }
    }
};

// Connection text items: "key=value" separated by ",".
std::vector<std::string> items_of(const std::string& connect) {
    std::vector<std::string> items;
    std::string item;
    // getline yields one item per comma and keeps empty ones between commas but none after a
    // trailing comma: "a,,b" gives a, "" and b, while "a," gives only a.
    std::istringstream in(connect);
    while (std::getline(in, item, ',')) items.push_back(item);
    return items;
}

// rfind from position 0 tests only the prefix, so the item must begin with exactly "passwd="; "
// passwd=x" or "PASSWD=x" count as ordinary items.
bool is_password_item(const std::string& item) { return item.rfind("passwd=", 0) == 0; }

}  // namespace

// Items keep their order and every passwd= item is dropped: "protocol=TCP,passwd=x,port=1" becomes
// "protocol=TCP,port=1".
std::string without_password(const std::string& connect) {
    std::string out;
    for (const auto& item : items_of(connect)) {
        if (is_password_item(item)) continue;
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

std::string password_of(const std::string& connect) {
    for (const auto& item : items_of(connect))
        if (is_password_item(item)) return item.substr(7);
    return "";
}

std::optional<Config> parse_config(std::string_view text, const std::string& name, std::string& error) {
    toml::table parsed;
    try {
        parsed = toml::parse(text, name);
    } catch (const toml::parse_error& e) {
        std::ostringstream message;
        message << name << ":" << e.source().begin.line << ": " << e.description();
        error = message.str();
        return std::nullopt;
    }
    const toml::table& root = parsed;
    Config c;
    Reader r{name, error};
    r.text(root["kafka"]["bootstrap_servers"], "kafka.bootstrap_servers", c.bootstrap_servers, true);
    r.properties(root["kafka"]["properties"], "kafka.properties", c.properties);
    r.properties(root["kafka"]["producer"], "kafka.producer", c.producer_properties);
    r.properties(root["kafka"]["consumer"], "kafka.consumer", c.consumer_properties);
    r.text(root["kafka"]["group_id"], "kafka.group_id", c.group_id, false);
    r.text(root["topics"]["panels"], "topics.panels", c.panels_topic, false);
    r.text(root["topics"]["events"], "topics.events", c.events_topic, false);
    r.number(root["topics"]["panels_partitions"], "topics.panels_partitions", c.panels_partitions, 1, 10000);
    r.number(root["poll"]["interval_ms"], "poll.interval_ms", c.interval_ms, 10, 3600000);
    if (auto live = root["poll"]["live"]; live) {
        if (auto b = live.value_exact<bool>()) c.live = *b;
        else r.fail("poll.live", "must be a boolean");
    }
    r.text(root["poll"]["event_table"], "poll.event_table", c.event_table, false);
    r.text(root["metrics"]["listen"], "metrics.listen", c.metrics_listen, false);
    // These checks run after the reads so that a key given as "" also fails; a type error found
    // earlier still wins, as Reader keeps only the first.
    if (c.panels_topic.empty()) r.fail("topics.panels", "must not be empty");
    if (c.events_topic.empty()) r.fail("topics.events", "must not be empty");
    if (c.group_id.empty()) r.fail("kafka.group_id", "must not be empty");
    if (auto panels = root["panel"]; panels) {
        const toml::array* list = panels.as_array();
        if (list == nullptr) r.fail("panel", "must be an array of tables ([[panel]])");
        std::set<std::string> seen;
        for (size_t i = 0; r.ok && list != nullptr && i < list->size(); ++i) {
            const std::string key = "panel[" + std::to_string(i) + "]";
            const toml::node_view<const toml::node> entry{list->get(i)};
            if (!entry.is_table()) {
                r.fail(key, "must be a table");
                break;
            }
            PanelEntry p;
            r.text(entry["id"], key + ".id", p.id, true);
            r.text(entry["connect"], key + ".connect", p.connect, true);
            // Ids compare exactly, case included; the duplicate is still pushed, but r.ok is now
            // false, so the whole Config is dropped at the end.
            if (r.ok && !seen.insert(p.id).second) r.fail(key + ".id", "\"" + p.id + "\" is listed twice");
            c.panels.push_back(std::move(p));
        }
    }
    if (!r.ok) return std::nullopt;
    return c;
}

std::optional<Config> load_config(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse_config(text.str(), path, error);
}

}  // namespace vantcollect
