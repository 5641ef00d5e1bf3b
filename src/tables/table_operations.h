// The four table operations on an open protocol session: read, count, write
// and delete rows of a panel's tables. The caller holds the session's lock,
// has checked the arguments and maps the results; schema is the panel's
// table schema text and timeout_ms the base time-out of one operation.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/session.h"

namespace vant::tables {

// Reads rows as result text into buffer (buffer_size bytes), which also
// carries the read request out. new_record reads only the rows the panel has
// not yet reported and acknowledges them (25) or lets them go (26).
// Returns the rows read or a negative code. block_area is the caller's
// working area for the reply block while its text is written into buffer;
// kept from call to call, it is made once instead of on every read.
int32_t get_device_data(protocol::Session& session, std::string_view schema, int32_t timeout_ms, char* buffer,
                        int32_t buffer_size, const char* table_name, const char* field_names, const char* filter,
                        bool new_record, std::vector<uint8_t>& block_area);

// Writes the rows of data (record lines) into the table.
int32_t set_device_data(protocol::Session& session, std::string_view schema, int32_t timeout_ms,
                        const char* table_name, const char* data);

// Counts the rows that match filter (record lines; "" for every row).
int32_t get_device_data_count(protocol::Session& session, std::string_view schema, int32_t timeout_ms,
                              const char* table_name, const char* filter);

// Deletes the rows that match data (record lines).
int32_t delete_device_data(protocol::Session& session, std::string_view schema, int32_t timeout_ms,
                           const char* table_name, const char* data);

}  // namespace vant::tables
