// "NewRecord" reads whose rows the host settles later: the read leaves the
// rows pending on the panel, and a separate settle marks them reported (25)
// or lets them go to be reported again (26). A host that must first hand the
// rows on (and learn that they arrived) marks them only then, so a crash in
// between costs a second report, never a lost row. The caller holds the
// session's lock for each call and maps the results.
#pragma once
#include <cstdint>
#include <string_view>

#include "protocol/session.h"

namespace vant::tables {

// Reads the rows of table_name that the panel has not reported yet as result
// text into buffer, as get_device_data with "NewRecord" does, but leaves them
// pending on the panel. Returns the rows read or a negative code; on every
// failure the rows are let go at once (26), so that nothing stays pending.
// A panel keeps one pending read per session: a later read lets the rows of
// an unsettled one go, and so does the end of the session.
int32_t read_new_records_held(protocol::Session& session, std::string_view schema, int32_t timeout_ms, char* buffer,
                              int32_t buffer_size, const char* table_name, const char* field_names,
                              const char* filter);

// Settles the session's pending read of table_name: marks its rows reported
// when delivered, else lets them go. Returns 0, -100 for a table the schema
// does not name, a negative exchange code (-2 family) when the panel did not
// answer, or the negated device error when it refused.
int32_t settle_new_records(protocol::Session& session, std::string_view schema, int32_t timeout_ms,
                           const char* table_name, bool delivered);

}  // namespace vant::tables
