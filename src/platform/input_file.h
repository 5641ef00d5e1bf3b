// Reading a file a user named, whole, with a reason when it cannot be read.
#pragma once
#include <cstddef>
#include <string>

namespace vant::platform {

// Reads the whole of path into out ("-" is standard input). A path that is a
// folder, that cannot be opened or read (a special file that refuses reads),
// or that holds more than `limit` bytes gives false, with error set to a
// message that names the path and the reason. A FIFO or a device is read to
// its end.
bool read_input_file(const std::string& path, std::string& out, std::string& error, size_t limit);

}  // namespace vant::platform
