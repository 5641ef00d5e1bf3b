// Where a running program's binaries are.
#pragma once
#include <string>

namespace vant::platform {

// The file of the executable or library that holds the code at address;
// empty when it cannot be told.
std::string module_file_of(const void* address);

// The folder of the running program's executable; "." when it cannot be told.
std::string program_folder();

// The file name of a program of this system in a folder: "vantpanel" here, "vantpanel.exe" on Windows.
std::string program_path(const std::string& folder, const std::string& name);

}  // namespace vant::platform
