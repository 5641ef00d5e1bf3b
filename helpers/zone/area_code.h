// Area codes: the area text a panel announces is a region name of 1 to
// kAreaRegionMax characters from A-Z, a-z, 0-9 and '-'. Its code is the
// upper-cased region, '-', and the first 4 bytes of the SHA-256 of the
// upper-cased region as 8 upper-case hex digits:
//   "cn-east" -> "CN-EAST-" + hex8(SHA-256("CN-EAST")).
// A panel computes the same code to check what a client sends.
#pragma once

namespace vant::zone {

inline constexpr int kAreaRegionMax = 32;
inline constexpr int kAreaCodeSize = 64;  // the caller's output area, NUL included

// Results of Create_AreaCode_String.
inline constexpr int kAreaOk = 0;
inline constexpr int kAreaErrArgument = -1;  // a null pointer
inline constexpr int kAreaErrEmpty = -2;     // no region at all
inline constexpr int kAreaErrTooLong = -3;   // more than kAreaRegionMax characters
inline constexpr int kAreaErrCharacter = -4; // a character outside the region alphabet
inline constexpr int kAreaErrCrypto = -5;    // the digest could not be computed

static_assert(kAreaRegionMax + 1 + 8 < kAreaCodeSize, "every code fits the caller's area");

}  // namespace vant::zone
