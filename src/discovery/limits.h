// Sizes, codes and pacing of discovery and network reconfiguration.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vantsdk/talven.h"

namespace vant::discovery {

// Command codes of discovery datagrams.
inline constexpr uint16_t kCmdSearch = CMD_SEARCH;
inline constexpr uint16_t kCmdSearchEx = CMD_SEARCH_EX;
inline constexpr uint16_t kCmdChangeNetwork = CMD_CHANGE_NETWORK;
inline constexpr uint16_t kReplyAccepted = CMD_ACK_OK;
inline constexpr uint16_t kReplyRefused = CMD_ACK_ERROR;

// Receive area of one answer; the answer and its "\r\n" must fit in it.
inline constexpr int32_t kReceiveArea = 2048;
// Sender text READEXT fills.
inline constexpr std::size_t kSenderArea = 128;
// A worker's area and the merged text of TALVEN_BROADCASTByIP.
inline constexpr std::size_t kWorkerArea = 0x200000;
inline constexpr std::size_t kMergedArea = 0x500000;
// Private area of a serial search or a serial address change.
inline constexpr std::size_t kSerialArea = 32768;
// Longest request of a search (a worker's 1024-byte copy with its NUL) and of
// a traversal (2048 bytes with its NUL); longest destination (20 bytes).
inline constexpr std::size_t kMaxSearchRequest = 1023;
inline constexpr std::size_t kMaxTraversalRequest = 2047;
inline constexpr std::size_t kMaxDestination = 19;
// The MAC text after "MAC=" in a request.
inline constexpr std::size_t kMacLength = 17;
// Longest expected-sender text taken from "SRCIPAddress=".
inline constexpr std::size_t kMaxExpectedSender = 127;

// Each read's time-out (VANTSDK_DISCOVERY_READ_MS overrides it, for tests);
// the pause before each read is ExchangeLimits::pass_pause_ms, 30 ms.
inline constexpr int32_t kDefaultReadMs = 500;
inline constexpr int32_t kPassPauseMs = 30;
// Pause between the start of two workers.
inline constexpr int32_t kWorkerStaggerMs = 250;
// Quiet-read limits and fixed idle time-outs.
inline constexpr int32_t kQuietReadsSingle = 10;   // TALVEN_BROADCAST, TALVEN_COMSEARCH
inline constexpr int32_t kQuietReadsWorker = 5;    // workers and traversal attempts
inline constexpr int32_t kSerialIdleMs = 200000;
// Overall bounds, whatever a responder sends: an exchange lasts at most this
// many times the span of one that hears nothing ((quiet reads + 1) passes of
// pause and read: 116.6 s for TALVEN_BROADCAST and TALVEN_COMSEARCH, 63.6 s
// for a worker or an address-change attempt, with 500 ms reads), and lists at
// most kMaxSearchLines panels (about 32 s of answers at one a pass).
inline constexpr int32_t kSearchSpanFactor = 20;
inline constexpr int32_t kMaxSearchLines = 1024;

// HandleComm values of a discovery record.
inline constexpr uint8_t kBroadcastAddress = 0xFF;
inline constexpr int32_t kBroadcastPackageSize = 65536;
inline constexpr int32_t kDiscoveryPackageSize = 5120;
// Port argument of PORTIX_INIT: the discovery port for UDP, none for serial.
inline constexpr uint16_t kDiscoveryPort = 65535;

// Each read's time-out: VANTSDK_DISCOVERY_READ_MS (1..60000) or 500.
int32_t read_timeout_ms();

}  // namespace vant::discovery
