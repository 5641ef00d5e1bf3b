// Files a host program writes for a moment in the system's temporary folder.
#pragma once
#include <string>

namespace vant::platform {

// Creates a new file of its own (never one that was there) in the temporary
// folder, its name starting with prefix, holding contents. Its path, or empty
// when it could not be written (the file is then gone again).
std::string write_temporary_file(const std::string& prefix, const std::string& contents);

// Removes a file written by write_temporary_file.
void remove_temporary_file(const std::string& path);

}  // namespace vant::platform
