// What the offline file formats let vantctl check after the SDK converted
// them: that a file ends at a record's end. The SDK ignores a trailing part
// of a record; a file cut in a copy would then decode to fewer rows without
// a word.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vantctl {

// Bytes of one event-log record.
inline constexpr size_t kEventLogRecord = 16;

// Empty when the backup file holds whole records only and every one was
// converted (`converted`, the SDK's count); else what is wrong, for people.
// `versioned_list` is true for the reading that takes a versioned field list
// (ProcessBackupDataExt).
std::string backup_cut(std::string_view file, bool versioned_list, int64_t converted);

// Empty when the backup file's header (names, record size, field list) is
// whole; else that the file ends inside it.
std::string backup_header_cut(std::string_view file, bool versioned_list);

// The same for an event-log file of `size` bytes.
std::string event_log_cut(uint64_t size, int64_t converted);

}  // namespace vantctl
