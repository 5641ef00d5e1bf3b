// Table backup files turned into text: a header line "name,description",
// the field list's lines, then one comma-separated line per record.
//
// File: name length (1 byte), name, description length (1), description,
// record size S (signed 32-bit), the field list, then records of S bytes.
// Plain field list: a count F (1 byte), then F entries of a type letter and
// a 16-bit size. Versioned field list (name + "," + description holds
// "\tVer"): a text length (signed 32-bit) and a text of name=value pairs,
// the first naming the record section, each later one a column whose value
// is the type letter and the size in decimal.
#pragma once
#include <cstdint>
#include <span>

namespace vant::files {

enum class BackupReading {
    plain,               // every file read with the plain field list
    plain_or_versioned,  // versioned files by their field text; plain ones with two fixed lines
};

// Limits of a field list.
inline constexpr int32_t kMaxFieldText = 4095;
inline constexpr int32_t kMaxFields = 255;
inline constexpr size_t kMaxPairName = 259;

// Writes the text of the backup file into out, lines whole, no terminator.
// Returns the record lines written (processing stops at the first that does
// not fit), or a negative code; text written before an error stays.
//   -105  a length, header or field list past the end of the file, or a
//         field size past its type's limit
//   -107  a record size of 0 or less, field sizes adding up past it, a field
//         text of length 0 or less or of 4096 bytes or more, no pair, more
//         than 255 fields
//   -101  a pair without "=", with an empty name or one over 259 characters
//   -106  no memory
//   -112  a header line that does not fit out (nothing of it written)
int32_t backup_file_text(std::span<const uint8_t> file, std::span<char> out, BackupReading reading);

}  // namespace vant::files
