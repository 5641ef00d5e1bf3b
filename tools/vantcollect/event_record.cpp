/*
 * Turns the panel's two text layouts into JSON event records: table text is a comma-separated
 * header and rows, and live text is tab-separated key=value items behind a type tag. Both paths
 * split the text into lines, start each record from base_record, map field names through
 * kFieldNames with typed values, and end with number_events, which sets every event_id through
 * event_id_of. The id depends only on the identity fields and on how many identical records came
 * earlier in the same batch.
 */
#include "event_record.h"

#include <charconv>
#include <cstdint>
#include <map>

#include "common/device_time.h"

namespace vantcollect {
namespace {

using nlohmann::json;

// The fields that make up an event's identity, in digest order.
constexpr const char* kIdentityFields[] = {"time", "pin", "card", "door", "event", "inout", "verify",
                                           "sensor", "relay", "alarm"};

// Which JSON name a field takes, and whether its value is a number.
struct FieldName {
    std::string_view from, to;
    bool number;
};
// Event-table field names and the tagged lines' keys alike.
constexpr FieldName kFieldNames[] = {
    {"Cardno", "card", true},      {"Pin", "pin", false},        {"Verified", "verify", true},
    {"DoorID", "door", true},      {"EventType", "event", true}, {"InOutState", "inout", true},
    {"pin", "pin", false},         {"cardno", "card", true},     {"linkid", "card", true},
    {"eventaddr", "door", true},   {"event", "event", true},     {"inoutstatus", "inout", true},
    {"verifytype", "verify", true}, {"linkevent", "verify", true}, {"time", "time", false},
    {"sensor", "sensor", false},   {"relay", "relay", false},    {"alarm", "alarm", false},
    {"result", "result", true},    {"length", "length", true},   {"workcodenum", "workcode", false},
    {"reserve", "reserve", true},
};

// A decimal number, signed or not, as a JSON number; anything else stays text.
json typed(std::string_view value, bool number) {
    // Only a whole decimal becomes a number: "-12" goes through int64 and "12" through uint64,
    // while "+12", " 12", "1.5" or a value past the type's range stay text.
    if (number && !value.empty()) {
        if (value[0] == '-') {
            int64_t v = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            if (ec == std::errc() && end == value.data() + value.size()) return v;
        } else {
            uint64_t v = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            if (ec == std::errc() && end == value.data() + value.size()) return v;
        }
    }
    return std::string(value);
}

void put_field(json& record, std::string_view name, std::string_view value) {
    // The first entry whose from matches wins; several source names share a target (Cardno, cardno
    // and linkid all become card), and an unlisted name keeps its own name with its raw text.
    for (const auto& f : kFieldNames)
        if (f.from == name) {
            record[std::string(f.to)] = typed(value, f.number);
            return;
        }
    record[std::string(name)] = std::string(value);
}

std::vector<std::string_view> split(std::string_view text, char mark) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(mark, start);
        // Always yields at least one part and keeps empties: "a,,b" gives a, "" and b; "" gives
        // one empty part; "a," ends with an empty part.
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// The lines of a text, without their CR LF, empty ones left out.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (auto line : split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

json base_record(const RecordSource& source, const char* path) {
    json record = json::object();
    record["panel"] = source.panel;
    record["mac"] = source.mac.empty() ? json(nullptr) : json(source.mac);
    record["source"] = path;
    return record;
}

// Gives each record its event id, counting identical events within the batch.
void number_events(std::vector<json>& records) {
    std::map<std::string, unsigned> seen;
    for (auto& record : records) {
        // The occurrence-0 id is the key shared by identical events: of three identical rows the
        // first is numbered 0, the next 1, then 2, so the first keeps the id a lone copy would
        // have and the order of rows in a read decides the rest.
        const std::string first = event_id_of(record, 0);
        record["event_id"] = event_id_of(record, seen[first]++);
    }
}

}  // namespace

std::string event_id_of(const json& record, unsigned occurrence) {
    // FNV-1a, 64 bits, over "name=value" of each identity field present and the occurrence.
    uint64_t hash = 14695981039346656037ull;
    auto feed = [&](std::string_view bytes) {
        for (unsigned char c : bytes) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
    };
    for (const char* name : kIdentityFields) {
        auto it = record.find(name);
        if (it == record.end()) continue;
        feed(name);
        feed("=");
        // Strings are fed raw and other values as their JSON dump, so a number 5 and a string "5"
        // feed the same bytes; an absent field adds nothing, not even its name.
        feed(it->is_string() ? it->get<std::string>() : it->dump());
        feed("\n");
    }
    // The occurrence is fed last as "#N", e.g. "#0" for the first of its kind, so identical events
    // differ only in these bytes.
    feed("#" + std::to_string(occurrence));
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::vector<json> records_from_table_text(std::string_view text, const RecordSource& source, size_t* skipped) {
    std::vector<json> records;
    const auto lines = lines_of(text);
    if (lines.empty()) return records;
    const auto header = split(lines[0], ',');
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto values = split(lines[i], ',');
        // The header's count decides: a row whose value holds an extra comma has one item too many
        // and is skipped.
        if (values.size() != header.size()) {
            if (skipped) ++*skipped;
            continue;
        }
        json record = base_record(source, "log");
        for (size_t f = 0; f < header.size(); ++f) {
            if (header[f] == "Time_second") {
                int32_t t = 0;
                auto [end, ec] = std::from_chars(values[f].data(), values[f].data() + values[f].size(), t);
                uint32_t u = 0;
                if (ec != std::errc() || end != values[f].data() + values[f].size()) {
                    // i fields read back unsigned: a time above 2^31 keeps its bits.
                    auto [e2, ec2] = std::from_chars(values[f].data(), values[f].data() + values[f].size(), u);
                    if (ec2 != std::errc() || e2 != values[f].data() + values[f].size()) {
                        // A value that neither type reads, such as "abc" or "", is kept as text
                        // under time, and continue moves on to the next field, not the next row.
                        record["time"] = std::string(values[f]);
                        continue;
                    }
                    // E.g. 3000000000 becomes -1294967296 here, the same 32 bits.
                    t = static_cast<int32_t>(u);
                }
                char when[vant::kDeviceTimeTextSize];
                vant::device_time_to_text(t, when, sizeof when);
                record["time"] = when;
            } else {
                put_field(record, header[f], values[f]);
            }
        }
        records.push_back(std::move(record));
    }
    number_events(records);
    return records;
}

std::vector<json> records_from_live_text(std::string_view text, const RecordSource& source, size_t* skipped) {
    std::vector<json> records;
    for (auto line : lines_of(text)) {
        const auto items = split(line, '\t');
        // The tag must be the whole first item; split always yields at least one item, so items[0]
        // exists even for a line without tabs.
        const bool event = items[0] == "type=rtlog";
        const bool state = items[0] == "type=rtstate";
        if (!event && !state) {
            if (skipped) ++*skipped;
            continue;
        }
        json record = base_record(source, "live");
        for (size_t i = 1; i < items.size(); ++i) {
            const auto eq = items[i].find('=');
            // Items without '=' are dropped; the value runs from the first '=' on, so it may
            // itself contain '='.
            if (eq == std::string_view::npos) continue;
            put_field(record, items[i].substr(0, eq), items[i].substr(eq + 1));
        }
        // Set after the items, so 255 replaces any event value the state line carried.
        if (state) record["event"] = 255;
        records.push_back(std::move(record));
    }
    number_events(records);
    return records;
}

}  // namespace vantcollect
