// Writing a file a user named: into what is there, never replacing it.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vant::platform {

// Takes the bytes of a file, piece by piece; false when a piece could not be written.
using ByteSink = std::function<bool(std::span<const uint8_t>)>;
// Hands the bytes of a file to a sink; false to abandon the file.
using ByteSource = std::function<bool(const ByteSink& write)>;

// Writes the bytes of source to path by what path is:
//  - a path that does not exist yet, or a regular file: a new file in the same
//    folder, renamed into place once complete, so that the file is there
//    whole or not at all; a file that was there keeps its permission bits
//    (without set-user and set-group bits), and one the user may not write
//    is refused, as writing into it would be;
//  - a character device or a FIFO (/dev/null, a terminal, a pipe): written
//    straight into, never replaced;
//  - a symbolic link: the rule applies to the file it leads to; the link stays.
// A folder, a block device or a socket is refused. False with error set to a
// message that names the path and the reason.
bool write_output_file(const std::string& path, const ByteSource& source, std::string& error);
bool write_output_file(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

}  // namespace vant::platform
