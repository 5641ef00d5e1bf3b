// Result codes of the file layer: panel files, bitmaps, backup and event-log
// files. Their meanings are listed in docs/error-codes.md.
#pragma once
#include <cstdint>

namespace vant::files {

inline constexpr int32_t kErrCannotOpen = -1;        // a host file cannot be opened, created or written
inline constexpr int32_t kErrNoFileMemory = -3;      // no memory for an event-log file's contents
inline constexpr int32_t kErrMissingArgument = -100;
inline constexpr int32_t kErrBadPair = -101;         // a versioned field pair without "=" or a usable name
inline constexpr int32_t kErrMalformed = -105;       // a length or header past the end, a size past its type's limit
inline constexpr int32_t kErrNoMemory = -106;
inline constexpr int32_t kErrBadLayout = -107;       // record size, field list or field text not usable
inline constexpr int32_t kErrTooLong = -112;         // does not fit the caller's area, or over a request limit
inline constexpr int32_t kErrBadImage = -201;        // image text without usable width, height or pixel data

}  // namespace vant::files
