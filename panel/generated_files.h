// Files the panel makes from its tables when they are read: "<table>.bak"
// (a backup file with the plain field list), "<table>.vbak" (the versioned
// field list) and "attlog.dat" (the event table as 16-byte records). A file
// of the same name in the files folder is served instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vant::panel {

class Panel;

// The bytes of a generated file, or nullopt when name is not one.
// Throws StoreError when the table cannot be read.
std::optional<std::vector<uint8_t>> generated_file(Panel& panel, std::string_view name);

}  // namespace vant::panel
