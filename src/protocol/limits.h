// Sizes and limits of the command-protocol layer.
#pragma once
#include <cstdint>

#include "vantsdk/result_codes.h"
#include "wire/frame.h"

namespace vant::protocol {

// Largest payload one frame of our transports carries (the frame codec's
// payload limit). A PackageSize above it could never travel.
inline constexpr int32_t kMaxPackageSize = static_cast<int32_t>(wire::kMaxPayload);
// Smallest PackageSize accepted: an upload chunk carries PackageSize - 16
// payload bytes and a chunk request needs room for its replies, so anything
// near 16 would make the chunk loops spin or copy negative counts.
inline constexpr int32_t kMinPackageSize = 64;
// Most chunk requests one bulk read makes: an announced reply that would take
// more (its length over the chunk size's data bytes) is refused, so that a
// panel announcing 1 MiB in 5-byte chunks never makes a read ask a million
// times. A 32 MiB reply needs chunks of 517 bytes or more.
inline constexpr int64_t kMaxChunkRequests = 65536;

// What an exchange given no reply buffer lets the transport store.
inline constexpr int32_t kInternalReplyArea = 8192;
// Reply area of the authentication exchanges and of the upload's bind request.
inline constexpr int32_t kAuthBufferSize = 1024;
// Comm key text area: a password must fit with its terminator.
inline constexpr int32_t kCommKeyAreaSize = 256;
// Output area of the area-code library.
inline constexpr int32_t kAreaCodeSize = 64;

// Session defaults. The read time-out of a session's exchanges (its open
// and authentication among them) when the opener gives none; a connection's
// operations have a base time-out of their own in the api layer.
inline constexpr int32_t kDefaultSessionTimeoutMs = 3000;
inline constexpr int32_t kDefaultBulkTimeoutMs = 600000;
inline constexpr int32_t kWifiPackageSize = 2048;

// Size of the session header that travels with a command while the session flag is 1.
inline constexpr int32_t kSessionHeaderSize = 4;
// The session's receive area: the largest frame's data with its session
// header, and one byte more so that a reply the area cuts shows as cut.
inline constexpr int32_t kReplyAreaSize = kMaxPackageSize + kSessionHeaderSize + 1;
// A reply that carries a session header always counts at least this many bytes.
inline constexpr int32_t kMinHeaderedFrame = 12;

// The socket error range the transports report (Winsock numbering).
inline constexpr int32_t kSocketErrorLow = VANT_SOCKET_ERROR_LOW;
inline constexpr int32_t kSocketErrorHigh = VANT_SOCKET_ERROR_HIGH;
inline constexpr bool is_socket_error(int32_t code) { return code >= kSocketErrorLow && code <= kSocketErrorHigh; }

}  // namespace vant::protocol
