// The JSON records the collector publishes: one per event, from a read of the
// panel's event table (source "log") or from a real-time poll (source
// "live"), with typed values under the names the text layouts use.
#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vantcollect {

struct RecordSource {
    std::string panel;  // the panel id
    std::string mac;    // "" when the panel does not report one
};

// The records of an event-table read's result text (a header line of field
// names, then one line per row). Time_second becomes "time" as text; fields
// the layouts do not name keep their own names, as text. A row whose field
// count differs from the header's is skipped and counted in *skipped.
std::vector<nlohmann::json> records_from_table_text(std::string_view text, const RecordSource& source,
                                                    size_t* skipped);

// The records of GetRTLogExt's tagged lines: events ("type=rtlog") and door
// states ("type=rtstate", event 255). Lines of another type are skipped and
// counted in *skipped.
std::vector<nlohmann::json> records_from_live_text(std::string_view text, const RecordSource& source,
                                                   size_t* skipped);

// The event id: a digest of the event's own fields (time, pin, card, door,
// event, in/out, verify, door-state fields) and its place among identical
// events of the same read, in 16 hex digits. A row read again gives the same
// id, and the live report of an event carries the id of its table row.
std::string event_id_of(const nlohmann::json& record, unsigned occurrence);

}  // namespace vantcollect
